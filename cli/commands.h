#pragma once

// Subcommands of varnek-cli, one registration function per group. Each adds
// its subcommands to `app`; a subcommand's callback runs it and sets
// context.exitCode (0 success, 1 run failure).

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/cli_host.h"

namespace varnek::cli {

void registerPolygonizeCommands(CLI::App& app,
                                CliContext& context);              // polygonize, info, convert
void registerCombineCommands(CLI::App& app, CliContext& context);  // boolean, morph, combine-points
void registerNormalsCommands(CLI::App& app, CliContext& context);  // normals
void registerAnalysisCommands(
    CLI::App& app, CliContext& context);  // boundary, smooth-normals, level-report, raytrace

// === Normal estimation flags, shared by "normals" and "polygonize --estimate-normals"
struct NormalOptions {
  CNormalEstimationDlg dialog;
  std::vector<std::string> orient;  // "mst", "outward", or "towards X Y Z"
  std::vector<float> towards;       // --towards X Y Z
};
// Adds --k --radius --orient --towards (and --threads unless the command
// has its own); each option is returned in `added` so that a host can make
// them depend on another flag.
void addNormalFlags(CLI::App& app, NormalOptions& options,
                    std::vector<CLI::Option*>* added = nullptr, bool threads = true);
// Reads --orient and --towards into options.dialog; an error text for a bad
// choice, otherwise empty.
std::string resolveOrientation(NormalOptions& options);
// Runs "Estimate normals" on set A with the options; false (after reporting) on failure.
bool estimateNormalsOfSetA(CVarnekDoc& doc, CliPlatform& host, const NormalOptions& options);
// "Normals: ..." lines of the last estimation, for the text report.
void printNormalReport(std::ostream& out, const CVarnekDoc& doc);

}  // namespace varnek::cli
