#include "experiments/level_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "data/text_file.h"
#include "tests/experiments/analysis_fixtures.h"

namespace varnek {
namespace {

using analysis_testing::analysisFunction;
using analysis_testing::readText;
using analysis_testing::sampleSphere;
using analysis_testing::tempPath;

std::string fixed6(double v) {
  char buf[kFixed6Room];
  return std::string(buf, formatFixed6(buf, v));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

void forEachCell(OctreeCell& cell, const std::function<void(OctreeCell&)>& f) {
  f(cell);
  if (!cell.isLeaf)
    for (int k = 0; k < 8; ++k) forEachCell(cell.children[k], f);
}

TEST(LevelReport, MaxLevelZeroGivesHalfForEveryPoint) {
  PointSet set = sampleSphere(800, 1.0f);
  auto f = analysisFunction(set);
  f->maxLevel = 0;
  f->maxError = 1e-6f;
  LevelReport report;
  ASSERT_EQ(computeLevelReport(*f, report), RunStatus::ok);
  EXPECT_EQ(f->evaluationCount, set.count);
  EXPECT_EQ(report.averageLevel, 0);
  const std::string path = tempPath("level0.pwnC");
  ASSERT_TRUE(writeLevelReport(set, report, path).ok);
  const std::vector<std::string> l = lines(readText(path));
  ASSERT_EQ(int(l.size()), 3 * set.count + 2);
  EXPECT_EQ(l[0], "800");
  for (int i = 0; i < set.count; ++i) ASSERT_EQ(l[1 + set.count + i], "0.500000");
  EXPECT_EQ(l.back(), "AVE: 0.000000");
}

TEST(LevelReport, BlocksShareOnePointOrderAndNormalsAreNegated) {
  PointSet set = sampleSphere(600, 1.0f);
  auto f = analysisFunction(set);
  f->maxLevel = 8;
  f->maxError = 0.01f;
  LevelReport report;
  ASSERT_EQ(computeLevelReport(*f, report), RunStatus::ok);
  const std::string path = tempPath("order.pwnC");
  ASSERT_TRUE(writeLevelReport(set, report, path).ok);
  const std::vector<std::string> l = lines(readText(path));
  ASSERT_EQ(int(l.size()), 3 * set.count + 2);

  // The file's order is the set's order now, and each depth is the one a
  // fresh walk finds at the point on that line; that walk builds nothing.
  const int cells = f->tree->cellCount;
  const int n = set.count;
  for (int i = 0; i < n; ++i) {
    const std::string expected = fixed6(set.points[i].x);
    ASSERT_EQ(l[1 + i].substr(0, expected.size()), expected);
    const float level =
        levelAt(*f->tree, set.points[i].x, set.points[i].y, set.points[i].z, 8, 0.01f);
    ASSERT_EQ(report.levels[i], level) << i;
    const std::string normal = fixed6(-set.normals[i].x);
    ASSERT_EQ(l[1 + 2 * n + i].substr(0, normal.size()), normal);
  }
  EXPECT_EQ(f->tree->cellCount, cells);
  EXPECT_GT(report.averageLevel, 1);
}

TEST(LevelReport, SecondRunGivesTheSameLevelsAndFitsNothing) {
  PointSet set = sampleSphere(600, 1.0f);
  auto f = analysisFunction(set);
  f->maxLevel = 10;
  f->maxError = 0.01f;
  LevelReport first, second;
  ASSERT_EQ(computeLevelReport(*f, first), RunStatus::ok);
  const int cells = f->tree->cellCount;
  f->evaluationCount = 0;
  ASSERT_EQ(computeLevelReport(*f, second), RunStatus::ok);
  EXPECT_EQ(f->tree->cellCount, cells);
  EXPECT_EQ(f->evaluationCount, set.count);
  // The same level for every point, in the same order. The average may differ
  // in its last bit: the second run visits the points in the order the first
  // left them in, and sums in that order.
  EXPECT_EQ(first.levels, second.levels);
  EXPECT_FLOAT_EQ(first.averageLevel, second.averageLevel);
}

TEST(LevelReport, RefinedCellsKeepNoLocalFunction) {
  for (int threads : {1, 7}) {
    SCOPED_TRACE(threads);
    PointSet set = sampleSphere(600, 1.0f);
    auto f = analysisFunction(set);
    const int maxLevel = 5;
    const float maxError = 0.001f;
    f->maxLevel = maxLevel;
    f->maxError = maxError;
    LevelReport report;
    ASSERT_EQ(computeLevelReport(*f, report, nullptr, threads), RunStatus::ok);
    int refined = 0, leaves = 0;
    forEachCell(*f->tree->root, [&](OctreeCell& c) {
      if (!c.fitted) return;
      if (c.error > maxError && c.level < maxLevel) {
        ++refined;
        EXPECT_EQ(c.local, nullptr) << "level " << c.level;
      } else if (c.local) {
        ++leaves;
      }
    });
    EXPECT_GT(refined, 0);
    EXPECT_GT(leaves, 0);
  }
}

TEST(LevelReport, WalkStopsAtTheDeepestCellLevelLikeEvaluation) {
  // No cell meets a negative error threshold, so every walk refines as deep
  // as it may: a "Max_Level" above the cap must not take it deeper than the
  // value walk goes.
  PointSet set = sampleSphere(60, 1.0f);
  auto f = analysisFunction(set);
  const Float3 probes[] = {set.points[0], set.points[29], set.points[59]};
  for (const Float3& p : probes) {
    const float level = levelAt(*f->tree, p.x, p.y, p.z, kMaxCellLevel + 10, -1.0f);
    EXPECT_GE(level, 0);
    EXPECT_LE(level, float(kMaxCellLevel));
  }
  int deepest = 0;
  forEachCell(*f->tree->root, [&](OctreeCell& c) { deepest = std::max(deepest, c.level); });
  EXPECT_EQ(deepest, kMaxCellLevel);
}

TEST(LevelReport, SetWithoutExtentEndsWithLevelZero) {
  // A root cube of size 0: every cell shares the root's centre, which the
  // walk does not refine into.
  PointSet set = fixtures::coincidentPoints(30, {1, 2, 3}, {0, 1, 0});
  auto f = analysisFunction(set);
  f->maxLevel = 20;
  f->maxError = 0;
  LevelReport report;
  ASSERT_EQ(computeLevelReport(*f, report), RunStatus::ok);
  for (float level : report.levels) EXPECT_EQ(level, 0);
}

TEST(LevelReport, PointsOutsideTheRootCubeGetZero) {
  PointSet set = sampleSphere(1000, 1.0f);
  // A root cube of half size 0.6 x 1.05: the sphere's caps stick out.
  auto f = analysisFunction(set, 0.6f);
  f->maxLevel = 3;
  f->maxError = 1e-6f;
  LevelReport report;
  ASSERT_EQ(computeLevelReport(*f, report), RunStatus::ok);
  const OctreeCell& root = *f->tree->root;
  int outside = 0;
  float sum = 0;
  for (int i = 0; i < set.count; ++i) {
    const Float3 p = set.points[i];
    const float h = root.halfSize;
    const bool inside = std::fabs(p.x - root.centre.x) <= h &&
                        std::fabs(p.y - root.centre.y) <= h && std::fabs(p.z - root.centre.z) <= h;
    if (!inside) {
      ++outside;
      EXPECT_EQ(report.levels[i], 0);
    } else {
      EXPECT_GT(report.levels[i], 0);
    }
    sum += report.levels[i];
  }
  EXPECT_GT(outside, 0);
  EXPECT_FLOAT_EQ(report.averageLevel, sum / float(set.count));
}

TEST(LevelReport, AverageSumsTheLevelsInTheOrderThePointsAreVisited) {
  // The walks subdivide and so reorder the set; the single-precision sum is
  // taken in the order the points were visited, not in the final order,
  // which on this set gives another sum.
  PointSet set = sampleSphere(20000, 1.0f);
  const std::vector<Float3> visited(set.points.begin(), set.points.begin() + set.count);
  auto f = analysisFunction(set);
  f->maxLevel = 12;
  f->maxError = 0.0005f;
  LevelReport report;
  ASSERT_EQ(computeLevelReport(*f, report), RunStatus::ok);
  float visitingSum = 0, finalSum = 0;
  for (const Float3& p : visited) visitingSum += levelAt(*f->tree, p.x, p.y, p.z, 12, 0.0005f);
  for (float level : report.levels) finalSum += level;
  ASSERT_NE(visitingSum, finalSum) << "the set no longer shows the order";
  EXPECT_EQ(report.averageLevel, visitingSum / float(set.count));
}

TEST(LevelReport, EmptySetAndUnwritablePath) {
  PointSet set;
  LevelReport report;
  const std::string path = tempPath("empty.pwnC");
  ASSERT_TRUE(writeLevelReport(set, report, path).ok);
  EXPECT_EQ(readText(path), "0\nAVE: 0.000000\n");

  const std::string bad = tempPath("no-such-dir/x.pwnC");
  const FileStatus status = writeLevelReport(set, report, bad);
  EXPECT_FALSE(status.ok);
  EXPECT_NE(status.message.find(bad), std::string::npos);
}

TEST(LevelReport, CancelledRunCountsNothing) {
  analysis_testing::StopAfter stop(0);
  PointSet set = sampleSphere(500, 1.0f);
  auto f = analysisFunction(set);
  f->maxError = 0.001f;
  LevelReport report;
  EXPECT_EQ(computeLevelReport(*f, report, &stop), RunStatus::stopped);
  EXPECT_EQ(f->evaluationCount, 0);
}

TEST(ThreadsLevelReport, EveryThreadCountWritesTheOneThreadFile) {
  std::string oneFile;
  int oneCells = 0, oneFits = 0;
  for (int threads : {1, 2, 7}) {
    SCOPED_TRACE(threads);
    // Fresh each time, fitted by whichever walk comes first.
    PointSet set = sampleSphere(5000, 1.0f);
    auto f = analysisFunction(set);
    f->maxLevel = 10;
    f->maxError = 0.002f;
    LevelReport report;
    ASSERT_EQ(computeLevelReport(*f, report, nullptr, threads), RunStatus::ok);
    EXPECT_EQ(f->evaluationCount, set.count);
    const std::string path = tempPath("threads" + std::to_string(threads) + ".pwnC");
    ASSERT_TRUE(writeLevelReport(set, report, path).ok);
    int fits = 0;
    forEachCell(*f->tree->root, [&](OctreeCell& c) { fits += c.local != nullptr; });
    if (threads == 1) {
      oneFile = readText(path);
      oneCells = f->tree->cellCount;
      oneFits = fits;
      continue;
    }
    EXPECT_TRUE(readText(path) == oneFile);
    EXPECT_EQ(f->tree->cellCount, oneCells);
    EXPECT_EQ(fits, oneFits);  // the same fits given up
  }
}

TEST(ThreadsLevelReport, StopsOnSeveralThreadsCountingNothing) {
  analysis_testing::StopAfter stop(1);
  PointSet set = sampleSphere(9000, 1.0f);
  auto f = analysisFunction(set);
  f->maxError = 0.001f;
  LevelReport report;
  EXPECT_EQ(computeLevelReport(*f, report, &stop, 3), RunStatus::stopped);
  EXPECT_EQ(f->evaluationCount, 0);
}

}  // namespace
}  // namespace varnek
