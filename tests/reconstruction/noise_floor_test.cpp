#include "reconstruction/noise_floor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "reconstruction/reconstruct.h"
#include "reconstruction/surface.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/fixtures/sampled_shapes.h"

namespace varnek {
namespace {

struct Cloud {
  std::vector<Float3> points, normals;
};

// The unit sphere with Gaussian noise of deviation `sigma` (world units) on
// the positions; the normals stay exact, pointing out.
Cloud noisySphere(int n, float sigma) {
  const PointSet set = fixtures::sampleSphere(n, 1.0f);
  Cloud cloud;
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0, sigma);
  for (int i = 0; i < n; ++i) {
    Float3 p = set.points[i];
    if (sigma > 0) p = p + Float3{noise(random), noise(random), noise(random)};
    cloud.points.push_back(p);
    const Float3& inward = set.normals[i];
    cloud.normals.push_back({-inward.x, -inward.y, -inward.z});
  }
  return cloud;
}

ReconstructResult run(const Cloud& cloud, float maxError, bool floor, bool automatic = false) {
  ReconstructOptions options;
  options.polygonization.gridSize = 0.02f;
  options.polygonization.maxError = maxError;
  options.polygonization.noiseFloor = floor;
  options.polygonization.automaticError = automatic;
  return reconstruct(cloud.points, cloud.normals, options);
}

// Connected pieces of the mesh, through shared vertices.
int pieces(const PolygonMesh& mesh) {
  std::vector<int> parent(std::size_t(mesh.vertexCount));
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    for (int k = 1; k < mesh.polygonSize(p); ++k) parent[root(t[k])] = root(t[0]);
  }
  int count = 0;
  for (int v = 0; v < mesh.vertexCount; ++v) count += root(v) == v;
  return count;
}

void expectOneClosedPiece(const ReconstructResult& result, const char* what) {
  ASSERT_TRUE(result.ok()) << what << ": " << result.message;
  EXPECT_TRUE(fixtures::isClosed(*result.mesh)) << what;
  EXPECT_EQ(pieces(*result.mesh), 1) << what;
}

// Noise of 0.01 on a sphere of diagonal 3.46: 0.29 % of the object size.
TEST(NoiseFloor, RefinementStopsAtTheFloorAsMaxErrorGoesBelowTheNoise) {
  const Cloud cloud = noisySphere(20000, 0.01f);
  const ReconstructResult atNoise = run(cloud, 0.003f, true);
  const ReconstructResult below = run(cloud, 0.001f, true);
  const ReconstructResult farBelow = run(cloud, 0.0001f, true);
  for (const ReconstructResult* r : {&atNoise, &below, &farBelow})
    expectOneClosedPiece(*r, "with the floor");
  EXPECT_NEAR(below.statistics.noise, 0.01, 0.0025);
  // Below the floor every threshold is the floor: the same cells, the same work.
  EXPECT_FLOAT_EQ(below.statistics.maxError, kNoiseFloorFactor * below.statistics.noise);
  EXPECT_EQ(farBelow.statistics.cells, below.statistics.cells);
  EXPECT_EQ(farBelow.statistics.evaluations, below.statistics.evaluations);
  EXPECT_TRUE(fixtures::sameMesh(*farBelow.mesh, *below.mesh));
  EXPECT_LE(below.statistics.cells, atNoise.statistics.cells * 3 / 2);

  // What the floor prevents: without it the cells multiply.
  const ReconstructResult unfloored = run(cloud, 0.001f, false);
  ASSERT_TRUE(unfloored.ok());
  EXPECT_EQ(unfloored.statistics.noise, -1);
  EXPECT_GT(unfloored.statistics.cells, 2 * below.statistics.cells);
}

TEST(NoiseFloor, CleanCloudGivesTheMeshWithoutTheFloor) {
  const Cloud cloud = noisySphere(5000, 0);
  for (float maxError : {0.005f, 0.0005f}) {
    const ReconstructResult on = run(cloud, maxError, true), off = run(cloud, maxError, false);
    ASSERT_TRUE(on.ok() && off.ok());
    EXPECT_TRUE(fixtures::sameMesh(*on.mesh, *off.mesh)) << maxError;
    EXPECT_EQ(on.statistics.cells, off.statistics.cells);
    EXPECT_LT(kNoiseFloorFactor * on.statistics.noise, 0.1f * 0.0005f * 3.46f);
  }
}

TEST(NoiseFloor, AutomaticErrorFollowsTheNoiseAndTheSpacing) {
  const Cloud noisy = noisySphere(20000, 0.01f), clean = noisySphere(20000, 0);
  for (const Cloud* cloud : {&noisy, &clean}) {
    const ReconstructResult result = run(*cloud, 0, true, true);
    expectOneClosedPiece(result, cloud == &noisy ? "noisy" : "clean");
    ASSERT_TRUE(result.ok());
    EXPECT_GE(result.statistics.maxError, kNoiseFloorFactor * result.statistics.noise);
  }
  // The value given is not used.
  const ReconstructResult a = run(clean, 0, true, true), b = run(clean, 0.5f, true, true);
  EXPECT_TRUE(fixtures::sameMesh(*a.mesh, *b.mesh));
}

// The automatic lattice follows the points: a tenth of the points is about
// sqrt(10) times as far apart and gets a lattice as much coarser; noise
// coarsens it further, never below the noise. The error comes with it.
TEST(NoiseFloor, AutomaticGridFollowsTheSpacingAndTheNoise) {
  struct Case {
    const char* name;
    int points;
    float sigma;
    float grid = 0, noise = 0, spacing = 0, maxError = 0;
  } cases[] = {{"dense", 20000, 0}, {"sparse", 2000, 0}, {"noisy", 20000, 0.08f}};
  for (Case& c : cases) {
    const Cloud cloud = noisySphere(c.points, c.sigma);
    ReconstructOptions options;
    options.polygonization.gridSize = 0.5f;  // not used
    options.polygonization.automaticGridSize = true;
    options.polygonization.automaticError = true;
    const ReconstructResult result = reconstruct(cloud.points, cloud.normals, options);
    expectOneClosedPiece(result, c.name);
    if (!result.ok()) return;
    c.grid = result.statistics.gridSize, c.noise = result.statistics.noise;
    c.spacing = result.statistics.spacing, c.maxError = result.statistics.maxError;
    EXPECT_FLOAT_EQ(c.grid, std::max(kAutoGridPerSpacing * c.spacing, kAutoGridPerNoise * c.noise))
        << c.name;
    EXPECT_GE(c.maxError, kNoiseFloorFactor * c.noise) << c.name;
    EXPECT_GE(c.maxError, kAutoErrorPerSpacing * c.spacing) << c.name;
  }
  const Case &dense = cases[0], &sparse = cases[1], &noisy = cases[2];
  EXPECT_NEAR(sparse.grid / dense.grid, std::sqrt(10.0), 0.6);
  EXPECT_GT(noisy.grid, 1.2f * dense.grid);
  EXPECT_FLOAT_EQ(noisy.grid, kAutoGridPerNoise * noisy.noise);
  EXPECT_NEAR(noisy.noise, 0.08, 0.02);
  EXPECT_GT(noisy.maxError, 10 * dense.maxError);
  // Lattices within the object's own bounds, and a cloud too small to
  // estimate keeps the grid size asked for.
  NoiseEstimate estimate;
  estimate.spacing = 1e-6f;
  EXPECT_FLOAT_EQ(automaticGridSize(estimate, 2, 0.1f), 2 * kAutoGridLeast);
  estimate.spacing = 1;
  EXPECT_FLOAT_EQ(automaticGridSize(estimate, 2, 0.1f), 2 * kAutoGridMost);
  EXPECT_FLOAT_EQ(automaticGridSize(NoiseEstimate{}, 2, 0.1f), 0.1f);
  const Cloud few = noisySphere(8, 0);
  ReconstructOptions options;
  options.polygonization.gridSize = 0.3f;
  options.polygonization.automaticGridSize = true;
  options.function.nMin = 4;
  const ReconstructResult tiny = reconstruct(few.points, few.normals, options);
  PointSet set;
  std::string message;
  ASSERT_EQ(copyPoints(few.points, few.normals, set, message), RunStatus::ok);
  EXPECT_FLOAT_EQ(tiny.statistics.gridSize, 0.3f * objectSize(set)) << tiny.message;
}

TEST(NoiseFloor, SurfaceEvaluatesWithTheFloorAsItPolygonizes) {
  const Cloud cloud = noisySphere(20000, 0.01f);
  SurfaceBuild build = Surface::create(cloud.points, cloud.normals);
  ASSERT_TRUE(build.ok());
  EXPECT_NEAR(build.surface->noise().noise, 0.01, 0.0025);
  const std::vector<Float3> at = {{0.99f, 0, 0}, {0, 1.02f, 0}, {0, 0, -0.5f}};
  EvaluationOptions below, floorOnly;
  below.maxError = 0.0001f;
  floorOnly.maxError = 0.001f;
  std::vector<float> v1(3), v2(3);
  ASSERT_EQ(build.surface->values(at, v1, below), ReconstructStatus::ok);
  ASSERT_EQ(build.surface->values(at, v2, floorOnly), ReconstructStatus::ok);
  EXPECT_EQ(v1, v2);
}

// Noise of 0.08 on the unit sphere: 2.3 % of the object size, more than
// twice the spacing of 20,000 points (0.03 with the noise).
TEST(NoiseFloor, FitsOfHeavyNoiseGatherManyPointsAndStayOnePiece) {
  const Cloud cloud = noisySphere(20000, 0.08f);
  NoiseEstimate estimate;
  estimate.noise = 0.035f, estimate.spacing = 0.0175f;
  EXPECT_EQ(noiseFitMinimum(estimate), int(kNoiseFitPoints * 4));
  EXPECT_EQ(noiseFitMinimum(NoiseEstimate{}), 0);
  estimate.spacing = 0.025f;  // 1.4 spacings: fits of nMin points
  EXPECT_EQ(noiseFitMinimum(estimate), 0);
  for (Mesher mesher : {Mesher::continuation, Mesher::dual}) {
    ReconstructOptions options;
    options.polygonization.gridSize = 0.02f;
    options.polygonization.mesher = mesher;
    const ReconstructResult result = reconstruct(cloud.points, cloud.normals, options);
    const char* name = mesher == Mesher::dual ? "dual" : "continuation";
    expectOneClosedPiece(result, name);
    EXPECT_EQ(fixtures::meshDefects(*result.mesh).nonManifoldEdges, 0) << name;
  }
}

// A surface traced with the floor, then without, then with it again makes
// its fits again for the other fit size: its cells are those of fresh runs
// (up to the order of the points, which its earlier runs changed).
TEST(NoiseFloor, SurfaceSwitchingTheFloorRefitsAsFreshRuns) {
  const Cloud cloud = noisySphere(20000, 0.08f);
  SurfaceBuild build = Surface::create(cloud.points, cloud.normals);
  ASSERT_TRUE(build.ok());
  ASSERT_GT(noiseFitMinimum(build.surface->noise()), ReconstructOptions{}.function.nMin);
  const ReconstructResult freshOn = run(cloud, 0.01f, true), freshOff = run(cloud, 0.01f, false);
  ASSERT_TRUE(freshOn.ok() && freshOff.ok());
  ASSERT_GT(std::abs(freshOn.statistics.cells - freshOff.statistics.cells),
            freshOn.statistics.cells / 10);
  for (bool floor : {true, false, true}) {
    PolygonizationOptions options;
    options.gridSize = 0.02f;
    options.maxError = 0.01f;
    options.noiseFloor = floor;
    const ReconstructResult traced = build.surface->polygonize(options);
    const ReconstructResult& fresh = floor ? freshOn : freshOff;
    ASSERT_TRUE(traced.ok()) << floor;
    EXPECT_NEAR(traced.statistics.cells, fresh.statistics.cells, fresh.statistics.cells / 50)
        << floor;
    if (floor) expectOneClosedPiece(traced, "floor on again");
  }
}

// A torus (R 1, tube 0.2) with noise of 0.18 % of its size on the positions:
// under the floor its coarse cells see normals spread past the edge
// threshold on a smooth surface, and sharp fits of their few noisy points
// follow the noise. The same cells fitted without the floor (its error asked
// for directly) take those sharp fits, and lie farther from the torus.
TEST(NoiseFloor, SmoothNoisyShapeKeepsSmoothFitsThatMeetTheFloor) {
  const PointSet set = fixtures::sampledTorus(200, 100, 1.0f, 0.2f);
  Cloud cloud;
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0, 0.006f);
  for (int i = 0; i < set.count; ++i) {
    cloud.points.push_back(set.points[i] + Float3{noise(random), noise(random), noise(random)});
    const Float3& inward = set.normals[i];
    cloud.normals.push_back({-inward.x, -inward.y, -inward.z});
  }
  ReconstructOptions options;
  options.polygonization.gridSize = 0.01f;
  const ReconstructResult floored = reconstruct(cloud.points, cloud.normals, options);
  ASSERT_TRUE(floored.ok()) << floored.message;
  ASSERT_GT(floored.statistics.maxError, options.polygonization.maxError * 3.4f);  // it binds
  ASSERT_EQ(noiseFitMinimum(NoiseEstimate{floored.statistics.noise, 0.014f}), 0);  // nMin fits
  Float3 lo = cloud.points[0], hi = cloud.points[0];
  for (const Float3& p : cloud.points) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  options.polygonization.noiseFloor = false;
  options.polygonization.maxError = floored.statistics.maxError / boxDiagonal(lo, hi);
  const ReconstructResult direct = reconstruct(cloud.points, cloud.normals, options);
  ASSERT_TRUE(direct.ok()) << direct.message;

  auto radialError = [](const PolygonMesh& mesh) {
    double squares = 0;
    for (const Float3& v : mesh.vertices) {
      const double d = fixtures::torusDepth(v.x, v.y, v.z, 1.0, 0.2);
      squares += d * d;
    }
    return std::sqrt(squares / double(mesh.vertices.size()));
  };
  EXPECT_LT(radialError(*floored.mesh), 0.97 * radialError(*direct.mesh));
  expectOneClosedPiece(floored, "torus");
}

// A strip of 2 x `cells` triangles along x from `at`, unit wide.
void addStrip(std::vector<Float3>& vertices, std::vector<std::array<int, 3>>& triangles, Float3 at,
              int cells) {
  const int first = int(vertices.size());
  for (int i = 0; i <= cells; ++i)
    for (float y : {0.0f, 1.0f}) vertices.push_back(at + Float3{float(i), y, 0});
  for (int i = 0; i < cells; ++i) {
    const int a = first + 2 * i;
    triangles.push_back({a, a + 2, a + 1});
    triangles.push_back({a + 1, a + 2, a + 3});
  }
}
// A closed tetrahedron of edge `size` at `tip`.
void addTetrahedron(std::vector<Float3>& vertices, std::vector<std::array<int, 3>>& triangles,
                    Float3 tip, float size) {
  const int v = int(vertices.size());
  for (Float3 d : {Float3{0, 0, 0}, Float3{size, 0, 0}, Float3{0, size, 0}, Float3{0, 0, size}})
    vertices.push_back(tip + d);
  for (std::array<int, 3> t : {std::array{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}})
    triangles.push_back({v + t[0], v + t[1], v + t[2]});
}
PolygonMesh meshOf(const std::vector<Float3>& vertices,
                   const std::vector<std::array<int, 3>>& triangles) {
  PolygonMesh mesh;
  mesh.setVertexCount(int(vertices.size()));
  mesh.vertices = vertices;
  mesh.setPolygonCount(int(triangles.size()));
  for (int p = 0; p < int(triangles.size()); ++p) {
    mesh.setPolygon(p, 3);
    for (int k = 0; k < 3; ++k) mesh.polygon(p)[k] = triangles[size_t(p)][size_t(k)];
  }
  return mesh;
}

TEST(NoiseFloor, DropletsOfTheNoiseGoAndTheShapeStays) {
  // A droplet between two parts of the shape, so that the ones after it are renumbered.
  std::vector<Float3> vertices;
  std::vector<std::array<int, 3>> triangles;
  addStrip(vertices, triangles, {0, 0, 0}, 200);
  addTetrahedron(vertices, triangles, {5, 5, 5}, 0.1f);  // 0.17 across
  addTetrahedron(vertices, triangles, {9, 9, 9}, 1.0f);  // 1.7 across: shape at noise 0.1
  addStrip(vertices, triangles, {0, 3, 0}, 3);           // few triangles, 3.2 across
  const PolygonMesh original = meshOf(vertices, triangles);

  struct Case {
    float noise;
    int dropped;
  } cases[] = {{0, 0}, {0.001f, 0}, {0.1f, 1}, {0.3f, 3}};
  for (const Case& c : cases) {
    PolygonMesh mesh = original;
    EXPECT_EQ(removeNoiseDroplets(mesh, c.noise), c.dropped) << c.noise;
    if (c.dropped == 0) {
      EXPECT_TRUE(fixtures::sameMesh(mesh, original)) << c.noise;
      continue;
    }
    // The strip, untouched and first, then what is kept in its order.
    ASSERT_GE(mesh.polygonCount, 400);
    for (int p = 0; p < 400; ++p)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.polygon(p)[k], original.polygon(p)[k]);
    EXPECT_EQ(pieces(mesh), 4 - c.dropped) << c.noise;
    if (c.dropped == 1) {
      EXPECT_EQ(mesh.polygonCount, original.polygonCount - 4);
      EXPECT_EQ(mesh.vertexCount, original.vertexCount - 4);
      EXPECT_EQ(mesh.vertices[size_t(mesh.polygon(400)[0])].x, 9.0f);
    }
  }
}

}  // namespace
}  // namespace varnek
