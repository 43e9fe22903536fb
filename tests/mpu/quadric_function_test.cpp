/*
 * Checks the least-squares quadric of a cell on shapes whose answer is known: a plane, a sphere,
 * and inputs too poor to fit. Each fit returns ten coefficients and leaves its error in the cell's
 * root, where the tests read it before fitting again. A result with all coefficients zero is the
 * agreed outcome when there is nothing to solve.
 */
#include "mpu/quadric_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "mpu/octree_cell.h"
#include "tests/mpu/fit_scene.h"
#include "tests/mpu/point_set_fixtures.h"

namespace varnek {
namespace {

// The shared cell, with the quadric fit.
struct Cell : testing::FitCell {
  using FitCell::FitCell;
  QuadricFunction fit(float R0, float R, Float3 o = {}) {
    return testing::fitted<QuadricFunction>(
        root(), QuadricFunction::fit(set, R0, R, root(), indices.data(), int(indices.size()), o));
  }
};

TEST(QuadricFunctionTest, PlanePatchGivesTheSignedHeight) {
  Cell cell(testing::planePatch(9, 1.0f), 1.0f);
  const QuadricFunction f = cell.fit(2.6f, 2.6f, {0.01f, -0.02f, 0});
  // The patch lies in z = 0, so the expected function is f = z: cz is 1 and the other nine
  // coefficients vanish.
  EXPECT_NEAR(f.cz, 1, 1e-3);
  const float others[] = {f.c0, f.cx, f.cy, f.cxx, f.cyy, f.czz, f.cxy, f.cyz, f.cxz};
  for (float c : others) EXPECT_NEAR(c, 0, 1e-3);
  EXPECT_NEAR(cell.root().error, 0, 1e-4);
}

TEST(QuadricFunctionTest, SphereIsNegativeInsideWithOutwardNormals) {
  PointSet set = testing::sampleSphere(300, 0.5f);
  for (auto& n : set.normals) n = {-n.x, -n.y, -n.z};  // outward
  Cell cell(std::move(set), 0.5f);
  const QuadricFunction f = cell.fit(cell.root().supportRadius(), cell.root().supportRadius());
  EXPECT_LT(f.value(0, 0, 0), 0);
  EXPECT_GT(f.value(0.8f, 0, 0), 0);
  // These are unit vectors (0.48² + 0.6² + 0.64² = 1), so half of each lies on the sphere of
  // radius 0.5.
  const float directions[][3] = {{1, 0, 0}, {0, 0.6f, 0.8f}, {-0.48f, 0.6f, -0.64f}};
  for (const auto& d : directions) {
    const float x = 0.5f * d[0], y = 0.5f * d[1], z = 0.5f * d[2];
    Float3 g;
    f.gradient(g, x, y, z);
    // The value divided by the gradient's length approximates the distance to the zero set,
    // whatever the scale of f.
    const float distance =
        std::fabs(f.value(x, y, z)) / std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    // The off-surface targets at the corners and centre pull the zero set a
    // little off a single sphere; a few percent of the radius.
    EXPECT_LT(distance, 0.025f);
    // valueAndGradient agrees with the separate calls.
    Float3 g2;
    EXPECT_EQ(f.valueAndGradient(g2, x, y, z), f.value(x, y, z));
    EXPECT_EQ(g2.x, g.x);
    EXPECT_EQ(g2.z, g.z);
  }
  EXPECT_LT(cell.root().error, 0.025f);
}

TEST(QuadricFunctionTest, FewerThanThreePointsSkipAllAuxiliaryPoints) {
  PointSet set;
  set.allocate(2);
  set.setPoint(0, 0.1f, 0, 0);
  set.setNormal(0, 0, 0, 1);
  set.setPoint(1, -0.1f, 0, 0);
  set.setNormal(1, 0, 0, 1);
  Cell cell(std::move(set), 1.0f);
  // Both normals agree on +z, yet the result is the zero quadric and not the plane f = z.
  const QuadricFunction f = cell.fit(2, 2);
  const float all[] = {f.c0, f.cx, f.cy, f.cz, f.cxx, f.cyy, f.czz, f.cxy, f.cyz, f.cxz};
  for (float c : all) EXPECT_EQ(c, 0);
  EXPECT_EQ(cell.root().error, 0);  // every term is 0 / 0
}

TEST(QuadricFunctionTest, DegenerateSystemKeepsTheZeroQuadric) {
  // No listed points: no row at all, the solve reports a degenerate system.
  Cell cell(testing::planePatch(4, 0.5f), 1.0f);
  // The index list has entries, but the count of 0 passed here makes the fit see none.
  const QuadricFunction f = testing::fitted<QuadricFunction>(
      cell.root(), QuadricFunction::fit(cell.set, 2, 2, cell.root(), cell.indices.data(), 0, {}));
  const float all[] = {f.c0, f.cx, f.cy, f.cz, f.cxx, f.cyy, f.czz, f.cxy, f.cyz, f.cxz};
  for (float c : all) EXPECT_EQ(c, 0);
  EXPECT_EQ(cell.root().error, 0);
}

TEST(QuadricFunctionTest, ErrorSkipsMarkedPointsAndPointsBeyondR0) {
  PointSet set = testing::planePatch(9, 0.5f);
  const int outlier = set.count;
  PointSet withOutlier;
  withOutlier.allocate(set.count + 1);
  for (int i = 0; i < set.count; ++i) {
    withOutlier.points[i] = set.points[i];
    withOutlier.normals[i] = set.normals[i];
  }
  withOutlier.setPoint(outlier, 0, 0, 0.5f);  // exactly 0.5 from the centre
  withOutlier.setNormal(outlier, 0, 0, 1);
  Cell cell(std::move(withOutlier), 1.0f);

  cell.fit(0.5f, 4);
  // Saved now, because the next fit overwrites the root's error.
  const float counted = cell.root().error;
  // The largest float below 0.5 puts the outlier just outside R0, while R stays 4 and the fit
  // itself is unchanged. A point at exactly R0 still counts.
  cell.fit(std::nextafter(0.5f, 0.0f), 4);
  const float beyond = cell.root().error;
  EXPECT_GT(counted, 2 * beyond);
  cell.set.marks[outlier] = 1;
  cell.fit(0.5f, 4);
  // Marking the outlier must have the same effect on the error as leaving it beyond R0, to the
  // last bit.
  EXPECT_EQ(cell.root().error, beyond);
  // With a radius of 0 the error must come out as 0, not as NaN.
  cell.fit(0, 4);
  EXPECT_EQ(cell.root().error, 0);
}

}  // namespace
}  // namespace varnek
