// Subcommands that combine two point sets or their functions.
#include "cli/commands.h"

namespace varnek::cli {

void registerCombineCommands(CLI::App& app, CliContext& context) {
  (void)app;
  (void)context;
}

}  // namespace varnek::cli
