#pragma once

#include "data/float3.h"

namespace varnek {

// A scalar field, positive inside the surface and negative outside. Evaluation
// may change the object (lazy fitting), so it is not const and an object is
// evaluated from one thread at a time.
class ImplicitFunction {
 public:
  virtual ~ImplicitFunction() = default;
  virtual float value(float x, float y, float z) {
    (void)x, (void)y, (void)z;
    return 0;
  }
  // Leaves `out` untouched unless the field defines a gradient.
  virtual void gradient(Float3& out, float x, float y, float z) {
    (void)out, (void)x, (void)y, (void)z;
  }
};

}  // namespace varnek
