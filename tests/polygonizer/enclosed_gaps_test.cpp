#include "polygonizer/enclosed_gaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "data/polygon_mesh.h"
#include "mpu/implicit_function.h"
#include "polygonizer/polygonizer.h"
#include "polygonizer/trust_region.h"
#include "tests/fixtures/mesh_checks.h"

namespace varnek {
namespace {

// An n x n grid of squares 0.1 wide at height z, two triangles each;
// triangle 2 (i n + j) and the next are square (i, j).
void addGrid(int n, float z, std::vector<Float3>& vertices,
             std::vector<std::array<int, 3>>& triangles) {
  const int base = int(vertices.size());
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) vertices.push_back({0.1f * i, 0.1f * j, z});
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const int a = base + i * (n + 1) + j, b = a + n + 1;
      triangles.push_back({a, b, b + 1});
      triangles.push_back({a, b + 1, a + 1});
    }
}

// On a scanned square (a point at every grid vertex, reach 0.21): dropped
// squares inside the kept surface are filled when they span a few reaches;
// a wider hole, dropped squares that run on to the edge of the traced
// surface (past a rim of the data), and a traced piece dropped whole are
// not.
TEST(EnclosedGaps, FillOnlyNarrowGapsTheKeptSurfaceEncloses) {
  const int n = 24;
  std::vector<Float3> vertices;
  std::vector<std::array<int, 3>> triangles;
  addGrid(n, 0, vertices, triangles);
  const std::vector<Float3> points(vertices);
  std::vector<char> kept(triangles.size(), 1);
  const auto drop = [&](int i0, int i1, int j0, int j1) {
    for (int i = i0; i <= i1; ++i)
      for (int j = j0; j <= j1; ++j) kept[2 * (i * n + j)] = kept[2 * (i * n + j) + 1] = 0;
  };
  drop(2, 4, 2, 3);     // a hole of 1.7 reaches
  drop(8, 8, 8, 8);     // one of a square
  drop(12, 19, 4, 11);  // one of 5.3 reaches
  drop(0, 23, 22, 23);  // a band along the edge of the trace
  drop(7, 9, 0, 0);     // a notch in the edge
  // A piece of its own, dropped whole.
  addGrid(2, 5, vertices, triangles);
  kept.resize(triangles.size(), 0);
  const TrustRegion region(points.data(), int(points.size()), 0.05, TrustParameters{});
  const std::vector<char> fill = enclosedGaps(vertices, triangles, kept, region, kWidestGap, 0.05);
  ASSERT_EQ(fill.size(), triangles.size());
  const auto filled = [&](int i, int j) {
    return fill[2 * (i * n + j)] && fill[2 * (i * n + j) + 1];
  };
  EXPECT_TRUE(filled(2, 2));
  EXPECT_TRUE(filled(4, 3));
  EXPECT_TRUE(filled(8, 8));
  EXPECT_FALSE(filled(15, 7));
  EXPECT_FALSE(filled(5, 23));
  EXPECT_FALSE(filled(8, 0));
  int count = 0;
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    EXPECT_FALSE(fill[t] && kept[t]) << t;  // only dropped triangles are filled
    count += fill[t];
  }
  EXPECT_EQ(count, 2 * (3 * 2 + 1));
  // Nothing dropped: nothing to fill.
  const std::vector<char> none = enclosedGaps(
      vertices, triangles, std::vector<char>(triangles.size(), 1), region, kWidestGap, 0.05);
  EXPECT_EQ(std::count(none.begin(), none.end(), 1), 0);
}

// The vertices on edges of one triangle, and the pieces (triangles joined
// through shared vertices).
std::vector<int> rimVertices(const PolygonMesh& mesh) {
  std::map<std::pair<int, int>, int> edges;
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    for (int k = 0; k < 3; ++k)
      ++edges[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}];
  }
  std::vector<int> rim;
  for (const auto& [edge, count] : edges)
    if (count == 1) rim.insert(rim.end(), {edge.first, edge.second});
  return rim;
}

int pieces(const PolygonMesh& mesh) {
  std::vector<int> parent(mesh.vertexCount);
  for (int v = 0; v < mesh.vertexCount; ++v) parent[v] = v;
  const auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    parent[find(t[0])] = find(t[1]);
    parent[find(t[1])] = find(t[2]);
  }
  int count = 0;
  for (int v = 0; v < mesh.vertexCount; ++v) count += find(v) == v;
  return count;
}

// A plane through a scanned patch whose fits bulge off the points over a
// sparse band, as a real scan's fits do where it thins out: z = h(x, y).
class BulgingPatch : public ImplicitFunction {
 public:
  explicit BulgingPatch(double height) : height_(height) {}
  float value(float x, float y, float z) override {
    const double r2 = double(x) * x + double(y) * y;
    return float(height_ * std::exp(-r2 / (2 * 0.12 * 0.12)) - z);
  }

 private:
  double height_;
};

// A scan-like patch of a wall: jittered, noisy, denser to one side, with a
// band where three points in four are missing. Where the fits bulge off the
// band by more than the points' reach, the trim drops the top of the bulge;
// the function's own surface closes that hole, since the data goes on all
// around it. The patch's border, where the points end, stays an open rim,
// and nothing comes apart.
TEST(EnclosedGaps, TrimmedTraceOfAScanLikePatchHasNoHolesInside) {
  std::mt19937 random(7);
  const auto unit = [&] { return double(random()) / 4294967296.0 - 0.5; };
  std::vector<Float3> points, normals;
  const int n = 100;
  const double s = 2.0 / n;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      const double x = -1 + i * s + 0.3 * s * unit(), y = -1 + j * s + 0.3 * s * unit();
      const double keep = unit() + 0.5;
      if (std::fabs(y) < 0.2 && (i % 2 != 0 || j % 2 != 0)) continue;  // the sparse band
      if (x > 0.4 && keep < 0.3) continue;                             // uneven density
      points.push_back({float(x), float(y), float(0.004 * unit())});
      normals.push_back({0, 0, 1});
    }
  const double cube = 0.02;
  const TrustRegion region(points.data(), int(points.size()), 0.8660254037844386 * cube,
                           TrustParameters{}, normals.data());
  // The bulge rises past the band's reach; its cubes are still traced.
  BulgingPatch field(0.095);
  Polygonizer polygonizer;
  polygonizer.function = &field;
  polygonizer.trustRegion = &region;
  const float bounds[6] = {1.2f, -1.2f, 1.2f, -1.2f, 0.3f, -0.3f};
  PolygonMesh mesh;
  ASSERT_TRUE(polygonizer.polygonize(mesh, cube, bounds, 0, 0.5, 0, 1).ok());
  const fixtures::MeshDefects d = fixtures::meshDefects(mesh);
  EXPECT_EQ(d.nonManifoldEdges, 0);
  EXPECT_EQ(d.misorientedEdges, 0);
  EXPECT_EQ(pieces(mesh), 1);  // no specks
  EXPECT_GT(d.openEdges, 0);
  // Every open edge lies on the patch's border, and the top of the bulge is
  // there.
  int inside = 0;
  for (int v : rimVertices(mesh)) {
    const Float3& p = mesh.vertices[v];
    inside += std::max(std::fabs(p.x), std::fabs(p.y)) < 0.85f;
  }
  EXPECT_EQ(inside, 0);
  float top = 0;
  for (int v = 0; v < mesh.vertexCount; ++v)
    if (std::fabs(mesh.vertices[v].x) < 0.03f && std::fabs(mesh.vertices[v].y) < 0.03f)
      top = std::max(top, mesh.vertices[v].z);
  EXPECT_GT(top, 0.09f);
}

}  // namespace
}  // namespace varnek
