// "polygonize" and "info": the main road from a point file to a mesh file.
#include <unistd.h>

#include <cmath>
#include <iostream>
#include <memory>

#include "cli/commands.h"

namespace varnek::cli {

namespace {

struct PolygonizeRun {
  std::string input;
  std::string output;
  PolygonizeOptions options;
  bool json = false;
  bool noProgress = false;
  int threads = 0;
};

int runPolygonize(const PolygonizeRun& run) {
  if (std::string problem = checkBox(run.options.box); !problem.empty()) {
    failure(problem);
    return 2;  // a usage error, like any other bad flag
  }
  if (std::string problem = outputProblem(run.output); !problem.empty()) return failure(problem);
  CliPlatform host;
  host.showProgress = host.showProgress && !run.noProgress;
  host.polygonization = [&run](CPolygonizationDlg& d) { applyPolygonization(run.options, d); };
  CVarnekDoc doc(host);
  doc.m_threads = run.threads;
  // The function is built by the first Polygonize, from these values.
  applyFunctionProperties(run.options, doc.m_functionPropertiesDlg);

  if (!openSetA(doc, host, run.input)) return 1;
  return runMeshCommand(
      doc, host, command::kPolygonize,
      {run.output, run.json,
       "no surface found: no lattice cube near the start point crosses the surface (check --box "
       "and --isovalue)",
       "Points: " + std::to_string(doc.m_pointsA->count)});
}

struct InfoRun {
  std::string input;
  bool json = false;
};

int runInfo(const InfoRun& run) {
  CliPlatform host;
  CVarnekDoc doc(host);
  if (!openSetA(doc, host, run.input)) return 1;
  const PointSet& set = *doc.m_pointsA;
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  const float diagonal = set.count > 0 ? std::sqrt(dx * dx + dy * dy + dz * dz) : 0.0f;
  auto f = [](float v) { return formatNumber(v); };
  if (run.json) {
    std::cout << "{\"points\": " << set.count;
    if (set.count > 0)
      std::cout << ", \"min\": [" << f(lo.x) << ", " << f(lo.y) << ", " << f(lo.z)
                << "], \"max\": [" << f(hi.x) << ", " << f(hi.y) << ", " << f(hi.z) << "]";
    std::cout << ", \"diagonal\": " << f(diagonal) << "}\n";
    return 0;
  }
  std::cout << "Points: " << set.count << '\n';
  if (set.count > 0) {
    std::cout << "Bounding box: x " << f(lo.x) << " .. " << f(hi.x) << ", y " << f(lo.y) << " .. "
              << f(hi.y) << ", z " << f(lo.z) << " .. " << f(hi.z) << '\n';
  }
  std::cout << "Diagonal: " << f(diagonal) << '\n';
  return 0;
}

}  // namespace

void registerPolygonizeCommands(CLI::App& app, CliContext& context) {
  auto run = std::make_shared<PolygonizeRun>();
  CLI::App* polygonize = app.add_subcommand(
      "polygonize", "Build the MPU surface of an oriented point set and write its triangle mesh");
  polygonize->add_option("INPUT", run->input, "oriented point set (.pwn)")->required();
  polygonize
      ->add_option("-o,--output", run->output,
                   "mesh file, written at exactly this path: .polyWithN (with vertex normals) when "
                   "the name ends so, otherwise .poly")
      ->required();
  addPolygonizationFlags(*polygonize, run->options);
  addFunctionFlags(*polygonize, run->options);
  addJsonFlag(*polygonize, run->json);
  addNoProgressFlag(*polygonize, run->noProgress);
  addThreadsFlag(*polygonize, run->threads);
  polygonize->callback([run, &context] { context.exitCode = runPolygonize(*run); });

  auto info = std::make_shared<InfoRun>();
  CLI::App* infoCommand =
      app.add_subcommand("info", "Print the point count, bounding box and diagonal of a point set");
  infoCommand->add_option("INPUT", info->input, "oriented point set (.pwn)")->required();
  infoCommand->add_flag("--json", info->json, "print one JSON object");
  infoCommand->callback([info, &context] { context.exitCode = runInfo(*info); });
}

}  // namespace varnek::cli
