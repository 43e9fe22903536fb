/*
 * Checks the quadratic height fit from its parts up to the finished local function. A height h(u,
 * v) is fitted in a frame built around a normal, then rewritten as a quadric in world coordinates
 * whose value is the height above the fitted surface. The tests cover the frame, the six
 * coefficients, the rewriting, the fallback when no point has weight, and the error left in the
 * root cell. Point sets are simple enough that the expected numbers follow by hand.
 */
#include "mpu/bivariate_quadratic_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "mpu/octree_cell.h"
#include "tests/mpu/fit_scene.h"
#include "tests/mpu/point_set_fixtures.h"

namespace varnek {
namespace {

// The shared cell, with the height and bivariate fits.
struct Cell : testing::FitCell {
  using FitCell::FitCell;
  bool height(float R, Float3 o, Float3 n, float x[6]) {
    return fitHeight(set, indices.data(), 0, int(indices.size()), R, root().centre, o, n, 1e-12f,
                     x);
  }
  // R0 limits which points count towards the error, while R limits which points shape the fit.
  // Tests read the resulting error from root().error afterwards.
  BivariateQuadraticFunction fit(float R0, float R, Float3 o, Float3 n) {
    return testing::fitted<BivariateQuadraticFunction>(
        root(), BivariateQuadraticFunction::fit(set, R0, R, root(), indices.data(),
                                                int(indices.size()), o, n));
  }
};

// Points of the height field z = a x^2 + b y^2 on an n x n grid of [-s, s]^2,
// normals along +z.
PointSet heightField(int n, float s, float a, float b) {
  PointSet set = testing::planePatch(n, s);
  // Only z changes, so the normals stay those of the flat patch and are not the paraboloid's true
  // normals.
  for (auto& p : set.points) p.z = a * p.x * p.x + b * p.y * p.y;
  return set;
}

TEST(LocalFrameTest, BranchesAndOrientation) {
  struct Case {
    Float3 n, u, v;
  };
  const float r2 = 1 / std::sqrt(2.0f), r3 = 1 / std::sqrt(3.0f);
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{r3, r3, r3},
       {r2, 0, -r2},
       {-r3 * r2, 2 * r3 * r2, -r3 * r2}},  // |nx| = |ny|: second branch
  };
  for (const Case& c : cases) {
    Float3 u, v;
    localFrame(c.n, u, v);
    EXPECT_NEAR(u.x, c.u.x, 1e-6);
    EXPECT_NEAR(u.y, c.u.y, 1e-6);
    EXPECT_NEAR(u.z, c.u.z, 1e-6);
    EXPECT_NEAR(v.x, c.v.x, 1e-6);
    EXPECT_NEAR(v.y, c.v.y, 1e-6);
    EXPECT_NEAR(v.z, c.v.z, 1e-6);
  }
  // The fixed seed makes the 100 directions repeatable. Normalising Gaussian triples favours no
  // axis.
  std::mt19937 rng(3);
  std::normal_distribution<float> g;
  for (int i = 0; i < 100; ++i) {
    Float3 n{g(rng), g(rng), g(rng)};
    const float l = std::sqrt(dot(n, n));
    n = {n.x / l, n.y / l, n.z / l};
    Float3 u, v;
    localFrame(n, u, v);
    EXPECT_NEAR(dot(u, u), 1, 1e-5);
    EXPECT_NEAR(dot(v, v), 1, 1e-5);
    EXPECT_NEAR(dot(u, v), 0, 1e-5);
    EXPECT_NEAR(dot(u, n), 0, 1e-5);
    // A left-handed frame would pass the length and orthogonality checks but give -1 here.
    const Float3 w{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    EXPECT_NEAR(dot(w, n), 1, 1e-5);  // u x v = n
  }
}

TEST(FitHeightTest, ParaboloidCoefficients) {
  Cell cell(heightField(11, 0.5f, 0.8f, -0.3f), 0.5f);
  float x[6];
  ASSERT_TRUE(cell.height(1.5f, {0, 0, 0}, {0, 0, 1}, x));
  // The order is 1, u, v, u^2, uv, v^2. With n along +z the frame is u = x, v = y, so 0.8 lands in
  // x[3] and -0.3 in x[5].
  const float expected[6] = {0, 0, 0, 0.8f, 0, -0.3f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], expected[i], 1e-4) << i;
  const BivariateQuadraticFunction f = cell.fit(1.3f, 1.5f, {0, 0, 0}, {0, 0, 1});
  EXPECT_NEAR(f.cz, 1, 1e-5);
  // The function is z minus the height, so the quadratic coefficients change sign.
  EXPECT_NEAR(f.cxx, -0.8f, 1e-4);
  EXPECT_NEAR(f.cyy, 0.3f, 1e-4);
  EXPECT_NEAR(f.czz, 0, 1e-6);
  EXPECT_NEAR(f.c0, 0, 1e-4);
}

TEST(FitHeightTest, PointsOnALineDropTheMissingDirections) {
  PointSet set;
  set.allocate(15);
  for (int i = 0; i < 15; ++i) {
    // t runs from -0.7 to 0.7 with y = 0 throughout, so the v, uv and v^2 terms have no data and
    // must come out as zero.
    const float t = -0.7f + 0.1f * i;
    set.setPoint(i, t, 0, 0.1f + 0.5f * t * t);
    set.setNormal(i, 0, 0, 1);
  }
  Cell cell(std::move(set), 1.0f);
  float x[6];
  ASSERT_TRUE(cell.height(2, {0, 0, 0}, {0, 0, 1}, x));
  EXPECT_NEAR(x[0], 0.1f, 1e-4);
  EXPECT_NEAR(x[1], 0, 1e-4);
  EXPECT_NEAR(x[3], 0.5f, 1e-4);
  EXPECT_NEAR(x[2], 0, 1e-5);
  EXPECT_NEAR(x[4], 0, 1e-5);
  EXPECT_NEAR(x[5], 0, 1e-5);
}

TEST(FitHeightTest, NoWeightIsDegenerate) {
  Cell cell(testing::planePatch(5, 0.5f, 0.9f), 1.0f);
  // The 9s are sentinels: a failed fit must leave x[0] untouched.
  float x[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(cell.height(0.5f, {0, 0, 0.9f}, {0, 0, 1}, x));  // every point beyond R
  EXPECT_EQ(x[0], 9);
  // The function falls back to the plane through o and keeps the cell's error.
  const BivariateQuadraticFunction f = cell.fit(2, 0.5f, {0, 0, 0.9f}, {0, 0, 1});
  EXPECT_EQ(f.cz, 1);
  EXPECT_FLOAT_EQ(f.c0, -0.9f);
  EXPECT_EQ(cell.root().error, 1e10f);
}

TEST(BivariateQuadraticFunctionTest, PlaneGivesHeightAboveTheCentroid) {
  Cell cell(testing::planePatch(7, 0.5f, 0.25f), 1.0f);
  // On a flat patch the value depends on z alone: 0.75 - 0.25 = 0.5 wherever x and y are.
  const BivariateQuadraticFunction f = cell.fit(2, 2, {0.1f, -0.1f, 0.25f}, {0, 0, 1});
  EXPECT_NEAR(f.value(0.3f, 0.2f, 0.75f), 0.5f, 1e-6);
  EXPECT_NEAR(f.value(-0.4f, 0.1f, 0.25f), 0, 1e-6);
  EXPECT_EQ(cell.root().error, 0);
}

TEST(BivariateQuadraticFunctionTest, HeightToQuadricIsHeightAboveTheSurface) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int round = 0; round < 20; ++round) {
    const float x[6] = {u(rng), u(rng), u(rng), u(rng), u(rng), u(rng)};
    Float3 n{u(rng), u(rng), u(rng)};
    const float l = std::sqrt(dot(n, n));
    n = {n.x / l, n.y / l, n.z / l};
    const Float3 o{u(rng), u(rng), u(rng)};
    Float3 a, b;
    localFrame(n, a, b);
    const Quadric q = heightToQuadric(x, a, b, n, o);
    for (int k = 0; k < 5; ++k) {
      const Float3 X{u(rng), u(rng), u(rng)};
      const Float3 d{X.x - o.x, X.y - o.y, X.z - o.z};
      // The offset from o in frame coordinates: U and V along the surface axes, W along the
      // normal. The quadric must equal W - h even for points off the surface.
      const float U = dot(d, a), V = dot(d, b), W = dot(d, n);
      const float h = x[0] + x[1] * U + x[2] * V + x[3] * U * U + x[4] * U * V + x[5] * V * V;
      EXPECT_NEAR(q.value(X.x, X.y, X.z), W - h, 1e-4);
    }
  }
}

TEST(BivariateQuadraticFunctionTest, ErrorSkipsMarkedPointsAndPointsBeyondR0) {
  PointSet set = heightField(9, 0.5f, 0, 0);
  // Index 40 is row 4, column 4 of the 9 x 9 grid (4 * 9 + 4). Raised to 0.2, it lies exactly at
  // distance R0 in the first fit, which shows that the limit is inclusive.
  set.points[40].z = 0.2f;  // the centre point of the grid, raised
  ASSERT_EQ(set.points[40].x, 0);
  ASSERT_EQ(set.points[40].y, 0);
  Cell cell(std::move(set), 1.0f);
  cell.fit(0.2f, 2, {0, 0, 0}, {0, 0, 1});
  const float counted = cell.root().error;
  // R stays 2, so the fit still sees the raised point and only the set of points measured for the
  // error shrinks.
  cell.fit(std::nextafter(0.2f, 0.0f), 2, {0, 0, 0}, {0, 0, 1});
  const float beyond = cell.root().error;  // only grid points closer than 0.2
  EXPECT_GT(counted, 2 * beyond);
  cell.set.marks[40] = 1;
  cell.fit(0.2f, 2, {0, 0, 0}, {0, 0, 1});
  EXPECT_LT(cell.root().error, counted);
  cell.fit(0, 2, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(cell.root().error, 0);
}

}  // namespace
}  // namespace varnek
