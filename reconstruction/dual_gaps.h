#pragma once

// The dual mesher's trimmed mesh with the gaps its kept surface encloses
// closed by the function's own surface, as the continuation mesher's trace
// closes them (polygonizer/enclosed_gaps.h).

#include <array>
#include <vector>

#include "data/float3.h"
#include "data/point_set.h"

namespace varnek {

class ImplicitFunction;
class TrustRegion;

// The dual mesher keeps whole cells by their centres (within reach plus half
// a cell's diagonal of a point), so a gap in the data leaves a hole with no
// traced surface in it. Around the open rims of the mesh (`vertices` and
// `triangles`: the trimmed dual mesh of `function` over `set`, with this
// lattice and box, its narrow holes capped) that are narrow
// enough to border such a gap (a rim's box no wider than kWidestGap reaches;
// a scan's open ends and wide holes are left alone), the cells within
// kWidestGap reaches of a rim vertex and within kGapCellReaches
// reaches (plus half a diagonal) of a point are meshed again; the triangles
// of that band the trimmed mesh does not have, joined into regions that the
// trimmed mesh encloses and no wider than kWidestGap reaches, are appended
// to it, their new vertices after its own. A mesh without open edges is left as it
// is. The band's walk starts from the points in it; the result is the same
// for any number of threads. Returns the number of triangles added. May
// throw std::bad_alloc.
int fillDualGaps(std::vector<Float3>& vertices, std::vector<std::array<int, 3>>& triangles,
                 const PointSet& set, ImplicitFunction& function, float cellSize,
                 const float bounds[6], const TrustRegion& region, int threads);

// How far from the points the cells of a gap may lie, in reaches.
constexpr double kGapCellReaches = 1.5;

}  // namespace varnek
