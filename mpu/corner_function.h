#pragma once

#include "data/float3.h"
#include "data/point_set.h"
#include "mpu/local_function.h"
#include "mpu/quadric_function.h"

namespace varnek {

class OctreeCell;

// Three or four quadric pieces joined by a chain of max and min, for a cell
// around a sharp corner.
class CornerFunction : public LocalFunction {
 public:
  // s and m as for EdgeFunction; reorders indices[0, count) in place. success
  // tells whether the pieces' convexity tests agree; without it the caller
  // discards the object and the cell's error is untouched.
  CornerFunction(const PointSet& set, float R0, float R, OctreeCell& cell, int* indices, int count,
                 int s, int m, bool& success, float edgeThreshold);

  float value(float x, float y, float z) const override;
  void gradient(Float3& out, float x, float y, float z) const override;
  float valueAndGradient(Float3& out, float x, float y, float z) const override;

  int pieceCount = 0;  // 3 or 4
  Quadric pieces[4];
  unsigned char combineMax[3] =
      {};  // entry i - 1: piece i joins those before it by max (1) or min (0)
};

}  // namespace varnek
