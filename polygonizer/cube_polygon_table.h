#pragma once

namespace varnek {

// Edges of a lattice cube. Corner n = 4·dx + 2·dy + dz; faces 0 = −x, 1 = +x,
// 2 = −y, 3 = +y, 4 = −z, 5 = +z. Each edge has a left and a right face; the
// four edges of a face form a cycle that runs counter-clockwise seen from
// outside the cube, and next* give the following edge in each cycle.
struct CubeEdge {
  int firstCorner, secondCorner;
  int leftFace, rightFace;
  int nextOnLeft, nextOnRight;
};
extern const CubeEdge kCubeEdges[12];

// Corner n's offset from the cube's lower corner along x, y and z (0 or 1).
constexpr int cornerX(int n) { return (n >> 2) & 1; }
constexpr int cornerY(int n) { return (n >> 1) & 1; }
constexpr int cornerZ(int n) { return n & 1; }

// For each of the 256 corner-sign configurations (bit n set when corner n is
// positive), the polygons the surface forms inside the cube, each a cyclic
// list of crossing edge numbers. Derived from the edge cycles, not tabulated,
// so two cubes sharing a face always agree on the polygon edges on it.
class CubePolygonTable {
 public:
  static constexpr int kMaxPolygons = 4;  // per configuration
  static constexpr int kMaxEdges = 12;    // per polygon

  int polygonCount(int configuration) const { return entries_[configuration].count; }
  int polygonSize(int configuration, int polygon) const {
    return entries_[configuration].sizes[polygon];
  }
  const int* polygon(int configuration, int polygon) const {
    return entries_[configuration].edges[polygon];
  }
  // Whether the fan around the polygon's first edge has a diagonal between two
  // edges of one cube face (a polygon that meets an ambiguous face twice). The
  // cube across that face may draw the same diagonal, which then has four
  // triangles.
  bool fanHasFaceDiagonal(int configuration, int polygon) const {
    return entries_[configuration].faceDiagonal[polygon];
  }

  // Builds the table from the edge cycles (use cubePolygonTable() instead).
  CubePolygonTable();

 private:
  struct Entry {
    int count = 0;
    int sizes[kMaxPolygons] = {};
    int edges[kMaxPolygons][kMaxEdges] = {};
    bool faceDiagonal[kMaxPolygons] = {};
  };
  Entry entries_[256];
};

// The one table of the process, built on first use (thread-safe).
const CubePolygonTable& cubePolygonTable();

}  // namespace varnek
