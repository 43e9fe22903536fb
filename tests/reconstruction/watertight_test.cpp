#include "reconstruction/watertight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "reconstruction/reconstruct.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/fixtures/sampled_shapes.h"

namespace varnek {
namespace {

struct Cloud {
  std::vector<Float3> points, normals;
};

// The points of `set` (inward normals) with z at most `zMax`, normals out.
Cloud below(const PointSet& set, float zMax) {
  Cloud cloud;
  for (int i = 0; i < set.count; ++i) {
    if (set.points[i].z > zMax) continue;
    cloud.points.push_back(set.points[i]);
    const Float3& n = set.normals[i];
    cloud.normals.push_back({-n.x, -n.y, -n.z});
  }
  return cloud;
}

ReconstructOptions coarse(Mesher mesher) {
  ReconstructOptions options;
  options.polygonization.gridSize = 0.04f;
  options.polygonization.maxError = 0.01f;
  options.polygonization.mesher = mesher;
  return options;
}

void expectClosedManifold(const PolygonMesh& mesh) {
  const fixtures::MeshDefects d = fixtures::meshDefects(mesh);
  EXPECT_EQ(d.openEdges, 0);
  EXPECT_EQ(d.nonManifoldEdges, 0);
  EXPECT_EQ(d.nonManifoldVertices, 0);
  EXPECT_EQ(d.misorientedEdges, 0);
}

// The volume a closed, outward-facing triangle mesh encloses.
double volume(const PolygonMesh& mesh) {
  double sum = 0;
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    const Float3 &a = mesh.vertices[t[0]], &b = mesh.vertices[t[1]], &c = mesh.vertices[t[2]];
    sum += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
           double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
           double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
  }
  return sum / 6;
}

// Pieces joined through shared vertices.
int pieceCount(const PolygonMesh& mesh) {
  std::vector<int> parent(std::size_t(mesh.vertexCount));
  for (int v = 0; v < mesh.vertexCount; ++v) parent[v] = v;
  const auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (int p = 0; p < mesh.polygonCount; ++p)
    for (int k = 1; k < 3; ++k) parent[find(mesh.polygon(p)[k])] = find(mesh.polygon(p)[0]);
  int pieces = 0;
  for (int v = 0; v < mesh.vertexCount; ++v) pieces += find(v) == v;
  return pieces;
}

class Watertight : public testing::TestWithParam<Mesher> {};

// The unit sphere without the points above z = 0.8: the trimmed trace has a
// hole there, the watertight one caps it with the sphere itself, and the
// capped area is the part of the cap the points do not reach.
TEST_P(Watertight, SphereWithoutACapComesOutClosedWithTheCapCounted) {
  const Cloud cloud = below(fixtures::sampleSphere(3000, 1.0f), 0.8f);
  ReconstructOptions options = coarse(GetParam());
  const ReconstructResult trimmed = reconstruct(cloud.points, cloud.normals, options);
  ASSERT_TRUE(trimmed.ok()) << trimmed.message;
  EXPECT_GT(fixtures::meshDefects(*trimmed.mesh).openEdges, 0);
  EXPECT_EQ(trimmed.statistics.cappedArea, -1);

  options.polygonization.watertight = true;
  const ReconstructResult closed = reconstruct(cloud.points, cloud.normals, options);
  ASSERT_TRUE(closed.ok()) << closed.message;
  expectClosedManifold(*closed.mesh);
  EXPECT_NEAR(fixtures::windingNumber(*closed.mesh, {0, 0, 0}), 1.0, 1e-6);
  // A solid to print or weigh: about the unit ball's volume.
  EXPECT_NEAR(volume(*closed.mesh), 4 * std::numbers::pi / 3, 0.1 * 4 * std::numbers::pi / 3);
  // The cap's area is 2 pi r h = 0.4 pi; the points reach some way into it.
  const double cap = 0.4 * std::numbers::pi;
  EXPECT_GT(closed.statistics.cappedArea, 0.3 * cap);
  EXPECT_LT(closed.statistics.cappedArea, 1.1 * cap);
  EXPECT_EQ(closed.statistics.wallArea, 0);
  // What the trimmed trace kept plus what was capped is the whole sphere.
  EXPECT_NEAR(meshArea(*trimmed.mesh) + closed.statistics.cappedArea, meshArea(*closed.mesh),
              0.03 * meshArea(*closed.mesh));
}

TEST_P(Watertight, AnyThreadCountGivesTheSameSolid) {
  const Cloud cloud = below(fixtures::sampleSphere(3000, 1.0f), 0.8f);
  ReconstructOptions options = coarse(GetParam());
  options.polygonization.watertight = true;
  options.polygonization.threads = 1;
  const ReconstructResult one = reconstruct(cloud.points, cloud.normals, options);
  options.polygonization.threads = 4;
  const ReconstructResult four = reconstruct(cloud.points, cloud.normals, options);
  ASSERT_TRUE(one.ok() && four.ok()) << one.message << four.message;
  EXPECT_TRUE(fixtures::sameMesh(*one.mesh, *four.mesh));
  EXPECT_EQ(one.statistics.cappedArea, four.statistics.cappedArea);
}

// A closed cloud gets (next to) nothing capped.
TEST_P(Watertight, WholeSphereIsLeftAsItIs) {
  const Cloud cloud = below(fixtures::sampleSphere(3000, 1.0f), 2.0f);
  ReconstructOptions options = coarse(GetParam());
  options.polygonization.watertight = true;
  const ReconstructResult closed = reconstruct(cloud.points, cloud.normals, options);
  ASSERT_TRUE(closed.ok()) << closed.message;
  expectClosedManifold(*closed.mesh);
  EXPECT_LT(closed.statistics.cappedArea, 1e-3 * meshArea(*closed.mesh));
}

// An open sheet encloses no solid: its zero set runs on out of the box, is
// closed on the box's walls, and that part of the capped area says so.
TEST_P(Watertight, OpenHemisphereIsClosedAtTheBoxAndSaysSo) {
  const Cloud cloud = below(fixtures::sampleHemisphere(2000, 1.0f), 2.0f);
  ReconstructOptions options = coarse(GetParam());
  options.polygonization.watertight = true;
  const ReconstructResult closed = reconstruct(cloud.points, cloud.normals, options);
  ASSERT_TRUE(closed.ok()) << closed.message;
  expectClosedManifold(*closed.mesh);
  EXPECT_GT(closed.statistics.wallArea, 0);
  EXPECT_GE(closed.statistics.cappedArea, closed.statistics.wallArea);
}

// A ball with a hollow inside, sampled inside and out: a void whose box is 15
// lattice cubes across (its diagonal) is part of the solid; one of 6 is a
// cavity of the zero set at the lattice's resolution and goes.
TEST_P(Watertight, SmallVoidsGoLargeOnesStay) {
  for (const auto& [radius, pieces] : {std::pair{0.25f, 1}, std::pair{0.6f, 2}}) {
    SCOPED_TRACE(radius);
    Cloud cloud = below(fixtures::sampleSphere(3000, 1.0f), 2.0f);
    const PointSet inner = fixtures::sampleSphere(int(3000 * radius * radius), radius);
    for (int i = 0; i < inner.count; ++i) {
      cloud.points.push_back(inner.points[i]);
      cloud.normals.push_back(inner.normals[i]);  // towards the centre: out of the solid
    }
    ReconstructOptions options = coarse(GetParam());
    const ReconstructResult trimmed = reconstruct(cloud.points, cloud.normals, options);
    ASSERT_TRUE(trimmed.ok()) << trimmed.message;
    options.polygonization.watertight = true;
    const ReconstructResult closed = reconstruct(cloud.points, cloud.normals, options);
    ASSERT_TRUE(closed.ok()) << closed.message;
    expectClosedManifold(*closed.mesh);
    EXPECT_EQ(pieceCount(*trimmed.mesh), 2);
    EXPECT_EQ(pieceCount(*closed.mesh), pieces);
  }
}

INSTANTIATE_TEST_SUITE_P(BothMeshers, Watertight,
                         testing::Values(Mesher::continuation, Mesher::dual), [](const auto& info) {
                           return info.param == Mesher::dual ? "dual" : "continuation";
                         });

}  // namespace
}  // namespace varnek
