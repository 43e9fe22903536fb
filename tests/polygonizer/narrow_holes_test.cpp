#include "polygonizer/narrow_holes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "polygonizer/trust_region.h"

namespace varnek {
namespace {

constexpr float kPi = 3.14159265f;

struct Mesh {
  std::vector<Float3> vertices;
  std::vector<std::array<int, 3>> triangles;

  // Rings of `m` vertices each, joined ring to ring: ring k + 1 runs below
  // ring k. The first ring's edges and the last's are left open.
  void addRings(const std::vector<std::vector<Float3>>& rings) {
    const int m = int(rings[0].size());
    const int base = int(vertices.size());
    for (const std::vector<Float3>& ring : rings)
      vertices.insert(vertices.end(), ring.begin(), ring.end());
    for (int k = 0; k + 1 < int(rings.size()); ++k)
      for (int j = 0; j < m; ++j) {
        const int a = base + k * m + j, b = base + k * m + (j + 1) % m;
        const int c = b + m, d = a + m;
        triangles.push_back({a, d, c});
        triangles.push_back({a, c, b});
      }
  }
  // Closes the last ring of addRings() with a fan around `apex`.
  void closeLastRing(int m, Float3 apex) {
    const int first = int(vertices.size()) - m, centre = int(vertices.size());
    vertices.push_back(apex);
    for (int j = 0; j < m; ++j) triangles.push_back({first + (j + 1) % m, first + j, centre});
  }
  // Edges on one triangle.
  int openEdges() const {
    std::map<std::pair<int, int>, int> uses;
    for (const std::array<int, 3>& t : triangles)
      for (int k = 0; k < 3; ++k)
        ++uses[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}];
    int open = 0;
    for (const auto& [edge, count] : uses) open += count == 1;
    return open;
  }
};

std::vector<Float3> ring(int m, float radius, float z) {
  std::vector<Float3> out;
  for (int j = 0; j < m; ++j) {
    const float a = 2 * kPi * float(j) / float(m);
    out.push_back({radius * std::cos(a), radius * std::sin(a), z});
  }
  return out;
}

// A hole of the data whose rim runs along the points' normals stays open
// unless it is tiny, as a scan's holes do; at a tip, where the points about
// the rim turn far round it (a blob a few spacings across: a horn's end, a
// fingertip), it is a gap between the points the rim test reads as their end,
// and it is closed.
TEST(NarrowHoles, AGapAtATipIsClosedAndAHoleInAFlatScanStaysOpen) {
  // The tip: 40 points over the unit sphere (their reach about 1.5), its
  // mesh open above latitude 60 degrees (a hole 0.7 reaches wide).
  {
    std::vector<Float3> points, normals;
    const int n = 40;
    for (int i = 0; i < n; ++i) {
      const float z = 1 - (2 * float(i) + 1) / float(n), r = std::sqrt(1 - z * z);
      const float a = 2.399963f * float(i);
      points.push_back({r * std::cos(a), r * std::sin(a), z});
      normals.push_back(points.back());
    }
    Mesh mesh;
    std::vector<std::vector<Float3>> rings;
    for (int k = 0; k <= 15; ++k) {
      const float latitude = (60 - 10 * float(k)) * kPi / 180;
      rings.push_back(ring(24, std::cos(latitude), std::sin(latitude)));
    }
    mesh.addRings(rings);
    mesh.closeLastRing(24, {0, 0, -1});
    ASSERT_EQ(mesh.openEdges(), 24);
    const TrustRegion region(points.data(), n, 0.05, TrustParameters{}, normals.data());
    EXPECT_EQ(closeNarrowHoles(mesh.vertices, mesh.triangles, region, HoleWidths{}, 0.05), 1);
    EXPECT_EQ(mesh.openEdges(), 0);
  }
  // The flat scan: points 0.02 apart over the square [-1, 1]^2, none within
  // 0.05 of the origin (a hole of the scan 0.1 wide, two reaches); the mesh
  // a ring of quads about it.
  {
    std::vector<Float3> points, normals;
    for (int i = -50; i <= 50; ++i)
      for (int j = -50; j <= 50; ++j) {
        const float x = 0.02f * float(i), y = 0.02f * float(j);
        if (x * x + y * y < 0.05f * 0.05f) continue;
        points.push_back({x, y, 0});
        normals.push_back({0, 0, 1});
      }
    Mesh mesh;
    std::vector<std::vector<Float3>> rings;
    for (int k = 0; k <= 20; ++k) rings.push_back(ring(24, 0.05f + 0.02f * float(k), 0));
    mesh.addRings(rings);
    const int before = mesh.openEdges();
    const TrustRegion region(points.data(), int(points.size()), 0.01, TrustParameters{},
                             normals.data());
    EXPECT_EQ(closeNarrowHoles(mesh.vertices, mesh.triangles, region, HoleWidths{}, 0.01), 0);
    EXPECT_EQ(mesh.openEdges(), before);
  }
}

// A thick stray cut a little off the data: a tube of radius 0.2 standing
// 0.03 high on a disc of points with a round gap under it, the points'
// normals along the tube's axis. The tube's cut end runs across them; its
// centroid, on the axis, lies far out of reach of every point, so the fan's
// centre moves to where the points cover it, and the hole is closed.
TEST(NarrowHoles, TheCutEndOfAThickStrayIsClosedWithItsCentreInReach) {
  std::vector<Float3> points, normals;
  for (int i = -50; i <= 50; ++i)
    for (int j = -50; j <= 50; ++j) {
      const float x = 0.02f * float(i), y = 0.02f * float(j);
      if (x * x + y * y < 0.2f * 0.2f || x * x + y * y > 1) continue;
      points.push_back({x, y, 0});
      normals.push_back({0, 0, 1});
    }
  Mesh mesh;
  std::vector<std::vector<Float3>> rings;
  for (int k = 0; k <= 3; ++k) rings.push_back(ring(48, 0.2f, 0.03f - 0.01f * float(k)));
  for (int k = 1; k <= 30; ++k) rings.push_back(ring(48, 0.2f + 0.025f * float(k), 0));
  mesh.addRings(rings);
  const int before = mesh.openEdges();
  const double margin = 0.01;
  const TrustRegion region(points.data(), int(points.size()), margin, TrustParameters{},
                           normals.data());
  ASSERT_FALSE(region.covers(0, 0, 0.03, margin));
  const std::size_t vertices = mesh.vertices.size();
  EXPECT_EQ(closeNarrowHoles(mesh.vertices, mesh.triangles, region, HoleWidths{}, margin), 1);
  EXPECT_EQ(mesh.openEdges(), before - 48);
  ASSERT_EQ(mesh.vertices.size(), vertices + 1);
  const Float3& centre = mesh.vertices.back();
  EXPECT_TRUE(region.covers(centre.x, centre.y, centre.z, margin));
}

}  // namespace
}  // namespace varnek
