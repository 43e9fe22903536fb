#pragma once

#include <cstddef>

#include "data/float3.h"

namespace varnek {

class Progress;
class ThreadPool;

// A scalar field, positive inside the surface and negative outside. Evaluation
// may change the object (lazy fitting), so it is not const and an object is
// evaluated from one thread at a time: values() is the way to use several.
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
  // The values at points[0 .. count) into out[0 .. count). Fields that can
  // evaluate many points at once spread the work over `pool`, with results
  // that do not depend on its number of threads; this default calls value()
  // for each point in order, on the calling thread.
  virtual void values(const Float3* points, float* out, std::size_t count, ThreadPool& pool) {
    (void)pool;
    for (std::size_t i = 0; i < count; ++i) out[i] = value(points[i].x, points[i].y, points[i].z);
  }
  // Called before a lattice of spacing `spacing` (world units) is evaluated
  // near the surface, first without `origin`, then again once the lattice
  // is anchored with the position of lattice point (0.5, 0.5, 0.5) in
  // origin[0..3): a field built lazily may build ahead here, on all of
  // `pool`'s threads, what that evaluation would need. Changes no value
  // beyond what values() allows. `progress` (may be null) is polled from the
  // calling thread; false when it asked to stop (what was built stays
  // valid). This default does nothing.
  virtual bool prepareLattice(float spacing, const double* origin, ThreadPool& pool,
                              Progress* progress) {
    (void)spacing, (void)origin, (void)pool, (void)progress;
    return true;
  }
};

}  // namespace varnek
