#pragma once

#include "data/float3.h"

namespace varnek {

// The local approximation of one octree cell, in world coordinates: positive on
// the side the cell's stored normals point to, zero near its points.
class LocalFunction {
 public:
  virtual ~LocalFunction() = default;
  virtual float value(float x, float y, float z) const = 0;
  virtual void gradient(Float3& out, float x, float y, float z) const = 0;
  // Writes the gradient and returns the value, in one evaluation.
  virtual float valueAndGradient(Float3& out, float x, float y, float z) const = 0;
};

}  // namespace varnek
