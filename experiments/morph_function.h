#pragma once

#include "mpu/implicit_function.h"

namespace varnek {

// One in-between shape of a morph: (1 - time) x fA + time x fB. time 0 gives
// the first field, 1 the second; values outside [0, 1] extrapolate linearly.
// Each value() evaluates `first` once, then `second` once. Only value() is
// defined; gradient() leaves its output untouched.
class MorphFunction : public ImplicitFunction {
 public:
  MorphFunction(ImplicitFunction& first, ImplicitFunction& second, float time);
  ~MorphFunction() override;

  ImplicitFunction* first;   // not owned
  ImplicitFunction* second;  // not owned
  float time;                // the interpolation parameter t

  float value(float x, float y, float z) override;
  // Each field's values from its own values(), spread over `pool` as that
  // field can, then mixed point by point as value() mixes them.
  void values(const Float3* points, float* out, std::size_t count, ThreadPool& pool) override;
  // Both fields build ahead.
  bool prepareLattice(float spacing, const double* origin, ThreadPool& pool,
                      Progress* progress) override;
};

}  // namespace varnek
