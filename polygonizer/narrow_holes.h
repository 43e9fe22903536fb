#pragma once

#include <array>
#include <vector>

#include "data/float3.h"

namespace varnek {

class TrustRegion;

// How wide a hole is closed, in reaches of the points about it.
struct HoleWidths {
  // A hole of the data (the surface at its rim runs along the points, with
  // their normals): only the tiny ones the triangle test leaves where a point
  // or two stray from their neighbours; a scan's holes and open ends stay
  // open.
  double data = 0.5;
  // The cut end of a stray (the surface at its rim runs across the points'
  // normals): where the function leaves sparse points, or a thin part's fits
  // make a spur, the trim cuts it a reach or so from the data and would
  // leave a hole in a surface the data encloses.
  double stray = 13.0;
  // A hole of the data at a tip, where the normals of the points about its
  // rim turn far round it: the rim test reads the curving points as their
  // end.
  double tip = 3.0;
};

// Closes the narrow holes of a trimmed mesh (HoleWidths).
//   vertices   positions, world units; the centre of each fan is added
//   triangles  three indices each, the right-hand normals outwards; the caps
//              are appended, wound as their neighbours
//   region     the trust region the mesh was trimmed to; without normals
//              every hole counts as one of the data
//   widest     a hole is closed when the diagonal of its rim's bounding box
//              is at most this many times the mean reach of the points that
//              reach its rim
//   margin     the fan's centre must lie within reach plus this (world units,
//              at most the region's maxMargin()): half a cell's diagonal, as
//              the cells the meshers trace
// A hole is a simple cycle of edges on one triangle each (where two holes
// meet at a vertex, each is one); one whose edges are those of a lone
// triangle is left open. A hole of three edges gets one triangle, a wider one
// a fan around its vertices' centroid, when the region covers that centroid
// (with `margin`). Every edge then lies on two triangles where it lay on one.
// Returns the number of holes closed.
int closeNarrowHoles(std::vector<Float3>& vertices, std::vector<std::array<int, 3>>& triangles,
                     const TrustRegion& region, const HoleWidths& widest, double margin);

}  // namespace varnek
