#include "experiments/point_set_boolean.h"

#include <vector>

#include "data/progress.h"
#include "experiments/boolean_function.h"

namespace varnek {

namespace {

constexpr int kProgressInterval = 256;

// One pass over the first `count` entries of `set`: appends to `out` the points
// that `keep` accepts. The set is copied first because evaluating the
// functions can reorder it under the loop.
template <typename Keep>
bool appendKept(const PointSet& set, ImplicitFunction& functionA, ImplicitFunction& functionB,
                bool negateNormals, Keep keep, PointSet& out, Progress* progress, long long done,
                long long total) {
  const std::vector<Float3> points(set.points.begin(), set.points.begin() + set.count);
  const std::vector<Float3> normals(set.normals.begin(), set.normals.begin() + set.count);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (progress && i % kProgressInterval == 0 &&
        !progress->update(done + static_cast<long long>(i), total, "points"))
      return false;
    const Float3 p = points[i];
    const float vA = functionA.value(p.x, p.y, p.z);
    const float vB = functionB.value(p.x, p.y, p.z);
    if (!keep(vA, vB)) continue;
    Float3 n = normals[i];
    if (negateNormals) n = {-n.x, -n.y, -n.z};
    out.points[out.count] = p;
    out.normals[out.count] = n;
    ++out.count;
  }
  return true;
}

}  // namespace

PointSetCombination combinePointSets(PointSet& a, ImplicitFunction& functionA, PointSet& b,
                                     ImplicitFunction& functionB, int operation,
                                     Progress* progress) {
  auto stopped = [] { return PointSetCombination{RunStatus::stopped, nullptr}; };
  const BooleanFlags flags = booleanFlags(operation);
  const int nA = a.count, nB = b.count;
  const long long total = static_cast<long long>(nA) + nB;

  auto result = std::make_unique<PointSet>();
  result->allocate(nA + nB);
  result->origin = a.origin;  // set B lies in set A's coordinates
  result->count = 0;

  const bool isUnion = flags.isUnion, negate = flags.negateSecond;
  auto keepOfA = [&](float vA, float vB) {
    if (isUnion) return vA > vB;
    return vA < (negate ? -vB : vB);
  };
  auto keepOfB = [&](float vA, float vB) {
    if (isUnion) return vA < vB;
    return vA > (negate ? -vB : vB);
  };
  if (!appendKept(a, functionA, functionB, false, keepOfA, *result, progress, 0, total))
    return stopped();
  if (!appendKept(b, functionA, functionB, negate, keepOfB, *result, progress, nA, total))
    return stopped();
  if (progress && !progress->update(total, total, "points")) return stopped();

  // Nothing past the count is ever read; dropping the tail keeps the arrays'
  // sizes equal to the count for code that walks them whole.
  const int kept = result->count;
  result->points.resize(kept);
  result->normals.resize(kept);
  result->marks.resize(kept);
  result->points.shrink_to_fit();
  result->normals.shrink_to_fit();
  result->marks.shrink_to_fit();
  return {RunStatus::ok, std::move(result)};
}

}  // namespace varnek
