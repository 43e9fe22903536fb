#include "reconstruction/tiles_weld.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/file_formats.h"
#include "data/polygon_mesh.h"
#include "tests/fixtures/progress.h"

namespace varnek {
namespace {

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A plan of a few tiles over the unit cube; the pieces below are made by hand.
TilePlan handPlan(const Double3& origin) {
  TileCloud cloud;
  cloud.lower = {0, 0, 0}, cloud.upper = {1, 1, 1};
  cloud.count = 1000;
  cloud.origin = origin;
  ReconstructOptions options;
  options.polygonization.mesher = Mesher::dual;
  options.polygonization.gridSize = 0.05f;
  options.polygonization.noiseFloor = false;
  TileOptions tiles;
  tiles.level = 1;
  TilePlan plan;
  std::string message;
  EXPECT_EQ(makeTilePlan(cloud, options, tiles, plan, message), RunStatus::ok) << message;
  EXPECT_GE(tileCount(plan), 2);
  return plan;
}

struct HandCase {
  const char* name;
  float noise;     // above 0: droplets are removed
  bool shared;     // a vertex at the place of another (writeMesh's weld joins them)
  Double3 origin;  // a cloud far from zero
};

// Two pieces: a strip of triangles that crosses from the first tile into the
// second (its triangles name vertices of both), a droplet of one small
// triangle, a triangle with a corner twice and a vertex no triangle uses.
void handPieces(const HandCase& c, TilePiece pieces[2]) {
  const auto add = [&](int tile, std::int64_t key, Float3 p) {
    pieces[tile].vertexKeys.push_back(key);
    pieces[tile].vertices.push_back(p);
  };
  const auto triangle = [&](int tile, std::int64_t a, std::int64_t b, std::int64_t d) {
    pieces[tile].triangles.insert(pieces[tile].triangles.end(), {a, b, d});
  };
  const int n = 40;
  // Keys in an order of their own: the pieces are not sorted.
  for (int k = n; k >= 0; --k) {
    const int tile = k < n / 2 ? 0 : 1;
    add(tile, 32 * k, {0.01f * float(k), 0, 0});
    add(tile, 32 * k + 16, {0.01f * float(k), 0.01f, 0.0001f * float(k)});
  }
  for (int k = 0; k < n; ++k) {
    const int tile = k < n / 2 ? 0 : 1;
    triangle(tile, 32 * k, 32 * (k + 1), 32 * k + 16);
    triangle(tile, 32 * k + 16, 32 * (k + 1), 32 * (k + 1) + 16);
  }
  add(1, 100000, {0.5f, 0.5f, 0.5f});
  add(1, 100016, {0.501f, 0.5f, 0.5f});
  add(1, 100032, {0.5f, 0.501f, 0.5f});
  triangle(1, 100016, 100032, 100000);
  triangle(0, 32 * 3, 32 * 3, 32 * 4 + 16);
  add(0, 50000, {0.3f, 0.3f, 0.3f});
  if (c.shared) {
    // Where the strip's second vertex lies, earlier in key order, and on an
    // open edge as that one is: writeMesh's weld makes them one.
    add(0, 8, {0.01f * float(1), 0, 0});
    triangle(0, 8, 32 * 5, 32 * 5 + 16);
  }
}

TEST(TiledWeld, WritesTheFileOfTheMeshInMemory) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("varnek-weld-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const HandCase cases[] = {
      {"plain", 0, false, {0, 0, 0}},
      {"droplet removed", 0.001f, false, {0, 0, 0}},
      {"vertices at one place", 0.001f, true, {0, 0, 0}},
      {"far from zero", 0.001f, false, {1000.5, -3, 2}},
  };
  struct Format {
    FileFormat format;
    bool ascii;
  };
  const Format formats[] = {{FileFormat::ply, false},
                            {FileFormat::ply, true},
                            {FileFormat::off, false},
                            {FileFormat::obj, false},
                            {FileFormat::poly, false}};
  for (const HandCase& c : cases) {
    TilePlan plan = handPlan(c.origin);
    plan.removeDroplets = c.noise > 0;
    plan.noise = c.noise > 0 ? c.noise : -1;
    TilePiece made[2];
    handPieces(c, made);
    std::vector<const TilePiece*> all(std::size_t(tileCount(plan)), nullptr);
    all[0] = &made[0], all[1] = &made[1];
    PolygonMesh mesh;
    std::string message;
    ASSERT_EQ(weldTiles(plan, all, mesh, message), RunStatus::ok) << message;
    for (const Format& f : formats) {
      SCOPED_TRACE(std::string(c.name) + " ." + formatName(f.format) + (f.ascii ? " text" : ""));
      const std::string expected = (dir / "expected").string(), path = (dir / "streamed").string();
      WriteOptions options;
      options.ascii = f.ascii;
      ASSERT_TRUE(f.format == FileFormat::poly ? writePoly(mesh, expected)
                                               : writeMesh(mesh, expected, f.format, options));
      PieceStore store(tileCount(plan));
      ASSERT_TRUE(store.open(dir.string(), message)) << message;
      for (int t = 0; t < 2; ++t) {
        TilePiece piece = made[t];
        ASSERT_TRUE(store.put(t, piece, message)) << message;
        EXPECT_TRUE(piece.vertexKeys.empty() && piece.triangles.empty());
      }
      long long vertices = 0, triangles = 0;
      const TileMeshFile file{path, f.format, options, dir.string()};
      ASSERT_EQ(weldTilesToFile(plan, store, file, nullptr, vertices, triangles, message),
                RunStatus::ok)
          << message;
      EXPECT_EQ(vertices, mesh.vertexCount);
      EXPECT_EQ(triangles, mesh.polygonCount);
      EXPECT_EQ(bytesOf(path), bytesOf(expected));
    }
    if (c.noise > 0) {
      const std::size_t made3 = made[0].triangles.size() + made[1].triangles.size();
      EXPECT_EQ(std::size_t(mesh.polygonCount), made3 / 3 - 1) << c.name;  // the droplet went
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(TiledWeld, KeepsTheFileThatWasThereWhenStoppedOrInconsistent) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("varnek-weld-keep-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "mesh.ply").string();
  { std::ofstream(path) << "the mesh of an earlier run\n"; }
  const TilePlan plan = handPlan({0, 0, 0});
  const TileMeshFile file{path, FileFormat::ply, {}, dir.string()};
  long long vertices = 0, triangles = 0;
  std::string message;
  {
    TilePiece pieces[2];
    handPieces({"", 0, false, {}}, pieces);
    PieceStore store(tileCount(plan));
    ASSERT_TRUE(store.open(dir.string(), message));
    for (int t = 0; t < 2; ++t) ASSERT_TRUE(store.put(t, pieces[t], message));
    // Stopped with the file open, its vertices written.
    fixtures::StopAfter stop(tileCount(plan) + 4);
    EXPECT_EQ(weldTilesToFile(plan, store, file, &stop, vertices, triangles, message),
              RunStatus::stopped);
    EXPECT_EQ(stop.calls, tileCount(plan) + 5);
  }
  {
    // The second piece missing: the first one's triangles name its vertices.
    TilePiece pieces[2];
    handPieces({"", 0, false, {}}, pieces);
    PieceStore store(tileCount(plan));
    ASSERT_TRUE(store.open(dir.string(), message));
    ASSERT_TRUE(store.put(0, pieces[0], message));
    EXPECT_EQ(weldTilesToFile(plan, store, file, nullptr, vertices, triangles, message),
              RunStatus::badInput);
    EXPECT_EQ(message, "A tile's triangle names a vertex no tile made.");
  }
  EXPECT_EQ(bytesOf(path), "the mesh of an earlier run\n");
  // The spill directories went with their stores.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnek
