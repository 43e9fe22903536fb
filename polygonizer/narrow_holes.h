#pragma once

#include <array>
#include <vector>

#include "data/float3.h"

namespace varnek {

class TrustRegion;

// Closes the holes of a trimmed mesh that are no wider than a few reaches of
// the points about them. Where the function strays from sparse points, or a
// thin part's fits make a spur that leaves the data, the trim cuts the stray
// surface and leaves a hole a few point spacings wide in a surface the data
// encloses; an open end of the data (a rim, a scan's hole) is wider than that.
//   vertices   positions, world units; the centre of each fan is added
//   triangles  three indices each, the right-hand normals outwards; the caps
//              are appended, wound as their neighbours
//   region     the trust region the mesh was trimmed to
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
// (with `margin`).
// Every edge then lies on two triangles where it lay on one. Returns the
// number of holes closed.
// The widest hole the trimmed trace closes, in reaches: a gap of a few point
// spacings (a reach is about 2.4 of them).
constexpr double kNarrowHoleReaches = 5.0;

int closeNarrowHoles(std::vector<Float3>& vertices, std::vector<std::array<int, 3>>& triangles,
                     const TrustRegion& region, double widest, double margin);

}  // namespace varnek
