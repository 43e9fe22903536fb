#include "experiments/point_set_boolean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "experiments/boolean_function.h"
#include "mpu/mpu_function.h"
#include "tests/experiments/combine_fixtures.h"
#include "tests/fixtures/progress.h"

namespace varnek {
namespace {

using combine_testing::Ball;
using combine_testing::Constant;
using combine_testing::sampleSphere;
using fixtures::StopAfter;

bool same(Float3 a, Float3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
Float3 negated(Float3 n) { return {-n.x, -n.y, -n.z}; }

// A ball whose every evaluation rotates its own point set by one entry, as an
// MPU function reorders its set while it subdivides.
class ReorderingBall : public Ball {
 public:
  ReorderingBall(Float3 centre, double radius, PointSet& own) : Ball(centre, radius), own(own) {}
  float value(float x, float y, float z) override {
    std::rotate(own.points.begin(), own.points.begin() + 1, own.points.begin() + own.count);
    std::rotate(own.normals.begin(), own.normals.begin() + 1, own.normals.begin() + own.count);
    return Ball::value(x, y, z);
  }
  PointSet& own;
};

struct Expected {
  std::vector<Float3> points, normals;
};

// What the rules keep, computed straight from the balls on copies of the sets.
Expected expectedKept(int operation, const PointSet& a, const PointSet& b, Ball& fa, Ball& fb) {
  Expected e;
  const bool negate = operation == 2;
  for (int i = 0; i < a.count; ++i) {
    const Float3 p = a.points[i];
    const float vA = fa.Ball::value(p.x, p.y, p.z), vB = fb.Ball::value(p.x, p.y, p.z);
    const bool keep = operation == 0 ? vA > vB : vA < (negate ? -vB : vB);
    if (keep) e.points.push_back(p), e.normals.push_back(a.normals[i]);
  }
  for (int i = 0; i < b.count; ++i) {
    const Float3 q = b.points[i];
    const float vA = fa.Ball::value(q.x, q.y, q.z), vB = fb.Ball::value(q.x, q.y, q.z);
    const bool keep = operation == 0 ? vA < vB : vA > (negate ? -vB : vB);
    if (keep)
      e.points.push_back(q), e.normals.push_back(negate ? negated(b.normals[i]) : b.normals[i]);
  }
  return e;
}

void expectSet(const PointSet& got, const Expected& e) {
  ASSERT_EQ(got.count, static_cast<int>(e.points.size()));
  ASSERT_GE(got.points.size(), e.points.size());
  for (int i = 0; i < got.count; ++i) {
    EXPECT_TRUE(same(got.points[i], e.points[i])) << "point " << i;
    EXPECT_TRUE(same(got.normals[i], e.normals[i])) << "normal " << i;
    EXPECT_EQ(got.marks[i], 0);
  }
  EXPECT_EQ(got.tree, nullptr);
}

TEST(PointSetBoolean, DisjointShapes) {
  PointSet a = sampleSphere(40, 1, {0, 0, 0}), b = sampleSphere(30, 1, {5, 0, 0});
  Ball fa({0, 0, 0}, 1), fb({5, 0, 0}, 1);

  // Union keeps every point of both, A's first, normals as they were.
  std::unique_ptr<PointSet> u = combinePointSets(a, fa, b, fb, 0).points;
  ASSERT_TRUE(u);
  Expected all;
  for (int i = 0; i < a.count; ++i)
    all.points.push_back(a.points[i]), all.normals.push_back(a.normals[i]);
  for (int i = 0; i < b.count; ++i)
    all.points.push_back(b.points[i]), all.normals.push_back(b.normals[i]);
  expectSet(*u, all);

  std::unique_ptr<PointSet> n = combinePointSets(a, fa, b, fb, 1).points;
  ASSERT_TRUE(n);
  EXPECT_EQ(n->count, 0);

  // Difference of disjoint shapes is A itself: B contributes nothing.
  std::unique_ptr<PointSet> d = combinePointSets(a, fa, b, fb, 2).points;
  ASSERT_TRUE(d);
  ASSERT_EQ(d->count, a.count);
  for (int i = 0; i < a.count; ++i) EXPECT_TRUE(same(d->normals[i], a.normals[i]));
}

class OverlappingSets : public ::testing::TestWithParam<int> {};

TEST_P(OverlappingSets, KeepWhatTheRulesSayInOrderWithTheTestedPositions) {
  using namespace combine_testing;
  const int operation = GetParam();
  PointSet a = sampleSphere(300, kRadiusA, kCentreA), b = sampleSphere(200, kRadiusB, kCentreB);
  // Both passes walk their sets as they stood at the start (these keep no
  // read order), although every evaluation in A's pass rotates B.
  const PointSet originalA = a, originalB = b;
  Ball plainA(kCentreA, kRadiusA), plainB(kCentreB, kRadiusB);
  const Expected e = expectedKept(operation, originalA, originalB, plainA, plainB);
  ASSERT_GT(e.points.size(), 10u);

  // Each function reorders its own set on every evaluation.
  ReorderingBall fa(kCentreA, kRadiusA, a), fb(kCentreB, kRadiusB, b);
  std::unique_ptr<PointSet> got = combinePointSets(a, fa, b, fb, operation).points;
  ASSERT_TRUE(got);
  expectSet(*got, e);
  EXPECT_EQ(fa.evaluations, a.count + b.count);  // every point once
  EXPECT_EQ(fb.evaluations, a.count + b.count);
}

INSTANTIATE_TEST_SUITE_P(Operations, OverlappingSets, ::testing::Values(0, 1, 2));

TEST(PointSetBoolean, DifferenceNegatesExactlyTheKeptNormalsOfB) {
  using namespace combine_testing;
  PointSet a = sampleSphere(300, kRadiusA, kCentreA), b = sampleSphere(200, kRadiusB, kCentreB);
  Ball fa(kCentreA, kRadiusA), fb(kCentreB, kRadiusB);
  std::unique_ptr<PointSet> got = combinePointSets(a, fa, b, fb, 2).points;
  ASSERT_TRUE(got);
  int fromA = 0, fromB = 0;
  for (int i = 0; i < got->count; ++i) {
    const Float3 p = got->points[i], n = got->normals[i];
    const double intoA =
        (kCentreA.x - p.x) * n.x + (kCentreA.y - p.y) * n.y + (kCentreA.z - p.z) * n.z;
    const double intoB =
        (kCentreB.x - p.x) * n.x + (kCentreB.y - p.y) * n.y + (kCentreB.z - p.z) * n.z;
    if (std::abs(fb.distance(p.x, p.y, p.z) - kRadiusB) < 1e-4) {
      // A point of B inside A: its stored normal pointed into B, now out of it.
      EXPECT_LT(intoB, 0) << "point " << i;
      ++fromB;
    } else {
      // A point of A outside B keeps its normal into A.
      EXPECT_GT(intoA, 0) << "point " << i;
      EXPECT_EQ(fromB, 0) << "points of A come before those of B";
      ++fromA;
    }
  }
  EXPECT_GT(fromA, 0);
  EXPECT_GT(fromB, 0);
}

TEST(PointSetBoolean, TiesAreDroppedInEveryOperation) {
  PointSet a = sampleSphere(10, 1), b = sampleSphere(10, 1, {3, 0, 0});
  for (int operation = 0; operation < 3; ++operation) {
    // Difference compares with the negated value: 0 against -0 is a tie too.
    Constant fa(0), fb(operation == 2 ? -0.0f : 0.0f);
    std::unique_ptr<PointSet> got = combinePointSets(a, fa, b, fb, operation).points;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->count, 0) << "operation " << operation;
  }
}

TEST(PointSetBoolean, ReportsProgressAndStopsWhenAsked) {
  PointSet a = sampleSphere(600, 1), b = sampleSphere(500, 1, {0.5f, 0, 0});
  Ball fa({0, 0, 0}, 1), fb({0.5f, 0, 0}, 1);
  StopAfter never(1 << 30);
  ASSERT_EQ(combinePointSets(a, fa, b, fb, 0, &never).status, RunStatus::ok);
  EXPECT_EQ(never.lastDone, 1100);
  EXPECT_EQ(never.lastTotal, 1100);

  StopAfter soon(2);
  const PointSetCombination stopped = combinePointSets(a, fa, b, fb, 0, &soon);
  EXPECT_EQ(stopped.status, RunStatus::stopped);
  EXPECT_EQ(stopped.points, nullptr);
  EXPECT_EQ(soon.calls, 3);
}

TEST(ThreadsPointSetBoolean, EveryThreadCountAndEveryEarlierRunGiveTheSameSet) {
  using namespace combine_testing;
  Expected reference;
  for (int threads : {1, 2, 7})
    for (bool evaluatedBefore : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << threads << " threads, evaluated before " << evaluatedBefore);
      PointSet a = sampleSphere(3000, kRadiusA, kCentreA);
      PointSet b = sampleSphere(2000, kRadiusB, kCentreB);
      std::unique_ptr<MPUFunction> fa = createCombiningFunction(a, 1.2f);
      std::unique_ptr<MPUFunction> fb = createCombiningFunction(b, 1.2f);
      for (MPUFunction* f : {fa.get(), fb.get()}) {
        f->maxLevel = 20;
        f->maxError = 0.004f;
      }
      // Lazy fits elsewhere first reorder B's set by their own history.
      if (evaluatedBefore)
        for (const Float3& p : probePoints(0.3)) fb->value(p.x, p.y, p.z);
      std::unique_ptr<PointSet> got = combinePointSets(a, *fa, b, *fb, 2, nullptr, threads).points;
      ASSERT_TRUE(got);
      if (reference.points.empty()) {
        reference.points.assign(got->points.begin(), got->points.begin() + got->count);
        reference.normals.assign(got->normals.begin(), got->normals.begin() + got->count);
        ASSERT_GT(got->count, 1000);
        continue;
      }
      expectSet(*got, reference);
    }
}

}  // namespace
}  // namespace varnek
