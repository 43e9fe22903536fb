/*
 * Replaces point normals by averages taken over the cells of one octree level. Each cell reduces
 * its neighbourhood to a single unit normal and spreads it back over the same points by weight;
 * overlapping support balls let a point collect several such contributions. Normals are rewritten
 * only after the whole walk, so every cell averages the unsmoothed ones.
 */
#include "experiments/normal_smoothing.h"

#include <algorithm>
#include <cmath>

#include "data/point_set.h"
#include "experiments/boundary_detection.h"

namespace varnek {

namespace {

class NormalAccumulator : public LevelCellVisitor {
 public:
  NormalAccumulator(const PointSet& set, std::vector<Float3>& accumulators)
      : set_(set), accumulators_(accumulators) {}

  void visit(const LevelCellNeighbourhood& nb) override {
    double W = 0, N[3] = {0, 0, 0};
    for (int k = 0; k < nb.count; ++k) {
      const double w = nb.weights[k];
      if (w == 0) continue;
      const Float3& nrm = set_.normals[nb.indices[k]];
      W += w;
      N[0] += w * nrm.x, N[1] += w * nrm.y, N[2] += w * nrm.z;
    }
    if (W == 0) return;
    const double length = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    // Opposing normals that cancel give no direction to spread.
    if (length == 0) return;
    const float n[3] = {float(N[0] / length), float(N[1] / length), float(N[2] / length)};
    for (int k = 0; k < nb.count; ++k) {
      const float w = float(nb.weights[k]);
      // Contributions add up across cells: (0, 0, 1) and (1, 0, 0), each with weight 0.5, sum to
      // (0.5, 0, 0.5), later normalised to about (0.707, 0, 0.707).
      Float3& a = accumulators_[nb.indices[k]];
      a.x += w * n[0], a.y += w * n[1], a.z += w * n[2];
    }
  }

 private:
  const PointSet& set_;
  std::vector<Float3>& accumulators_;
};

}  // namespace

RunStatus smoothNormals(OctreeCell& cell, int L, std::vector<Float3>& accumulators,
                        Progress* progress) {
  // Gathering refines the tree and so moves points; the refining pass first
  // makes the second pass's queries subdivide nothing, so the accumulators,
  // indexed by position, stay with their points.
  if (RunStatus status = refineForLevelCells(cell, L, progress); status != RunStatus::ok)
    return status;
  const PointSet& set = *cell.tree->pointSet;
  const std::size_t needed = std::max<std::size_t>(set.points.size(), cell.tree->scratch.size());
  if (accumulators.size() < needed) accumulators.resize(needed);
  NormalAccumulator accumulator(set, accumulators);
  // Without a progress this walk cannot be stopped, so its status carries no information.
  visitLevelCells(cell, L, accumulator, nullptr);
  return RunStatus::ok;
}

RunStatus smoothPointNormals(MPUTree& tree, int L, Progress* progress, int* replaced) {
  PointSet& set = *tree.pointSet;
  std::vector<Float3> accumulators(set.points.size());
  if (RunStatus status = smoothNormals(*tree.root, L, accumulators, progress);
      status != RunStatus::ok)
    return status;
  int count = 0;
  for (int i = 0; i < set.count; ++i) {
    const Float3 a = accumulators[i];
    const double length = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
    // A point that no cell gave a weight has a zero sum and keeps its normal, as does one whose
    // sum is not finite.
    if (!(length > 0) || !std::isfinite(length)) continue;
    set.normals[i] = {float(a.x / length), float(a.y / length), float(a.z / length)};
    ++count;
  }
  if (replaced) *replaced = count;
  return RunStatus::ok;
}

}  // namespace varnek
