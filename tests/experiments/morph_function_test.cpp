/*
 * Checks that MorphFunction blends the values of two fields linearly by a time, both inside and
 * outside [0, 1]. Constant fields give numbers worked out by hand and a log of the calls, while
 * balls give the comparison at the ends and the meshes. Each test makes its two fields first,
 * builds the morph on them and then evaluates it.
 */
#include "experiments/morph_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data/polygon_mesh.h"
#include "polygonizer/mesh_builder.h"
#include "tests/experiments/combine_fixtures.h"

namespace varnek {
namespace {

using combine_testing::Ball;
using combine_testing::Constant;

struct MorphCase {
  float time, expected;
};

TEST(MorphFunction, InterpolatesAndExtrapolatesLinearly) {
  // fA = 2, fB = -4
  const MorphCase cases[] = {{0, 2}, {1, -4}, {0.5f, -1}, {0.25f, 0.5f}, {-1, 8}, {2, -10}};
  // At time 0.25 the value is 0.75 * 2 + 0.25 * -4 = 0.5, and at -1 it is 2 * 2 - 1 * -4 = 8.
  for (const MorphCase& c : cases) {
    Constant first(2), second(-4);
    MorphFunction f(first, second, c.time);
    EXPECT_FLOAT_EQ(f.value(0, 0, 0), c.expected) << "time " << c.time;
  }
}

TEST(MorphFunction, EndsReproduceEachFieldExactly) {
  Ball a({0, 0, 0}, 1), b({1, 0, 0}, 0.5);
  MorphFunction atA(a, b, 0), atB(a, b, 1);
  for (float x : {-1.5f, -0.3f, 0.0f, 0.7f, 1.2f, 4.0f}) {
    // Exact equality rules out the form a + t * (b - a), which can miss b by a rounding at t = 1.
    EXPECT_EQ(atA.value(x, 0.2f, -0.1f), a.value(x, 0.2f, -0.1f));
    EXPECT_EQ(atB.value(x, 0.2f, -0.1f), b.value(x, 0.2f, -0.1f));
  }
}

TEST(MorphFunction, EvaluatesFirstThenSecondOncePerValue) {
  std::vector<char> log;
  Constant first(1, &log, 'A'), second(2, &log, 'B');
  MorphFunction f(first, second, 1);  // both are evaluated even at an end
  f.value(0, 0, 0);
  EXPECT_EQ(log, (std::vector<char>{'A', 'B'}));
}

TEST(MorphFunction, GradientLeavesItsOutputUntouched) {
  Constant first(1), second(2);
  MorphFunction f(first, second, 0.5f);
  Float3 out{7, 8, 9};
  f.gradient(out, 0, 0, 0);
  EXPECT_EQ(out.x, 7);
  EXPECT_EQ(out.y, 8);
  EXPECT_EQ(out.z, 9);
}

// Concentric balls of radii 1 and 2: the morph at t is the ball of radius 1 + t,
// also beyond [0, 1].
class MorphMesh : public ::testing::TestWithParam<float> {};

TEST_P(MorphMesh, OfConcentricBallsIsTheBallOfTheInterpolatedRadius) {
  const float t = GetParam();
  Ball a({0, 0, 0}, 1), b({0, 0, 0}, 2);
  MorphFunction f(a, b, t);
  const double radius = 1 + t;
  // The largest radius, 2.5 at time 1.5, still fits inside these bounds.
  float bounds[6] = {3, -3, 3, -3, 3, -3};
  MeshBuilder builder;
  builder.function = &f;
  MeshBuildResult result = builder.buildMesh(0.1f, {1, 0, 0}, bounds);
  ASSERT_TRUE(result.ok()) << result.message;
  // The vertex loop below would pass on an empty mesh, so a minimum size is required first.
  ASSERT_GT(result.mesh->vertexCount, 50);
  EXPECT_TRUE(combine_testing::isClosed(*result.mesh));
  for (const Float3& v : result.mesh->vertices)
    ASSERT_NEAR(a.distance(v.x, v.y, v.z), radius, 0.02) << "time " << t;
}

INSTANTIATE_TEST_SUITE_P(Times, MorphMesh, ::testing::Values(0.0f, 0.5f, 1.0f, -0.5f, 1.5f));

}  // namespace
}  // namespace varnek
