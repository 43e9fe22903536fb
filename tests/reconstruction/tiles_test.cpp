#include "reconstruction/tiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "data/file_formats.h"
#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "reconstruction/tiles_file.h"
#include "tests/fixtures/progress.h"
#include "tests/fixtures/sampled_shapes.h"

namespace varnek {
namespace {

// A mesh in an order that does not depend on how it was made: vertices by
// position, each triangle rotated to start at its least vertex, triangles
// sorted.
struct Canonical {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<int, 3>> triangles;
  bool operator==(const Canonical&) const = default;
};

Canonical canonical(const PolygonMesh& mesh) {
  std::vector<int> order(std::size_t(mesh.vertexCount));
  for (int v = 0; v < mesh.vertexCount; ++v) order[std::size_t(v)] = v;
  const auto at = [&](int v) {
    const Float3& p = mesh.vertices[std::size_t(v)];
    return std::array<float, 3>{p.x, p.y, p.z};
  };
  std::sort(order.begin(), order.end(), [&](int a, int b) { return at(a) < at(b); });
  std::vector<int> rank(order.size());
  Canonical c;
  for (std::size_t r = 0; r < order.size(); ++r) {
    rank[std::size_t(order[r])] = int(r);
    c.vertices.push_back(at(order[r]));
  }
  for (int p = 0; p < mesh.polygonCount; ++p) {
    std::array<int, 3> t{};
    for (int m = 0; m < 3; ++m) t[std::size_t(m)] = rank[std::size_t(mesh.polygon(p)[m])];
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    c.triangles.push_back(t);
  }
  std::sort(c.triangles.begin(), c.triangles.end());
  return c;
}

void append(PointSet& to, const PointSet& from) {
  for (int i = 0; i < from.count; ++i) {
    to.points.push_back(from.points[std::size_t(i)]);
    to.normals.push_back(from.normals[std::size_t(i)]);
    to.marks.push_back(0);
  }
  to.count = int(to.points.size());
}

// The surface of the box lo..hi sampled on a grid of about `step`, face
// normals (inward, as a set stores them): sharp edges and corners.
PointSet sampledBox(Float3 lo, Float3 hi, float step) {
  PointSet set;
  const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const int nu = std::max(1, int((h[u] - l[u]) / step)),
                nv = std::max(1, int((h[v] - l[v]) / step));
      for (int a = 0; a <= nu; ++a)
        for (int b = 0; b <= nv; ++b) {
          float p[3], n[3] = {0, 0, 0};
          p[axis] = side ? h[axis] : l[axis];
          p[u] = l[u] + (h[u] - l[u]) * float(a) / float(nu);
          p[v] = l[v] + (h[v] - l[v]) * float(b) / float(nv);
          n[axis] = side ? -1.0f : 1.0f;
          set.points.push_back({p[0], p[1], p[2]});
          set.normals.push_back({n[0], n[1], n[2]});
          set.marks.push_back(0);
        }
    }
  set.count = int(set.points.size());
  return set;
}

ReconstructOptions dualOptions() {
  ReconstructOptions options;
  options.polygonization.mesher = Mesher::dual;
  options.polygonization.gridSize = 0.03f;
  options.polygonization.maxError = 0.002f;
  return options;
}

// The untiled run with the tiles' minimum level, as the tiled run should give it.
PolygonMesh untiled(const PointSet& set, ReconstructOptions options, int minLevel,
                    float* noise = nullptr) {
  PointSet copy = set;
  options.polygonization.minLevel = minLevel;
  std::vector<Float3> outward;
  for (const Float3& n : copy.normals) outward.push_back({-n.x, -n.y, -n.z});
  ReconstructResult result = reconstruct(copy.points, outward, options);
  EXPECT_EQ(result.status, RunStatus::ok) << result.message;
  if (noise) *noise = result.statistics.noise;
  return result.mesh ? *result.mesh : PolygonMesh{};
}

struct Case {
  const char* name;
  PointSet set;
  int level;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // The tile faces of level 1 and 2 pass through the sphere's centre.
  out.push_back({"sphere cut through its middle", fixtures::sampleSphere(3000, 1.0f), 1});
  out.push_back({"sphere in 4 x 4 x 4 blocks", fixtures::sampleSphere(3000, 1.0f), 2});
  {
    // The box's face x = 0, with four of its edges, lies on the face
    // between the tiles of level 1 (the cloud's box is centred there).
    PointSet set = sampledBox({-1, -0.5f, -0.5f}, {0, 0.5f, 0.5f}, 0.04f);
    append(set, fixtures::sampleSphere(1500, 0.4f, {0.6f, 0, 0}));
    out.push_back({"box with an edge along a tile face", std::move(set), 1});
  }
  {
    // Two spheres far apart: the tiles between them hold no point.
    PointSet set = fixtures::sampleSphere(1500, 0.5f, {-2, 0, 0});
    append(set, fixtures::sampleSphere(1500, 0.5f, {2, 0, 0}));
    out.push_back({"two spheres with empty tiles between", std::move(set), 2});
  }
  // Two sides 1.5 spacings apart: the noise estimate must tell them apart by
  // their normals, as the untiled run's does, or the floor binds.
  out.push_back({"thin plate", sampledBox({-1, -1, -0.06f}, {1, 1, 0.06f}, 0.08f), 1});
  return out;
}

TEST(TiledReconstruction, GivesTheUntiledMeshWithTheSameMinimumLevel) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TileOptions tiles;
    tiles.level = c.level;
    tiles.minLevel = c.level + 2;  // less than the default: fewer cells in a small test
    tiles.jobs = 2;
    const ReconstructOptions options = dualOptions();
    const ReconstructResult tiled = reconstructTiled(c.set, options, tiles);
    ASSERT_EQ(tiled.status, RunStatus::ok) << tiled.message;
    ASSERT_GT(tiled.mesh->polygonCount, 100);
    EXPECT_GT(tiled.statistics.tiles, 1);
    float noise = -2;
    const PolygonMesh whole = untiled(c.set, options, c.level + 2, &noise);
    EXPECT_EQ(tiled.statistics.noise, noise);
    const Canonical a = canonical(*tiled.mesh), b = canonical(whole);
    EXPECT_EQ(a.vertices.size(), b.vertices.size());
    EXPECT_EQ(a.triangles.size(), b.triangles.size());
    EXPECT_TRUE(a == b);
  }
}

TEST(TiledReconstruction, IsTheSameForAnyTileLevelAndJobs) {
  const PointSet set = fixtures::sampleSphere(3000, 1.0f);
  TileOptions one, other;
  one.level = 1, one.minLevel = 4, one.jobs = 1;
  other.level = 2, other.minLevel = 4, other.jobs = 3;
  const ReconstructResult a = reconstructTiled(set, dualOptions(), one);
  const ReconstructResult b = reconstructTiled(set, dualOptions(), other);
  ASSERT_TRUE(a.ok() && b.ok());
  // Welded in key order: the same arrays, not only the same mesh.
  ASSERT_EQ(a.mesh->vertexCount, b.mesh->vertexCount);
  ASSERT_EQ(a.mesh->polygonCount, b.mesh->polygonCount);
  EXPECT_TRUE(std::equal(
      a.mesh->vertices.begin(), a.mesh->vertices.end(), b.mesh->vertices.begin(),
      [](const Float3& p, const Float3& q) { return p.x == q.x && p.y == q.y && p.z == q.z; }));
  for (int p = 0; p < a.mesh->polygonCount; ++p)
    ASSERT_TRUE(std::equal(a.mesh->polygon(p), a.mesh->polygon(p) + 3, b.mesh->polygon(p)));
}

TEST(TiledReconstruction, ATileGatheredTooNarrowAsksForAWiderMargin) {
  const PointSet set = fixtures::sampleSphere(4000, 1.0f);
  TileCloud cloud;
  set.boundingBox(cloud.lower, cloud.upper);
  cloud.count = set.count;
  ReconstructOptions options = dualOptions();
  options.polygonization.noiseFloor = false;
  TilePlan plan;
  std::string message;
  TileOptions tiles;
  tiles.level = 1;
  ASSERT_EQ(makeTilePlan(cloud, options, tiles, plan, message), RunStatus::ok) << message;
  const double narrow = plan.margin / 20;
  const int tile = 0;
  Double3 lo, hi;
  tileBox(plan, tile, narrow, lo, hi);
  TilePoints points;
  for (int i = 0; i < set.count; ++i) {
    const Float3& p = set.points[std::size_t(i)];
    if (lo.x <= p.x && p.x <= hi.x && lo.y <= p.y && p.y <= hi.y && lo.z <= p.z && p.z <= hi.z) {
      points.points.push_back(p);
      points.normals.push_back(set.normals[std::size_t(i)]);
      points.readOrder.push_back(i);
    }
  }
  ASSERT_FALSE(points.points.empty());
  const TilePiece piece = runTile(plan, tile, points, narrow, {});
  EXPECT_EQ(piece.status, RunStatus::ok);
  EXPECT_GT(piece.neededMargin, narrow);
  EXPECT_TRUE(piece.triangles.empty());
}

TEST(TiledReconstruction, RefusesTheContinuationMesherAndReportsStops) {
  const PointSet set = fixtures::sampleSphere(3000, 1.0f);
  ReconstructOptions continuation = dualOptions();
  continuation.polygonization.mesher = Mesher::continuation;
  EXPECT_EQ(reconstructTiled(set, continuation, {}).status, RunStatus::badInput);
  TileOptions tiles;
  tiles.level = 1;
  tiles.jobs = 2;
  fixtures::StopAfter stop(0);
  const ReconstructResult stopped = reconstructTiled(set, dualOptions(), tiles, &stop);
  EXPECT_EQ(stopped.status, RunStatus::stopped);
  ASSERT_TRUE(stopped.mesh);
  EXPECT_EQ(stopped.mesh->polygonCount, 0);
  EXPECT_STREQ(stop.unit, "tiles");
  TileOptions tight = tiles;
  tight.memory = 1e5;  // far below one tile
  const ReconstructResult refused = reconstructTiled(set, dualOptions(), tight);
  EXPECT_EQ(refused.status, RunStatus::badInput);
  EXPECT_NE(refused.message.find("memory"), std::string::npos);
}

// Two meshes equal entry for entry (welded meshes are in key order).
void expectSameArrays(const PolygonMesh& a, const PolygonMesh& b) {
  ASSERT_EQ(a.vertexCount, b.vertexCount);
  ASSERT_EQ(a.polygonCount, b.polygonCount);
  for (int v = 0; v < a.vertexCount; ++v) {
    const Float3 &p = a.vertices[std::size_t(v)], &q = b.vertices[std::size_t(v)];
    ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << "vertex " << v;
  }
  for (int p = 0; p < a.polygonCount; ++p)
    ASSERT_TRUE(std::equal(a.polygon(p), a.polygon(p) + 3, b.polygon(p))) << "triangle " << p;
}

TEST(TiledReconstruction, FromAFileReadAsAStreamGivesTheMeshOfTheSetInMemory) {
  PointSet set = fixtures::sampleSphere(3000, 1.0f, {1000.5f, -3, 2});  // an origin of its own
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("varnek-tiles-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "sphere.ply").string();
  WriteOptions binary;
  binary.ascii = false;
  ASSERT_TRUE(writePointSet(set, path, FileFormat::ply, binary));
  TileOptions tiles;
  tiles.level = 2;
  tiles.minLevel = 4;
  tiles.jobs = 2;
  // A .pwn is read from two streams, its positions and its normals.
  const std::string pwn = (dir / "sphere.pwn").string();
  ASSERT_TRUE(writePointSet(set, pwn, FileFormat::pwn));
  for (const std::string& cloud : {path, pwn}) {
    SCOPED_TRACE(cloud);
    PointSet read;
    ASSERT_TRUE(readPointCloud(read, cloud));
    const ReconstructResult memory = reconstructTiled(read, dualOptions(), tiles);
    const ReconstructResult file = reconstructTiledFile(cloud, dualOptions(), tiles, dir.string());
    ASSERT_EQ(file.status, RunStatus::ok) << file.message;
    ASSERT_TRUE(memory.ok());
    expectSameArrays(*file.mesh, *memory.mesh);
    EXPECT_EQ(file.mesh->origin.x, read.origin.x);
  }
  // The spill files went with the runs: only the clouds are left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
  fixtures::StopAfter stop(0);
  EXPECT_EQ(reconstructTiledFile(path, dualOptions(), tiles, dir.string(), &stop).status,
            RunStatus::stopped);
  EXPECT_EQ(reconstructTiledFile((dir / "missing.ply").string(), dualOptions(), tiles).status,
            RunStatus::badInput);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnek
