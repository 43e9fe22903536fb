// Commands that analyse or render set A's function: boundary detection and
// normal smoothing on one octree level, the ray-traced image and the level
// report.
#include "document/commands_analysis.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "document/command_support.h"
#include "experiments/boolean_function.h"
#include "experiments/boundary_detection.h"
#include "experiments/level_report.h"
#include "experiments/normal_smoothing.h"
#include "experiments/ray_tracer.h"
#include "reconstruction/noise_floor.h"
#include "reconstruction/reconstruct.h"

namespace varnek {

namespace {

using command_support::Clock;
using command_support::evaluationProblem;
using command_support::secondsSince;

// Set A's function as these commands find it (restored when a run is stopped
// or fails), and created on demand.
class FunctionAState : public command_support::SavedFunction {
 public:
  explicit FunctionAState(CVarnekDoc& doc) : SavedFunction(doc.m_functionA), doc_(doc) {}

  // Why ensure() cannot build a missing function, or nothing.
  std::string creationProblem() const {
    // An empty set's function has an inverted root cube: every point is
    // outside it, and every value is the far-outside constant.
    if (doc_.m_functionA || doc_.m_pointsA->count == 0) return {};
    return command_support::rootCubeProblem(*doc_.m_pointsA, "A",
                                            doc_.m_functionPropertiesDlg.m_boundingBoxSize);
  }

  // Set A's function, created when missing with the fixed fitting defaults
  // and the enlarged root cube. May throw std::bad_alloc.
  // The new function is refined under no run's settings: the next Polygonize
  // or combination builds its own.
  MPUFunction& ensure() {
    if (!doc_.m_functionA) {
      restoreReadOrder(*doc_.m_pointsA);
      doc_.m_functionA =
          createCombiningFunction(*doc_.m_pointsA, doc_.m_functionPropertiesDlg.m_boundingBoxSize);
      doc_.m_refinedA = {};
    }
    return *doc_.m_functionA;
  }

 private:
  CVarnekDoc& doc_;
};

// Checks before the long work that the output can be written, without
// changing a file that is already there. A file the check created is removed
// again when the run does not get to write it.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  ~OutputFile() {
    if (created_ && !kept_) std::remove(path_.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Empty when the file can be written, otherwise the reason with the path.
  std::string check() {
    std::error_code ec;
    const bool existed = std::filesystem::exists(path_, ec);
    std::FILE* file = std::fopen(path_.c_str(), "a");
    if (!file) return path_ + ": cannot open for writing: " + std::strerror(errno);
    std::fclose(file);
    created_ = !existed;
    return {};
  }
  void keep() { kept_ = true; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool created_ = false;
  bool kept_ = false;
};

struct BoxMeasures {
  Float3 lo, hi;
  float diagonal = 0;
};

BoxMeasures measure(const PointSet& set) {
  BoxMeasures b;
  set.boundingBox(b.lo, b.hi);
  b.diagonal = boxDiagonal(b.lo, b.hi);
  return b;
}

// The start shared by the commands judged on one octree level: set A with
// normals and the level from the dialog. False when the command ends here, its
// outcome (skipped or failed) already set.
bool levelCommandReady(CVarnekDoc& doc) {
  if (!doc.m_pointsA || !doc.platform().runDialog(doc.m_boundaryDetectionDlg)) {
    doc.skipped();
    return false;
  }
  if (!doc.pointsAHaveNormals() && doc.m_pointsA->count > 0) {
    doc.fail(command_support::noNormalsProblem("A"));
    return false;
  }
  if (doc.m_boundaryDetectionDlg.m_level > kDeepestAnalysisLevel) {
    doc.fail("Level must be at most " + std::to_string(kDeepestAnalysisLevel) +
             ": deeper cells are smaller than the precision of the coordinates.");
    return false;
  }
  return true;
}

}  // namespace

// === Boundary detection (32776): marks shown in display mode 3
void CVarnekDoc::OnBoundaryDetection() {
  if (!levelCommandReady(*this)) return;
  const int level = m_boundaryDetectionDlg.m_level;
  const float T = m_boundaryDetectionDlg.m_t;
  PointSet& set = *m_pointsA;

  FunctionAState state(*this);
  if (set.count > 0) {
    MPUFunction& function = state.ensure();
    OctreeCell& root = *function.tree->root;
    // Refining first makes the marking pass below subdivide nothing, so a
    // stop can come only before any mark has changed.
    {
      std::unique_ptr<Progress> progress = m_platform->beginProgress("Detecting boundaries");
      if (refineForLevelCells(root, level, progress.get()) != RunStatus::ok) {
        state.restore();
        return fail("Boundary detection stopped before it was complete; the marks are unchanged.");
      }
    }
    command_support::SavedMarks previous(set);
    std::fill(set.marks.begin(), set.marks.begin() + set.count, 0);
    detectBoundary(root, level, T);
  }
  m_displayMode = 3;
  RefreshView();
}

// === Normal smoothing (32782): smoothed normals shown in display mode 2
void CVarnekDoc::OnSmoothNormals() {
  if (!levelCommandReady(*this)) return;
  const int level = m_boundaryDetectionDlg.m_level;

  FunctionAState state(*this);
  if (m_pointsA->count > 0) {
    MPUFunction& function = state.ensure();
    std::unique_ptr<Progress> progress = m_platform->beginProgress("Smoothing normals");
    if (smoothPointNormals(*function.tree, level, progress.get()) != RunStatus::ok) {
      state.restore();
      return fail("Normal smoothing stopped before it was complete; the normals are unchanged.");
    }
    // Its fits were made from the old normals: no later run repeats on them.
    m_refinedA = {};
  }
  m_displayMode = 2;
  RefreshView();
}

// The floor on a function about to be evaluated, its noise and error noted
// as Polygonize notes them. May throw std::bad_alloc.
static void noteNoise(CVarnekDoc& doc, const PointSet& set, MPUFunction& function) {
  const float noise = applyNoiseFloor(set, function, function.maxError, true, false);
  const float diagonal = objectSize(set);
  doc.m_lastNoise = diagonal > 0 ? noise / diagonal : -1;
  doc.m_lastMaxError = diagonal > 0 ? function.maxError / diagonal : 0;
}

// === Ray-traced image (32783)
void CVarnekDoc::OnRayTrace() { rayTraceCommand(*this, kRayTraceFileName); }

void rayTraceCommand(CVarnekDoc& doc, const std::string& path, std::vector<Float3>* image) {
  if (!doc.m_pointsA) return doc.skipped();
  Platform& platform = doc.platform();
  const CPolygonizationDlg& dlg = doc.m_polygonizationDlg;
  if (!platform.runDialog(doc.m_polygonizationDlg)) return doc.skipped();
  const Clock::time_point start = Clock::now();
  if (std::string problem = evaluationProblem(dlg); !problem.empty()) return doc.fail(problem);
  PointSet& set = *doc.m_pointsA;
  FunctionAState state(doc);
  if (std::string problem = state.creationProblem(); !problem.empty()) return doc.fail(problem);

  OutputFile output(path);
  if (std::string problem = output.check(); !problem.empty()) return doc.fail(problem);

  MPUFunction& function = state.ensure();
  setCombiningEvaluation(function, set, dlg.m_maxLevel, dlg.m_maxError, dlg.m_isovalue);
  if (doc.m_noiseFloorBeyondPolygonize) noteNoise(doc, set, function);
  function.evaluationCount = 0;

  RayTracer tracer;
  tracer.function = &function;
  tracer.threads = doc.m_threads;
  tracer.setThresholds(function.maxError);
  {
    std::unique_ptr<Progress> progress = platform.beginProgress("Ray tracing");
    if (tracer.render(progress.get()) != RunStatus::ok) {
      state.restore();
      return doc.fail("Ray tracing stopped before it was complete; nothing was written.");
    }
  }
  if (FileStatus status = tracer.writePpm(path); !status.ok) {
    state.restore();
    return doc.fail(status.message);
  }
  output.keep();
  doc.setStatistics(secondsSince(start), function.evaluationCount, function.tree->cellCount);
  if (image) *image = std::move(tracer.image);
  // The view is left as it is: the image goes to the file only.
}

// === Level report (32788)
void CVarnekDoc::OnLevelReport() { levelReportCommand(*this, kLevelReportFileName); }

void levelReportCommand(CVarnekDoc& doc, const std::string& path) {
  if (!doc.m_pointsA) return doc.skipped();
  Platform& platform = doc.platform();
  PointSet& set = *doc.m_pointsA;
  CPolygonizationDlg& dlg = doc.m_polygonizationDlg;
  const BoxMeasures box = measure(set);
  if (!doc.m_mesh) {
    dlg.m_xMin = box.lo.x, dlg.m_xMax = box.hi.x;
    dlg.m_yMin = box.lo.y, dlg.m_yMax = box.hi.y;
    dlg.m_zMin = box.lo.z, dlg.m_zMax = box.hi.z;
  }
  if (!platform.runDialog(dlg)) return doc.skipped();
  const Clock::time_point start = Clock::now();
  if (std::string problem = evaluationProblem(dlg); !problem.empty()) return doc.fail(problem);

  FunctionAState state(doc);
  if (std::string problem = state.creationProblem(); !problem.empty()) return doc.fail(problem);

  OutputFile output(path);
  if (std::string problem = output.check(); !problem.empty()) return doc.fail(problem);

  LevelReport report;
  long long calls = 0;
  {
    MPUFunction& function = state.ensure();
    function.maxLevel = dlg.m_maxLevel;
    function.maxError = box.diagonal * dlg.m_maxError;
    // Scaled as Polygonize does; the offset plays no part in the depths.
    function.isoOffset = box.diagonal * dlg.m_isovalue;
    if (doc.m_noiseFloorBeyondPolygonize) noteNoise(doc, set, function);
    function.evaluationCount = 0;
    std::unique_ptr<Progress> progress = platform.beginProgress("Computing the level report");
    if (computeLevelReport(function, report, progress.get(), doc.m_threads) != RunStatus::ok) {
      state.restore();
      return doc.fail("The level report stopped before it was complete; nothing was written.");
    }
    calls = function.evaluationCount;
  }
  if (FileStatus status = writeLevelReport(set, report, path); !status.ok) {
    state.restore();
    return doc.fail(status.message);
  }
  output.keep();
  doc.setStatistics(secondsSince(start), calls, doc.m_functionA->tree->cellCount);
  doc.m_displayMode = 0;
  doc.RefreshView();
}

}  // namespace varnek
