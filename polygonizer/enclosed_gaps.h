#pragma once

#include <array>
#include <vector>

#include "data/float3.h"

namespace varnek {

class TrustRegion;

// Which of the triangles the trimmed trace dropped fill a gap that the kept
// surface encloses. The trace walks only cubes within reach of the points,
// so past a real rim of the data (where the points end) the dropped
// triangles run on to the edge of the trace, where the surface stops; inside
// a sparse patch of a closed cloud (a gap of a few spacings, a stripe where
// the fits bulge off thin scan) the function's own zero set spans the gap,
// and the dropped triangles there meet kept ones along every open edge.
//   vertices   positions, world units
//   triangles  every traced triangle, three vertex indices each
//   kept       for each, whether the trimmed trace kept it
//   region     the trust region the trace was trimmed to
//   widest     a gap is filled when the diagonal of its box is at most this
//              many times the mean reach of the points that reach its border
//   margin     the reach of a border vertex that no point reaches (a vertex
//              of a cube kept by its centre) is looked for within this
//              (world units, at most the region's maxMargin())
// Returns, for each triangle, whether it is dropped and lies in a connected
// region of dropped triangles (joined through shared edges) whose every
// edge lies on exactly two traced triangles, which borders a kept triangle
// and is no wider than `widest`: the surface of the function across an
// enclosed gap. Kept and filled triangles together are as manifold as the
// trace.
std::vector<char> enclosedGaps(const std::vector<Float3>& vertices,
                               const std::vector<std::array<int, 3>>& triangles,
                               const std::vector<char>& kept, const TrustRegion& region,
                               double widest, double margin);

// The widest gap the trimmed trace fills, in reaches (a reach is 1.5 local
// spacings): a gap of a few spacings inside a closed cloud stays closed (cow:
// a sparse patch 2.6 reaches across), wider holes of the data stay open.
constexpr double kWidestGap = 3.0;

}  // namespace varnek
