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
  app.require_subcommand(1, 1);
  CliContext context;
  registerPolygonizeCommands(app, context);
  registerCombineCommands(app, context);
  registerNormalsCommands(app, context);
  registerAnalysisCommands(app, context);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-') {
      std::string names;
      for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        names += (names.empty() ? "" : ", ") + sub->get_name();
      std::cerr << "varnek-cli: error: unknown command " << argv[1] << " (commands: " << names
                << ")\n";
      return 2;
    }
    std::cerr << "varnek-cli: error: " << e.what() << " (see --help)\n";
    return 2;
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  return context.exitCode;
}
