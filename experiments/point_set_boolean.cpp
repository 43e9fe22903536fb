#include "experiments/point_set_boolean.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "data/parallel_for.h"
#include "data/progress.h"
#include "experiments/boolean_function.h"
#include "mpu/octree_cell.h"

namespace varnek {

namespace {

constexpr int kProgressInterval = 256;
// On several threads: points between two polls, and points a thread takes
// at a time.
constexpr int kPointsPerRun = 16 * kProgressInterval;
constexpr std::int64_t kPointsPerBlock = 64;

// A set's entries in the order it was read in (PointSet::readOrder), which
// evaluating a function does not change; as they stand when the set has no
// record of it.
struct Entries {
  std::vector<Float3> points, normals;
};
Entries inReadOrder(const PointSet& set) {
  const int n = set.count;
  Entries e;
  e.points.resize(std::size_t(n));
  e.normals.resize(std::size_t(n));
  const bool recorded = set.readOrder.size() == std::size_t(n);
  for (int i = 0; i < n; ++i) {
    const std::size_t r = std::size_t(recorded ? set.readOrder[std::size_t(i)] : i);
    e.points[r] = set.points[std::size_t(i)];
    e.normals[r] = set.normals[std::size_t(i)];
  }
  return e;
}

// Whether each of `points` is kept, by keep(value of A, value of B): on one
// thread polled every kProgressInterval points, on several in runs of
// kPointsPerRun points, each point's answer written by its own block.
template <typename Keep>
bool judge(const std::vector<Float3>& points, ImplicitFunction& functionA,
           ImplicitFunction& functionB, Keep keep, ThreadPool* pool,
           std::vector<unsigned char>& kept, Progress* progress, long long done, long long total) {
  const int n = int(points.size());
  kept.assign(points.size(), 0);
  auto judgeOne = [&](int i) {
    const Float3 p = points[std::size_t(i)];
    const float vA = functionA.value(p.x, p.y, p.z);
    const float vB = functionB.value(p.x, p.y, p.z);
    kept[std::size_t(i)] = keep(vA, vB);
  };
  if (!pool) {
    for (int i = 0; i < n; ++i) {
      if (progress && i % kProgressInterval == 0 && !progress->update(done + i, total, "points"))
        return false;
      judgeOne(i);
    }
    return true;
  }
  bool stopped = false;
  int first = 0;
  const auto keepGoing = [&] {
    if (progress && !progress->update(done + first, total, "points")) {
      stopped = true;
      functionA.stopConcurrentEvaluation();  // a long fit under way ends too
      functionB.stopConcurrentEvaluation();
    }
    return !stopped;
  };
  try {
    for (; first < n && !stopped; first += kPointsPerRun) {
      if (progress && !progress->update(done + first, total, "points")) {
        stopped = true;
        break;
      }
      pool->run(
          std::min(kPointsPerRun, n - first), kPointsPerBlock,
          [&](std::int64_t b, std::int64_t e) {
            for (std::int64_t i = b; i < e; ++i) judgeOne(first + int(i));
          },
          keepGoing);
    }
  } catch (const FitStopped&) {
    stopped = true;
  }
  functionA.resumeEvaluation();
  functionB.resumeEvaluation();
  return !stopped;
}

void appendKept(const Entries& entries, const std::vector<unsigned char>& kept, bool negateNormals,
                PointSet& out) {
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i]) continue;
    Float3 n = entries.normals[i];
    if (negateNormals) n = {-n.x, -n.y, -n.z};
    out.points[std::size_t(out.count)] = entries.points[i];
    out.normals[std::size_t(out.count)] = n;
    ++out.count;
  }
}

}  // namespace

PointSetCombination combinePointSets(PointSet& a, ImplicitFunction& functionA, PointSet& b,
                                     ImplicitFunction& functionB, int operation, Progress* progress,
                                     int threads) {
  auto stopped = [] { return PointSetCombination{RunStatus::stopped, nullptr}; };
  const BooleanFlags flags = booleanFlags(operation);
  const int nA = a.count, nB = b.count;
  const long long total = static_cast<long long>(nA) + nB;

  // Both copied before any evaluation, which may reorder the sets.
  const Entries entriesA = inReadOrder(a), entriesB = inReadOrder(b);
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
  // Readied whatever the thread count, so that the sets' order afterwards
  // does not depend on it.
  std::unique_ptr<ThreadPool> pool;
  if (prepareBoth(functionA, functionB, threads) && threadCount(threads) > 1)
    pool = std::make_unique<ThreadPool>(threads);
  std::vector<unsigned char> keep;
  if (!judge(entriesA.points, functionA, functionB, keepOfA, pool.get(), keep, progress, 0, total))
    return stopped();
  appendKept(entriesA, keep, false, *result);
  if (!judge(entriesB.points, functionA, functionB, keepOfB, pool.get(), keep, progress, nA, total))
    return stopped();
  appendKept(entriesB, keep, negate, *result);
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
