// Subcommands that analyse or render set A's function.
#include "cli/commands.h"

namespace varnek::cli {

void registerAnalysisCommands(CLI::App& app, CliContext& context) {
  (void)app;
  (void)context;
}

}  // namespace varnek::cli
