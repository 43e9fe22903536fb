#pragma once

#include <vector>

#include "data/float3.h"
#include "data/progress.h"
#include "data/run_status.h"
#include "mpu/octree_cell.h"

namespace varnek {

// Adds, for every level-L cell below `cell`, the cell's normalised weighted
// mean normal times each gathered point's weight to that point's accumulator.
// `accumulators` has one entry per entry of the tree's point set; entry i
// belongs to the point at position i when the call returns. The walk first
// refines the tree for the descent and only then gathers, so the set's order
// does not change while the sums are built. stopped when cancelled; the
// accumulators are then incomplete and the set's order may have changed.
// May throw std::bad_alloc.
RunStatus smoothNormals(OctreeCell& cell, int L, std::vector<Float3>& accumulators,
                        Progress* progress = nullptr);

// The whole smoothing of a set whose tree is built: zeroed accumulators, the
// walk from the root, then every point with a non-zero accumulator gets the
// normalised accumulator as its normal. ok with the number of normals replaced
// in `replaced` (when given), or stopped when cancelled (no normal changed).
// May throw std::bad_alloc (no normal changed).
RunStatus smoothPointNormals(MPUTree& tree, int L, Progress* progress = nullptr,
                             int* replaced = nullptr);

}  // namespace varnek
