// varnek-cli: the document commands without a window. Dialogs are answered
// from flags, file names from arguments.
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "cli/commands.h"

int main(int argc, char** argv) {
  using namespace varnek::cli;
  CLI::App app{"Smooth surfaces from oriented point clouds (multi-level partition of unity)",
               "varnek-cli"};
  app.set_version_flag("--version", "varnek-cli " VARNEK_VERSION);
  app.require_subcommand(1, 1);
  CliContext context;
  registerPolygonizeCommands(app, context);
  registerCombineCommands(app, context);
  registerNormalsCommands(app, context);
  registerAnalysisCommands(app, context);
  // Known before parsing, so that a bad flag beside --json is reported in JSON too.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--json") setJsonErrors(true);
  catchInterrupt();
  // Before parsing: "nosuch --help" would otherwise print the top-level help
  // and succeed. The command is the first argument that is not a flag.
  int first = 1;
  while (first < argc && argv[first][0] == '-') ++first;
  if (first < argc) {
    std::string names;
    bool known = false;
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      names += (names.empty() ? "" : ", ") + sub->get_name();
      known = known || sub->check_name(argv[first]);
    }
    if (!known)
      return usageFailure("unknown command " + std::string(argv[first]) + " (commands: " + names +
                          ")");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    return usageFailure(std::string(e.what()) + " (see --help)");
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  // Stopped by Ctrl+C: a failed run has said so in its one line; a stop that
  // came after the last file was complete says it here.
  if (wasInterrupted()) {
    if (context.exitCode == 0) failure("stopped by Ctrl+C after the run was complete");
    return 130;
  }
  return context.exitCode;
}
