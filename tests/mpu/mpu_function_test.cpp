#include "mpu/mpu_function.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "mpu/bivariate_quadratic_function.h"
#include "mpu/corner_function.h"
#include "mpu/edge_function.h"
#include "mpu/quadric_function.h"
#include "polygonizer/polygonizer.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/mpu/point_set_fixtures.h"

namespace varnek {
namespace {

using testing::sampledCube;
using testing::sampledCubes;
using testing::sampledTorus;
using testing::sampleSphere;
using testing::torusDepth;

// Visits a parent before its children and reads isLeaf only after the visit, so children that a
// visitor creates by refining the cell are walked too.
void forEachCell(OctreeCell& cell, const std::function<void(OctreeCell&)>& visit) {
  visit(cell);
  if (!cell.isLeaf)
    for (int k = 0; k < 8; ++k) forEachCell(cell.children[k], visit);
}

// The set is taken by reference because the function keeps working on it, so the caller must keep
// it alive. The factors 1.2 and 1.0 make the root cube 1.2 times the largest extent of the points:
// a sphere of radius 1 gets a half size of about 1.2. A maxError of 0 makes the walk refine down
// to maxLevel wherever a fit leaves some error.
std::unique_ptr<MPUFunction> makeFunction(PointSet& set, int maxLevel, float maxError,
                                          FittingParameters parameters = {}) {
  auto f = createMPUFunction(set, 1.2f, 1.0f, parameters);
  f->maxLevel = maxLevel;
  f->maxError = maxError;
  return f;
}

// A fresh sphere of radius 1 with 3000 samples, shared by the evaluation tests.
struct SphereFixture : ::testing::Test {
  // Declared before f, whose initializer uses it, and so destroyed after f.
  PointSet set = sampleSphere(3000, 1.0f);
  std::unique_ptr<MPUFunction> f = makeFunction(set, 12, 0.001f);
};

// The directions have unit length, so r is the distance from the centre and the signed distance is
// 1 - r: 0.1 at r = 0.9, -0.1 at r = 1.1.
TEST_F(SphereFixture, SignAndDistanceNearTheSurface) {
  EXPECT_GT(f->value(0, 0, 0), 0);
  EXPECT_LT(f->value(0.8f, 0.8f, 0.3f), 0);  // radius 1.17, inside the root cube
  const float directions[][3] = {
      {1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0.6f, 0.48f, 0.64f}, {-0.36f, 0.48f, -0.8f}};
  for (const auto& d : directions) {
    for (float r : {0.9f, 0.95f, 1.0f, 1.05f, 1.1f}) {
      const float v = f->value(r * d[0], r * d[1], r * d[2]);
      EXPECT_NEAR(v, 1 - r, 0.01) << "radius " << r;
    }
  }
}

TEST_F(SphereFixture, GradientMatchesFiniteDifferences) {
  const float points[][3] = {{0.97f, 0.1f, 0.05f}, {-0.3f, 0.6f, -0.7f}, {0.2f, -0.2f, 1.03f}};
  const float h = 1e-3f;
  for (const auto& p : points) {
    // Fit everything the differences reach before measuring them.
    for (int a = 0; a < 3; ++a)
      for (float s : {-h, h}) {
        float q[3] = {p[0], p[1], p[2]};
        q[a] += s;
        f->value(q[0], q[1], q[2]);
      }
    Float3 g;
    f->gradient(g, p[0], p[1], p[2]);
    const float gs[3] = {g.x, g.y, g.z};
    for (int a = 0; a < 3; ++a) {
      float lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
      lo[a] -= h, hi[a] += h;
      // A central difference over 2h = 0.002. One operand is widened to double so that the
      // subtraction adds no rounding of its own; the rounding already in the float values, divided
      // by 0.002, stays far below the tolerance of 0.02.
      const double fd =
          (double(f->value(hi[0], hi[1], hi[2])) - f->value(lo[0], lo[1], lo[2])) / (2 * h);
      EXPECT_NEAR(gs[a], fd, 0.02) << "axis " << a;
    }
    // Unit-length and pointing inwards (values grow towards the centre).
    const double len = std::sqrt(double(g.x) * g.x + double(g.y) * g.y + double(g.z) * g.z);
    EXPECT_NEAR(len, 1, 0.05);
    EXPECT_LT(g.x * p[0] + g.y * p[1] + g.z * p[2], 0);
  }
}

// The two separate calls fit the cells first, so the combined call meets a tree that is ready.
// Comparing bytes demands the same bits, not just close numbers.
TEST_F(SphereFixture, ValueAndGradientIsOneWalkWithTheSameResults) {
  const float p[3] = {0.3f, 0.9f, -0.2f};
  const float v = f->value(p[0], p[1], p[2]);
  Float3 g;
  f->gradient(g, p[0], p[1], p[2]);
  f->evaluationCount = 0;
  Float3 g2;
  const float v2 = f->valueAndGradient(g2, p[0], p[1], p[2]);
  EXPECT_EQ(f->evaluationCount, 1);
  EXPECT_EQ(std::memcmp(&v, &v2, sizeof v), 0);
  EXPECT_EQ(std::memcmp(&g, &g2, sizeof g), 0);
}

// Long runs pass 2^31 evaluations; the count goes on exactly.
TEST_F(SphereFixture, TheEvaluationCountGoesPastTwoToThe31) {
  // This is 2^31 - 1. The value and the gradient below count one each, which gives 2^31 + 1, a
  // number that a 32-bit int cannot hold.
  f->evaluationCount = 2147483647;
  f->value(0.3f, 0.9f, -0.2f);
  Float3 g;
  f->gradient(g, 0.3f, 0.9f, -0.2f);
  EXPECT_EQ(f->evaluationCount, 2147483649LL);
}

// Outside the cube the value is the iso offset minus 100000, here -99999.75, which a float holds
// exactly. A NaN coordinate is treated as outside as well. The gradient starts at 7 so that the
// zeros prove it was written, and the three calls before the count is read must each add one.
TEST_F(SphereFixture, OutsideTheRootCubeIsFarOutsideAndStillCounts) {
  f->isoOffset = 0.25f;
  const OctreeCell& root = *f->tree->root;
  const float edge = root.centre.x + root.halfSize;
  f->evaluationCount = 0;
  EXPECT_EQ(f->value(edge * 1.01f, 0, 0), 0.25f - 100000.0f);
  Float3 g{7, 7, 7};
  f->gradient(g, 0, 0, -edge * 1.01f);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.z, 0);
  EXPECT_EQ(f->value(NAN, 0, 0), 0.25f - 100000.0f);
  EXPECT_EQ(f->evaluationCount, 3);
  // The boundary belongs to the cube.
  EXPECT_GT(f->value(edge, 0, 0), -1000.0f);
}

// A constant added to the function leaves its derivatives alone, so the gradients must be equal
// exactly and not just nearly.
TEST_F(SphereFixture, IsoOffsetIsAddedToValuesOnly) {
  const float v0 = f->value(0.5f, 0.5f, 0.5f);
  Float3 g0, g1;
  f->gradient(g0, 0.5f, 0.5f, 0.5f);
  f->isoOffset = 0.125f;
  EXPECT_FLOAT_EQ(f->value(0.5f, 0.5f, 0.5f), v0 + 0.125f);
  f->gradient(g1, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(g0.x, g1.x);
  EXPECT_EQ(g0.y, g1.y);
  EXPECT_EQ(g0.z, g1.z);
}

TEST_F(SphereFixture, EvaluationIsLazy) {
  const float p[3] = {1, 0, 0};
  f->value(p[0], p[1], p[2]);
  int fittedCells = 0;
  forEachCell(*f->tree->root, [&](OctreeCell& cell) {
    if (!cell.fitted) {
      return;
    }
    // A fitted cell must have the point within its support radius, since the walk fits a cell only
    // on reaching it. Cells that exist without a fit are expected: refining makes eight children
    // at once, and gathering points refines cells too.
    ++fittedCells;
    const double dx = p[0] - cell.centre.x, dy = p[1] - cell.centre.y, dz = p[2] - cell.centre.z;
    EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), cell.supportRadius());
  });
  EXPECT_GT(fittedCells, 1);
  EXPECT_LT(fittedCells * 4, f->tree->cellCount);
  // The opposite side of the sphere has no fitted cell below the root's children.
  forEachCell(*f->tree->root, [&](OctreeCell& cell) {
    // With a half size of about 1.2, level 2 cells have centres at about ±0.3 and ±0.9 on each
    // axis. Those tested here lie near x = -0.9, some 1.9 away from the evaluated point.
    if (cell.level >= 2 && cell.centre.x < -0.5f) {
      EXPECT_FALSE(cell.fitted);
    }
  });
}

TEST(MPUFunctionTest, SampledTorusHasTheRightSignAndDistance) {
  PointSet set = sampledTorus(120, 40, 1.0f, 0.35f);
  auto f = makeFunction(set, 12, 0.0005f);
  const double R = 1, r = 0.35;
  int checked = 0;
  for (int i = 0; i < 16; ++i) {
    const double u = 2 * M_PI * i / 16;
    for (double radial : {-0.45, -0.37, -0.3, 0.0, 0.3, 0.37, 0.45}) {
      for (double z : {0.0, 0.1, -0.2}) {
        const double x = (R + radial) * std::cos(u), y = (R + radial) * std::sin(u);
        const double depth = torusDepth(x, y, z, R, r);
        const float v = f->value(float(x), float(y), float(z));
        // Close to the surface a small fitting error may flip the sign, so the sign is tested only
        // beyond 0.03 and the distance only within 0.06. At z = 0 and radial 0.37 the point is
        // 0.02 outside the tube, so only its distance is tested; at radial 0.3 it is 0.05 inside
        // and both are.
        if (std::fabs(depth) > 0.03) {
          EXPECT_EQ(v > 0, depth > 0) << x << " " << y << " " << z;
        }
        if (std::fabs(depth) < 0.06) {
          EXPECT_NEAR(v, depth, 0.015);
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_LT(f->value(0, 0, 0), 0);  // the hole
}

TEST(MPUFunctionTest, ErrorEqualToMaxErrorIsUsed) {
  PointSet set = sampleSphere(500, 1.0f);
  auto f = makeFunction(set, 20, 0);
  OctreeCell& root = *f->tree->root;
  // Fitting by hand first makes the root's error known, so that maxError can be set to exactly
  // that number.
  root.fit();
  ASSERT_GT(root.error, 0);
  f->maxError = root.error;
  f->value(0.5f, 0, 0);
  EXPECT_TRUE(root.isLeaf);
  // The next float below the error is the smallest change that must make the root refine. It also
  // shows that a cell already fitted and used is judged again when the limit changes.
  f->maxError = std::nextafter(root.error, 0.0f);
  f->value(0.5f, 0, 0);
  EXPECT_FALSE(root.isLeaf);
}

// At maxError 0 the root's error is too large, yet with maxLevel 0 it must be used, as nothing
// deeper is allowed. Raising maxLevel on the same function lets the next evaluation refine it.
TEST(MPUFunctionTest, CellAtMaxLevelIsUsedWhateverItsError) {
  PointSet set = sampleSphere(500, 1.0f);
  auto f = makeFunction(set, 0, 0);
  const float v = f->value(0.2f, 0.1f, 0);
  EXPECT_TRUE(f->tree->root->isLeaf);
  EXPECT_TRUE(f->tree->root->fitted);
  EXPECT_GT(v, 0);
  f->maxLevel = 1;
  f->value(0.2f, 0.1f, 0);
  ASSERT_FALSE(f->tree->root->isLeaf);
  // Gathering refines deeper cells, but only levels 0 and 1 are fitted.
  forEachCell(*f->tree->root, [](OctreeCell& cell) {
    if (cell.fitted) {
      EXPECT_LE(cell.level, 1);
    }
  });
}

// The support radius is alpha times the cube's diagonal: 0.25 * 2 * sqrt(3) = 0.866 for half size
// 1. At exactly that distance the cell is still fitted but adds nothing to either sum.
TEST(MPUFunctionTest, CellAtExactlyItsSupportRadiusIsVisitedWithWeightZero) {
  PointSet set = sampleSphere(200, 1.0f);
  FittingParameters parameters;
  parameters.alpha = 0.25f;  // support radius 0.866 halfSize: inside the cube
  MPUTree tree(set, {-1, -1, -1}, {1, 1, 1}, parameters);
  OctreeCell& root = *tree.root;
  const float R = root.supportRadius();
  ASSERT_LT(R, root.halfSize);
  double V = 0, W = 0;
  root.accumulateValue(R, 0, 0, 0, 0, V, W);
  EXPECT_TRUE(root.fitted);
  EXPECT_EQ(W, 0);
  EXPECT_EQ(V, 0);
  double GV[3] = {0, 0, 0}, GW[3] = {0, 0, 0};
  root.accumulateGradient(R, 0, 0, 0, 0, V, W, GV, GW);
  EXPECT_EQ(W, 0);
  EXPECT_EQ(GW[0], 0);
  // Slightly farther, the cell is not even visited.
  OctreeCell fresh(tree, 0, 0, 0, {0, 0, 0}, 1);
  // The root is already fitted and could not show whether it was visited, hence a new cell. The
  // next float above R tests the limit as tightly as floats allow.
  fresh.accumulateValue(std::nextafter(R, 2.0f), 0, 0, 0, 0, V, W);
  EXPECT_FALSE(fresh.fitted);
}

// The point is at 0.95 of the half size, inside the cube but beyond the support of 0.866, so the
// sum of weights is 0. Dividing by it would give NaN; the outside value and a zero gradient must
// come back instead.
TEST(MPUFunctionTest, NoWeightInsideTheCubeGivesTheOutsideValue) {
  PointSet set = sampleSphere(200, 1.0f);
  FittingParameters parameters;
  parameters.alpha = 0.25f;
  auto f = makeFunction(set, 0, 0, parameters);
  const OctreeCell& root = *f->tree->root;
  const float x = root.centre.x + root.halfSize * 0.95f;  // beyond the root's support
  Float3 g{1, 1, 1};
  EXPECT_EQ(f->value(x, 0, 0), -100000.0f);
  EXPECT_EQ(f->valueAndGradient(g, x, 0, 0), -100000.0f);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.z, 0);
}

// Parameters a user may type that the fitting must survive: every value is a
// number, and the walks stop.
TEST(MPUFunctionTest, HostileParametersGiveNumbersAndTerminate) {
  struct Case {
    const char* name;
    float alpha, lambda;
    int nMin, maxLevel;
    float maxError;
  };
  // Each row attacks one loop or limit. A lambda of 0 or less never enlarges the gathering radius,
  // an nMin of 1000 can't be met by 300 points, twice INT_MAX does not fit an int, and comparisons
  // with a NaN error are false. The unbounded level relies on kMaxCellLevel to end the refinement.
  const Case cases[] = {
      {"lambda 0", 0.75f, 0, 15, 6, 0},
      {"negative lambda", 0.75f, -1, 15, 6, 0},
      {"tiny lambda", 0.75f, 1e-6f, 15, 8, 0},
      {"alpha 0", 0, 0.1f, 15, 6, 0},
      {"negative alpha", -1, 0.1f, 15, 6, 0},
      {"nMin above the set", 0.75f, 0.1f, 1000, 4, 0},
      {"negative nMin", 0.75f, 0.1f, -5, 4, 0},
      {"huge nMin", 0.75f, 0.1f, INT_MAX, 2, 0},
      {"unbounded level", 0.75f, 0.1f, 15, INT_MAX, 0},
      {"NaN error", 0.75f, 0.1f, 15, 6, NAN},
  };
  for (const Case& c : cases) {
    PointSet set = sampleSphere(300, 1.0f);
    FittingParameters parameters;
    parameters.alpha = c.alpha;
    parameters.lambda = c.lambda;
    parameters.nMin = c.nMin;
    auto f = makeFunction(set, c.maxLevel, c.maxError, parameters);
    for (float r : {0.0f, 0.5f, 0.99f, 1.05f}) {
      Float3 g;
      // The direction (0.6, 0.8, 0) has unit length, so r runs from the centre of the sphere to
      // just outside it.
      const float v = f->valueAndGradient(g, r * 0.6f, r * 0.8f, 0);
      EXPECT_TRUE(std::isfinite(v)) << c.name << " radius " << r;
      EXPECT_TRUE(std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.z)) << c.name;
    }
    forEachCell(*f->tree->root,
                [&](OctreeCell& cell) { EXPECT_LE(cell.level, kMaxCellLevel) << c.name; });
  }
}

TEST(MPUFunctionTest, CellsWhoseChildrenWouldShareItsCentreAreNotRefined) {
  // A root cube of size 0 (every point at one place), or a support radius of
  // 0 evaluated at the root centre: every child has the parent's centre and
  // reaches the point, so refining visits eight copies of one subtree per
  // level. Such a cell is used as it is.
  PointSet still = fixtures::coincidentPoints(20, {0.3f, 0.3f, 0.3f}, {0, 0, 1});
  auto f = makeFunction(still, 20, 0);
  EXPECT_EQ(f->tree->root->halfSize, 0);
  EXPECT_EQ(f->value(0.3f, 0.3f, 0.3f), -100000.0f);  // no cell has a function
  // Only the fit's box query refines, one chain of cells down to the deepest level.
  EXPECT_LE(f->tree->cellCount, 1 + 8 * kMaxCellLevel);

  // With alpha 0 only a cell whose centre is the point itself has it in reach, which is why the
  // root centre is evaluated. Without the stop, each level would multiply the visited cells by
  // eight, and four levels alone would pass the limit of 1000.
  PointSet set = sampleSphere(300, 1.0f);
  FittingParameters noSupport;
  noSupport.alpha = 0;
  auto g = makeFunction(set, 20, 0, noSupport);
  const Float3 c = g->tree->root->centre;
  Float3 gradient;
  EXPECT_TRUE(std::isfinite(g->valueAndGradient(gradient, c.x, c.y, c.z)));
  EXPECT_LT(g->tree->cellCount, 1000);
}

// An empty set has nothing to fit and gives the outside value. Five points are fewer than a fit
// asks for, so gathering must settle for what there is.
TEST(MPUFunctionTest, TinySetsAndEmptySets) {
  PointSet empty;
  auto f = makeFunction(empty, 10, 0);
  EXPECT_EQ(f->value(0, 0, 0), -100000.0f);
  PointSet few = sampleSphere(5, 1.0f);
  auto g = makeFunction(few, 3, 0);
  EXPECT_TRUE(std::isfinite(g->value(0.1f, 0, 0)));
}

TEST(MPUFunctionTest, PointsWithoutFiniteCoordinatesDoNotStallTheGathering) {
  PointSet set = sampleSphere(10, 1.0f);  // fewer than nMin: every fit gathers all
  set.points[3] = {NAN, 0, 0};
  // The cube is given directly so that it does not depend on a bounding box taken over a NaN. The
  // distance to the NaN point never compares as less than a radius, so at most nine of the ten
  // points can be gathered, and waiting for all ten would never end.
  MPUFunction g(std::make_unique<MPUTree>(set, Float3{-1.2f, -1.2f, -1.2f},
                                          Float3{1.2f, 1.2f, 1.2f}, FittingParameters{}));
  g.maxLevel = 4;
  EXPECT_TRUE(std::isfinite(g.value(0.1f, 0.2f, 0)));
}

TEST(MPUFunctionTest, SameInputsGiveBitIdenticalValues) {
  // Each run samples its own set, because evaluation reorders the points and a shared set would
  // give the second run a different input. The path stays 0.2 to 0.29 from the ring's centre line,
  // inside the tube of radius 0.3.
  auto run = [] {
    PointSet set = sampledTorus(60, 24, 1.0f, 0.3f);
    auto f = makeFunction(set, 10, 0.001f);
    std::vector<float> out;
    for (int i = 0; i < 200; ++i) {
      const float t = i * 0.037f;
      out.push_back(f->value(1.2f * std::cos(t), 1.2f * std::sin(t), 0.2f * std::sin(3 * t)));
    }
    return out;
  };
  const std::vector<float> a = run(), b = run();
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(MPUFunctionTest, GradientWalkFitsLikeTheValueWalk) {
  // Two fresh functions, one evaluated by value, one by valueAndGradient: the
  // walks fit and refine the same cells, so the values agree to the bit.
  PointSet a = sampleSphere(800, 1.0f), b = sampleSphere(800, 1.0f);
  // Each function needs its own set, since both reorder their points as they fit. The sets start
  // out equal and are evaluated at the same points in the same order, without which the trees
  // could differ.
  auto fa = makeFunction(a, 10, 0.001f), fb = makeFunction(b, 10, 0.001f);
  for (int i = 0; i < 50; ++i) {
    const float t = i * 0.13f;
    const float x = 0.98f * std::cos(t), y = 0.98f * std::sin(t), z = 0.1f * std::cos(5 * t);
    Float3 g;
    const float va = fa->value(x, y, z), vb = fb->valueAndGradient(g, x, y, z);
    ASSERT_EQ(std::memcmp(&va, &vb, sizeof va), 0) << i;
  }
  EXPECT_EQ(fa->tree->cellCount, fb->tree->cellCount);
}

TEST(MPUFunctionTest, CreateBuildsTheCubeAndLinksTheSet) {
  PointSet set = sampleSphere(100, 2.0f, {1, 2, 3});
  Float3 mn, mx;
  set.boundingBox(mn, mx);
  {
    auto f = createMPUFunction(set, 1.2f, 1.05f, FittingParameters{});
    EXPECT_EQ(set.tree, f->tree.get());
    const OctreeCell& root = *f->tree->root;
    float m = std::max({mx.x - mn.x, mx.y - mn.y, mx.z - mn.z});
    // The sphere of radius 2 has an extent of nearly 4, which gives a half size of about 4 * 1.2 *
    // 0.5 * 1.05 = 2.52. The largest extent sets all three sides, so the root is a cube.
    EXPECT_NEAR(root.halfSize, m * 1.2f * 0.5f * 1.05f, 1e-5);
    EXPECT_FLOAT_EQ(root.centre.y, (mn.y + mx.y) / 2);
    EXPECT_EQ(f->evaluationCount, 0);
    EXPECT_EQ(f->tree->cellCount, 1);
  }
  // Destroying the function must clear the set's link to its tree, or the set would be left with a
  // dangling pointer.
  EXPECT_EQ(set.tree, nullptr);
}

// === Cell fitting: the table of choices

struct FitCase {
  // The tree refers into this member, so it is declared first, outlives the tree, and the case
  // must stay in place once built.
  PointSet set;
  std::unique_ptr<MPUTree> tree;
  // Fits the root alone, without an evaluation, so that a test can look at the chosen local
  // function and its error directly.
  void build(FittingParameters parameters) {
    tree = std::make_unique<MPUTree>(set, Float3{-1, -1, -1}, Float3{1, 1, 1}, parameters);
    tree->root->fit();
  }
};

// Points on the faces x = 0.3 (normal +x) and y = 0.3 (normal +y) near their
// common edge, count points in all.
PointSet edgePoints(int count) {
  PointSet set;
  set.allocate(count);
  for (int i = 0; i < count; ++i) {
    // t runs along the edge from -0.5 and stays below 0.5. Neighbouring indices share it, one on
    // each face.
    const float t = -0.5f + float(i / 2) / float(count / 2 + 1);
    // s is the distance from the edge, in five steps from 0.05 to 0.21, so no point lies on the
    // edge itself, where its normal would be ambiguous.
    const float s = 0.05f + 0.2f * float((i * 7) % 5) / 5;
    if (i % 2 == 0)
      set.setPoint(i, 0.3f, 0.3f - s, t), set.setNormal(i, 1, 0, 0);
    else
      set.setPoint(i, 0.3f - s, 0.3f, t), set.setNormal(i, 0, 1, 0);
  }
  return set;
}

// With nMin 10 the limit is 20 points: 20 give an edge function, 21 do not. The third case has 20
// again but switches the test off, so the count alone is not enough.
TEST(CellFitTest, SharpTestOnlyForAtMostTwiceNMinPoints) {
  FittingParameters parameters;
  parameters.nMin = 10;
  FitCase atLimit{edgePoints(20), nullptr};
  atLimit.build(parameters);
  EXPECT_NE(dynamic_cast<EdgeFunction*>(atLimit.tree->root->local.get()), nullptr);
  FitCase above{edgePoints(21), nullptr};
  above.build(parameters);
  ASSERT_NE(above.tree->root->local, nullptr);
  EXPECT_EQ(dynamic_cast<EdgeFunction*>(above.tree->root->local.get()), nullptr);
  parameters.useSharp = false;
  FitCase off{edgePoints(20), nullptr};
  off.build(parameters);
  EXPECT_EQ(dynamic_cast<EdgeFunction*>(off.tree->root->local.get()), nullptr);
}

TEST(CellFitTest, FlatNeighbourhoodGetsAHeightField) {
  FitCase flat{testing::planePatch(5, 0.5f, 0.1f), nullptr};
  flat.build({});
  EXPECT_NE(dynamic_cast<BivariateQuadraticFunction*>(flat.tree->root->local.get()), nullptr);
  EXPECT_NEAR(flat.tree->root->error, 0, 1e-5);
  // The patch lies at height 0.1, so at z = 0.35 the function gives 0.35 - 0.1 = 0.25.
  EXPECT_NEAR(flat.tree->root->local->value(0, 0, 0.35f), 0.25f, 1e-5);
}

// Normals on a whole sphere point every way, so no single direction can carry a height field. With
// nMin 5 the sharp test stops at 10 points, far below the 40 here.
TEST(CellFitTest, FoldedNeighbourhoodWithoutSharpTestGetsAQuadric) {
  FittingParameters parameters;
  parameters.nMin = 5;  // 40 points: no sharp test
  FitCase fold{sampleSphere(40, 0.5f), nullptr};
  fold.build(parameters);
  auto* local = fold.tree->root->local.get();
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(dynamic_cast<BivariateQuadraticFunction*>(local), nullptr);
  EXPECT_NE(dynamic_cast<QuadricFunction*>(local), nullptr);
  EXPECT_GT(local->value(0, 0, 0), 0);
}

TEST(CellFitTest, CancellingNormalsGiveNoFunctionAndKeepTheError) {
  PointSet set;
  set.allocate(20);
  for (int i = 0; i < 20; ++i) {
    set.setPoint(i, 0.01f * i, 0, (i % 2) ? 0.1f : -0.1f);
    set.setNormal(i, 0, 0, (i % 2) ? 1.0f : -1.0f);
  }
  FitCase c{set, nullptr};
  // Mirror-symmetric weights need the points symmetric about the centre.
  for (int i = 0; i < 20; ++i) c.set.points[i].x = 0.01f * (i / 2) - 0.045f;
  c.build({});
  EXPECT_TRUE(c.tree->root->fitted);
  EXPECT_EQ(c.tree->root->local, nullptr);
  EXPECT_EQ(c.tree->root->error, 1e10f);
}

// No cosine between two unit normals reaches 1.5, so comparing with the threshold alone would find
// an edge even where all normals agree. The flat patch must still get its height field.
TEST(CellFitTest, EdgeThresholdAboveOneWithEqualNormalsIsSmooth) {
  FittingParameters parameters;
  parameters.edgeThreshold = 1.5f;
  FitCase flat{testing::planePatch(5, 0.5f), nullptr};
  flat.build(parameters);
  EXPECT_NE(dynamic_cast<BivariateQuadraticFunction*>(flat.tree->root->local.get()), nullptr);
}

TEST(CellFitTest, GatheringGrowsUntilMoreThanNMinAndStopsAtTheWholeSet) {
  PointSet set = sampleSphere(400, 1.0f);
  MPUTree tree(set, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, FittingParameters{});
  // Children exist only after their parent is subdivided, so the order of these two calls matters.
  tree.root->subdivide();
  tree.root->children[0].subdivide();
  OctreeCell& small = tree.root->children[0].children[7];  // near the centre, no points
  small.fit();
  EXPECT_NE(small.local, nullptr);
  // A cell left without a function keeps an error of 1e10, so a smaller one shows that a fit took
  // place.
  EXPECT_LT(small.error, 1e10f);

  PointSet few = sampleSphere(6, 1.0f);
  MPUTree fewTree(few, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, FittingParameters{});
  fewTree.root->subdivide();
  fewTree.root->children[3].fit();  // 6 points never exceed nMin
  EXPECT_TRUE(fewTree.root->children[3].fitted);
}

// Evaluation reorders the set; the functions that reordered it gone, the set
// goes back to the order it was made in, marks along, whatever functions came
// and went in between.
TEST(MPUFunctionTest, SetGoesBackToTheOrderItWasMadeIn) {
  PointSet set = sampleSphere(2000, 1.0f);
  // Marking every seventh point makes it visible if the marks do not move along with their points.
  for (int i = 0; i < set.count; i += 7) set.marks[size_t(i)] = 1;
  const PointSet made = set;
  auto same = [](const std::vector<Float3>& a, const std::vector<Float3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Float3)) == 0;
  };
  // Each pass builds a function on the set as the previous pass left it, so the final restore has
  // to undo the reordering of both. The function dies at the end of its pass and releases the set.
  for (float maxError : {0.001f, 0.01f}) {
    auto f = makeFunction(set, 12, maxError);
    for (float x = -1; x <= 1; x += 0.25f) f->value(x, 0.3f, 0.9f);
    ASSERT_FALSE(same(set.points, made.points));  // the test needs a reordered set
    restoreReadOrder(set);                        // refused while the tree refers into the set
    EXPECT_FALSE(same(set.points, made.points));
  }
  restoreReadOrder(set);
  EXPECT_TRUE(same(set.points, made.points));
  EXPECT_TRUE(same(set.normals, made.normals));
  EXPECT_TRUE(set.marks == made.marks);
  // Back in its first order, the set no longer needs the record of it, and the record must be
  // gone.
  EXPECT_TRUE(set.readOrder.empty());
}

struct HistoryCase {
  const char* name;
  PointSet (*make)();
  float maxError;
  int noiseMinimum;  // fits of more points (gathered ahead) where above nMin
};
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

// The values at `at`, in that order.
std::vector<float> valuesAt(MPUFunction& f, const std::vector<Float3>& at) {
  std::vector<float> out;
  for (const Float3& p : at) out.push_back(f.value(p.x, p.y, p.z));
  return out;
}

PolygonMesh meshOf(MPUFunction& f, Float3 start) {
  const float bounds[6] = {1.3f, -1.3f, 1.3f, -1.3f, 1.3f, -1.3f};
  Polygonizer polygonizer;
  polygonizer.function = &f;
  PolygonMesh mesh;
  EXPECT_TRUE(polygonizer.polygonize(mesh, 0.09, bounds, start.x, start.y, start.z, 1).ok());
  return mesh;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class FitOrderTest : public ::testing::TestWithParam<HistoryCase> {};

// A fit depends only on its cell and the points in its ball: evaluations
// elsewhere first (which subdivide the tree, and so reorder the set, another
// way), or a set a previous function left reordered, give the same values and
// the same mesh to the bit.
TEST_P(FitOrderTest, EvaluationHistoryMovesNoValueAndNoMesh) {
  const HistoryCase& c = GetParam();
  const auto function = [&](PointSet& set) {
    auto f = makeFunction(set, 10, c.maxError);
    f->tree->noiseMinimum = c.noiseMinimum;
    return f;
  };
  const PointSet made = c.make();
  std::vector<Float3> at, elsewhere;
  for (int i = 0; i < made.count; i += 5) {
    const Float3 p = made.points[size_t(i)];
    at.push_back({p.x * 0.97f, p.y * 0.97f, p.z * 0.97f});
    elsewhere.push_back({p.x * 1.04f + 0.01f, p.y * 1.04f, p.z * 1.04f - 0.02f});
  }

  PointSet fresh = made;
  const std::vector<float> expected = valuesAt(*function(fresh), at);
  PointSet fresh2 = made;
  const PolygonMesh expectedMesh = meshOf(*function(fresh2), made.points[0]);
  ASSERT_GT(expectedMesh.polygonCount, 100);

  // Other points first, in reverse.
  PointSet set = made;
  {
    auto f = function(set);
    valuesAt(*f, std::vector<Float3>(elsewhere.rbegin(), elsewhere.rend()));
    EXPECT_TRUE(sameBits(valuesAt(*f, at), expected));
    EXPECT_TRUE(fixtures::sameMesh(meshOf(*f, made.points[0]), expectedMesh));
  }
  // The set the function above left reordered, its read order along.
  ASSERT_FALSE(
      std::memcmp(set.points.data(), made.points.data(), made.points.size() * sizeof(Float3)) == 0);
  {
    auto f = function(set);
    EXPECT_TRUE(fixtures::sameMesh(meshOf(*f, made.points[0]), expectedMesh));
    EXPECT_TRUE(sameBits(valuesAt(*f, at), expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FitOrderTest,
    ::testing::Values(
        HistoryCase{"Torus", [] { return sampledTorus(60, 24, 1.0f, 0.3f); }, 4e-3f, 0},
        HistoryCase{"Cube", [] { return sampledCube(15); }, 1e-3f, 0},
        HistoryCase{"CubeFitsOfManyPoints", [] { return sampledCube(15); }, 1e-3f, 60}),
    [](const ::testing::TestParamInfo<HistoryCase>& info) { return info.param.name; });

struct ConcurrentCase {
  const char* name;
  PointSet (*make)();
  float maxError;
  int cornerFits;  // at least this many, one thread
};
void PrintTo(const ConcurrentCase& c, std::ostream* os) { *os << c.name; }

class ThreadsConcurrentValues : public ::testing::TestWithParam<ConcurrentCase> {};

// Values computed on several threads at once, each fitting and subdividing
// whatever cells it meets first, are the values one thread computes, and the
// tree ends with the same cells. Fits on different threads share no buffer:
// the corner fits of the cubes ran their pair search in one of the tree's
// while other threads fitted, and came out different.
TEST_P(ThreadsConcurrentValues, AreTheSerialOnes) {
  const ConcurrentCase& c = GetParam();
  const PointSet made = c.make();
  std::vector<Float3> at;
  for (int i = 0; i < made.count; i += 2) {
    const Float3 p = made.points[size_t(i)];
    at.push_back({p.x * 0.98f, p.y * 0.98f, p.z * 1.02f});
  }
  PointSet serialSet = made;
  auto serial = makeFunction(serialSet, 10, c.maxError);
  const std::vector<float> expected = valuesAt(*serial, at);
  int cornerFits = 0;
  forEachCell(*serial->tree->root, [&](OctreeCell& cell) {
    cornerFits += dynamic_cast<const CornerFunction*>(cell.local.get()) != nullptr;
  });
  ASSERT_GE(cornerFits, c.cornerFits);
  for (int threads : {2, 7}) {
    PointSet set = made;
    auto f = makeFunction(set, 10, c.maxError);
    f->value(0.5f, 0.5f, 0.1f);  // a few cells made before the points are ordered
    ASSERT_TRUE(f->prepareConcurrentEvaluation(threads));
    std::vector<float> values(at.size());
    // Reversed blocks of one: the threads meet the cells in another order.
    ThreadPool pool(threads);
    pool.run(std::int64_t(at.size()), 1, [&](std::int64_t b, std::int64_t) {
      const std::size_t n = at.size() - 1 - std::size_t(b);
      values[n] = f->value(at[n].x, at[n].y, at[n].z);
    });
    EXPECT_TRUE(sameBits(values, expected)) << threads << " threads";
    Float3 g;
    f->valueAndGradient(g, 0.5f, 0.5f, 0.1f);
    serial->valueAndGradient(g, 0.5f, 0.5f, 0.1f);
    EXPECT_EQ(f->tree->cellCount.load(), serial->tree->cellCount.load()) << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Threads, ThreadsConcurrentValues,
    ::testing::Values(ConcurrentCase{"Torus", [] { return sampledTorus(60, 24, 1.0f, 0.3f); },
                                     4e-3f, 0},
                      ConcurrentCase{"Cubes", [] { return sampledCubes(3, 12); }, 1e-4f, 200}),
    [](const ::testing::TestParamInfo<ConcurrentCase>& info) { return info.param.name; });

// Fitting ahead for a point fits exactly the cells an evaluation there
// fits: the evaluation afterwards fits nothing, and the tree is the one a
// plain evaluation leaves.
TEST(ThreadsEvaluation, FittingAheadFitsWhatTheEvaluationWould) {
  const PointSet made = sampledTorus(60, 24, 1.0f, 0.3f);
  const auto fittedCells = [](MPUFunction& f) {
    int fitted = 0;
    forEachCell(*f.tree->root, [&](OctreeCell& c) { fitted += c.fitted ? 1 : 0; });
    return fitted;
  };
  for (const Float3 p : {Float3{1.3f, 0.05f, 0.1f}, Float3{-0.2f, 0.95f, -0.25f}}) {
    PointSet plainSet = made, aheadSet = made;
    auto plain = makeFunction(plainSet, 10, 1e-3f), ahead = makeFunction(aheadSet, 10, 1e-3f);
    const float expected = plain->value(p.x, p.y, p.z);
    ThreadPool pool(4);
    ASSERT_TRUE(ahead->prepareConcurrentEvaluation(4));
    ahead->evaluateAhead(p.x, p.y, p.z, pool);
    const int before = fittedCells(*ahead);
    const float value = ahead->value(p.x, p.y, p.z);
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0);
    EXPECT_EQ(fittedCells(*ahead), before);
    EXPECT_EQ(before, fittedCells(*plain));
    EXPECT_EQ(ahead->tree->cellCount.load(), plain->tree->cellCount.load());
  }
}

}  // namespace
}  // namespace varnek
