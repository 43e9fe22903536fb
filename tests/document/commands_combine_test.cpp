/*
 * Runs the three commands that combine set A with set B: the Boolean of their functions, the morph
 * between them and the Boolean of the point sets. Each test loads two sampled balls, queues the
 * answers for the combination dialog and the polygonization dialog, and then runs the command.
 * Results are held against the exact geometry of the balls, with a band near the surfaces where
 * the fit may go either way. Refused, cancelled and stopped runs are checked by comparing a
 * Snapshot of the document taken before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "document/varnek_doc.h"
#include "tests/document/document_test_support.h"
#include "tests/experiments/combine_fixtures.h"

namespace varnek {
namespace {

using namespace combine_testing;

// The sizes differ, so a count tells the sets apart; the union of the disjoint sets must keep 400
// + 300 = 700 points.
constexpr int kSizeA = 400;
constexpr int kSizeB = 300;
constexpr float kGrid = 0.1f;  // world units: the combining commands take it as it stands

// The answer helpers only queue what the scripted host will reply, so they must come before
// onCommand. The run helpers queue both dialogs and then start the command.
class CombineCommandTest : public testing::DocumentTest {
 protected:
  // Set A: ball of radius 1 at the origin; set B: radius 0.8 at (1, 0, 0),
  // or far away when `disjoint`.
  void loadSets(bool disjoint = false) {
    // A function goes before the set its tree refers into.
    doc->m_functionA.reset();
    doc->m_functionB.reset();
    doc->m_pointsA = std::make_unique<PointSet>(sampleSphere(kSizeA, kRadiusA, kCentreA));
    // Moved to x = 5, ball B begins at 4.2 while ball A ends at 1, so the surfaces cannot meet.
    const Float3 centreB = disjoint ? Float3{5, 0, 0} : kCentreB;
    doc->m_pointsB = std::make_unique<PointSet>(sampleSphere(kSizeB, kRadiusB, centreB));
  }

  // Operation 0 is the union, 1 the intersection and 2 the difference A minus B.
  void answerBoolean(int operation, int blending = 0, float a0 = 0.25f, float support = 1) {
    // The arguments are captured by value because the lambda is used when the command shows the
    // dialog, after this function has returned.
    host.answerOk<CBooleanOperationDlg>([=](CBooleanOperationDlg& d) {
      d.m_operation = operation;
      d.m_blending = blending;
      d.m_a0 = a0;
      d.m_support = support;
    });
  }
  void answerPolygonization(float grid = kGrid, float maxError = 0.01f, float isovalue = 0) {
    host.answerOk<CPolygonizationDlg>([=](CPolygonizationDlg& d) {
      d.m_gridSize = grid;
      d.m_maxError = maxError;
      d.m_isovalue = isovalue;
    });
  }
  void runBoolean(int operation, int blending = 0, float a0 = 0.25f, float support = 1) {
    answerBoolean(operation, blending, a0, support);
    answerPolygonization();
    doc->onCommand(command::kBooleanOperation);
  }
  void runMorph(float time) {
    host.answerOk<CMorphingDlg>([time](CMorphingDlg& d) { d.m_time = time; });
    answerPolygonization();
    doc->onCommand(command::kMorphing);
  }
  // The point set command asks for the polygonization settings too, although it makes no mesh, so
  // both answers are needed.
  void runPointBoolean(int operation) {
    answerBoolean(operation);
    answerPolygonization();
    doc->onCommand(command::kBooleanPointSets);
  }
};

// === Nothing changes without both sets, or on Cancel

// The document's state that a command must leave alone, to compare.
struct Snapshot {
  // The pointers are kept only to compare addresses and are not followed, so a snapshot stays
  // usable after the document has dropped an object.
  const MPUFunction* functionA;
  const MPUFunction* functionB;
  const PolygonMesh* mesh;
  const PointSet* pointsA;
  const PointSet* pointsB;
  int pointsACount;
  long long functionCalls;
  int cells;
  int displayMode;
  int refreshes;

  // A missing set A is recorded with a count of -1, which keeps it apart from an empty set with a
  // count of 0.
  static Snapshot of(const CVarnekDoc& doc, const ScriptedPlatform& host) {
    return {doc.m_functionA.get(),
            doc.m_functionB.get(),
            doc.m_mesh.get(),
            doc.m_pointsA.get(),
            doc.m_pointsB.get(),
            doc.m_pointsA ? doc.m_pointsA->count : -1,
            doc.m_statisticsDlg.m_functionCalls,
            doc.m_statisticsDlg.m_cells,
            doc.m_displayMode,
            host.refreshCount};
  }
  // Pass false for functions when the run was meant to replace or drop them; everything else in
  // the snapshot is still compared.
  void expectSame(const Snapshot& o, bool functions = true) const {
    if (functions) {
      EXPECT_EQ(functionA, o.functionA);
      EXPECT_EQ(functionB, o.functionB);
    }
    EXPECT_EQ(mesh, o.mesh);
    EXPECT_EQ(pointsA, o.pointsA);
    EXPECT_EQ(pointsB, o.pointsB);
    EXPECT_EQ(pointsACount, o.pointsACount);
    EXPECT_EQ(functionCalls, o.functionCalls);
    EXPECT_EQ(cells, o.cells);
    EXPECT_EQ(displayMode, o.displayMode);
    EXPECT_EQ(refreshes, o.refreshes);
  }
};

// The first two values remove a set before the command runs; the other two say which dialog is
// answered with Cancel.
enum class Refusal { noSetA, noSetB, cancelFirst, cancelSecond };

// The name becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct RefusalCase {
  int command;
  Refusal refusal;
  const char* name;
};

class CombineRefusal : public CombineCommandTest,
                       public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CombineRefusal, ChangesNothing) {
  const RefusalCase c = GetParam();
  loadSets();
  if (c.refusal == Refusal::noSetA) doc->m_pointsA.reset();
  if (c.refusal == Refusal::noSetB) doc->m_pointsB.reset();
  // Recognisable values are planted in the fields that a completed command sets, so a write by a
  // refused one shows in the snapshot.
  doc->m_mesh = std::make_unique<PolygonMesh>();
  doc->m_statisticsDlg.m_functionCalls = 17;
  doc->m_statisticsDlg.m_cells = 5;
  doc->m_displayMode = 3;
  const Snapshot before = Snapshot::of(*doc, host);

  const bool morph = c.command == command::kMorphing;
  // One generic lambda serves both kinds of dialog: the requires test picks m_operation where the
  // dialog has it and m_time otherwise, and the other branch is not compiled for that type.
  auto editFirst = [](auto& d) {
    if constexpr (requires { d.m_operation; })
      d.m_operation = 2;
    else
      d.m_time = 0.75f;
  };
  const bool cancelFirst = c.refusal == Refusal::cancelFirst;
  if (morph) {
    cancelFirst ? host.answerCancel<CMorphingDlg>(editFirst)
                : host.answerOk<CMorphingDlg>(editFirst);
  } else {
    cancelFirst ? host.answerCancel<CBooleanOperationDlg>(editFirst)
                : host.answerOk<CBooleanOperationDlg>(editFirst);
  }
  // The second dialog is cancelled in each case that gets this far. Its edit of m_maxLevel must be
  // lost, so the document still holds 20 afterwards.
  host.answerCancel<CPolygonizationDlg>([](CPolygonizationDlg& d) { d.m_maxLevel = 3; });
  doc->onCommand(c.command);

  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);
  Snapshot::of(*doc, host).expectSame(before);
  EXPECT_TRUE(host.errors.empty());
  EXPECT_EQ(doc->m_polygonizationDlg.m_maxLevel, 20);
  // A missing set is noticed before any dialog (0 shown), a first Cancel ends the command there
  // (1), and a confirmed first dialog leads to the second (2).
  const size_t dialogs = c.refusal == Refusal::noSetA || c.refusal == Refusal::noSetB ? 0
                         : cancelFirst                                                ? 1
                                                                                      : 2;
  EXPECT_EQ(host.dialogsShown.size(), dialogs);
  // Only values confirmed with OK in the first dialog persist.
  const bool firstConfirmed = c.refusal == Refusal::cancelSecond;
  if (morph)
    EXPECT_EQ(doc->m_morphingDlg.m_time, firstConfirmed ? 0.75f : 0.0f);
  else
    EXPECT_EQ(doc->m_booleanOperationDlg.m_operation, firstConfirmed ? 2 : 0);
}

std::string refusalName(const ::testing::TestParamInfo<RefusalCase>& info) {
  return info.param.name;
}

// Each of the three commands is paired with each of the four refusals, which makes twelve cases.
INSTANTIATE_TEST_SUITE_P(
    Commands, CombineRefusal,
    ::testing::Values(
        RefusalCase{command::kBooleanOperation, Refusal::noSetA, "BooleanWithoutA"},
        RefusalCase{command::kBooleanOperation, Refusal::noSetB, "BooleanWithoutB"},
        RefusalCase{command::kBooleanOperation, Refusal::cancelFirst, "BooleanCancelFirst"},
        RefusalCase{command::kBooleanOperation, Refusal::cancelSecond, "BooleanCancelSecond"},
        RefusalCase{command::kMorphing, Refusal::noSetA, "MorphWithoutA"},
        RefusalCase{command::kMorphing, Refusal::noSetB, "MorphWithoutB"},
        RefusalCase{command::kMorphing, Refusal::cancelFirst, "MorphCancelFirst"},
        RefusalCase{command::kMorphing, Refusal::cancelSecond, "MorphCancelSecond"},
        RefusalCase{command::kBooleanPointSets, Refusal::noSetA, "PointsWithoutA"},
        RefusalCase{command::kBooleanPointSets, Refusal::noSetB, "PointsWithoutB"},
        RefusalCase{command::kBooleanPointSets, Refusal::cancelFirst, "PointsCancelFirst"},
        RefusalCase{command::kBooleanPointSets, Refusal::cancelSecond, "PointsCancelSecond"}),
    refusalName);

// An empty set, and a set whose points all lie at one place (its root cube
// would have size zero), are refused before any dialog.
TEST_F(CombineCommandTest, EmptySetIsReportedWithoutDialogsOrChanges) {
  for (int id : {command::kBooleanOperation, command::kMorphing, command::kBooleanPointSets}) {
    for (bool emptyA : {true, false}) {
      // With 0 the set is empty and the loop below does nothing; with 2 both points get the same
      // position, so the bounding box has no extent.
      for (int points : {0, 2}) {
        loadSets();
        PointSet& set = *(emptyA ? doc->m_pointsA : doc->m_pointsB);
        set.allocate(points);
        for (int i = 0; i < points; ++i) {
          set.setPoint(i, 0.5f, 0.25f, 0.125f);
          set.setNormal(i, 0, 0, 1);
        }
        // The host outlives the rounds of these loops, so its records are cleared for the counts
        // below to cover one command only.
        host.dialogsShown.clear();
        host.errors.clear();
        const Snapshot before = Snapshot::of(*doc, host);
        doc->onCommand(id);
        EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed) << id;
        ASSERT_EQ(host.errors.size(), 1u);
        // The message must name the set at fault, so the user knows which one to replace.
        EXPECT_NE(host.errors[0].find(emptyA ? "set A" : "set B"), std::string::npos);
        EXPECT_TRUE(host.dialogsShown.empty());
        Snapshot::of(*doc, host).expectSame(before);
      }
    }
  }
}

TEST_F(CombineCommandTest, NonPositiveGridSizeIsReportedAndChangesNothing) {
  loadSets();
  answerBoolean(0);
  // Both dialogs are confirmed here, so the zero grid size is refused only after the second one.
  answerPolygonization(0);
  const Snapshot before = Snapshot::of(*doc, host);
  doc->onCommand(command::kBooleanOperation);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_EQ(host.errors.size(), 1u);
  Snapshot::of(*doc, host).expectSame(before);
}

// === The Boolean combination of the functions

class BooleanCommand : public CombineCommandTest, public ::testing::WithParamInterface<int> {};

TEST_P(BooleanCommand, MeshIsClosedAndEnclosesTheBooleanOfTheBalls) {
  const int operation = GetParam();
  loadSets();
  runBoolean(operation);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  ASSERT_TRUE(doc->m_mesh);
  const PolygonMesh& mesh = *doc->m_mesh;
  ASSERT_GT(mesh.polygonCount, 100);
  EXPECT_TRUE(isClosed(mesh));
  int inside = 0, outside = 0;
  for (const Float3& q : probePoints(0.3)) {
    const double truth = analyticBoolean(operation, q);
    if (std::abs(truth) < 0.15) continue;  // the fitted surface and a coarse lattice
    // Around a closed, outward-facing mesh the winding number is 1 inside and 0 outside, and
    // analyticBoolean is positive inside. The two must therefore agree at each probe that is not
    // skipped.
    EXPECT_NEAR(windingNumber(mesh, q), truth > 0 ? 1 : 0, 0.1)
        << "at " << q.x << ' ' << q.y << ' ' << q.z;
    (truth > 0 ? inside : outside)++;
  }
  // Probes near the surface are skipped, so these counts make sure that enough were left on both
  // sides for the loop to prove something.
  EXPECT_GT(inside, 5);
  EXPECT_GT(outside, 5);

  // Statistics of set A's function, flat shading, caption untouched.
  ASSERT_TRUE(doc->m_functionA && doc->m_functionB);
  EXPECT_GT(doc->m_statisticsDlg.m_functionCalls, 0);
  // The statistics come from A's function alone; evaluations counted by B's function are not
  // added.
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, doc->m_functionA->evaluationCount);
  EXPECT_EQ(doc->m_statisticsDlg.m_cells, doc->m_functionA->tree->cellCount);
  EXPECT_EQ(doc->m_displayMode, 0);
  EXPECT_EQ(host.refreshCount, 1);
  EXPECT_TRUE(host.captions.empty());
}

INSTANTIATE_TEST_SUITE_P(Operations, BooleanCommand, ::testing::Values(0, 1, 2));

// The polygonizer follows the surface from a point of set A only.
TEST_F(CombineCommandTest, UnionOfDisjointShapesTracesOnlyTheComponentOfA) {
  loadSets(true);
  runBoolean(0);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  ASSERT_TRUE(doc->m_mesh);
  ASSERT_GT(doc->m_mesh->vertexCount, 50);
  EXPECT_TRUE(isClosed(*doc->m_mesh));
  const Ball ballA(kCentreA, kRadiusA);
  // The vertices must lie within 0.05 of ball A's surface, so a single one from ball B, at x = 4.2
  // or beyond, would fail.
  for (const Float3& v : doc->m_mesh->vertices)
    ASSERT_NEAR(ballA.distance(v.x, v.y, v.z), kRadiusA, 0.05);
}

TEST_F(CombineCommandTest, PreparationGivesBothSetsEnlargedFunctionsAndAbsoluteIsovalue) {
  loadSets();
  doc->m_functionPropertiesDlg.m_alpha = 0.9f;  // not used: the fixed defaults apply
  answerBoolean(0);
  answerPolygonization(kGrid, 0.02f, 0.05f);
  doc->onCommand(command::kBooleanOperation);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  for (const auto* set : {doc->m_pointsA.get(), doc->m_pointsB.get()}) {
    const MPUFunction& f = set == doc->m_pointsA.get() ? *doc->m_functionA : *doc->m_functionB;
    Float3 lo, hi;
    set->boundingBox(lo, hi);
    const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    // The root cube is the longest side of the box, enlarged by 1.2 and then by 1.05, and halved.
    // A box with a longest side of 2 gives 2 * 1.2 * 0.5 * 1.05 = 1.26.
    EXPECT_NEAR(f.tree->root->halfSize, extent * 1.2f * 0.5f * 1.05f, 1e-5f);
    EXPECT_EQ(f.tree->parameters.alpha, 0.75f);
    // The error from the dialog is relative to the box diagonal: for a cube of side 2, sqrt(12) *
    // 0.02 is about 0.069. The isovalue in the next check is taken as entered, without such
    // scaling.
    EXPECT_FLOAT_EQ(f.maxError, std::sqrt(dx * dx + dy * dy + dz * dz) * 0.02f);
    EXPECT_EQ(f.isoOffset, 0.05f);
    EXPECT_EQ(f.maxLevel, 20);
  }
}

TEST_F(CombineCommandTest, SupportChangesNothing) {
  loadSets();
  // Blending is switched on, so the support value is tested in a run where a blend is really
  // computed.
  runBoolean(0, 1, 0.25f, 1);
  ASSERT_TRUE(doc->m_mesh);
  // The vertices are copied because the document that owns the mesh is replaced below.
  const std::vector<Float3> first = doc->m_mesh->vertices;

  doc = std::make_unique<CVarnekDoc>(host);
  loadSets();
  runBoolean(0, 1, 0.25f, 40);
  ASSERT_TRUE(doc->m_mesh);
  ASSERT_EQ(doc->m_mesh->vertices.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    // Exact equality is intended: both runs do the same arithmetic, so any difference would come
    // from the support value.
    EXPECT_EQ(doc->m_mesh->vertices[i].x, first[i].x);
    EXPECT_EQ(doc->m_mesh->vertices[i].y, first[i].y);
    EXPECT_EQ(doc->m_mesh->vertices[i].z, first[i].z);
  }
}

// A repeat of the last run keeps both functions; a run under other settings
// builds them afresh, as a fresh document does.
TEST_F(CombineCommandTest, ARepeatReusesTheFunctionsAndOtherSettingsBuildThemAfresh) {
  loadSets();
  runBoolean(1);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  const MPUFunction* a = doc->m_functionA.get();
  const MPUFunction* b = doc->m_functionB.get();
  const int cellsBefore = a->tree->cellCount;
  const long long callsB = b->evaluationCount;

  runBoolean(1);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  EXPECT_EQ(doc->m_functionA.get(), a);
  EXPECT_EQ(doc->m_functionB.get(), b);
  EXPECT_EQ(doc->m_statisticsDlg.m_cells, cellsBefore);                 // all cells, none new
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, a->evaluationCount);  // this run only
  EXPECT_GT(b->evaluationCount, callsB);  // B's counter is never reset

  // The document and its host are parameters, so the used and the fresh document get exactly the
  // same answers.
  auto runAtError = [this](CVarnekDoc& d, ScriptedPlatform& h) {
    h.answerOk<CBooleanOperationDlg>([](CBooleanOperationDlg& dlg) { dlg.m_operation = 1; });
    h.answerOk<CPolygonizationDlg>([](CPolygonizationDlg& dlg) {
      dlg.m_gridSize = kGrid;
      dlg.m_maxError = 0.02f;
    });
    d.onCommand(command::kBooleanOperation);
  };
  runAtError(*doc, host);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  Float3 lo, hi;
  doc->m_pointsA->boundingBox(lo, hi);
  const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  EXPECT_FLOAT_EQ(doc->m_functionA->maxError, std::sqrt(dx * dx + dy * dy + dz * dz) * 0.02f);
  // B's counter still held the calls of two earlier runs, so it can equal A's only if B's function
  // was built anew as well.
  EXPECT_EQ(doc->m_functionB->evaluationCount, doc->m_functionA->evaluationCount);  // both new

  ScriptedPlatform freshHost;
  CVarnekDoc fresh(freshHost);
  fresh.m_pointsA = std::make_unique<PointSet>(sampleSphere(kSizeA, kRadiusA, kCentreA));
  fresh.m_pointsB = std::make_unique<PointSet>(sampleSphere(kSizeB, kRadiusB, kCentreB));
  runAtError(fresh, freshHost);
  ASSERT_EQ(fresh.lastOutcome(), CommandOutcome::done) << fresh.lastError();
  EXPECT_EQ(doc->m_statisticsDlg.m_cells, fresh.m_statisticsDlg.m_cells);
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, fresh.m_statisticsDlg.m_functionCalls);
  ASSERT_TRUE(doc->writeMeshFile(path("again.poly")));
  ASSERT_TRUE(fresh.writeMeshFile(path("fresh.poly")));
  // The files must match byte for byte: nothing from the earlier runs may leak into the new
  // functions or the mesh.
  EXPECT_TRUE(readText(path("again.poly")) == readText(path("fresh.poly")));
}

TEST_F(CombineCommandTest, StoppedPolygonizationLeavesTheDocumentAsItWas) {
  loadSets();
  runBoolean(0);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  MPUFunction* a = doc->m_functionA.get();
  const float maxError = a->maxError;
  const long long calls = a->evaluationCount;
  const Snapshot before = Snapshot::of(*doc, host);

  // A repeat of the last run keeps the functions: they get their evaluation
  // parameters and counter back.
  host.cancelProgressAfter = 0;
  runBoolean(0);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_EQ(host.errors.size(), 1u);
  // The snapshot also compares the function addresses, so reading through a below is still valid.
  Snapshot::of(*doc, host).expectSame(before);
  EXPECT_EQ(a->maxError, maxError);
  EXPECT_EQ(a->evaluationCount, calls);

  // A run under other settings built fresh functions: they go again, and the
  // next run builds its own.
  answerBoolean(2);
  answerPolygonization(kGrid, 0.05f);
  doc->onCommand(command::kBooleanOperation);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_EQ(host.errors.size(), 2u);
  // The functions are left out because this run had already replaced them, but the mesh, sets,
  // statistics and display must be those of the last completed run.
  Snapshot::of(*doc, host).expectSame(before, /*functions=*/false);
  EXPECT_FALSE(doc->m_functionA);
  EXPECT_FALSE(doc->m_functionB);
}

// === Morphing

TEST_F(CombineCommandTest, MorphEndsReproduceEachSetsSurface) {
  // Time 0 must give A's ball and time 1 B's, each with its own centre and radius.
  const struct {
    float time;
    Float3 centre;
    float radius;
  } ends[] = {{0, kCentreA, kRadiusA}, {1, kCentreB, kRadiusB}};
  for (const auto& end : ends) {
    // Both sets and functions are made anew for each time, so the second morph does not start from
    // the first one's functions.
    loadSets();
    runMorph(end.time);
    ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
    ASSERT_TRUE(doc->m_mesh);
    ASSERT_GT(doc->m_mesh->vertexCount, 50) << "time " << end.time;
    EXPECT_TRUE(isClosed(*doc->m_mesh));
    const Ball ball(end.centre, end.radius);
    // Only distances are checked here; the vertex count above guards against a mesh with nothing
    // to check.
    for (const Float3& v : doc->m_mesh->vertices)
      ASSERT_NEAR(ball.distance(v.x, v.y, v.z), end.radius, 0.05) << "time " << end.time;
    EXPECT_EQ(doc->m_displayMode, 0);
    EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, doc->m_functionA->evaluationCount);
  }
}

TEST_F(CombineCommandTest, MorphOutsideTheUnitIntervalExtrapolates) {
  for (float t : {-1.0f, 2.0f}) {
    // Concentric balls, and root cubes large enough that the extrapolated
    // surface stays inside both: beyond a root cube the far value would
    // dominate the extrapolation.
    doc->m_functionA.reset();
    doc->m_functionB.reset();
    doc->m_pointsA = std::make_unique<PointSet>(sampleSphere(kSizeA, 1.0f));
    doc->m_pointsB = std::make_unique<PointSet>(sampleSphere(kSizeB, 0.8f));
    doc->m_functionPropertiesDlg.m_boundingBoxSize = 3;
    runMorph(t);
    ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
    ASSERT_TRUE(doc->m_mesh);
    ASSERT_GT(doc->m_mesh->vertexCount, 50) << "time " << t;
    // The vertices lie on the zero set of (1 - t) fA + t fB.
    MPUFunction& a = *doc->m_functionA;
    MPUFunction& b = *doc->m_functionB;
    for (const Float3& v : doc->m_mesh->vertices) {
      // With exact distances, t = -1 would give 2 * (1 - r) - (0.8 - r) = 0, a ball of radius 1.2,
      // and t = 2 a ball of radius 0.6. The fitted functions are not exact distances, so the blend
      // itself is tested instead of a radius.
      const float blended = (1 - t) * a.value(v.x, v.y, v.z) + t * b.value(v.x, v.y, v.z);
      ASSERT_NEAR(blended, 0, 0.02) << "time " << t;
    }
  }
}

// === The Boolean combination of the point sets

TEST_F(CombineCommandTest, PointUnionOfDisjointShapesKeepsEveryPointAndDropsSetB) {
  loadSets(true);
  // An empty mesh stands in for an earlier result; its address shows afterwards that this command
  // leaves the mesh alone.
  doc->m_mesh = std::make_unique<PolygonMesh>();
  const PolygonMesh* mesh = doc->m_mesh.get();
  runPointBoolean(0);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  ASSERT_TRUE(doc->m_pointsA);
  EXPECT_EQ(doc->m_pointsA->count, kSizeA + kSizeB);
  EXPECT_FALSE(doc->m_pointsB);
  EXPECT_FALSE(doc->m_functionA);
  EXPECT_FALSE(doc->m_functionB);
  // The tree belonged to the dropped function, so the new set must not keep a link to it.
  EXPECT_EQ(doc->m_pointsA->tree, nullptr);
  EXPECT_EQ(doc->m_mesh.get(), mesh);  // the mesh is kept
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, 0);
  EXPECT_EQ(doc->m_statisticsDlg.m_cells, 0);
  EXPECT_EQ(doc->m_displayMode, 2);
  EXPECT_EQ(host.refreshCount, 1);
  EXPECT_TRUE(host.captions.empty());
}

TEST_F(CombineCommandTest, PointIntersectionOfDisjointShapesKeepsNothing) {
  loadSets(true);
  runPointBoolean(1);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  ASSERT_TRUE(doc->m_pointsA);
  // The result is a set with no points, not a missing one, and the command still counts as done.
  EXPECT_EQ(doc->m_pointsA->count, 0);
  EXPECT_FALSE(doc->m_pointsB);
}

TEST_F(CombineCommandTest, PointDifferenceKeepsAOutsideBAndBInsideATurnedOut) {
  loadSets();
  // Both sets are copied beforehand, since the command replaces A and drops B, and the kept points
  // are traced back to these originals.
  const PointSet a = *doc->m_pointsA, b = *doc->m_pointsB;
  runPointBoolean(2);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  const PointSet& got = *doc->m_pointsA;

  // Every kept point is one of the originals, at its exact position, once.
  auto find = [](const PointSet& set, Float3 p) {
    // Kept points are taken over unchanged, so an exact comparison is right and a tolerance could
    // match a neighbour. The result is -1 when no point matches.
    for (int i = 0; i < set.count; ++i)
      if (set.points[i].x == p.x && set.points[i].y == p.y && set.points[i].z == p.z) return i;
    return -1;
  };
  std::vector<bool> usedA(a.count), usedB(b.count);
  const Ball ballA(kCentreA, kRadiusA), ballB(kCentreB, kRadiusB);
  // The result holds A's points first and B's after them. Once one point is not found in A, this
  // stays true and the rest must come from B.
  bool inBPart = false;
  for (int i = 0; i < got.count; ++i) {
    const Float3 p = got.points[i], n = got.normals[i];
    if (int j = find(a, p); j >= 0 && !inBPart) {
      // Finding an original that is already used would mean that the same point was kept twice.
      EXPECT_FALSE(usedA[j]);
      usedA[j] = true;
      EXPECT_TRUE(n.x == a.normals[j].x && n.y == a.normals[j].y && n.z == a.normals[j].z);
      EXPECT_GT(ballB.distance(p.x, p.y, p.z), kRadiusB - 0.05) << "kept point of A inside B";
    } else {
      inBPart = true;
      const int k = find(b, p);
      ASSERT_GE(k, 0) << "point " << i << " is from neither set";
      EXPECT_FALSE(usedB[k]);
      usedB[k] = true;
      // The part of B inside A becomes the wall of the hollow, so its normals must be reversed,
      // while those of A above stay as they were.
      EXPECT_TRUE(n.x == -b.normals[k].x && n.y == -b.normals[k].y && n.z == -b.normals[k].z);
      EXPECT_LT(ballA.distance(p.x, p.y, p.z), kRadiusA + 0.05) << "kept point of B outside A";
    }
  }
  // Points clearly on one side of the other shape are decided as the rules say.
  for (int j = 0; j < a.count; ++j) {
    const double d = ballB.distance(a.points[j].x, a.points[j].y, a.points[j].z);
    // With radius 0.8, a point of A farther than 0.9 from B's centre must be kept and one nearer
    // than 0.7 must be gone. Between the two the fitted surface decides, so nothing is asserted.
    if (d > kRadiusB + 0.1) {
      EXPECT_TRUE(usedA[j]) << "A point " << j << " outside B was dropped";
    } else if (d < kRadiusB - 0.1) {
      EXPECT_FALSE(usedA[j]) << "A point " << j << " inside B was kept";
    }
  }
  for (int k = 0; k < b.count; ++k) {
    const double d = ballA.distance(b.points[k].x, b.points[k].y, b.points[k].z);
    // The rule is the other way round for B: points nearer than 0.9 to A's centre must be kept,
    // those beyond 1.1 dropped.
    if (d < kRadiusA - 0.1) {
      EXPECT_TRUE(usedB[k]) << "B point " << k << " inside A was dropped";
    } else if (d > kRadiusA + 0.1) {
      EXPECT_FALSE(usedB[k]) << "B point " << k << " outside A was kept";
    }
  }
}

TEST_F(CombineCommandTest, StoppedPointCombinationChangesNothing) {
  loadSets();
  const Snapshot before = Snapshot::of(*doc, host);
  host.cancelProgressAfter = 1;
  runPointBoolean(0);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  Snapshot::of(*doc, host).expectSame(before);
  EXPECT_FALSE(doc->m_functionA);  // functions made for the run are dropped again
  EXPECT_FALSE(doc->m_functionB);
  // The dropped functions owned the trees, so a link left behind in set A would point to freed
  // memory.
  EXPECT_EQ(doc->m_pointsA->tree, nullptr);
}

}  // namespace
}  // namespace varnek
