#include "experiments/level_report.h"

#include <cmath>

#include "data/text_file.h"

namespace varnek {

void accumulateLevel(OctreeCell& cell, float x, float y, float z, int maxLevel, float maxError,
                     double& numerator, double& denominator, bool keepFits) {
  const double d = std::sqrt(squaredDistance({x, y, z}, cell.centre));
  const float R = cell.supportRadius();
  if (R < d) return;
  if (!cell.fitted) {
    cell.fit();
    // Refined at once, so it serves no point as a leaf in this walk: keep
    // only leaf fits in memory.
    if (!keepFits && cell.local && cell.refines(maxLevel, maxError)) cell.local.reset();
  }
  if (cell.refines(maxLevel, maxError)) {
    if (cell.isLeaf) cell.subdivide();
    for (int k = 0; k < 8; ++k)
      accumulateLevel(cell.children[k], x, y, z, maxLevel, maxError, numerator, denominator,
                      keepFits);
    return;
  }
  const double w = weight(d, R);
  numerator += w * cell.level;
  denominator += w;
}

float levelAt(MPUTree& tree, float x, float y, float z, int maxLevel, float maxError,
              bool keepFits) {
  const OctreeCell& root = *tree.root;
  const float h = root.halfSize;
  const Float3 c = root.centre;
  if (!(x >= c.x - h && x <= c.x + h && y >= c.y - h && y <= c.y + h && z >= c.z - h &&
        z <= c.z + h))
    return 0;
  double numerator = 0, denominator = 0;
  accumulateLevel(*tree.root, x, y, z, maxLevel, maxError, numerator, denominator, keepFits);
  if (!(denominator > 0)) return 0;
  return float(numerator / denominator);
}

namespace {

constexpr int kPointsPerPoll = 4096;

}  // namespace

RunStatus computeLevelReport(MPUFunction& function, LevelReport& report, Progress* progress) {
  MPUTree& tree = *function.tree;
  PointSet& set = *tree.pointSet;
  const int n = set.count;
  const int maxLevel = function.maxLevel;
  const float maxError = function.maxError;

  // The walks fit cells, and fitting gathers points, which subdivides and so
  // reorders the set. Walking a copy of the positions evaluates every point
  // once whatever moves.
  const std::vector<Float3> positions(set.points.begin(), set.points.begin() + n);
  std::vector<float> levels(n);
  const int cellsBefore = tree.cellCount;
  // Summed as the points are visited, in single precision.
  float sum = 0;
  for (int i = 0; i < n; ++i) {
    if (progress && i % kPointsPerPoll == 0 && !progress->update(i, n, "points"))
      return RunStatus::stopped;
    levels[i] = levelAt(tree, positions[i].x, positions[i].y, positions[i].z, maxLevel, maxError);
    sum += levels[i];
  }
  // No new cell means nothing moved. Otherwise walk again in the final order:
  // every cell those walks reach is fitted and refined by now, so they change
  // nothing and give the same depths.
  if (tree.cellCount != cellsBefore)
    for (int i = 0; i < n; ++i)
      levels[i] =
          levelAt(tree, set.points[i].x, set.points[i].y, set.points[i].z, maxLevel, maxError);

  report.levels = std::move(levels);
  report.averageLevel = n > 0 ? sum / float(n) : 0.0f;
  function.evaluationCount += n;
  return RunStatus::ok;
}

FileStatus writeLevelReport(const PointSet& set, const LevelReport& report,
                            const std::string& path) {
  const int n = int(report.levels.size());
  TextFileWriter out;
  if (FileStatus status = out.open(path); !status.ok) return status;
  out.writeInt(n, '\n');
  for (int i = 0; i < n; ++i) {
    out.writeFixed6(set.points[i].x, ' ');
    out.writeFixed6(set.points[i].y, ' ');
    out.writeFixed6(set.points[i].z, '\n');
  }
  for (int i = 0; i < n; ++i) {
    const float shifted = report.levels[i] - report.averageLevel + 1;
    out.writeFixed6(shifted * 0.5, '\n');
  }
  for (int i = 0; i < n; ++i) {
    out.writeFixed6(-set.normals[i].x, ' ');
    out.writeFixed6(-set.normals[i].y, ' ');
    out.writeFixed6(-set.normals[i].z, '\n');
  }
  out.writeText("AVE: ");
  out.writeFixed6(report.averageLevel, '\n');
  return out.close();
}

}  // namespace varnek
