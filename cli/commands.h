#pragma once

// Subcommands of varnek-cli, one registration function per group. Each adds
// its subcommands to `app`; a subcommand's callback runs it and sets
// context.exitCode (0 success, 1 run failure).

#include <CLI/CLI.hpp>

#include "cli/cli_host.h"

namespace varnek::cli {

void registerPolygonizeCommands(CLI::App& app,
                                CliContext& context);              // polygonize, info, convert
void registerCombineCommands(CLI::App& app, CliContext& context);  // boolean, morph, combine-points
void registerAnalysisCommands(
    CLI::App& app, CliContext& context);  // boundary, smooth-normals, level-report, raytrace

}  // namespace varnek::cli
