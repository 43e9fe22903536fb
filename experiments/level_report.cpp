#include "experiments/level_report.h"

#include <algorithm>
#include <cmath>

#include "data/parallel_for.h"
#include "data/text_file.h"

namespace varnek {

namespace {

// accumulateLevel; with `fitted`, the cells this walk finds unfitted are
// appended to it and keep their fits, whatever keepFits says: concurrent
// walks leave the trimming of those to the run, after them, since a cell's
// fit may be shared with a walk on another thread until then.
void walkLevel(OctreeCell& cell, float x, float y, float z, int maxLevel, float maxError,
               double& numerator, double& denominator, bool keepFits,
               std::vector<OctreeCell*>* fitted) {
  const double d = std::sqrt(squaredDistance({x, y, z}, cell.centre));
  const float R = cell.supportRadius();
  if (R < d) return;
  if (!cell.fitted) {
    cell.fit();
    if (fitted) {
      fitted->push_back(&cell);
    } else if (!keepFits && cell.local && cell.refines(maxLevel, maxError)) {
      // Refined at once, so it serves no point as a leaf in this walk: keep
      // only leaf fits in memory.
      cell.local.reset();
    }
  }
  if (cell.refines(maxLevel, maxError)) {
    if (cell.isLeaf) cell.subdivide();
    for (int k = 0; k < 8; ++k)
      walkLevel(cell.children[k], x, y, z, maxLevel, maxError, numerator, denominator, keepFits,
                fitted);
    return;
  }
  const double w = weight(d, R);
  numerator += w * cell.level;
  denominator += w;
}

float levelWith(MPUTree& tree, float x, float y, float z, int maxLevel, float maxError,
                bool keepFits, std::vector<OctreeCell*>* fitted) {
  const OctreeCell& root = *tree.root;
  const float h = root.halfSize;
  const Float3 c = root.centre;
  if (!(x >= c.x - h && x <= c.x + h && y >= c.y - h && y <= c.y + h && z >= c.z - h &&
        z <= c.z + h))
    return 0;
  double numerator = 0, denominator = 0;
  walkLevel(*tree.root, x, y, z, maxLevel, maxError, numerator, denominator, keepFits, fitted);
  if (!(denominator > 0)) return 0;
  return float(numerator / denominator);
}

constexpr int kPointsPerPoll = 4096;
// Points a thread walks at a time.
constexpr std::int64_t kPointsPerBlock = 64;

}  // namespace

void accumulateLevel(OctreeCell& cell, float x, float y, float z, int maxLevel, float maxError,
                     double& numerator, double& denominator, bool keepFits) {
  walkLevel(cell, x, y, z, maxLevel, maxError, numerator, denominator, keepFits, nullptr);
}

float levelAt(MPUTree& tree, float x, float y, float z, int maxLevel, float maxError,
              bool keepFits) {
  return levelWith(tree, x, y, z, maxLevel, maxError, keepFits, nullptr);
}

RunStatus computeLevelReport(MPUFunction& function, LevelReport& report, Progress* progress,
                             int threads) {
  MPUTree& tree = *function.tree;
  PointSet& set = *tree.pointSet;
  const int n = set.count;
  const int maxLevel = function.maxLevel;
  const float maxError = function.maxError;

  // Where each point stands now, by its place in the read order: the
  // average is summed in this order.
  auto readIndex = [&](int i) { return set.readOrder.empty() ? i : set.readOrder[i]; };
  std::vector<int> before(n);
  for (int i = 0; i < n; ++i) before[readIndex(i)] = i;
  // Ordered whatever the thread count, so that the set's final order (the
  // report's) does not depend on it; from here on no walk moves a point.
  const bool concurrent = function.prepareConcurrentEvaluation(threads);
  std::vector<float> levels(n);
  auto levelOf = [&](int i, std::vector<OctreeCell*>* fitted) {
    levels[i] = levelWith(tree, set.points[i].x, set.points[i].y, set.points[i].z, maxLevel,
                          maxError, false, fitted);
  };
  if (!concurrent || threadCount(threads) == 1 || n <= kPointsPerBlock) {
    for (int i = 0; i < n; ++i) {
      if (progress && i % kPointsPerPoll == 0 && !progress->update(i, n, "points"))
        return RunStatus::stopped;
      levelOf(i, nullptr);
    }
  } else {
    // A depth depends only on the cells around its point, each fitted once
    // by the first walk that needs it: blocks of points on the threads. The
    // fits a serial run would give up are given up once all walks are done.
    ThreadPool pool(threads);
    std::vector<std::vector<OctreeCell*>> fitted(std::size_t(pool.size()));
    bool stopped = false;
    int first = 0;
    const auto keepGoing = [&] {
      if (progress && !progress->update(first, n, "points")) {
        stopped = true;
        function.stopConcurrentEvaluation();  // a long fit elsewhere ends too
      }
      return !stopped;
    };
    try {
      for (; first < n && !stopped; first += kPointsPerPoll) {
        if (progress && !progress->update(first, n, "points")) {
          stopped = true;
          break;
        }
        pool.run(
            std::min(kPointsPerPoll, n - first), kPointsPerBlock,
            [&](std::int64_t b, std::int64_t e) {
              std::vector<OctreeCell*>& mine = fitted[std::size_t(parallelWorker())];
              for (std::int64_t i = b; i < e; ++i) levelOf(first + int(i), &mine);
            },
            keepGoing);
      }
    } catch (const FitStopped&) {
      stopped = true;
    }
    function.resumeEvaluation();
    for (const std::vector<OctreeCell*>& cells : fitted)
      for (OctreeCell* cell : cells)
        if (cell->local && cell->refines(maxLevel, maxError)) cell->local.reset();
    if (stopped) return RunStatus::stopped;
  }

  // Summed in single precision in the order the set had before.
  std::vector<float> inOrderBefore(n);
  for (int i = 0; i < n; ++i) inOrderBefore[before[readIndex(i)]] = levels[i];
  float sum = 0;
  for (float level : inOrderBefore) sum += level;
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
