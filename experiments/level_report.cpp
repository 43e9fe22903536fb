#include "experiments/level_report.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/atomic_file.h"

namespace varnek {

void accumulateLevel(OctreeCell& cell, float x, float y, float z, int maxLevel, float maxError,
                     double& numerator, double& denominator) {
  const double d = std::sqrt(squaredDistance({x, y, z}, cell.centre));
  const float R = cell.supportRadius();
  if (R < d) return;
  if (!cell.fitted) {
    cell.fit();
    // Refined at once, so it serves no point as a leaf in this walk: keep
    // only leaf fits in memory.
    if (cell.local && cell.refines(maxLevel, maxError)) cell.local.reset();
  }
  if (cell.refines(maxLevel, maxError)) {
    if (cell.isLeaf) cell.subdivide();
    for (int k = 0; k < 8; ++k)
      accumulateLevel(cell.children[k], x, y, z, maxLevel, maxError, numerator, denominator);
    return;
  }
  const double w = weight(d, R);
  numerator += w * cell.level;
  denominator += w;
}

float levelAt(MPUTree& tree, float x, float y, float z, int maxLevel, float maxError) {
  const OctreeCell& root = *tree.root;
  const float h = root.halfSize;
  const Float3 c = root.centre;
  if (!(x >= c.x - h && x <= c.x + h && y >= c.y - h && y <= c.y + h && z >= c.z - h &&
        z <= c.z + h))
    return 0;
  double numerator = 0, denominator = 0;
  accumulateLevel(*tree.root, x, y, z, maxLevel, maxError, numerator, denominator);
  if (!(denominator > 0)) return 0;
  return float(numerator / denominator);
}

namespace {

constexpr int kPointsPerPoll = 4096;

}  // namespace

bool computeLevelReport(MPUFunction& function, LevelReport& report, Progress* progress) {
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
  for (int i = 0; i < n; ++i) {
    if (progress && i % kPointsPerPoll == 0 && !progress->update(i, n, "points")) return false;
    levels[i] = levelAt(tree, positions[i].x, positions[i].y, positions[i].z, maxLevel, maxError);
  }
  // No new cell means nothing moved. Otherwise walk again in the final order:
  // every cell those walks reach is fitted and refined by now, so they change
  // nothing and give the same depths.
  if (tree.cellCount != cellsBefore)
    for (int i = 0; i < n; ++i)
      levels[i] =
          levelAt(tree, set.points[i].x, set.points[i].y, set.points[i].z, maxLevel, maxError);

  float sum = 0;
  for (int i = 0; i < n; ++i) sum += levels[i];
  report.levels = std::move(levels);
  report.averageLevel = n > 0 ? sum / float(n) : 0.0f;
  function.evaluationCount += n;
  return true;
}

void appendFixed6(std::string& out, double value) {
  char buffer[400];  // room for every double in fixed notation
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, result.ptr);
}

namespace {

void appendFloat3Line(std::string& out, float a, float b, float c) {
  appendFixed6(out, a);
  out += ' ';
  appendFixed6(out, b);
  out += ' ';
  appendFixed6(out, c);
  out += '\n';
}

}  // namespace

FileStatus writeLevelReport(const PointSet& set, const LevelReport& report,
                            const std::string& path) {
  const int n = int(report.levels.size());
  std::string text;
  text.reserve(std::size_t(n) * 96 + 64);
  char digits[16];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  text += '\n';
  for (int i = 0; i < n; ++i)
    appendFloat3Line(text, set.points[i].x, set.points[i].y, set.points[i].z);
  for (int i = 0; i < n; ++i) {
    const float shifted = report.levels[i] - report.averageLevel + 1;
    appendFixed6(text, shifted * 0.5);
    text += '\n';
  }
  for (int i = 0; i < n; ++i)
    appendFloat3Line(text, -set.normals[i].x, -set.normals[i].y, -set.normals[i].z);
  text += "AVE: ";
  appendFixed6(text, report.averageLevel);
  text += '\n';
  return writeTextFile(path, text);
}

FileStatus writeTextFile(const std::string& path, const std::string& text) {
  // Put in place only when complete: a failed run never leaves half a file.
  AtomicFile file;
  if (FileStatus status = file.open(path); !status) return status;
  file.write(text.data(), text.size());
  return file.commit();
}

}  // namespace varnek
