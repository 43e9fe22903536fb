#include "polygonizer/supported_pieces.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "polygonizer/trust_region.h"

namespace varnek {
namespace {

struct Mesh {
  std::vector<Float3> vertices;
  std::vector<std::array<int, 3>> triangles;
  // The first triangle of each piece added, in order.
  std::vector<std::size_t> firsts;

  // A square grid of n x n cells over [-1, 1]^2 at height z.
  void addGrid(int n, float z) {
    firsts.push_back(triangles.size());
    const int base = int(vertices.size());
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) vertices.push_back({-1 + 2.0f * i / n, -1 + 2.0f * j / n, z});
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const int a = base + i * (n + 1) + j, b = a + n + 1;
        triangles.push_back({a, b, b + 1});
        triangles.push_back({a, b + 1, a + 1});
      }
  }
  // A closed octahedron of radius r about c.
  void addOctahedron(Float3 c, float r) {
    firsts.push_back(triangles.size());
    const int b = int(vertices.size());
    for (const Float3& d : {Float3{r, 0, 0}, Float3{-r, 0, 0}, Float3{0, r, 0}, Float3{0, -r, 0},
                            Float3{0, 0, r}, Float3{0, 0, -r}})
      vertices.push_back({c.x + d.x, c.y + d.y, c.z + d.z});
    const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                             {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto& f : faces) triangles.push_back({b + f[0], b + f[1], b + f[2]});
  }
  bool keeps(const std::vector<char>& kept, int piece) const { return kept[firsts[piece]] != 0; }
};

// A scanned wall (points on the plane z = 0, its mesh through them) with
// pieces beside it: a stray bubble just off the wall, within reach of the
// wall's points but nearer to none of them than the wall, goes; a small
// object of its own points, and a bubble that alone comes near a few sparse
// points off the wall, stay.
TEST(SupportedPieces, StraysBesideAWallGoAndPiecesOfTheirOwnPointsStay) {
  std::vector<Float3> points;
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j <= 40; ++j) points.push_back({-1 + i / 20.0f, -1 + j / 20.0f, 0});
  Mesh mesh;
  mesh.addGrid(40, 0);
  mesh.addOctahedron({0.3f, 0.3f, 0.05f}, 0.03f);  // 1: a stray beside the wall
  mesh.addOctahedron({0, 0, 0.6f}, 0.05f);         // 2: an object of its own points
  for (int v = 0; v < 6; ++v) points.push_back(mesh.vertices[mesh.vertices.size() - 6 + v]);
  // 3: a bubble by a sparse cluster 0.2 off the wall, which reaches the wall
  // too but lies nearer to the bubble.
  mesh.addOctahedron({-0.5f, -0.5f, 0.2f}, 0.02f);
  for (const Float3& d : {Float3{0.1f, 0, 0}, Float3{-0.1f, 0, 0}, Float3{0, 0.1f, 0},
                          Float3{0, -0.1f, 0}, Float3{0, 0, 0.03f}})
    points.push_back({-0.5f + d.x, -0.5f + d.y, 0.2f + d.z});
  const TrustRegion region(points.data(), int(points.size()), 0.02, TrustParameters{});
  const std::vector<char> kept =
      supportedPieces(mesh.vertices, mesh.triangles, region, kLeastSupport);
  ASSERT_EQ(kept.size(), mesh.triangles.size());
  EXPECT_TRUE(mesh.keeps(kept, 0));
  EXPECT_FALSE(mesh.keeps(kept, 1));
  EXPECT_TRUE(mesh.keeps(kept, 2));
  EXPECT_TRUE(mesh.keeps(kept, 3));
  // A piece is kept or left out whole.
  for (std::size_t t = mesh.firsts[1]; t < mesh.firsts[2]; ++t) EXPECT_FALSE(kept[t]);
}

// One piece, or none: nothing is left out.
TEST(SupportedPieces, ALonePieceIsKept) {
  std::vector<Float3> points = {{0, 0, 5}};
  Mesh mesh;
  mesh.addOctahedron({0, 0, 0}, 0.1f);
  const TrustRegion region(points.data(), 1, 0.1, TrustParameters{});
  EXPECT_EQ(supportedPieces(mesh.vertices, mesh.triangles, region, kLeastSupport),
            std::vector<char>(8, 1));
  EXPECT_TRUE(supportedPieces({}, {}, region, kLeastSupport).empty());
}

}  // namespace
}  // namespace varnek
