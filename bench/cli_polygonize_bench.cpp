// The command line's main job on a real scan: read a ~100,000-point cloud,
// build its MPU function and polygonize it at the default parameters, write
// the mesh. Runs the same document commands as varnek-cli polygonize, through
// a host that answers every dialog with OK.
//
// Input: $VARNEK_BENCH_PWN, or bench/data/bunny00_100k.pwn (made by
// bench/make_data from the CGAL demo meshes). Counters: evaluations and cells
// of the run, triangles, and the process's peak resident memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "document/varnek_doc.h"

namespace {

using namespace varnek;

class OkHost : public Platform {
 public:
  std::string openName, saveName;
  std::string error;
  bool runDialog(CTimeEvaluationDlg&) override { return true; }
  bool runDialog(CPolygonizationDlg&) override { return true; }
  bool runDialog(CBooleanOperationDlg&) override { return true; }
  bool runDialog(CMorphingDlg&) override { return true; }
  bool runDialog(CBoundaryDetectionDlg&) override { return true; }
  bool runDialog(CFunctionPropertiesDlg&) override { return true; }
  void showMovementDialog(CMovementDlg&) override {}
  std::optional<std::string> askOpenFileName() override { return openName; }
  std::optional<std::string> askSaveFileName() override { return saveName; }
  bool confirmOverwrite(const std::string&) override { return true; }
  void setCaption(const std::string&) override {}
  void refreshView() override {}
  void reportError(const std::string& text) override { error = text; }
};

std::string inputPath() {
  if (const char* path = std::getenv("VARNEK_BENCH_PWN")) return path;
  return (std::filesystem::path(__FILE__).parent_path() / "data" / "bunny00_100k.pwn").string();
}

double peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_CliPolygonizeScan(benchmark::State& state) {
  const std::string input = inputPath();
  if (!std::filesystem::exists(input)) {
    state.SkipWithError(("missing " + input + " (run bench/make_data)").c_str());
    return;
  }
  const std::string output =
      (std::filesystem::temp_directory_path() / "varnek_cli_polygonize_bench").string();
  OkHost host;
  host.openName = input;
  host.saveName = output;
  double evaluations = 0, cells = 0, triangles = 0, points = 0;
  for (auto _ : state) {
    CVarnekDoc doc(host);
    doc.onCommand(command::kOpenPwnFile);
    doc.onCommand(command::kPolygonize);
    doc.onCommand(command::kSaveMesh);
    if (doc.lastOutcome() != CommandOutcome::done || !doc.m_mesh) {
      state.SkipWithError(host.error.empty() ? "nothing polygonized" : host.error.c_str());
      return;
    }
    points = doc.m_pointsA->count;
    evaluations = doc.m_statisticsDlg.m_functionCalls;
    cells = doc.m_statisticsDlg.m_cells;
    triangles = doc.m_mesh->polygonCount;
  }
  std::filesystem::remove(output + ".poly");
  state.counters["points"] = points;
  state.counters["evaluations"] = evaluations;
  state.counters["cells"] = cells;
  state.counters["triangles"] = triangles;
  state.counters["peak_MB"] = peakResidentMegabytes();
}

BENCHMARK(BM_CliPolygonizeScan)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
