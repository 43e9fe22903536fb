#pragma once

#include <memory>

#include "data/point_set.h"
#include "data/run_status.h"
#include "mpu/implicit_function.h"

namespace varnek {

class Progress;

// The oriented points of `a` and of `b` that lie on the boundary of the union,
// intersection or difference of the two shapes, judged by `functionA` and
// `functionB` (positive inside), as a new set:
//   operation  0 "Union": points of A with fA > fB, points of B with fA < fB;
//              1 "Intersection": points of A with fA < fB, points of B with fA > fB;
//              2 "Difference": points of A with fA < -fB, points of B with
//                fA > -fB, the latter with their normals negated.
// All comparisons are strict: a point where the values tie is dropped. Kept
// points of A come first, then those of B, each in the order its set was read
// in (PointSet::readOrder; the order it has at the start when it keeps no
// record), whatever was evaluated before, with the very position tested and
// its own normal; the marks are 0 and the set has no tree. Evaluation may
// reorder `a` and `b` (an MPU function reorders its own set) without
// disturbing the passes, since both sets are copied first. The functions are
// readied for concurrent evaluation (prepareConcurrentEvaluation) and, when
// they take it, evaluated on `threads` threads (0: one per core): the result
// is the same for any number.
// progress (optional) is polled every few hundred points (every few thousand
// on several threads), in "points" out of the two counts; a cancel gives
// stopped (no set) and changes nothing but the order of the sets and the
// functions' lazily built state. May throw std::bad_alloc, with the same
// guarantee.
struct PointSetCombination {
  RunStatus status = RunStatus::ok;  // ok or stopped
  std::unique_ptr<PointSet> points;  // the kept points; null unless ok

  bool ok() const { return status == RunStatus::ok; }
};
PointSetCombination combinePointSets(PointSet& a, ImplicitFunction& functionA, PointSet& b,
                                     ImplicitFunction& functionB, int operation,
                                     Progress* progress = nullptr, int threads = 0);

}  // namespace varnek
