#include "polygonizer/polygonizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "data/polygon_mesh.h"
#include "tests/polygonizer/test_functions.h"

namespace varnek {
namespace {

using testing::closure;
using testing::inwardTriangles;
using testing::sameMesh;
using testing::SphereFunction;

// x max, x min, y max, y min, z max, z min
const float kWide[6] = {10, -10, 10, -10, 10, -10};

struct ModeCase {
  const char* name;
  int mode;
};

class SphereModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SphereModes, SphereIsClosedAndFacesOutward) {
  SphereFunction sphere(0.013, -0.021, 0.007, 1.0);
  Polygonizer polygonizer;
  polygonizer.function = &sphere;
  PolygonMesh mesh;
  const PolygonizeResult result =
      polygonizer.polygonize(mesh, 0.1, kWide, 0.9, 0, 0, GetParam().mode);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(result.message, nullptr);
  ASSERT_GT(mesh.polygonCount, 500);
  EXPECT_EQ(mesh.polygonCount, polygonizer.triangleCount);
  for (int p = 0; p < mesh.polygonCount; ++p) ASSERT_EQ(mesh.polygonSize(p), 3);

  const testing::Closure c = closure(mesh);
  EXPECT_EQ(c.unpaired, 0);
  EXPECT_EQ(c.sameWinding, 0);
  EXPECT_EQ(inwardTriangles(mesh, sphere), 0);

  // One vertex per crossing edge: no two vertices coincide, and every vertex
  // is on the surface's lattice edges (within the interpolation error).
  std::set<std::tuple<float, float, float>> distinct;
  for (const Float3& v : mesh.vertices) {
    distinct.insert({v.x, v.y, v.z});
    const double r =
        std::sqrt((v.x - sphere.cx) * (v.x - sphere.cx) + (v.y - sphere.cy) * (v.y - sphere.cy) +
                  (v.z - sphere.cz) * (v.z - sphere.cz));
    EXPECT_NEAR(r, 1.0, 0.01);
  }
  EXPECT_EQ(int(distinct.size()), mesh.vertexCount);
}

INSTANTIATE_TEST_SUITE_P(Modes, SphereModes,
                         ::testing::Values(ModeCase{"Cubes", 1}, ModeCase{"Tetrahedra", 0}),
                         [](const auto& info) { return info.param.name; });

// Records every evaluated position, to show that no lattice point is
// evaluated twice.
class RecordingSphere : public SphereFunction {
 public:
  RecordingSphere() : SphereFunction(0.01, 0.02, 0.03, 0.7) {}
  float value(float x, float y, float z) override {
    calls.push_back({x, y, z});
    return SphereFunction::value(x, y, z);
  }
  std::vector<std::tuple<float, float, float>> calls;
};

TEST(Polygonizer, EvaluatesEachLatticePointOnce) {
  RecordingSphere sphere;
  Polygonizer polygonizer;
  polygonizer.function = &sphere;
  PolygonMesh mesh;
  ASSERT_TRUE(polygonizer.polygonize(mesh, 0.1, kWide, 0, 0, 0, 1).ok());
  // The search and the 30 bisection steps come first (late bisection steps
  // may round to one float position), then the lattice corners.
  const long long corners = polygonizer.cornerEvaluations;
  ASSERT_GE((long long)sphere.calls.size(), corners + 32);
  const std::set<std::tuple<float, float, float>> distinct(sphere.calls.end() - corners,
                                                           sphere.calls.end());
  EXPECT_EQ((long long)distinct.size(), corners);
  // Every cube has eight corners, but most are shared with earlier cubes.
  EXPECT_GT(corners, 8);
  EXPECT_LT(corners, 3 * polygonizer.cubeCount);
}

// Where both cubes on a face fan their polygon over the same diagonal on it,
// the two fans hold the same triangle twice and the diagonal has four
// triangles; those two polygons are fanned around their centroids instead
// (new vertices, off the lattice edges).
TEST(Polygonizer, WrinkledSphereIsClosedAndManifold) {
  const double cube = 0.05;
  for (const unsigned seed : {1u, 2u, 3u}) {
    testing::WrinkledSphere field(seed, 0.04, 3 * cube);
    Polygonizer polygonizer;
    polygonizer.function = &field;
    PolygonMesh mesh;
    ASSERT_TRUE(polygonizer.polygonize(mesh, cube, kWide, 1, 0, 0, 1).ok());
    ASSERT_GT(mesh.polygonCount, 10000);
    const fixtures::MeshDefects d = fixtures::meshDefects(mesh);
    EXPECT_EQ(d.openEdges, 0) << seed;
    EXPECT_EQ(d.nonManifoldEdges, 0) << seed;
    EXPECT_EQ(d.misorientedEdges, 0) << seed;
    EXPECT_EQ(d.nonManifoldVertices, 0) << seed;
    EXPECT_EQ(d.zeroAreaTriangles, 0) << seed;
    EXPECT_EQ(d.duplicateVertices, 0) << seed;
    // The fixture does meet such faces: some vertices lie on no lattice edge.
    const std::array<double, 3> origin = {polygonizer.originX, polygonizer.originY,
                                          polygonizer.originZ};
    EXPECT_GT(testing::verticesOffLattice(mesh, origin, cube), 0) << seed;
  }
}

// Two balls far apart: the walk stays on the one the start search lands on.
class TwoBalls : public ImplicitFunction {
 public:
  float value(float x, float y, float z) override {
    return std::max(near.value(x, y, z), far.value(x, y, z));
  }
  SphereFunction near{0, 0, 0, 0.5}, far{3, 0, 0, 0.5};
};

TEST(Polygonizer, TracesOnlyTheComponentItStartsOn) {
  TwoBalls balls;
  Polygonizer polygonizer;
  polygonizer.function = &balls;
  PolygonMesh mesh;
  ASSERT_TRUE(polygonizer.polygonize(mesh, 0.05, kWide, 0.5, 0, 0, 1).ok());
  ASSERT_GT(mesh.polygonCount, 100);
  for (const Float3& v : mesh.vertices) ASSERT_LT(v.x, 1.0f);
  EXPECT_EQ(closure(mesh).unpaired, 0);
}

// Zero outside the ball: if zero counted as positive there would be no
// non-positive point at all; as non-positive, the ball is traced and closed.
class ClampedBall : public SphereFunction {
 public:
  ClampedBall() : SphereFunction(0.01, 0.02, 0.03, 0.6) {}
  float value(float x, float y, float z) override {
    return std::max(0.0f, SphereFunction::value(x, y, z));
  }
};

TEST(Polygonizer, ZeroCountsAsNonPositive) {
  ClampedBall ball;
  Polygonizer polygonizer;
  polygonizer.function = &ball;
  PolygonMesh mesh;
  ASSERT_TRUE(polygonizer.polygonize(mesh, 0.1, kWide, 0, 0, 0, 1).ok());
  EXPECT_GT(mesh.polygonCount, 50);
  EXPECT_EQ(closure(mesh).unpaired, 0);
}

struct NoStartCase {
  const char* name;
  float value;
};

class NoStartPoint : public ::testing::TestWithParam<NoStartCase> {};

// Zero counts as non-positive, so a zero field has no positive probe.
TEST_P(NoStartPoint, LeavesTheMeshEmpty) {
  testing::ConstantFunction constant(GetParam().value);
  Polygonizer polygonizer;
  polygonizer.function = &constant;
  PolygonMesh mesh;
  const PolygonizeResult result = polygonizer.polygonize(mesh, 0.1, kWide, 0, 0, 0, 1);
  EXPECT_EQ(result.status, RunStatus::noSurface);
  ASSERT_NE(result.message, nullptr);
  EXPECT_STREQ(result.message, "can't find starting point");
  EXPECT_EQ(mesh.vertexCount, 0);
  EXPECT_EQ(mesh.polygonCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, NoStartPoint,
                         ::testing::Values(NoStartCase{"Positive", 1.0f},
                                           NoStartCase{"Negative", -1.0f},
                                           NoStartCase{"Zero", 0.0f}),
                         [](const auto& info) { return info.param.name; });

TEST(Polygonizer, NoFunctionFindsNoStartPoint) {
  Polygonizer polygonizer;
  PolygonMesh mesh;
  EXPECT_EQ(polygonizer.polygonize(mesh, 0.1, kWide, 0, 0, 0, 1).status, RunStatus::noSurface);
}

// The plane y = 0.31 is tiled by cubes along x and z; the x max bound decides
// how far along +x the walk may go.
struct BoundRun {
  int cubes;
  float maxX;  // largest vertex x
};

BoundRun traceSlab(const float bounds[6], double& ox, double size) {
  testing::SlabFunction slab(0.31);
  Polygonizer polygonizer;
  polygonizer.function = &slab;
  PolygonMesh mesh;
  EXPECT_TRUE(polygonizer.polygonize(mesh, size, bounds, 0, 0.3, 0, 1).ok());
  ox = polygonizer.originX;
  BoundRun run{int(polygonizer.cubeCount), -FLT_MAX};
  for (const Float3& v : mesh.vertices) run.maxX = std::max(run.maxX, v.x);
  return run;
}

TEST(Polygonizer, CubeCentredOnABoundIsVisitedAndOneBeyondIsNot) {
  const double size = 0.25;
  float bounds[6] = {1, -1, 1, -1, 1, -1};
  double ox;
  traceSlab(bounds, ox, size);  // the lattice origin does not depend on bounds

  // Centre of cube i = 3 along x, computed as the walk does.
  const double cx = double(float(3) * float(size)) + ox;
  const float atOrBeyond = std::nextafter(float(cx), FLT_MAX);
  const float onOrAbove = float(cx) >= cx ? float(cx) : atOrBeyond;
  const float below = std::nextafter(onOrAbove, -FLT_MAX);
  ASSERT_LT(double(below), cx);

  bounds[0] = onOrAbove;
  const BoundRun in = traceSlab(bounds, ox, size);
  bounds[0] = below;
  const BoundRun out = traceSlab(bounds, ox, size);
  // Cube 3 reaches to its +x face at ox + 3.5 size, cube 2 to ox + 2.5 size.
  EXPECT_NEAR(in.maxX, ox + 3.5 * size, 1e-5);
  EXPECT_NEAR(out.maxX, ox + 2.5 * size, 1e-5);
  EXPECT_GT(in.cubes, out.cubes);
}

TEST(Polygonizer, InvertedBoundsVisitOnlyTheFirstCube) {
  const float inverted[6] = {-1, 1, -1, 1, -1, 1};
  SphereFunction sphere(0, 0, 0, 1);
  Polygonizer polygonizer;
  polygonizer.function = &sphere;
  PolygonMesh mesh;
  ASSERT_TRUE(polygonizer.polygonize(mesh, 0.1, inverted, 0.9, 0, 0, 1).ok());
  EXPECT_EQ(polygonizer.cubeCount, 1);
  EXPECT_GT(mesh.polygonCount, 0);
}

// A sphere some eighty cubes across: indices far beyond ±16, many of them a
// multiple of 32 apart. Merging any two cubes or corners would open holes.
TEST(Polygonizer, DistantLatticeIndicesStayApart) {
  SphereFunction sphere(0.0031, 0.0017, -0.0023, 1.0);
  Polygonizer polygonizer;
  polygonizer.function = &sphere;
  PolygonMesh mesh;
  ASSERT_TRUE(polygonizer.polygonize(mesh, 0.025, kWide, 1, 0, 0, 1).ok());
  const testing::Closure c = closure(mesh);
  EXPECT_EQ(c.unpaired, 0);
  EXPECT_EQ(c.sameWinding, 0);
  EXPECT_EQ(inwardTriangles(mesh, sphere), 0);
  float minX = FLT_MAX, maxX = -FLT_MAX;
  for (const Float3& v : mesh.vertices) {
    minX = std::min(minX, v.x);
    maxX = std::max(maxX, v.x);
  }
  EXPECT_LT(minX, -0.99f);
  EXPECT_GT(maxX, 0.99f);
}

TEST(Polygonizer, RunsAreReproducibleAndIndependentOfTheProcessRandom) {
  SphereFunction sphere(0.01, 0.02, 0.03, 0.8);
  PolygonMesh first, second;
  {
    Polygonizer polygonizer;
    polygonizer.function = &sphere;
    std::srand(12345);
    ASSERT_TRUE(polygonizer.polygonize(first, 0.07, kWide, 0, 0, 0, 1).ok());
  }
  {
    Polygonizer polygonizer;
    polygonizer.function = &sphere;
    std::srand(999);
    for (int k = 0; k < 17; ++k) (void)std::rand();
    ASSERT_TRUE(polygonizer.polygonize(second, 0.07, kWide, 0, 0, 0, 1).ok());
  }
  EXPECT_GT(first.polygonCount, 0);
  EXPECT_TRUE(sameMesh(first, second));
}

// The walk starts with cube (0, 0, 0) around the origin, and the first
// triangle emitted is the last polygon.
TEST(Polygonizer, LastPolygonComesFromTheFirstCube) {
  SphereFunction sphere(0.01, 0.02, 0.03, 0.8);
  Polygonizer polygonizer;
  polygonizer.function = &sphere;
  PolygonMesh mesh;
  const double size = 0.1;
  ASSERT_TRUE(polygonizer.polygonize(mesh, size, kWide, 0, 0, 0, 1).ok());
  ASSERT_GT(mesh.polygonCount, 1);
  const int* last = mesh.polygon(mesh.polygonCount - 1);
  for (int k = 0; k < 3; ++k) {
    const Float3& v = mesh.vertices[last[k]];
    EXPECT_LE(std::fabs(v.x - polygonizer.originX), size / 2 + 1e-6);
    EXPECT_LE(std::fabs(v.y - polygonizer.originY), size / 2 + 1e-6);
    EXPECT_LE(std::fabs(v.z - polygonizer.originZ), size / 2 + 1e-6);
  }
  // The first vertices are made by the first cube, too.
  EXPECT_LE(std::fabs(mesh.vertices[0].x - polygonizer.originX), size / 2 + 1e-6);
}

TEST(Polygonizer, CancellingThroughProgressAbortsWithAnEmptyMesh) {
  SphereFunction sphere(0, 0, 0, 1);
  testing::StopAfter progress(2);
  Polygonizer polygonizer;
  polygonizer.function = &sphere;
  polygonizer.progress = &progress;
  PolygonMesh mesh;
  const PolygonizeResult result = polygonizer.polygonize(mesh, 0.02, kWide, 1, 0, 0, 1);
  EXPECT_EQ(result.status, RunStatus::stopped);
  EXPECT_STREQ(result.message, "aborted");
  EXPECT_EQ(mesh.vertexCount, 0);
  EXPECT_EQ(mesh.polygonCount, 0);
  EXPECT_EQ(progress.calls, 3);
  EXPECT_STREQ(progress.unit, "triangles");
  EXPECT_GT(progress.lastDone, 0);  // polled with the triangles so far
  EXPECT_EQ(polygonizer.cubeCount, 2 * Polygonizer::kProgressInterval);
}

TEST(Polygonizer, ProgressThatNeverStopsChangesNothing) {
  SphereFunction sphere(0.01, 0.02, 0.03, 0.8);
  testing::StopAfter progress(1 << 30);
  PolygonMesh plain, watched;
  Polygonizer a;
  a.function = &sphere;
  ASSERT_TRUE(a.polygonize(plain, 0.05, kWide, 0, 0, 0, 1).ok());
  Polygonizer b;
  b.function = &sphere;
  b.progress = &progress;
  ASSERT_TRUE(b.polygonize(watched, 0.05, kWide, 0, 0, 0, 1).ok());
  EXPECT_GT(progress.calls, 1);
  EXPECT_TRUE(sameMesh(plain, watched));
}

TEST(Polygonizer, RunningOutOfMemoryIsReportedNotFatal) {
  // Enough for the search and a few hundred cubes, not for the whole sphere.
  testing::ExhaustingSphere sphere(2000);
  Polygonizer polygonizer;
  polygonizer.function = &sphere;
  PolygonMesh mesh;
  const PolygonizeResult result = polygonizer.polygonize(mesh, 0.02, kWide, 1, 0, 0, 1);
  EXPECT_GT(polygonizer.cubeCount, 100);  // failed inside the walk
  EXPECT_EQ(result.status, RunStatus::outOfMemory);
  EXPECT_STREQ(result.message, "out of memory");
  EXPECT_EQ(mesh.vertexCount, 0);
  EXPECT_EQ(mesh.polygonCount, 0);
}

}  // namespace
}  // namespace varnek
