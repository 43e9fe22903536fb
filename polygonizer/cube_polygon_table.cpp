/*
 * Derives the surface polygons of all 256 corner-sign configurations by walking from crossed edge
 * to crossed edge around the faces of a cube. The constructor relies on the edge cycles in
 * kCubeEdges being consistent, since a broken cycle could keep a walk from returning to its start.
 * Callers share one table through cubePolygonTable().
 */
#include "polygonizer/cube_polygon_table.h"

namespace varnek {

namespace {
enum Face { kLeftX = 0, kRightX, kBottomY, kTopY, kNearZ, kFarZ };
}  // namespace

// The first corner is the lower one, and the two differ in a single bit. The −x face, for example,
// runs 0, 3, 1, 2 and back to 0.
const CubeEdge kCubeEdges[12] = {
    {0, 1, kBottomY, kLeftX, 8, 3}, {2, 3, kLeftX, kTopY, 2, 11},    {0, 2, kLeftX, kNearZ, 0, 10},
    {1, 3, kFarZ, kLeftX, 9, 1},    {4, 5, kRightX, kBottomY, 6, 9}, {6, 7, kTopY, kRightX, 10, 7},
    {4, 6, kNearZ, kRightX, 8, 5},  {5, 7, kRightX, kFarZ, 4, 11},   {0, 4, kNearZ, kBottomY, 2, 4},
    {1, 5, kBottomY, kFarZ, 0, 7},  {2, 6, kTopY, kNearZ, 1, 6},     {3, 7, kFarZ, kTopY, 3, 5},
};

CubePolygonTable::CubePolygonTable() {
  for (int c = 0; c < 256; ++c) {
    auto positive = [c](int corner) { return (c >> corner) & 1; };
    auto crossing = [&](int e) {
      return positive(kCubeEdges[e].firstCorner) != positive(kCubeEdges[e].secondCorner);
    };
    bool done[12] = {};
    // Polygons and their edges are collected in the order they are met; the
    // table lists both in reverse (each new one goes to the front).
    int found = 0;
    int met[kMaxPolygons][kMaxEdges];
    int metCount[kMaxPolygons] = {};
    for (int start = 0; start < 12; ++start) {
      if (done[start] || !crossing(start)) continue;
      // Walk the faces so that the positive corner stays on one side.
      int face = positive(kCubeEdges[start].firstCorner) ? kCubeEdges[start].rightFace
                                                         : kCubeEdges[start].leftFace;
      int edge = start;
      // With only corner 0 positive, the walk from edge 0 passes 3 and 1, meets 2, changes face,
      // meets 8, and ends at 0.
      for (;;) {
        const CubeEdge& from = kCubeEdges[edge];
        edge = face == from.leftFace ? from.nextOnLeft : from.nextOnRight;
        done[edge] = true;
        if (!crossing(edge)) continue;
        met[found][metCount[found]++] = edge;
        if (edge == start) break;
        const CubeEdge& at = kCubeEdges[edge];
        face = face == at.leftFace ? at.rightFace : at.leftFace;
      }
      ++found;
    }
    Entry& entry = entries_[c];
    entry.count = found;
    for (int p = 0; p < found; ++p) {
      const int source = found - 1 - p;
      const int n = metCount[source];
      entry.sizes[p] = n;
      // The start edge was met last, so it comes first here and becomes the fan's apex: 2, 8, 0 is
      // stored as 0, 8, 2.
      for (int k = 0; k < n; ++k) entry.edges[p][k] = met[source][n - 1 - k];
      const CubeEdge& apex = kCubeEdges[entry.edges[p][0]];
      // Edges 1 and n − 1 are skipped: they neighbour the apex and share a face with it anyway. A
      // triangle therefore has no diagonal to test.
      for (int k = 2; k + 1 < n; ++k) {
        const CubeEdge& other = kCubeEdges[entry.edges[p][k]];
        if (other.leftFace == apex.leftFace || other.leftFace == apex.rightFace ||
            other.rightFace == apex.leftFace || other.rightFace == apex.rightFace)
          entry.faceDiagonal[p] = true;
      }
    }
  }
}

const CubePolygonTable& cubePolygonTable() {
  static const CubePolygonTable table;
  return table;
}

}  // namespace varnek
