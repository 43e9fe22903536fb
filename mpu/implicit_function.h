#pragma once

#include "data/float3.h"

namespace varnek {

class ThreadPool;

// A scalar field, positive inside the surface and negative outside. Evaluation
// may change the object (lazy fitting), so it is not const and an object is
// evaluated from one thread at a time, unless it says otherwise.
class ImplicitFunction {
 public:
  virtual ~ImplicitFunction() = default;
  // Readies the field for value() and gradient() from several threads at
  // once (`threads` of them, 0: one per core) and says whether it can take
  // them: false (the default) for a field that cannot, which is then
  // evaluated from one thread. Called from the thread of a run, before its
  // concurrent evaluations, with nothing else evaluating; may throw
  // std::bad_alloc. The values are the same however they are called.
  virtual bool prepareConcurrentEvaluation(int threads) {
    (void)threads;
    return false;
  }
  virtual float value(float x, float y, float z) {
    (void)x, (void)y, (void)z;
    return 0;
  }
  // Does ahead on the pool's threads, after prepareConcurrentEvaluation, the
  // work a value at (x, y, z) would do (an MPU function: the fits its walk
  // needs), so that the value, computed as usual afterwards, costs less.
  virtual void evaluateAhead(float x, float y, float z, ThreadPool& pool) {
    (void)x, (void)y, (void)z, (void)pool;
  }
  // Asks the concurrent evaluations under way to end soon, for a run whose
  // progress said stop: they then throw (as a fit that its progress stops
  // does). The field stays whole.
  virtual void stopConcurrentEvaluation() {}
  // Clears that request once the run that made it has ended: evaluation goes
  // on as usual.
  virtual void resumeEvaluation() {}
  // Leaves `out` untouched unless the field defines a gradient.
  virtual void gradient(Float3& out, float x, float y, float z) {
    (void)out, (void)x, (void)y, (void)z;
  }
};

}  // namespace varnek
