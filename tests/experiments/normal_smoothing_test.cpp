/*
 * Checks smoothPointNormals on spheres and on a flat patch with known true normals. Each test
 * fills a PointSet, builds a function over it with analysisFunction, and smooths through that
 * function's tree, which writes the new normals back into the same set. Points may change places
 * on the way, so results are judged by each point's own position or by values common to the whole
 * set.
 */
#include "experiments/normal_smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/experiments/analysis_fixtures.h"

namespace varnek {
namespace {

using analysis_testing::analysisFunction;
using analysis_testing::inwardCosine;
using analysis_testing::sampleSphere;

// Mean angle in radians between the stored normals and the true inward ones. Rounding can lift a
// cosine just above 1, where acos gives NaN, hence the clamp. The set must not be empty, as the
// sum is divided by its count.
double meanAngle(const PointSet& set) {
  double sum = 0;
  for (int i = 0; i < set.count; ++i)
    sum += std::acos(std::min(1.0, inwardCosine(set.points[i], set.normals[i])));
  return sum / set.count;
}

TEST(NormalSmoothing, CleanSphereKeepsItsNormals) {
  PointSet set = sampleSphere(3000, 1.0f);
  auto f = analysisFunction(set);
  int replaced = 0;
  EXPECT_EQ(smoothPointNormals(*f->tree, 3, nullptr, &replaced), RunStatus::ok);
  EXPECT_EQ(replaced, set.count);
  double worst = 1;
  for (int i = 0; i < set.count; ++i) {
    worst = std::min(worst, inwardCosine(set.points[i], set.normals[i]));
    const Float3 n = set.normals[i];
    EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-5);
  }
  // A cosine of 0.995 allows the worst normal to be about 5.7 degrees off.
  EXPECT_GT(worst, 0.995);
}

TEST(NormalSmoothing, PullsNoisyNormalsTowardsTheTrueOnes) {
  PointSet set = sampleSphere(4000, 1.0f);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.35f);
  for (int i = 0; i < set.count; ++i) {
    Float3& n = set.normals[i];
    n = {n.x + noise(random), n.y + noise(random), n.z + noise(random)};
    const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    n = {n.x / l, n.y / l, n.z / l};
  }
  const double before = meanAngle(set);
  auto f = analysisFunction(set);
  // The walk refines the tree and so moves points while the sums are built;
  // the error is measured against the position each normal ends up beside.
  smoothPointNormals(*f->tree, 3);
  const double after = meanAngle(set);
  // Makes sure the noise was large enough, about 17 degrees on average, for the next check to mean
  // something.
  EXPECT_GT(before, 0.3);
  EXPECT_LT(after, before / 3);
}

TEST(NormalSmoothing, RootAloneGivesEveryPointTheMeanNormal) {
  // A flat patch whose normals tilt either way: at level 0 the root's ball
  // holds every point, so all get one normal, close to straight down.
  PointSet set;
  set.allocate(400);
  for (int i = 0; i < 400; ++i) {
    // A 20 by 20 grid: the remainder gives the column, the integer quotient the row, and both
    // coordinates run from -0.5 to 0.5.
    set.setPoint(i, float(i % 20) / 19 - 0.5f, float(i / 20) / 19 - 0.5f, 0);
    const float tilt = (i % 2 == 0) ? 0.3f : -0.3f;
    const float l = std::sqrt(1 + tilt * tilt);
    set.setNormal(i, tilt / l, 0, -1 / l);
  }
  auto f = analysisFunction(set);
  smoothPointNormals(*f->tree, 0);
  const Float3 first = set.normals[0];
  // Each input normal has z = -1 / sqrt(1.09), about -0.958, so this bound is met only once the
  // opposite tilts have cancelled.
  EXPECT_LT(first.z, -0.99f);
  for (int i = 0; i < set.count; ++i) {
    EXPECT_EQ(set.normals[i].x, first.x);
    EXPECT_EQ(set.normals[i].y, first.y);
    EXPECT_EQ(set.normals[i].z, first.z);
  }
}

TEST(NormalSmoothing, CancelledRunChangesNoNormal) {
  analysis_testing::StopAfter stop(0);
  PointSet set = sampleSphere(20000, 1.0f);
  for (int i = 0; i < set.count; ++i) set.normals[i] = {0, 0, 1};
  auto f = analysisFunction(set);
  EXPECT_EQ(smoothPointNormals(*f->tree, 6, &stop), RunStatus::stopped);
  for (int i = 0; i < set.count; ++i) ASSERT_EQ(set.normals[i].z, 1);
}

}  // namespace
}  // namespace varnek
