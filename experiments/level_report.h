#pragma once

#include <string>
#include <vector>

#include "data/file_status.h"
#include "data/point_set.h"
#include "data/progress.h"
#include "data/run_status.h"
#include "mpu/mpu_function.h"
#include "mpu/octree_cell.h"

namespace varnek {

// The level walk: adds to numerator the weighted levels, and to denominator the
// weights, of the cells below `cell` that serve the point (x, y, z) as leaves
// for the given maxLevel and maxError (absolute, world units), with the weights
// of the MPU value. Fits and subdivides lazily, like the value walk, and
// refines no deeper than it (OctreeCell::refines, kMaxCellLevel); a cell
// that is refined right after its first fit gives up its local function, since
// it serves no point as a leaf here, unless `keepFits` (a caller that also
// evaluates the function at other thresholds, possibly on other threads,
// where such a cell may serve). Start with both sums at 0 on the root.
void accumulateLevel(OctreeCell& cell, float x, float y, float z, int maxLevel, float maxError,
                     double& numerator, double& denominator, bool keepFits = false);

// The weighted octree depth at a point: 0 outside the tree's closed root cube,
// and 0 too when no serving cell gives the point a positive weight (only
// possible with a support size factor of 0.5 or less). Counts no evaluation.
float levelAt(MPUTree& tree, float x, float y, float z, int maxLevel, float maxError,
              bool keepFits = false);

// Per-point depths of a set, in the set's order when the computation ends.
struct LevelReport {
  std::vector<float> levels;  // levels[i] belongs to point i of the set
  float averageLevel = 0;     // float sum of the levels over their count; 0 for no points
};

// Computes the depth of every point of the function's set with the function's
// maxLevel and maxError, on `threads` threads (0: one per core), and adds the
// number of points to its evaluationCount. The set is first put in the order
// concurrent evaluation needs (ImplicitFunction::prepareConcurrentEvaluation),
// whatever the count, and no walk moves a point after that, so the levels,
// their order and the average are the same for any number of threads. The
// average sums the levels in the order the set had before the call. A cell
// fitted by the walks that is refined at once gives up its local function
// (accumulateLevel). `progress` is polled every few thousand points; false
// from it stops the run, the report is then incomplete, evaluationCount is
// unchanged and stopped is returned. May throw std::bad_alloc.
RunStatus computeLevelReport(MPUFunction& function, LevelReport& report,
                             Progress* progress = nullptr, int threads = 0);

// Writes the report file: the point count; the points; per point
// (level - average + 1) x 0.5; the stored normals negated; "AVE: " and the
// average. Reals as "%f" writes them in the "C" locale, whatever the locale.
// Replaces the file once all of it is written. The failure names the path and
// the reason.
FileStatus writeLevelReport(const PointSet& set, const LevelReport& report,
                            const std::string& path);

}  // namespace varnek
