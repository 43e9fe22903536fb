/*
 * Runs the boundary detection, normal smoothing, level report and ray trace commands on a document
 * whose dialogs are answered by a scripted host. A test opens a sampled sphere, queues the
 * answers, runs a command and then looks at the outcome, the point set, the function, the
 * statistics and any file written. Other cases cancel a dialog, stop a run through its progress or
 * give an output path that cannot be created, and check that the document keeps its earlier state.
 */
#include "document/commands_analysis.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/document/document_test_support.h"

namespace varnek {
namespace {

using testing::DocumentTest;
using testing::sampleSphere;

// A newline at the end of the text adds no empty entry, so the size is the number of written
// lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

int markedCount(const PointSet& set) {
  int n = 0;
  for (int i = 0; i < set.count; ++i) n += set.marks[i] != 0;
  return n;
}

// Runs the commands that write fixed names in the working directory inside
// the test's own directory.
class WorkingDirectory {
 public:
  // The old directory is read in the initialiser, before the body leaves it. Instances live in an
  // inner block around one command, so the process is back before the results are read and the
  // fixture deletes the directory.
  explicit WorkingDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

class AnalysisCommands : public DocumentTest {
 protected:
  void openSphere(int n = 1500, float radius = 1) { open(writeSphere("sphere.pwn", n, radius)); }
  // Queues the dialog's answer and then runs the command. polygonizationOk below only queues its
  // answer and leaves it to the caller to run a command.
  void boundary(int level, float t) {
    host.answerOk<CBoundaryDetectionDlg>([level, t](CBoundaryDetectionDlg& d) {
      d.m_level = level;
      d.m_t = t;
    });
    doc->onCommand(command::kBoundaryDetection);
  }
  void polygonizationOk(int maxLevel = 20, float maxError = 0.005f) {
    host.answerOk<CPolygonizationDlg>([maxLevel, maxError](CPolygonizationDlg& d) {
      d.m_maxLevel = maxLevel;
      d.m_maxError = maxError;
    });
  }
};

// === Every command without set A or with Cancel changes nothing

TEST_F(AnalysisCommands, WithoutSetANothingIsAsked) {
  for (int id : {command::kBoundaryDetection, command::kSmoothNormals, command::kRayTrace,
                 command::kLevelReport}) {
    doc->onCommand(id);
    EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped) << id;
  }
  EXPECT_TRUE(host.dialogsShown.empty());
  EXPECT_EQ(host.refreshCount, 0);
}

TEST_F(AnalysisCommands, CancelLeavesTheDocumentAsItWas) {
  openSphere();
  const int mode = doc->m_displayMode;
  const int refreshes = host.refreshCount;
  // The level is edited before Cancel, so the check for 7 below shows that an edit in a cancelled
  // dialog is thrown away.
  host.answerCancel<CBoundaryDetectionDlg>([](CBoundaryDetectionDlg& d) { d.m_level = 2; });
  doc->onCommand(command::kBoundaryDetection);
  host.answerCancel<CBoundaryDetectionDlg>();
  // Smoothing asks through the same dialog class as boundary detection, hence the second answer of
  // that type.
  doc->onCommand(command::kSmoothNormals);
  host.answerCancel<CPolygonizationDlg>();
  doc->onCommand(command::kRayTrace);
  host.answerCancel<CPolygonizationDlg>();
  doc->onCommand(command::kLevelReport);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);
  EXPECT_EQ(doc->m_functionA, nullptr);
  EXPECT_EQ(doc->m_boundaryDetectionDlg.m_level, 7);
  EXPECT_EQ(doc->m_displayMode, mode);
  EXPECT_EQ(host.refreshCount, refreshes);
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, 0);
}

// === Boundary detection and normal smoothing

TEST_F(AnalysisCommands, BoundaryDetectionClearsMarksFirstAndShowsThem) {
  openSphere();
  PointSet& set = *doc->m_pointsA;
  // Every third mark is set beforehand; otherwise a count of zero could not tell clearing from
  // doing nothing.
  for (int i = 0; i < set.count; i += 3) set.marks[i] = 1;
  boundary(3, 0.0f);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done);
  EXPECT_EQ(markedCount(set), 0);
  EXPECT_EQ(doc->m_displayMode, 3);
  EXPECT_GT(host.refreshCount, 0);
  ASSERT_NE(doc->m_functionA, nullptr);
  // The function is built as every command but Polygonize builds it.
  EXPECT_EQ(doc->m_functionA->tree->parameters.alpha, 0.75f);

  // At this level a threshold of 0 marks no point and 1.5 marks all of them, so 0.9 below is tried
  // between the two extremes.
  boundary(3, 1.5f);
  EXPECT_EQ(markedCount(set), set.count);
  boundary(3, 0.9f);
  // Copies are needed because the next run works on the same arrays. The positions are kept as
  // well, since marks can be compared by index only if the points stay in the same order.
  const std::vector<unsigned char> first(set.marks.begin(), set.marks.end());
  const std::vector<Float3> order(set.points.begin(), set.points.end());
  boundary(3, 0.9f);
  // Same values, same tree: same marks at the same points.
  for (int i = 0; i < set.count; ++i) {
    ASSERT_EQ(set.points[i].x, order[i].x);
    ASSERT_EQ(set.marks[i], first[i]);
  }
}

TEST_F(AnalysisCommands, BoundaryDetectionRejectsLevelsTooDeepForTheCoordinates) {
  openSphere(200);
  // One level past the limit must be refused with a message that names the field, before any
  // function is built.
  boundary(kDeepestAnalysisLevel + 1, 0.9f);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_NE(host.errors[0].find("Level"), std::string::npos);
  EXPECT_EQ(doc->m_functionA, nullptr);
}

TEST_F(AnalysisCommands, StoppedBoundaryDetectionKeepsMarksAndDropsItsFunction) {
  openSphere(20000);
  PointSet& set = *doc->m_pointsA;
  set.marks[5] = 1;
  host.cancelProgressAfter = 0;
  // A threshold of 1.5 already marks a whole sphere in the test above, so with 2.0 the single
  // remaining mark tells that the stopped run wrote none.
  boundary(6, 2.0f);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_EQ(doc->m_functionA, nullptr);
  EXPECT_EQ(markedCount(set), 1);
  EXPECT_NE(doc->m_displayMode, 3);
}

TEST_F(AnalysisCommands, SmoothingKeepsASpheresNormalsAndShowsPoints) {
  openSphere(3000);
  host.answerOk<CBoundaryDetectionDlg>([](CBoundaryDetectionDlg& d) {
    d.m_level = 3;
    d.m_t = std::nanf("");  // not read by this command
  });
  doc->onCommand(command::kSmoothNormals);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done);
  EXPECT_EQ(doc->m_displayMode, 2);
  const PointSet& set = *doc->m_pointsA;
  for (int i = 0; i < set.count; ++i) {
    const Float3 p = set.points[i], n = set.normals[i];
    // The sphere has radius 1 and its normals point to the centre, so -(p . n) is the cosine of
    // the error angle; 0.995 allows just under 6 degrees.
    ASSERT_GT(-(p.x * n.x + p.y * n.y + p.z * n.z), 0.995f) << i;
    ASSERT_EQ(set.marks[i], 0);
  }
  EXPECT_EQ(doc->m_mesh, nullptr);
}

// The normals smoothed, the function's fits are stale: the next Polygonize,
// even with the last one's settings, fits the smoothed normals, as a fresh
// document given the smoothed set does.
TEST_F(AnalysisCommands, PolygonizeAfterSmoothingFitsTheSmoothedNormals) {
  openSphere(1500);
  polygonize(0.05f);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  host.answerOk<CBoundaryDetectionDlg>([](CBoundaryDetectionDlg& d) { d.m_level = 2; });
  doc->onCommand(command::kSmoothNormals);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  PointSet smoothed = *doc->m_pointsA;
  // The copy is cut loose from the first document's tree and put back in read order, so the fresh
  // document starts as if it had loaded the set, only with smoothed normals.
  smoothed.tree = nullptr;
  restoreReadOrder(smoothed);
  polygonize(0.05f);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  ASSERT_TRUE(doc->writeMeshFile(path("again.poly")));

  ScriptedPlatform freshHost;
  CVarnekDoc fresh(freshHost);
  fresh.m_pointsA = std::make_unique<PointSet>(std::move(smoothed));
  freshHost.answerOk<CPolygonizationDlg>([](CPolygonizationDlg& d) { d.m_gridSize = 0.05f; });
  fresh.onCommand(command::kPolygonize);
  ASSERT_EQ(fresh.lastOutcome(), CommandOutcome::done) << fresh.lastError();
  ASSERT_TRUE(fresh.writeMeshFile(path("fresh.poly")));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole files.
  EXPECT_TRUE(readText(path("again.poly")) == readText(path("fresh.poly")));
}

// === Level report

TEST_F(AnalysisCommands, LevelReportAtMaxLevelZero) {
  openSphere(1200);
  polygonizationOk(0);
  {
    WorkingDirectory here(path(""));
    doc->onCommand(command::kLevelReport);
  }
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  const std::vector<std::string> l = lines(readText(path(kLevelReportFileName)));
  const int n = doc->m_pointsA->count;
  // The report holds the count, n points, n shifted levels, n normals and the average. With n =
  // 1200 that makes 3602 lines, and the levels start at index 1 + n.
  ASSERT_EQ(int(l.size()), 3 * n + 2);
  EXPECT_EQ(l[0], std::to_string(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(l[1 + n + i], "0.500000");
  EXPECT_EQ(l.back(), "AVE: 0.000000");
  // The report costs one evaluation per point.
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, n);
  EXPECT_EQ(doc->m_statisticsDlg.m_cells, doc->m_functionA->tree->cellCount);
  EXPECT_EQ(doc->m_displayMode, 0);
  // With no mesh yet, the dialog was offered set A's box.
  const auto& shown = host.lastShown<CPolygonizationDlg>();
  ASSERT_TRUE(shown.has_value());
  // The samples need not hit the poles exactly, so the box may fall slightly short of the ball's
  // -1 to 1.
  EXPECT_NEAR(shown->m_xMax, 1, 1e-3);
  EXPECT_NEAR(shown->m_zMin, -1, 1e-3);
}

TEST_F(AnalysisCommands, LevelReportTwiceWritesTheSameLevels) {
  openSphere(800);
  polygonizationOk(10, 0.004f);
  // The command function is called directly with a path, so the second report does not overwrite
  // the first.
  levelReportCommand(*doc, path("a.pwnC"));
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done);
  const int cells = doc->m_functionA->tree->cellCount;
  polygonizationOk(10, 0.004f);
  levelReportCommand(*doc, path("b.pwnC"));
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done);
  EXPECT_EQ(doc->m_functionA->tree->cellCount, cells);
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, doc->m_pointsA->count);
  // The same points, levels and normals in the same order. The average is
  // summed in the order the points are visited, which the first run changed,
  // so it and the shifted levels may differ in their last digit.
  std::istringstream a(readText(path("a.pwnC"))), b(readText(path("b.pwnC")));
  const int n = doc->m_pointsA->count;
  std::string la, lb;
  for (int line = 0; std::getline(a, la) && std::getline(b, lb); ++line) {
    const bool shifted = (line > n && line <= 2 * n) || la.rfind("AVE: ", 0) == 0;
    if (!shifted) {
      ASSERT_EQ(la, lb) << "line " << line;
      continue;
    }
    // Skips the five characters of "AVE: " so that std::stod starts at the number.
    const std::size_t skip = la.rfind("AVE: ", 0) == 0 ? 5 : 0;
    EXPECT_NEAR(std::stod(la.substr(skip)), std::stod(lb.substr(skip)), 2e-6) << "line " << line;
  }
  // When a runs out, the && in the loop condition leaves b unread in that round, so b is asked
  // once more and must have no line left either.
  EXPECT_TRUE(a.eof() && !std::getline(b, lb));
}

TEST_F(AnalysisCommands, EmptySetRunsOnLikeAnyOther) {
  // The level report proposes the (inverted) box, builds the function and
  // counts its root; the ray trace renders the empty scene.
  open(writeText("empty.pwn", "0\n"));
  ASSERT_NE(doc->m_pointsA, nullptr);
  polygonizationOk();
  levelReportCommand(*doc, path("empty.pwnC"));
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  EXPECT_EQ(readText(path("empty.pwnC")), "0\nAVE: 0.000000\n");
  // With no points nothing narrows the box, so the minimum stays at 1e10 and the maximum at -1e10.
  EXPECT_EQ(doc->m_polygonizationDlg.m_xMin, 1e10f);
  EXPECT_EQ(doc->m_polygonizationDlg.m_zMax, -1e10f);
  ASSERT_NE(doc->m_functionA, nullptr);
  EXPECT_EQ(doc->m_statisticsDlg.m_cells, 1);
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, 0);

  polygonizationOk();
  rayTraceCommand(*doc, path("empty.ppm"));
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  EXPECT_FALSE(readText(path("empty.ppm")).empty());
  EXPECT_EQ(doc->m_statisticsDlg.m_cells, 1);
}

TEST_F(AnalysisCommands, OutputThatCannotBeCreatedIsReportedBeforeAnyWork) {
  openSphere(500);
  const std::string bad = path("no-such-dir/out.pwnC");
  polygonizationOk();
  levelReportCommand(*doc, bad);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_NE(host.errors[0].find(bad), std::string::npos);
  EXPECT_NE(host.errors[0].find("No such file"), std::string::npos);
  // A null function shows that the output file was tried before the function was built, so a bad
  // path costs no long run.
  EXPECT_EQ(doc->m_functionA, nullptr);

  polygonizationOk();
  rayTraceCommand(*doc, path("no-such-dir/out.ppm"));
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  // The host's errors add up over the test, so the second failure brings the count to 2.
  EXPECT_EQ(host.errors.size(), 2u);
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, 0);
}

TEST_F(AnalysisCommands, StoppedRunsWriteNothingAndRestoreTheFunction) {
  openSphere(1500);
  polygonize(0.05f);
  ASSERT_NE(doc->m_functionA, nullptr);
  MPUFunction& f = *doc->m_functionA;
  const long long calls = f.evaluationCount;
  const float maxError = f.maxError;
  const int statistics = doc->m_statisticsDlg.m_functionCalls;

  host.cancelProgressAfter = 2;
  // An error of 0.001 differs from the one the kept function was built with, so a stopped run that
  // failed to put maxError back would be noticed below.
  polygonizationOk(12, 0.001f);
  rayTraceCommand(*doc, path("stopped.ppm"));
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_FALSE(std::filesystem::exists(path("stopped.ppm")));

  host.cancelProgressAfter = 0;
  polygonizationOk(12, 0.001f);
  levelReportCommand(*doc, path("stopped.pwnC"));
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_FALSE(std::filesystem::exists(path("stopped.pwnC")));

  // The address is compared first, because f may be read only if the document still owns the same
  // function.
  ASSERT_EQ(doc->m_functionA.get(), &f);
  EXPECT_EQ(f.evaluationCount, calls);
  EXPECT_EQ(f.maxError, maxError);
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, statistics);
  EXPECT_NE(doc->m_mesh, nullptr);
}

// === Ray-traced image

TEST_F(AnalysisCommands, RayTraceWritesTheImageAndOnlyTheStatistics) {
  openSphere(1500, 2);
  const int mode = doc->m_displayMode;
  const int refreshes = host.refreshCount;
  polygonizationOk(20, 0.005f);
  {
    WorkingDirectory here(path(""));
    doc->onCommand(command::kRayTrace);
  }
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  const std::string text = readText(path(kRayTraceFileName));
  // The 15 characters are the image header: format, 550 by 800 pixels, largest value 255. The
  // first pixel follows directly and must be white background.
  ASSERT_EQ(text.compare(0, 15, "P3\n550 800\n255\n"), 0);
  EXPECT_EQ(text.compare(15, 12, "255 255 255 "), 0);
  // Three header lines, then one line for each of the 800 rows.
  EXPECT_EQ(int(lines(text).size()), 3 + 800);
  EXPECT_GT(doc->m_statisticsDlg.m_functionCalls, 1000);
  EXPECT_EQ(doc->m_statisticsDlg.m_cells, doc->m_functionA->tree->cellCount);
  EXPECT_EQ(doc->m_displayMode, mode);
  EXPECT_EQ(host.refreshCount, refreshes);
  EXPECT_EQ(host.progressTitles.back(), "Ray tracing");
  // The threshold left is the coarsest a shadow ray was tested with.
  const float e0 = 0.005f * std::sqrt(48.0f);
  // The box of a ball of radius 2 has edges of 4 and a diagonal of sqrt(48), about 6.93, so the
  // relative error 0.005 becomes about 0.0346 in world units. The factor 0.99 allows for the
  // sampled box being slightly smaller.
  EXPECT_GT(doc->m_functionA->maxError, e0 * 0.99f);
}

}  // namespace
}  // namespace varnek
