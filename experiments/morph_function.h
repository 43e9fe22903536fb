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

  // Concurrent values where both fields take them.
  bool prepareConcurrentEvaluation(int threads) override;
  void stopConcurrentEvaluation() override;
  void resumeEvaluation() override;
  void evaluateAhead(float x, float y, float z, ThreadPool& pool) override;
  float value(float x, float y, float z) override;
};

}  // namespace varnek
