/*
 * Checks the lookup table that turns the signs at a cube's eight corners into polygons whose
 * vertices are cube edges. A configuration is an 8-bit number, so the tests can walk all 256 of
 * them instead of sampling. They take the crossed edges and the expected facing from `kCubeEdges`
 * and the corner bits, then compare these with what the table lists. Together they cover counts,
 * one literal entry, edge use, agreement across shared faces and winding.
 */
#include "polygonizer/cube_polygon_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace varnek {
namespace {

// Bit `corner` is set when that corner is positive: configuration 1 has corner 0 alone positive,
// 255 has all eight.
bool positive(int configuration, int corner) { return (configuration >> corner) & 1; }

bool crossing(int configuration, int edge) {
  return positive(configuration, kCubeEdges[edge].firstCorner) !=
         positive(configuration, kCubeEdges[edge].secondCorner);
}

TEST(CubePolygonTable, HasTheKnownPolygonCountsBySize) {
  const CubePolygonTable& table = cubePolygonTable();
  std::map<int, int> bySize;
  int total = 0;
  for (int c = 0; c < 256; ++c) {
    EXPECT_LE(table.polygonCount(c), 4) << c;
    for (int p = 0; p < table.polygonCount(c); ++p) {
      ++bySize[table.polygonSize(c, p)];
      ++total;
    }
  }
  // The sizes add up too: 3*144 + 4*66 + 5*72 + 6*52 + 7*24 = 1536 = 12 * 128, as each edge is
  // crossed in half of the configurations.
  EXPECT_EQ(total, 358);
  EXPECT_EQ(bySize, (std::map<int, int>{{3, 144}, {4, 66}, {5, 72}, {6, 52}, {7, 24}}));
  EXPECT_EQ(table.polygonCount(0), 0);
  EXPECT_EQ(table.polygonCount(255), 0);
}

TEST(CubePolygonTable, OnlyCornerZeroPositiveIsTheTriangle0_8_2) {
  const CubePolygonTable& table = cubePolygonTable();
  // Asserted, not expected, because three entries are read through the pointer below.
  ASSERT_EQ(table.polygonCount(1), 1);
  ASSERT_EQ(table.polygonSize(1, 0), 3);
  const int* edges = table.polygon(1, 0);
  EXPECT_EQ(std::vector<int>(edges, edges + 3), (std::vector<int>{0, 8, 2}));
}

TEST(CubePolygonTable, EveryCrossingEdgeLiesOnExactlyOnePolygon) {
  const CubePolygonTable& table = cubePolygonTable();
  for (int c = 0; c < 256; ++c) {
    int uses[12] = {};
    for (int p = 0; p < table.polygonCount(c); ++p)
      for (int k = 0; k < table.polygonSize(c, p); ++k) ++uses[table.polygon(c, p)[k]];
    // Uncrossed edges must count 0, so a stray edge fails as well as a missing or repeated one.
    for (int e = 0; e < 12; ++e)
      EXPECT_EQ(uses[e], crossing(c, e) ? 1 : 0) << "configuration " << c << " edge " << e;
  }
}

// The segments a configuration draws on a face must depend only on that
// face's corners, or two cubes sharing the face would leave a crack.
TEST(CubePolygonTable, SegmentsOnAFaceDependOnlyOnItsCorners) {
  const CubePolygonTable& table = cubePolygonTable();
  auto onFace = [](int edge, int face) {
    return kCubeEdges[edge].leftFace == face || kCubeEdges[edge].rightFace == face;
  };
  for (int face = 0; face < 6; ++face) {
    int mask = 0;  // corners of the face
    for (int e = 0; e < 12; ++e)
      if (onFace(e, face))
        mask |= (1 << kCubeEdges[e].firstCorner) | (1 << kCubeEdges[e].secondCorner);
    std::map<int, std::set<std::pair<int, int>>> seen;  // face signs -> segs
    for (int c = 0; c < 256; ++c) {
      std::set<std::pair<int, int>> segments;
      for (int p = 0; p < table.polygonCount(c); ++p) {
        const int n = table.polygonSize(c, p);
        const int* edges = table.polygon(c, p);
        for (int k = 0; k < n; ++k) {
          // The modulo closes the cycle from the last edge to the first. Sorting each pair drops
          // the direction, so only the segment's position is compared.
          const int a = edges[k], b = edges[(k + 1) % n];
          if (onFace(a, face) && onFace(b, face)) segments.insert({std::min(a, b), std::max(a, b)});
        }
      }
      // `emplace` keeps the first segments stored for a sign pattern, and every later
      // configuration with the same signs on this face is compared with them.
      auto [it, inserted] = seen.emplace(c & mask, segments);
      if (!inserted) {
        EXPECT_EQ(it->second, segments) << "face " << face << " config " << c;
      }
    }
  }
}

// Each polygon's edge cycle must wind so that the fan's right-hand normal
// points away from the positive corners: check it on the cube itself with
// midpoints of the edges.
TEST(CubePolygonTable, PolygonsFaceAwayFromThePositiveCorners) {
  const CubePolygonTable& table = cubePolygonTable();
  // Bit 2 of the corner number is x, bit 1 is y and bit 0 is z, so corner 5 is (1, 0, 1).
  auto corner = [](int n, double p[3]) {
    p[0] = (n >> 2) & 1;
    p[1] = (n >> 1) & 1;
    p[2] = n & 1;
  };
  for (int c = 1; c < 255; ++c) {
    for (int p = 0; p < table.polygonCount(c); ++p) {
      const int n = table.polygonSize(c, p);
      std::vector<std::array<double, 3>> q(n);
      std::array<double, 3> toNegative{};  // sum of positive→negative vectors
      for (int k = 0; k < n; ++k) {
        const CubeEdge& e = kCubeEdges[table.polygon(c, p)[k]];
        double a[3], b[3];
        corner(e.firstCorner, a);
        corner(e.secondCorner, b);
        const double sign = positive(c, e.firstCorner) ? 1 : -1;
        for (int d = 0; d < 3; ++d) {
          q[k][d] = (a[d] + b[d]) / 2;
          toNegative[d] += sign * (b[d] - a[d]);
        }
      }
      // Newell's sum gives a normal even when the midpoints are not coplanar. For configuration 1
      // it is (0.25, 0.25, 0.25) against a `toNegative` of (1, 1, 1), a dot of 0.75; reversed
      // winding would give -0.75.
      double newell[3] = {};
      for (int k = 0; k < n; ++k) {
        const auto& a = q[k];
        const auto& b = q[(k + 1) % n];
        newell[0] += (a[1] - b[1]) * (a[2] + b[2]);
        newell[1] += (a[2] - b[2]) * (a[0] + b[0]);
        newell[2] += (a[0] - b[0]) * (a[1] + b[1]);
      }
      const double dot =
          newell[0] * toNegative[0] + newell[1] * toNegative[1] + newell[2] * toNegative[2];
      EXPECT_GT(dot, 0) << "configuration " << c << " polygon " << p;
    }
  }
}

}  // namespace
}  // namespace varnek
