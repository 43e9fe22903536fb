#pragma once

#include <array>
#include <vector>

#include "data/float3.h"

namespace varnek {

class TrustRegion;

// Which pieces of a trimmed mesh the data supports. A piece is supported by
// the points within their reach of it whose nearest vertex is on it: a
// scanned object is nearest to its own points, where a stray sheet of the
// function beside a wall (noise, a sparse patch, a thin part's fits) lies in
// reach of the wall's points but nearer to none of them than the wall is.
//   vertices   positions, world units
//   triangles  three indices each
//   region     the trust region the mesh was trimmed to (its points and
//              reaches)
//   least      a piece other than the largest is kept when at least this
//              fraction of the points that reach it are nearest to it, or
//              when a point nearest to it has no other piece within half its
//              reach (no point is left far from the surface)
// Returns, for each triangle, whether its piece is kept (the largest piece
// always is). Pieces are triangles joined through shared vertices.
std::vector<char> supportedPieces(const std::vector<Float3>& vertices,
                                  const std::vector<std::array<int, 3>>& triangles,
                                  const TrustRegion& region, double least);

// The fraction supportedPieces() asks of the trimmed trace.
constexpr double kLeastSupport = 0.5;

}  // namespace varnek
