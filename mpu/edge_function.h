#pragma once

#include "data/float3.h"
#include "data/point_set.h"
#include "mpu/local_function.h"
#include "mpu/quadric_function.h"

namespace varnek {

class OctreeCell;

// Fits one piece of a sharp-feature function to indices[first, end): a height
// field over the piece's average plane, or that plane itself for five points or
// fewer or a degenerate fit. Returns the piece's weighted centroid o and unit
// average normal n. A piece without weight or whose normals cancel has no
// orientation: n is then (0, 0, 0) and every coefficient 0.
void fitPiece(const PointSet& set, float R, const OctreeCell& cell, const int* indices, int first,
              int end, Quadric& coefficients, Float3& o, Float3& n);

// The convexity test of two pieces with centroids oA, oB and normals nA, nB:
// true when both normals lean away from the other piece (join them by max).
bool convexPair(Float3 oA, Float3 nA, Float3 oB, Float3 nB);

// The largest |f| / |grad f| (|f| where the gradient vanishes) of f over the
// unmarked points of indices[0, count) within R0 of the cell centre; 0 when
// R0 = 0. The error measure of the sharp-feature fits, world units.
float sharpFitError(const PointSet& set, float R0, const OctreeCell& cell, const int* indices,
                    int count, const LocalFunction& f);

// Two quadric pieces joined by max or min, for a cell across a sharp edge.
class EdgeFunction : public LocalFunction {
 public:
  // s and m are the point indices of the two listed points with the most
  // opposed normals, s first in the list. Reorders indices[0, count) in place.
  static LocalFit fit(const PointSet& set, float R0, float R, const OctreeCell& cell, int* indices,
                      int count, int s, int m);

  float value(float x, float y, float z) const override;
  void gradient(Float3& out, float x, float y, float z) const override;
  float valueAndGradient(Float3& out, float x, float y, float z) const override;

  Quadric pieceA;
  Quadric pieceB;
  unsigned char useMax = 0;  // 1: max of the pieces, 0: min

 private:
  EdgeFunction() = default;
  float fitTo(const PointSet& set, float R0, float R, const OctreeCell& cell, int* indices,
              int count, int s, int m);
};

}  // namespace varnek
