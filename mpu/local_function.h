#pragma once

#include <memory>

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

// The error a fit leaves a cell with when it measures none: above any
// threshold, so that evaluation refines past the cell where the level allows.
constexpr float kUnmeasuredError = 1e10f;

// What a local fit makes of a cell's points: the function (none when the fit
// failed) and its error, world units.
struct LocalFit {
  std::unique_ptr<LocalFunction> function;
  float error = kUnmeasuredError;
};

}  // namespace varnek
