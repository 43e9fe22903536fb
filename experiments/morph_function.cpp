/*
 * Mixes two implicit fields linearly, for one point or a whole batch, and evaluates both even when
 * time is 0 or 1.
 */
#include "experiments/morph_function.h"

#include <vector>

namespace varnek {

MorphFunction::MorphFunction(ImplicitFunction& first, ImplicitFunction& second, float time)
    : first(&first), second(&second), time(time) {}

MorphFunction::~MorphFunction() = default;

float MorphFunction::value(float x, float y, float z) {
  const float vA = first->value(x, y, z);
  const float vB = second->value(x, y, z);
  return (1 - time) * vA + time * vB;
}

void MorphFunction::values(const Float3* points, float* out, std::size_t count, ThreadPool& pool) {
  first->values(points, out, count, pool);
  std::vector<float> secondValues(count);
  second->values(points, secondValues.data(), count, pool);
  // Until here out holds the first field's values, so only the second needs a buffer. At time
  // 0.25, values 4 and -2 give 3 - 0.5 = 2.5.
  for (std::size_t i = 0; i < count; ++i) out[i] = (1 - time) * out[i] + time * secondValues[i];
}

bool MorphFunction::prepareLattice(float spacing, const double* origin, ThreadPool& pool,
                                   Progress* progress) {
  // A false from the first field leaves the second unprepared.
  return first->prepareLattice(spacing, origin, pool, progress) &&
         second->prepareLattice(spacing, origin, pool, progress);
}

}  // namespace varnek
