/*
 * Checks how the builder wraps the polygonizer: it grows the caller's bounds in place, gives the
 * same mesh as a direct polygonizer run within those bounds, and turns each failure into a status,
 * a message and an empty mesh. The tests set the builder's function to a local field, then call
 * buildMesh and inspect both the result and the bounds array.
 */
#include "polygonizer/mesh_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "data/polygon_mesh.h"
#include "tests/polygonizer/test_functions.h"

namespace varnek {
namespace {

using testing::SphereFunction;

TEST(MeshBuilder, GrowsTheCallersBoundsByATenthPerSide) {
  // Negative everywhere, so there is no surface to find; the bounds must be grown even so.
  testing::ConstantFunction none(-1);
  MeshBuilder builder;
  builder.function = &none;
  // x max, x min, y max, y min, z max, z min
  float bounds[6] = {2, -2, 1, 0, 5, 3};
  builder.buildMesh(0.1f, Float3{0, 0, 0}, bounds);
  // The margin is a tenth of each axis's own extent: x spans 4 and grows by 0.4, y spans 1 and
  // grows by 0.1, z spans 2 and grows by 0.2.
  const float expected[6] = {2.4f, -2.4f, 1.1f, -0.1f, 5.2f, 2.8f};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(bounds[k], expected[k]) << k;
}

TEST(MeshBuilder, TracesInCubeModeWithinTheGrownBounds) {
  SphereFunction sphere(0.01, 0.02, 0.03, 0.8);
  MeshBuilder builder;
  builder.function = &sphere;
  // Cuts the sphere at x = 0.5 before growing, x = 0.7 after.
  float bounds[6] = {0.5f, -1.5f, 1, -1, 1, -1};
  const MeshBuildResult built = builder.buildMesh(0.05f, Float3{-0.79f, 0.02f, 0.03f}, bounds);
  ASSERT_TRUE(built.ok()) << built.message;
  EXPECT_TRUE(built.message.empty());
  ASSERT_NE(built.mesh, nullptr);
  EXPECT_GT(built.mesh->polygonCount, 100);
  float maxX = -1e30f;
  for (const Float3& v : built.mesh->vertices) maxX = std::max(maxX, v.x);
  // Cube centres reach x = 0.7, vertices half a cube further.
  EXPECT_GT(maxX, 0.5f + 0.025f + 0.05f);
  // The lower limit above, 0.575, lies past the 0.525 that ungrown bounds would allow; here 1e-4
  // absorbs float rounding.
  EXPECT_LT(maxX, 0.7f + 0.025f + 1e-4f);

  PolygonMesh direct;
  Polygonizer polygonizer;
  polygonizer.function = &sphere;
  // buildMesh has already grown bounds, so both runs stop at the same limits; the final 1 selects
  // cubes.
  ASSERT_TRUE(polygonizer.polygonize(direct, 0.05f, bounds, -0.79f, 0.02f, 0.03f, 1).ok());
  EXPECT_TRUE(testing::sameMesh(*built.mesh, direct));
}

struct FailureCase {
  // Becomes part of the test's name, so it must be unique and free of spaces.
  const char* name;
  RunStatus status;
  const char* message;
};

class MeshBuilderFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MeshBuilderFailures, ReturnAnEmptyMeshAndTheReason) {
  const FailureCase& c = GetParam();
  testing::ConstantFunction positive(1);
  // Throws std::bad_alloc once 300 evaluations are used up.
  testing::ExhaustingSphere exhausting(300);
  SphereFunction sphere(0, 0, 0, 1);
  // Stops at the first poll.
  testing::StopAfter stop(0);
  MeshBuilder builder;
  Progress* progress = nullptr;
  switch (c.status) {
    case RunStatus::noSurface:
      builder.function = &positive;
      break;
    case RunStatus::outOfMemory:
      builder.function = &exhausting;
      break;
    default:
      builder.function = &sphere;
      progress = &stop;
  }
  float bounds[6] = {2, -2, 2, -2, 2, -2};
  const MeshBuildResult built = builder.buildMesh(0.05f, Float3{1, 0, 0}, bounds, progress);
  EXPECT_EQ(built.status, c.status);
  EXPECT_FALSE(built.ok());
  EXPECT_EQ(built.message, c.message);
  // Must hold before the counts below dereference the mesh.
  ASSERT_NE(built.mesh, nullptr);
  EXPECT_EQ(built.mesh->vertexCount, 0);
  EXPECT_EQ(built.mesh->polygonCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, MeshBuilderFailures,
                         ::testing::Values(FailureCase{"NoStartPoint", RunStatus::noSurface,
                                                       "can't find starting point"},
                                           FailureCase{"Cancelled", RunStatus::stopped, "aborted"},
                                           FailureCase{"OutOfMemory", RunStatus::outOfMemory,
                                                       "out of memory"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace varnek
