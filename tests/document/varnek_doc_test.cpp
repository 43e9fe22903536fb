/*
 * Drives a document's commands through a scripted host and checks what they leave behind in the
 * document, in the host's record and on disk. The first tests cover a new or empty document: its
 * default records, unknown command ids, commands with nothing to work on, and destruction of a
 * full document. The parameterized test then makes the host's progress throw std::bad_alloc inside
 * each listed command. It takes a DocumentState before and after the command and compares the two.
 * Dialog answers and file names must be queued before the command that uses them, since the host
 * pops them while the command runs.
 */
#include "document/varnek_doc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>
#include <vector>

#include "document/commands_analysis.h"
#include "tests/document/document_test_support.h"

namespace varnek {
namespace {

using testing::DocumentTest;

using DocumentStateTest = DocumentTest;

TEST_F(DocumentStateTest, TimeOnANewDocumentShowsZeros) {
  host.answerOk<CTimeEvaluationDlg>();
  EXPECT_TRUE(doc->onCommand(command::kTime));
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(host.lastShown<CTimeEvaluationDlg>().has_value());
  const CTimeEvaluationDlg& shown = *host.lastShown<CTimeEvaluationDlg>();
  EXPECT_EQ(shown.m_time, 0);
  EXPECT_EQ(shown.m_functionCalls, 0);
  EXPECT_EQ(shown.m_cells, 0);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::done);
}

TEST_F(DocumentStateTest, NewDocumentHoldsNothingAndTheDefaultRecords) {
  EXPECT_FALSE(doc->m_pointsA || doc->m_pointsB || doc->m_movedPointsB || doc->m_mesh ||
               doc->m_functionA || doc->m_functionB);
  EXPECT_EQ(doc->m_title, "");
  // The movement record points back at the document that owns it.
  EXPECT_EQ(doc->m_movementDlg.m_doc, doc.get());
  EXPECT_FALSE(doc->m_movementDlg.m_applied);
  const CPolygonizationDlg& p = doc->m_polygonizationDlg;
  EXPECT_FLOAT_EQ(p.m_gridSize, 0.01f);
  EXPECT_FLOAT_EQ(p.m_maxError, 0.005f);
  EXPECT_EQ(p.m_maxLevel, 20);
  EXPECT_EQ(p.m_isovalue, 0);
  const CFunctionPropertiesDlg& f = doc->m_functionPropertiesDlg;
  EXPECT_FLOAT_EQ(f.m_alpha, 0.75f);
  EXPECT_FLOAT_EQ(f.m_boundingBoxSize, 1.2f);
  EXPECT_FLOAT_EQ(f.m_corner, 0.7f);
  EXPECT_FLOAT_EQ(f.m_edge, 0.9f);
  EXPECT_FLOAT_EQ(f.m_lambda, 0.1f);
  EXPECT_EQ(f.m_nmin, 15);
  EXPECT_EQ(f.m_useSharpFeatures, 1);
  EXPECT_FLOAT_EQ(doc->m_booleanOperationDlg.m_a0, 0.25f);
  EXPECT_EQ(doc->m_boundaryDetectionDlg.m_level, 7);
  EXPECT_FLOAT_EQ(doc->m_boundaryDetectionDlg.m_t, 0.9f);
  EXPECT_EQ(doc->m_movementDlg.m_scale, 1);
}

TEST_F(DocumentStateTest, UnknownCommandIsRejected) {
  EXPECT_FALSE(doc->onCommand(57600));  // New belongs to the application
  EXPECT_FALSE(doc->onCommand(0));
}

// On an empty document every command of the table is answered; only those
// that need no data ask anything: "Open pwn file" and read set B ask for a
// file, "Time" and "MPU settings" show their dialogs.
TEST_F(DocumentStateTest, CommandsWithNothingToWorkOnAskNothing) {
  // Ids are written as plain numbers, so a renumbered command constant shows up here as an id the
  // document rejects.
  const int table[] = {57601, 32771, 57604, 32772, 32774, 32773, 32775, 32776, 32777, 32778, 32780,
                       32779, 32781, 32782, 32783, 32784, 32785, 32786, 32787, 32788, 32789};
  // Two explicit cancels, one for each command that asks for a file. An empty queue would cancel
  // too, but would add to `unexpected` and fail the check below.
  host.openNames = {std::nullopt, std::nullopt};
  host.answerOk<CTimeEvaluationDlg>();
  host.answerCancel<CFunctionPropertiesDlg>();
  for (int id : table) EXPECT_TRUE(doc->onCommand(id)) << id;
  EXPECT_EQ(host.dialogsShown,
            (std::vector<std::string>{"Time & Evaluation", "Function Properties"}));
  EXPECT_TRUE(host.openNames.empty());
  // The front() after << runs only when the expectation fails, that is when the vector has an
  // element.
  EXPECT_TRUE(host.unexpected.empty()) << host.unexpected.front();
  EXPECT_TRUE(host.errors.empty());
  EXPECT_EQ(host.movementShown, 0);
  EXPECT_TRUE(host.captions.empty());
  EXPECT_FALSE(doc->m_pointsA || doc->m_mesh || doc->m_functionA);
}

// The function's tree refers into set A; the destructor must release the
// functions before the sets (the sanitizer build catches the other order).
TEST_F(DocumentStateTest, DestroyingADocumentWithEverythingIsClean) {
  open(writeSphere("a.pwn", 500));
  host.openNames.push_back(path("a.pwn"));
  doc->onCommand(command::kReadPointsB);
  polygonize(0.05f);
  ASSERT_TRUE(doc->m_functionA && doc->m_mesh && doc->m_pointsB);
  // Filled in by hand, as no command run here is relied on to make the moved copy of B.
  doc->m_movedPointsB = std::make_unique<PointSet>(*doc->m_pointsB);
  // Destroys the document inside the test body. The reset in TearDown then finds a null pointer
  // and does nothing.
  doc.reset();
  SUCCEED();
}

// === Running out of memory deep inside a command

// What a command must leave alone when it fails.
struct DocumentState {
  // The pointers serve as identities and are only compared: a command that swaps in an equal but
  // new object still counts as a change.
  const PolygonMesh* mesh;
  // -1 without a mesh, which keeps "no mesh" apart from a mesh of 0 polygons.
  int polygons;
  const PointSet* pointsA;
  const PointSet* pointsB;
  // Set A as a multiset: evaluating its function may reorder it.
  std::vector<std::tuple<float, float, float, float, float, float, int>> samplesA;
  int displayMode;
  long long functionCalls;
  int refreshes;
  std::size_t captions;

  // Needs a document with set A loaded, since m_pointsA is dereferenced unchecked. Mesh and set B
  // may be absent.
  static DocumentState of(const CVarnekDoc& doc, const ScriptedPlatform& host) {
    DocumentState s{doc.m_mesh.get(),
                    doc.m_mesh ? doc.m_mesh->polygonCount : -1,
                    doc.m_pointsA.get(),
                    doc.m_pointsB.get(),
                    {},
                    doc.m_displayMode,
                    doc.m_statisticsDlg.m_functionCalls,
                    host.refreshCount,
                    host.captions.size()};
    const PointSet& a = *doc.m_pointsA;
    for (int i = 0; i < a.count; ++i)
      s.samplesA.emplace_back(a.points[i].x, a.points[i].y, a.points[i].z, a.normals[i].x,
                              a.normals[i].y, a.normals[i].z, a.marks[i]);
    // Sorting makes the order of the samples irrelevant while each point stays tied to its own
    // normal and mark: swapping samples 3 and 9 whole compares equal, swapping only their marks
    // does not, unless the marks are equal.
    std::sort(s.samplesA.begin(), s.samplesA.end());
    return s;
  }
  void expectSame(const DocumentState& o) const {
    EXPECT_EQ(mesh, o.mesh);
    EXPECT_EQ(polygons, o.polygons);
    EXPECT_EQ(pointsA, o.pointsA);
    EXPECT_EQ(pointsB, o.pointsB);
    // A plain bool check, so a failure prints this message instead of the tuples of both vectors.
    EXPECT_TRUE(samplesA == o.samplesA) << "set A's points, normals or marks changed";
    EXPECT_EQ(displayMode, o.displayMode);
    EXPECT_EQ(functionCalls, o.functionCalls);
    EXPECT_EQ(refreshes, o.refreshes);
    EXPECT_EQ(captions, o.captions);
  }
};

// One row of the parameterized test. `name` becomes part of the test's name, so it must be unique
// and hold only characters that GoogleTest accepts there; `message` is compared with the reported
// error in full.
struct OutOfMemoryCase {
  const char* name;
  int command;
  std::function<void(ScriptedPlatform&)> answer;  // the command's dialogs
  const char* message;
};

void answerPolygonization(ScriptedPlatform& host, float grid) {
  host.answerOk<CPolygonizationDlg>([grid](CPolygonizationDlg& d) {
    d.m_gridSize = grid;
    d.m_maxError = 0.01f;
    d.m_maxLevel = 8;
  });
}
// The host keeps a separate queue for each dialog type, so the order of these two answers does not
// matter, only that both are queued.
void answerBoolean(ScriptedPlatform& host) {
  host.answerOk<CBooleanOperationDlg>([](CBooleanOperationDlg& d) { d.m_operation = 0; });
  answerPolygonization(host, 0.1f);  // world units here
}
void answerLevel(ScriptedPlatform& host) {
  host.answerOk<CBoundaryDetectionDlg>([](CBoundaryDetectionDlg& d) { d.m_level = 5; });
}

class OutOfMemoryInACommand : public DocumentTest,
                              public ::testing::WithParamInterface<OutOfMemoryCase> {};

// The fault comes from the first progress poll, deep in the command's work;
// the command's guards undo what it did and the dispatch reports it once.
TEST_P(OutOfMemoryInACommand, LeavesTheDocumentAsItWas) {
  const OutOfMemoryCase& c = GetParam();
  open(writeSphere("a.pwn", 1500));
  PointSet b = testing::sampleSphere(800, 0.8f);
  // Shifts B by 1 along x. With radii 1 and 0.8, a centre distance of 1 lies between 0.2 and 1.8,
  // so the surfaces cross and the Boolean commands have a real intersection to work on.
  for (int i = 0; i < b.count; ++i) b.points[i].x += 1;
  ASSERT_TRUE(writePwn(b, path("b.pwn")).ok);
  host.openNames.push_back(path("b.pwn"));
  doc->onCommand(command::kReadPointsB);
  polygonize(0.05f);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  // A mark that differs from its neighbours' makes a command that clears or rewrites marks without
  // restoring them visible in the comparison.
  doc->m_pointsA->marks[7] = 1;
  const MPUFunction* functionA = doc->m_functionA.get();
  // The pointer alone would not reveal a function altered in place, so its settings and its
  // evaluation count are captured as well.
  const auto evaluation = [](const MPUFunction& f) {
    return std::tuple{f.maxLevel, f.maxError, f.isoOffset, f.evaluationCount.load()};
  };
  const auto evaluationA = evaluation(*functionA);
  // May be null here. In that case the check at the end requires it to be null still.
  const MPUFunction* functionB = doc->m_functionB.get();
  // The commands that write fixed names write them in the working directory.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(path(""));
  // Known old contents, so that an overwritten or truncated report can be told from an untouched
  // one.
  for (const char* name : {kRayTraceFileName, kLevelReportFileName}) writeText(name, "old");
  const DocumentState before = DocumentState::of(*doc, host);
  const std::size_t errors = host.errors.size();

  // Set only now, as the setup's own Polygonize has to succeed. With 0 the first update already
  // throws: its counter becomes 1, and 1 > 0.
  host.failAllocationAfter = 0;
  c.answer(host);
  EXPECT_TRUE(doc->onCommand(c.command));
  host.failAllocationAfter = -1;
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // process in a directory that belongs to this test.
  std::filesystem::current_path(previous);

  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  // Exactly one new error; also guards back() on the next line.
  ASSERT_EQ(host.errors.size(), errors + 1);
  EXPECT_EQ(host.errors.back(), c.message);
  EXPECT_EQ(doc->lastError(), c.message);
  // Each wait cursor begun was ended, even though the exception cut the command short.
  EXPECT_EQ(host.waitDepth, 0);
  before.expectSame(DocumentState::of(*doc, host));
  // A function the command may have half refined is dropped, never kept changed.
  EXPECT_TRUE(doc->m_functionA.get() == functionA || !doc->m_functionA);
  if (doc->m_functionA) {
    EXPECT_EQ(evaluation(*doc->m_functionA), evaluationA);
  }
  EXPECT_TRUE(doc->m_functionB.get() == functionB || !doc->m_functionB);
  for (const char* name : {kRayTraceFileName, kLevelReportFileName})
    EXPECT_EQ(readText(path(name)), "old") << name;
  // Four entries: a.pwn, b.pwn and the two fixed-name files written above. A leftover temporary or
  // partial output would make it five.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("")),
                          std::filesystem::directory_iterator{}),
            4)
      << "a file was left behind";

  // The document is usable: the next Polygonize works.
  polygonize(0.05f);
  // Also shows that a dropped function A is no obstacle, as this command succeeds with or without
  // it.
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  EXPECT_GT(doc->m_mesh->polygonCount, 0);
}

// To cover another command, add a row with the answers for its dialogs and its exact error text.
// The last lambda takes the test's suffix from the row, giving names that end in /Polygonize or
// /Morph.
INSTANTIATE_TEST_SUITE_P(
    Commands, OutOfMemoryInACommand,
    ::testing::Values(
        OutOfMemoryCase{"Polygonize", command::kPolygonize,
                        [](ScriptedPlatform& h) { answerPolygonization(h, 0.02f); },
                        "Out of memory while polygonizing; nothing was changed. A larger "
                        "Grid_Size or Max_Error needs less memory."},
        OutOfMemoryCase{"Boolean", command::kBooleanOperation, answerBoolean,
                        "Out of memory while polygonizing the Boolean combination; nothing was "
                        "changed. A larger Grid_Size or Max_Error needs less memory."},
        OutOfMemoryCase{"Morph", command::kMorphing,
                        [](ScriptedPlatform& h) {
                          // OK without an edit, so the morph runs with the values the dialog's
                          // record already holds.
                          h.answerOk<CMorphingDlg>();
                          answerPolygonization(h, 0.1f);
                        },
                        "Out of memory while polygonizing the morph; nothing was changed. A "
                        "larger Grid_Size or Max_Error needs less memory."},
        OutOfMemoryCase{"BooleanPointSets", command::kBooleanPointSets, answerBoolean,
                        "Out of memory while combining the point sets; nothing was changed."},
        OutOfMemoryCase{"BoundaryDetection", command::kBoundaryDetection, answerLevel,
                        "Out of memory while detecting boundaries; nothing was changed."},
        OutOfMemoryCase{"SmoothNormals", command::kSmoothNormals, answerLevel,
                        "Out of memory while smoothing normals; nothing was changed."},
        OutOfMemoryCase{"RayTrace", command::kRayTrace,
                        [](ScriptedPlatform& h) { answerPolygonization(h, 0.05f); },
                        "Out of memory while ray tracing; nothing was changed."},
        OutOfMemoryCase{"LevelReport", command::kLevelReport,
                        [](ScriptedPlatform& h) { answerPolygonization(h, 0.05f); },
                        "Out of memory while computing the level report; nothing was changed."},
        OutOfMemoryCase{"SmoothShadingByGradient", command::kSmoothShadingByGradient,
                        [](ScriptedPlatform&) {},
                        "Out of memory while computing normals from the gradient; nothing was "
                        "changed."}),
    [](const ::testing::TestParamInfo<OutOfMemoryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace varnek
