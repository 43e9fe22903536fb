#pragma once

#include <cstdint>
#include <memory>

#include "data/float3.h"
#include "data/point_set.h"
#include "mpu/implicit_function.h"
#include "mpu/octree_cell.h"

namespace varnek {

// The multi-level partition of unity function of a point set: the weighted
// average of the local fits of the octree cells whose support contains the
// point. Positive inside, negative outside; beyond the root cube it is
// isoOffset - 100000 with gradient 0, and so is a point inside the cube that no
// used cell weighs (an alpha below 0.5). Evaluation fits and subdivides cells
// lazily and reorders the point set; cells are refined to at most
// kMaxCellLevel whatever maxLevel says, and never into children that would
// all share their centre (a cube of size 0).
class MPUFunction : public ImplicitFunction {
 public:
  explicit MPUFunction(std::unique_ptr<MPUTree> tree);
  ~MPUFunction() override;  // clears the point set's tree link

  std::unique_ptr<MPUTree> tree;
  int maxLevel = 20;    // cells at this level or deeper are used whatever their error
  float maxError = 0;   // absolute, world units: a cell is used when its error is at most this
  float isoOffset = 0;  // added to every value, world units
  // value, gradient and valueAndGradient calls, and points given to values(),
  // since last reset.
  std::int64_t evaluationCount = 0;

  float value(float x, float y, float z) override;
  void gradient(Float3& out, float x, float y, float z) override;
  // One walk for both; the same results as value() and gradient(). Counts once.
  float valueAndGradient(Float3& out, float x, float y, float z);
  // The values at many points, the tree refined and fitted in rounds on all
  // of `pool`'s threads: walks that change nothing find the cells their
  // points wait for (not yet fitted, or leaves to subdivide); those cells are
  // fitted in parallel (fitFixed: each fit reads the tree and writes its own
  // cell), then subdivided one by one, and the walks run again until every
  // point has its value. Every round depends only on the points and the tree,
  // never on the threads, so values, tree and point order come out the same
  // for any pool. A cell fitted here gathers the same points as through
  // value() in another order, so values can differ from value()'s in the
  // last bits. Counts `count` evaluations.
  void values(const Float3* points, float* out, std::size_t count, ThreadPool& pool) override;
  // Builds the tree ahead, level by level, the fits of a level in parallel:
  // from the root down, every cell holding points is fitted (fitFixed) and,
  // where it refines with the current maxLevel and maxError, subdivided. Without
  // `origin`, down to cells of edge `spacing`, which a lattice that fine
  // reaches wherever there are points; with it, also the finer cells whose
  // support holds a lattice point. values() builds the rest on demand. Each
  // level depends on the tree alone, so the tree comes out the same for any
  // pool.
  // Polls `progress` with the cells fitted so far ("cells"), every few fits
  // on the calling thread; once it says stop, no further fit starts.
  bool prepareLattice(float spacing, const double* origin, ThreadPool& pool,
                      Progress* progress) override;
};

// Builds the function of `set` over a root cube centred on the set's bounding
// box, of half size largest extent x boundingBoxFactor x 0.5 x enlargement.
// Sets set.tree. Evaluation parameters are left for the caller to set.
std::unique_ptr<MPUFunction> createMPUFunction(PointSet& set, float boundingBoxFactor,
                                               float enlargement,
                                               const FittingParameters& parameters);

}  // namespace varnek
