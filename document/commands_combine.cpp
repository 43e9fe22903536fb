// Commands that combine the two point sets or their functions: the Boolean
// combination and blending of the two functions, the morph between them, and
// the Boolean combination of the point sets themselves.
#include <cmath>
#include <string>

#include "document/command_support.h"
#include "document/varnek_doc.h"
#include "experiments/boolean_function.h"
#include "experiments/morph_function.h"
#include "experiments/point_set_boolean.h"
#include "polygonizer/mesh_builder.h"
#include "reconstruction/noise_floor.h"

namespace varnek {

namespace {

using command_support::Clock;
using command_support::evaluationProblem;
using command_support::SavedFunction;
using command_support::secondsSince;

// The opening of every combining command after its dialogs: both sets get an
// MPU function (created with the fixed fitting defaults when missing) that
// carries the Polygonization dialog's evaluation parameters. Both functions
// are kept only when the last run refined both under the same `settings`
// (the two are evaluated together, so a change on either side changes what
// the other sees); otherwise both sets are put back in the order they were
// read and get fresh functions, as in a fresh document. It remembers what the
// functions were like, so that a run that is stopped or fails can leave the
// document as it found it: functions it created are dropped, the others get
// their evaluation parameters and counter back (their fits are kept; they
// only save work later). Running out of memory drops both functions (see
// SavedFunction).
class TwoSetPreparation {
 public:
  // Decides, before anything is remembered, whether the functions are kept.
  TwoSetPreparation(CVarnekDoc& doc, std::string settings)
      : doc_(doc),
        settings_(startAfreshUnlessKept(doc, std::move(settings))),
        a_(doc.m_functionA),
        b_(doc.m_functionB) {}

  // Why the sets cannot get fresh functions, or nothing.
  static std::string freshFunctionProblem(const CVarnekDoc& doc, const std::string& settings) {
    if (keeps(doc, settings)) return {};
    const float boxSize = doc.m_functionPropertiesDlg.m_boundingBoxSize;
    if (std::string problem = command_support::rootCubeProblem(*doc.m_pointsA, "A", boxSize);
        !problem.empty())
      return problem;
    return command_support::rootCubeProblem(*doc.m_pointsB, "B", boxSize);
  }

  // May throw std::bad_alloc.
  void run() {
    const CPolygonizationDlg& dlg = doc_.m_polygonizationDlg;
    const float boxSize = doc_.m_functionPropertiesDlg.m_boundingBoxSize;
    const bool floor = doc_.m_noiseFloorBeyondPolygonize;
    prepare(*doc_.m_pointsA, doc_.m_functionA, boxSize, dlg, floor, &doc_);
    prepare(*doc_.m_pointsB, doc_.m_functionB, boxSize, dlg, floor);
    doc_.m_refinedA = {doc_.m_functionA.get(), settings_};
    doc_.m_refinedB = {doc_.m_functionB.get(), settings_};
  }

  void restore() {
    a_.restore();
    b_.restore();
  }

 private:
  static bool keeps(const CVarnekDoc& doc, const std::string& settings) {
    return CVarnekDoc::refinedUnder(doc.m_functionA, doc.m_refinedA, settings) &&
           CVarnekDoc::refinedUnder(doc.m_functionB, doc.m_refinedB, settings);
  }

  static std::string startAfreshUnlessKept(CVarnekDoc& doc, std::string settings) {
    if (!keeps(doc, settings)) {
      CVarnekDoc::startAfresh(doc.m_functionA, *doc.m_pointsA);
      CVarnekDoc::startAfresh(doc.m_functionB, *doc.m_pointsB);
    }
    return settings;
  }

  static void prepare(PointSet& set, std::unique_ptr<MPUFunction>& function, float boxSize,
                      const CPolygonizationDlg& dlg, bool floor, CVarnekDoc* noteA = nullptr) {
    if (!function) {
      function = createCombiningFunction(set, boxSize);
      if (noteA) noteA->noteBuildOrderA();
    }
    setCombiningEvaluation(*function, set, dlg.m_maxLevel, dlg.m_maxError, dlg.m_isovalue);
    if (floor) applyNoiseFloor(set, *function, function->maxError, true, false);
  }

  CVarnekDoc& doc_;
  std::string settings_;
  SavedFunction a_, b_;
};

// What a combining command evaluates and where: its own parameters (added by
// the caller), the Polygonization dialog's and the root cubes' size.
command_support::RunSettings combiningSettings(const CVarnekDoc& doc, const char* command) {
  const CPolygonizationDlg& dlg = doc.m_polygonizationDlg;
  command_support::RunSettings settings(command);
  settings.add(dlg.m_gridSize).add(dlg.m_maxLevel).add(dlg.m_maxError).add(dlg.m_isovalue);
  settings.add(doc.m_functionPropertiesDlg.m_boundingBoxSize);
  settings.add(int(doc.m_noiseFloorBeyondPolygonize));
  return settings;
}

// Both sets exist; says why the command cannot run on them, or nothing.
std::string setProblem(const CVarnekDoc& doc) {
  if (doc.m_pointsA->count == 0)
    return "Point set A holds no points: there is nothing to combine and no start point.";
  if (doc.m_pointsB->count == 0)
    return "Point set B holds no points: there is no shape to combine set A with.";
  const float boxSize = doc.m_functionPropertiesDlg.m_boundingBoxSize;
  if (!doc.m_functionA)
    if (std::string problem = command_support::rootCubeProblem(*doc.m_pointsA, "A", boxSize);
        !problem.empty())
      return problem;
  if (!doc.m_functionB) return command_support::rootCubeProblem(*doc.m_pointsB, "B", boxSize);
  return {};
}

std::string operationProblem(int operation) {
  if (!isBooleanOperation(operation))
    return "The operation must be Union (0), Intersection (1) or Difference (2).";
  return {};
}

// The commands that polygonize take Grid_Size as a length in world units.
std::string gridProblem(const CPolygonizationDlg& dlg) {
  if (!(dlg.m_gridSize > 0) || !std::isfinite(dlg.m_gridSize))
    return "Grid_Size must be a positive length (this command takes it in world units, "
           "not as a fraction of the object size).";
  return evaluationProblem(dlg);
}

}  // namespace

// The opening of the three commands on two sets: both sets there and usable,
// then `first` and the Polygonization dialog confirmed. False when the command
// ends here, skipped or failed.
template <class Dlg>
static bool openTwoSetCommand(CVarnekDoc& doc, Dlg& first) {
  if (!doc.m_pointsA || !doc.m_pointsB) {
    doc.skipped();
    return false;
  }
  if (std::string problem = setProblem(doc); !problem.empty()) {
    doc.fail(problem);
    return false;
  }
  if (!doc.platform().runDialog(first) || !doc.platform().runDialog(doc.m_polygonizationDlg)) {
    doc.skipped();
    return false;
  }
  return true;
}

// === The Boolean combination and the morph: polygonize a field built from the
// two functions. `title` names the work for the progress display.
// `settings` holds the command's own parameters.
template <class MakeField>
static void polygonizeCombination(CVarnekDoc& doc, const char* title, const std::string& settings,
                                  MakeField makeField) {
  Platform& platform = doc.platform();
  const CPolygonizationDlg& dlg = doc.m_polygonizationDlg;
  if (std::string problem = gridProblem(dlg); !problem.empty()) return doc.fail(problem);
  if (std::string problem = TwoSetPreparation::freshFunctionProblem(doc, settings);
      !problem.empty())
    return doc.fail(problem);
  {
    float bounds[6];
    combinedBounds(*doc.m_pointsA, *doc.m_pointsB, doc.m_functionPropertiesDlg.m_boundingBoxSize,
                   bounds);
    if (std::string problem = latticeMemoryProblem(bounds, dlg.m_gridSize, 1.0, "Grid_Size");
        !problem.empty())
      return doc.fail(problem);
  }

  const Clock::time_point start = Clock::now();
  TwoSetPreparation preparation(doc, settings);
  preparation.run();
  MPUFunction& functionA = *doc.m_functionA;
  auto field = makeField(functionA, *doc.m_functionB);

  float bounds[6];
  combinedBounds(*doc.m_pointsA, *doc.m_pointsB, doc.m_functionPropertiesDlg.m_boundingBoxSize,
                 bounds);
  // The set's order after the preparation decides the point: the order it had
  // when its function was built, as in a fresh run (later evaluations
  // reorder it).
  const Float3 startPoint = doc.buildOrderValid() && doc.m_buildMiddleA
                                ? *doc.m_buildMiddleA
                                : combiningStartPoint(*doc.m_pointsA);
  functionA.evaluationCount = 0;

  MeshBuilder builder;
  builder.function = &field;
  builder.threads = doc.m_threads;
  builder.trust.threads = doc.m_threads;
  MeshBuildResult result;
  {
    std::unique_ptr<Progress> progress = platform.beginProgress(title);
    result = builder.buildMesh(dlg.m_gridSize, startPoint, bounds, progress.get());
  }
  doc.m_lastPolygonizeStatus = result.status;
  if (result.status == RunStatus::outOfMemory || !result.mesh) command_support::raiseOutOfMemory();
  if (result.status == RunStatus::stopped) {
    preparation.restore();
    return doc.fail("Polygonization stopped before it was complete; nothing was changed.");
  }

  // ok, or no start point found (an empty mesh, as the run found nothing)
  doc.m_mesh = std::move(result.mesh);
  doc.m_mesh->origin = doc.m_pointsA->origin;  // set B lies in set A's coordinates
  doc.setStatistics(secondsSince(start), functionA.evaluationCount,
                    functionA.tree ? functionA.tree->cellCount.load() : 0);
  doc.m_displayMode = 0;
  doc.RefreshView();
}

void CVarnekDoc::OnBooleanOperation() {
  if (!openTwoSetCommand(*this, m_booleanOperationDlg)) return;

  const CBooleanOperationDlg& op = m_booleanOperationDlg;
  if (std::string problem = operationProblem(op.m_operation); !problem.empty())
    return fail(problem);
  // "Support" plays no part in the combination.
  command_support::RunSettings settings = combiningSettings(*this, "Boolean");
  settings.add(op.m_operation).add(op.m_blending).add(op.m_a0).add(op.m_a1).add(op.m_a2);
  polygonizeCombination(*this, "Polygonizing the Boolean combination", settings.text(),
                        [&op](ImplicitFunction& a, ImplicitFunction& b) {
                          return BooleanFunction(a, b, op.m_operation, op.m_blending != 0, op.m_a0,
                                                 op.m_a1, op.m_a2);
                        });
}

void CVarnekDoc::OnMorphing() {
  if (!openTwoSetCommand(*this, m_morphingDlg)) return;

  const float time = m_morphingDlg.m_time;
  if (!std::isfinite(time)) return fail("Time must be a number.");
  polygonizeCombination(
      *this, "Polygonizing the morph", combiningSettings(*this, "Morph").add(time).text(),
      [time](ImplicitFunction& a, ImplicitFunction& b) { return MorphFunction(a, b, time); });
}

// === The Boolean combination of the point sets: the kept points become set A;
// set B and both functions are discarded.
void CVarnekDoc::OnBooleanPointSets() {
  if (!openTwoSetCommand(*this, m_booleanOperationDlg)) return;

  const int operation = m_booleanOperationDlg.m_operation;
  if (std::string problem = operationProblem(operation); !problem.empty()) return fail(problem);
  if (std::string problem = evaluationProblem(m_polygonizationDlg); !problem.empty())
    return fail(problem);

  const std::string settings = combiningSettings(*this, "Combine points").add(operation).text();
  if (std::string problem = TwoSetPreparation::freshFunctionProblem(*this, settings);
      !problem.empty())
    return fail(problem);

  const Clock::time_point start = Clock::now();
  TwoSetPreparation preparation(*this, settings);
  preparation.run();
  PointSetCombination combined;
  {
    std::unique_ptr<Progress> progress = m_platform->beginProgress("Combining the point sets");
    combined = combinePointSets(*m_pointsA, *m_functionA, *m_pointsB, *m_functionB, operation,
                                progress.get(), m_threads);
  }
  if (!combined.ok()) {
    preparation.restore();
    return fail("Combining the point sets stopped before it was complete; nothing was changed.");
  }

  // Each function goes before its set: a tree refers into its points.
  m_functionA.reset();
  m_pointsA = std::move(combined.points);
  m_functionB.reset();
  m_pointsB.reset();
  m_movedPointsB.reset();  // a preview of the set that is gone
  setStatistics(secondsSince(start), 0, 0);
  m_displayMode = 2;
  RefreshView();
}

}  // namespace varnek
