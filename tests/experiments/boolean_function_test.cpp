/*
 * Checks how two scalar functions are combined into a union, intersection or difference, from
 * single values up to a finished mesh. Constant functions isolate the arithmetic of the pure and
 * the blended rules, including ties, evaluation order and zero blend scales. Small point sets then
 * pin down the bounds, the start point and the function settings used for combining. Finally two
 * analytic balls go through the mesh builder, and the winding number of the mesh at probe points
 * is compared with the exact answer.
 */
#include "experiments/boolean_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "data/polygon_mesh.h"
#include "polygonizer/mesh_builder.h"
#include "tests/experiments/combine_fixtures.h"

namespace varnek {
namespace {

using combine_testing::Ball;
using combine_testing::Constant;

// Both operands are constant, so the point passed to value() does not matter and the result
// depends on vA, vB and the parameters alone. For example operation 2 with 1 and 2 gives min(1,
// -2) = -2.
float combine(int operation, float vA, float vB, bool blend = false, float a0 = 0.25f, float a1 = 1,
              float a2 = 1) {
  Constant first(vA), second(vB);
  BooleanFunction f(first, second, operation, blend, a0, a1, a2);
  return f.value(0, 0, 0);
}

// The difference uses the same flags as the intersection except that the second value is negated:
// A without B is A intersected with the outside of B. Valid operations are 0 to 2.
TEST(BooleanFlags, OperationsOfTheDialog) {
  EXPECT_TRUE(booleanFlags(0).isUnion);
  EXPECT_FALSE(booleanFlags(0).negateSecond);
  EXPECT_FALSE(booleanFlags(1).isUnion);
  EXPECT_FALSE(booleanFlags(1).negateSecond);
  EXPECT_FALSE(booleanFlags(2).isUnion);
  EXPECT_TRUE(booleanFlags(2).negateSecond);
  EXPECT_TRUE(isBooleanOperation(2));
  EXPECT_FALSE(isBooleanOperation(3));
  EXPECT_FALSE(isBooleanOperation(-1));
}

struct PureCase {
  int operation;
  float vA, vB, expected;
};

TEST(BooleanFunction, PureRulesAreMaxMinAndMinOfNegatedSecond) {
  const PureCase cases[] = {
      {0, 1, 2, 2},  {0, 2, 1, 2},  {0, -3, -1, -1},  // max(fA, fB)
      {1, 1, 2, 1},  {1, 2, 1, 1},  {1, -3, -1, -3},  // min(fA, fB)
      {2, 1, 2, -2}, {2, 1, -2, 1}, {2, -3, -1, -3},  // min(fA, -fB)
  };
  for (const PureCase& c : cases)
    EXPECT_EQ(combine(c.operation, c.vA, c.vB), c.expected)
        << "operation " << c.operation << " vA " << c.vA << " vB " << c.vB;
}

// std::max(vA, vB) and std::min(vA, vB) return their first argument on a tie, so using them with
// the arguments in this order would flip these results.
TEST(BooleanFunction, TiesGoToTheSecondValue) {
  // +0 and -0 compare equal but can be told apart by their sign bit.
  EXPECT_TRUE(std::signbit(combine(0, 0.0f, -0.0f)));
  EXPECT_FALSE(std::signbit(combine(0, -0.0f, 0.0f)));
  EXPECT_TRUE(std::signbit(combine(1, 0.0f, -0.0f)));
  EXPECT_FALSE(std::signbit(combine(1, -0.0f, 0.0f)));
}

TEST(BooleanFunction, EvaluatesFirstThenSecondOncePerValue) {
  std::vector<char> log;
  for (int operation = 0; operation < 3; ++operation) {
    for (bool blend : {false, true}) {
      // Cleared for each combination, so the log holds the calls of a single value(). Both
      // operands must appear even where the first might already settle the result.
      log.clear();
      Constant first(1, &log, 'A'), second(2, &log, 'B');
      BooleanFunction f(first, second, operation, blend, 0.25f, 1, 1);
      f.value(0.5f, 0.5f, 0.5f);
      EXPECT_EQ(log, (std::vector<char>{'A', 'B'}));
    }
  }
}

// Without displacement the blended rules keep the sign of max and min but not their size: 0.3 and
// -0.7 have the root 0.7616, so the union is 0.3616 and the intersection -1.1616. Two zeros give
// zero in every operation.
TEST(BooleanFunction, BlendingWithZeroAmplitudeIsThePureRFunction) {
  const float pairs[][2] = {{0.3f, -0.7f}, {-2, -5}, {4, 1.5f}, {0, 0}};
  for (const auto& [vA, vB] : pairs) {
    const double root = std::sqrt(double(vA) * vA + double(vB) * vB);
    EXPECT_FLOAT_EQ(combine(0, vA, vB, true, 0), float(vA + vB + root));
    EXPECT_FLOAT_EQ(combine(1, vA, vB, true, 0), float(vA + vB - root));
    const double rootNegated = std::sqrt(double(vA) * vA + double(vB) * vB);
    EXPECT_FLOAT_EQ(combine(2, vA, vB, true, 0), float(vA - vB - rootNegated));
  }
}

TEST(BooleanFunction, BlendingAddsTheDisplacementTerm) {
  const float vA = 0.5f, vB = -1.5f, a0 = 0.4f, a1 = 2, a2 = 0.5f;
  const double root = std::sqrt(double(vA) * vA + double(vB) * vB);
  // With these numbers the denominator is 1 + 0.0625 + 9 = 10.0625, so b is about 0.0398. It is
  // added in all three operations, also where the root is subtracted; the union comes to -1 +
  // 1.5811 + 0.0398, about 0.621.
  const double b = a0 / (1 + (vA / a1) * (vA / a1) + (vB / a2) * (vB / a2));
  EXPECT_FLOAT_EQ(combine(0, vA, vB, true, a0, a1, a2), float(vA + vB + root + b));
  EXPECT_FLOAT_EQ(combine(1, vA, vB, true, a0, a1, a2), float(vA + vB - root + b));
  // The difference squares -vB in the term, so only the sum sees the sign.
  EXPECT_FLOAT_EQ(combine(2, vA, vB, true, a0, a1, a2), float(vA - vB - root + b));
}

// Zero scales and a huge amplitude would show at once if the blend term were still computed.
TEST(BooleanFunction, BlendingFlagOffIgnoresTheBlendParameters) {
  EXPECT_EQ(combine(0, 1, 2, false, 100, 0, 0), 2);
  EXPECT_EQ(combine(1, 1, 2, false, 100, 0, 0), 1);
}

TEST(BooleanFunction, ZeroBlendScaleGivesNoDisplacementInsteadOfNaN) {
  // (0 / 0)^2 where the first value vanishes; infinite elsewhere.
  const float atZero = combine(0, 0, 1, true, 0.25f, 0, 1);
  EXPECT_TRUE(std::isfinite(atZero));
  EXPECT_FLOAT_EQ(atZero, 2);  // 0 + 1 + 1, no displacement
  // 4 / 0 is infinite, which makes the displacement 0.25 / infinity = 0 and leaves 3 + 4 - 5 = 2.
  EXPECT_FLOAT_EQ(combine(1, 3, 4, true, 0.25f, 1, 0), 3 + 4 - 5);
  EXPECT_TRUE(std::isfinite(combine(2, 0, 0, true, 0.25f, 0, 0)));
}

// The caller keeps whatever the output held before, even with blending on, so no normal can be
// taken from this function's gradient. The values 7, 8 and 9 make any write visible.
TEST(BooleanFunction, GradientLeavesItsOutputUntouched) {
  Constant first(1), second(2);
  BooleanFunction f(first, second, 0, true, 0.25f, 1, 1);
  Float3 out{7, 8, 9};
  f.gradient(out, 0, 0, 0);
  EXPECT_EQ(out.x, 7);
  EXPECT_EQ(out.y, 8);
  EXPECT_EQ(out.z, 9);
}

TEST(CombiningBounds, UnionOfBothBoxesWithAMarginFromSetA) {
  PointSet a, b;
  a.allocate(2);
  a.setPoint(0, 0, 0, 0);
  a.setPoint(1, 2, 1, 1);  // largest extent 2
  b.allocate(2);
  b.setPoint(0, -1, 0.5f, -3);
  b.setPoint(1, 1, 4, 0);
  float bounds[6];
  combinedBounds(a, b, 1.2f, bounds);
  // The margin is 0.05 * 0.5 * 1.2 * 2 = 0.06 and uses the extent of set A only, although B is
  // larger in y and z. The bounds list the maximum before the minimum for each axis, here 2.06,
  // -1.06, 4.06, -0.06, 1.06, -3.06.
  const float g = 0.05f * (0.5f * 1.2f * 2);
  const float expected[6] = {2 + g, -1 - g, 4 + g, 0 - g, 1 + g, -3 - g};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(bounds[i], expected[i]) << "entry " << i;
}

// The index is count / 2 rounded down: 5 and 4 both give 2, and 1 gives 0. Each point's x equals
// its index, so it tells which entry was taken.
TEST(CombiningStartPoint, IsTheMiddleEntryInTheCurrentOrder) {
  PointSet a;
  a.allocate(5);
  for (int i = 0; i < 5; ++i) a.setPoint(i, float(i), 0, 0);
  EXPECT_EQ(combiningStartPoint(a).x, 2);
  a.count = 4;
  EXPECT_EQ(combiningStartPoint(a).x, 2);
  a.count = 1;
  EXPECT_EQ(combiningStartPoint(a).x, 0);
}

TEST(CombiningFunction, EnlargedRootCubeFixedDefaultsAndAbsoluteIsovalue) {
  PointSet set = combine_testing::sampleSphere(200, 1.0f, {1, 2, 3});
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  std::unique_ptr<MPUFunction> f = createCombiningFunction(set, 1.5f);
  ASSERT_TRUE(f && f->tree && f->tree->root);
  // The sphere is about 2 wide, so the half size is about 2 * 1.5 / 2 * 1.05 = 1.575.
  EXPECT_NEAR(f->tree->root->halfSize, extent * 1.5f * 0.5f * 1.05f, 1e-5f);
  EXPECT_NEAR(f->tree->root->centre.x, (lo.x + hi.x) / 2, 1e-5f);
  const FittingParameters defaults;
  EXPECT_EQ(f->tree->parameters.alpha, defaults.alpha);
  EXPECT_EQ(f->tree->parameters.nMin, defaults.nMin);
  EXPECT_EQ(f->tree->parameters.edgeThreshold, defaults.edgeThreshold);
  EXPECT_EQ(f->tree->parameters.cornerThreshold, defaults.cornerThreshold);
  EXPECT_EQ(f->tree->parameters.lambda, defaults.lambda);
  EXPECT_EQ(f->tree->parameters.useSharp, defaults.useSharp);

  setCombiningEvaluation(*f, set, 7, 0.01f, 0.25f);
  const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  EXPECT_EQ(f->maxLevel, 7);
  // The error bound is relative to the diagonal of the set's box: about 3.46 * 0.01 = 0.035 for
  // this sphere.
  EXPECT_NEAR(f->maxError, std::sqrt(dx * dx + dy * dy + dz * dz) * 0.01, 1e-6);
  EXPECT_EQ(f->isoOffset, 0.25f);  // not scaled by the diagonal
}

// === Meshes of two overlapping balls
std::string operationLabel(int operation) {
  return operation == 0 ? "Union" : operation == 1 ? "Intersection" : "Difference";
}

class BooleanMesh : public ::testing::TestWithParam<int> {};

TEST_P(BooleanMesh, IsClosedAndEnclosesTheBooleanOfTheBalls) {
  const int operation = GetParam();
  using namespace combine_testing;
  Ball a(kCentreA, kRadiusA), b(kCentreB, kRadiusB);
  BooleanFunction f(a, b, operation, false, 0, 1, 1);
  // The sets do not enter the function; they only supply the bounds and a start point on ball A's
  // sphere.
  PointSet setA = sampleSphere(100, kRadiusA, kCentreA);
  PointSet setB = sampleSphere(100, kRadiusB, kCentreB);
  float bounds[6];
  combinedBounds(setA, setB, 1.2f, bounds);

  MeshBuilder builder;
  builder.function = &f;
  MeshBuildResult result = builder.buildMesh(0.1f, combiningStartPoint(setA), bounds);
  ASSERT_TRUE(result.ok()) << result.message;
  ASSERT_GT(result.mesh->polygonCount, 100);
  EXPECT_TRUE(isClosed(*result.mesh));

  int inside = 0, outside = 0;
  for (const Float3& q : probePoints(0.3)) {
    const double truth = analyticBoolean(operation, q);
    if (std::abs(truth) < 0.1) continue;  // too near the surface for a coarse lattice
    // A closed mesh with consistent orientation winds once around an inside point and not at all
    // around an outside one. The probe near (-0.1, -0.1, -0.1) has fA = 0.83 and fB = -0.31, so it
    // is inside the union and the difference but outside the intersection.
    const double w = windingNumber(*result.mesh, q);
    EXPECT_NEAR(w, truth > 0 ? 1 : 0, 0.1) << "at " << q.x << ' ' << q.y << ' ' << q.z;
    (truth > 0 ? inside : outside)++;
  }
  // Guards against a run in which nearly all probes were skipped and the loop proved nothing.
  EXPECT_GT(inside, 5);
  EXPECT_GT(outside, 5);
}

std::string operationName(const ::testing::TestParamInfo<int>& info) {
  return operationLabel(info.param);
}

INSTANTIATE_TEST_SUITE_P(Operations, BooleanMesh, ::testing::Values(0, 1, 2), operationName);

}  // namespace
}  // namespace varnek
