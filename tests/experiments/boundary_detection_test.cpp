/*
 * Checks how boundary points are marked on sampled open and closed surfaces, and how the octree
 * cells of one level are reached. Detection works on the root cell of a function built over the
 * set and writes its marks into that set. Building and refining the tree reorders the points, so
 * the tests identify a point by its position and not by an index remembered from before.
 * Refinement and visiting are also tested as separate steps: refineForLevelCells first, then
 * visitLevelCells with a recording visitor.
 */
#include "experiments/boundary_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/experiments/analysis_fixtures.h"

namespace varnek {
namespace {

using analysis_testing::analysisFunction;
using analysis_testing::sampleHemisphere;
using analysis_testing::sampleSphere;

int markedCount(const PointSet& set) {
  int n = 0;
  for (int i = 0; i < set.count; ++i) n += set.marks[i] != 0;
  return n;
}

TEST(BoundaryDetection, MarksTheRimOfAnOpenPatchAndNotItsPole) {
  PointSet set = sampleHemisphere(3000, 1.0f);
  auto f = analysisFunction(set);
  ASSERT_EQ(detectBoundary(*f->tree->root, 3, 0.9f), RunStatus::ok);

  int rim = 0, rimMarked = 0, pole = 0, poleMarked = 0;
  for (int i = 0; i < set.count; ++i) {
    // Marks moved with their points through the subdivisions: judge each
    // mark by the position now beside it.
    const float z = set.points[i].z;
    // Adds the mark itself, so the sum equals the number of rim points only if each of them
    // carries exactly 1. Points between the two bands are not judged.
    if (z < 0.05f) ++rim, rimMarked += set.marks[i];
    if (z > 0.9f) ++pole, poleMarked += set.marks[i];
  }
  ASSERT_GT(rim, 50);
  ASSERT_GT(pole, 50);
  EXPECT_EQ(rimMarked, rim);
  EXPECT_EQ(poleMarked, 0);
}

TEST(BoundaryDetection, ClosedSphereHasAlmostNoBoundary) {
  PointSet set = sampleSphere(3000, 1.0f);
  auto f = analysisFunction(set);
  detectBoundary(*f->tree->root, 3, 0.9f);
  // Up to 59 of the 3000 points may be marked, as uneven sampling can look like an edge.
  EXPECT_LT(markedCount(set), set.count / 50);
}

TEST(BoundaryDetection, ThresholdAboveOneMarksEveryGatheredPointAndZeroNone) {
  struct Case {
    int level;
    float T;
    bool all;
  };
  // Every point lies in its own level-L cell's ball, so every point is gathered.
  const Case cases[] = {{3, 1.01f, true}, {0, 2.0f, true},  {-2, 1.5f, true},
                        {3, 0.0f, false}, {0, 0.0f, false}, {3, -1.0f, false}};
  for (const Case& c : cases) {
    // A fresh set for every case, because detection keeps marks that are already there and one
    // case would leak into the next. The negative level shows that such input still gathers all
    // points.
    PointSet set = sampleHemisphere(1000, 1.0f);
    auto f = analysisFunction(set);
    detectBoundary(*f->tree->root, c.level, c.T);
    EXPECT_EQ(markedCount(set), c.all ? set.count : 0) << "level " << c.level << " T " << c.T;
  }
}

TEST(BoundaryDetection, ExistingMarksStayAndNormalsAreUntouched) {
  PointSet set = sampleHemisphere(1000, 1.0f);
  set.marks[0] = 1;
  const Float3 kept = set.points[0];
  auto f = analysisFunction(set);
  // With a threshold of 0 nothing new is marked, so any mark seen below was there before.
  detectBoundary(*f->tree->root, 3, 0.0f);
  int found = 0;
  for (int i = 0; i < set.count; ++i) {
    const Float3 p = set.points[i];
    // Normals are still each point's own inward normal.
    EXPECT_NEAR(analysis_testing::inwardCosine(p, set.normals[i]), 1.0, 1e-5);
    if (p.x == kept.x && p.y == kept.y && p.z == kept.z) {
      ++found;
      EXPECT_EQ(set.marks[i], 1);
    } else {
      EXPECT_EQ(set.marks[i], 0);
    }
  }
  // The remembered point must turn up exactly once; without this the check of its mark could be
  // skipped unnoticed.
  EXPECT_EQ(found, 1);
}

TEST(BoundaryDetection, DescentReachesTheLevelAndRefinedTreeIsNotRefinedAgain) {
  PointSet set = sampleSphere(2000, 1.0f);
  auto f = analysisFunction(set);
  ASSERT_EQ(refineForLevelCells(*f->tree->root, 3), RunStatus::ok);
  const int cells = f->tree->cellCount;
  // The root, its 8 children and their 64 children are the least that must exist.
  EXPECT_GE(cells, 1 + 8 + 64);
  // Copied after the refinement, which may reorder the set; the visit that follows must not move a
  // point or add a cell.
  const std::vector<Float3> order = set.points;

  class Recorder : public LevelCellVisitor {
   public:
    void visit(const LevelCellNeighbourhood& nb) override {
      EXPECT_EQ(nb.cell->level, 3);
      EXPECT_GT(nb.count, 0);
      for (int k = 0; k < nb.count; ++k) {
        EXPECT_GT(nb.weights[k], 0);
        EXPECT_LE(nb.weights[k], 0.75);
      }
      ++visits;
    }
    int visits = 0;
  } recorder;
  visitLevelCells(*f->tree->root, 3, recorder);
  EXPECT_GT(recorder.visits, 0);
  EXPECT_EQ(f->tree->cellCount, cells);
  for (int i = 0; i < set.count; ++i) {
    ASSERT_EQ(set.points[i].x, order[i].x);
    ASSERT_EQ(set.points[i].y, order[i].y);
  }
}

TEST(BoundaryDetection, LevelsBeyondTheDeepestCellLevelStopThere) {
  // A "Level" far below what evaluation ever refines to descends no deeper
  // than evaluation does, and visits the deepest cells instead.
  PointSet set = sampleSphere(40, 1.0f);
  auto f = analysisFunction(set);
  class Recorder : public LevelCellVisitor {
   public:
    void visit(const LevelCellNeighbourhood& nb) override {
      EXPECT_EQ(nb.cell->level, kMaxCellLevel);
    }
  } recorder;
  ASSERT_EQ(refineForLevelCells(*f->tree->root, 1000), RunStatus::ok);
  ASSERT_EQ(visitLevelCells(*f->tree->root, 1000, recorder), RunStatus::ok);
  int deepest = 0;
  // A std::function, because a lambda held in an auto variable cannot call itself by name.
  // Children are touched only below cells that are not leaves.
  const std::function<void(const OctreeCell&)> walk = [&](const OctreeCell& c) {
    deepest = std::max(deepest, c.level);
    if (!c.isLeaf)
      for (int k = 0; k < 8; ++k) walk(c.children[k]);
  };
  walk(*f->tree->root);
  // Equality shows both that the cap was reached and that 1000 did not push past it.
  EXPECT_EQ(deepest, kMaxCellLevel);
}

TEST(BoundaryDetection, StopsWhenProgressAsksTo) {
  analysis_testing::StopAfter stop(0);
  PointSet set = sampleSphere(20000, 1.0f);
  auto f = analysisFunction(set);
  // A threshold of 2 would mark every point in a complete run, so a smaller count proves that the
  // work really ended early.
  EXPECT_EQ(detectBoundary(*f->tree->root, 6, 2.0f, &stop), RunStatus::stopped);
  EXPECT_LT(markedCount(set), set.count);
}

}  // namespace
}  // namespace varnek
