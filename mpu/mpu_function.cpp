#include "mpu/mpu_function.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "data/progress.h"
#include "data/thread_pool.h"

namespace varnek {

namespace {

// The root's closed cube; a coordinate that does not compare (NaN) is outside.
bool insideCube(const OctreeCell& root, float x, float y, float z) {
  const float h = root.halfSize;
  const Float3& c = root.centre;
  return x >= c.x - h && x <= c.x + h && y >= c.y - h && y <= c.y + h && z >= c.z - h &&
         z <= c.z + h;
}

}  // namespace

MPUFunction::MPUFunction(std::unique_ptr<MPUTree> t) : tree(std::move(t)) {}

MPUFunction::~MPUFunction() {
  if (tree && tree->pointSet && tree->pointSet->tree == tree.get()) tree->pointSet->tree = nullptr;
}

// Hot path: once the cells around the point are fitted, value, gradient and
// valueAndGradient allocate nothing (bench/mpu_function_bench, warm pass).
// Where no used cell weighs the point (W = 0) it is treated as far outside.
float MPUFunction::value(float x, float y, float z) {
  ++evaluationCount;
  const float outside = isoOffset - 100000.0f;
  if (!tree || !tree->root || !insideCube(*tree->root, x, y, z)) return outside;
  double V = 0, W = 0;
  tree->root->accumulateValue(x, y, z, maxLevel, maxError, V, W);
  if (!(W > 0)) return outside;
  return float(V / W + isoOffset);
}

void MPUFunction::gradient(Float3& out, float x, float y, float z) {
  valueAndGradient(out, x, y, z);
}

float MPUFunction::valueAndGradient(Float3& out, float x, float y, float z) {
  ++evaluationCount;
  out = Float3{};
  const float outside = isoOffset - 100000.0f;
  if (!tree || !tree->root || !insideCube(*tree->root, x, y, z)) return outside;
  double V = 0, W = 0, GV[3] = {0, 0, 0}, GW[3] = {0, 0, 0};
  tree->root->accumulateGradient(x, y, z, maxLevel, maxError, V, W, GV, GW);
  if (!(W > 0)) return outside;
  const double WW = W * W;
  out.x = float(GV[0] / W - V * GW[0] / WW);
  out.y = float(GV[1] / W - V * GW[1] / WW);
  out.z = float(GV[2] / W - V * GW[2] / WW);
  return float(V / W + isoOffset);
}

void MPUFunction::values(const Float3* points, float* out, std::size_t count, ThreadPool& pool) {
  evaluationCount += std::int64_t(count);
  const float outside = isoOffset - 100000.0f;
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < count; ++i) {
    if (tree && tree->root && insideCube(*tree->root, points[i].x, points[i].y, points[i].z))
      pending.push_back(i);
    else
      out[i] = outside;
  }
  if (pending.empty()) return;
  OctreeCell& root = *tree->root;
  const int threads = pool.threadCount();
  std::vector<std::vector<OctreeCell*>> needs(static_cast<std::size_t>(threads));
  if (tree->fitScratch.size() < std::size_t(threads)) tree->fitScratch.resize(std::size_t(threads));
  std::vector<unsigned char> finished;
  std::vector<OctreeCell*> cells;
  // Chunks of walks and of fits; their size plays no part in the results.
  const auto grain = [threads](std::size_t n, std::size_t most) {
    return std::clamp<std::size_t>(n / (std::size_t(threads) * 8), 1, most);
  };

  while (!pending.empty()) {
    // === Walk every waiting point over the tree as it stands
    finished.assign(pending.size(), 0);
    pool.parallelFor(pending.size(), grain(pending.size(), 256),
                     [&](std::size_t begin, std::size_t end, int thread) {
                       for (std::size_t k = begin; k < end; ++k) {
                         const Float3& p = points[pending[k]];
                         double V = 0, W = 0;
                         if (!root.accumulateValueFixed(p.x, p.y, p.z, maxLevel, maxError, V, W,
                                                        needs[std::size_t(thread)]))
                           continue;
                         out[pending[k]] = W > 0 ? float(V / W + isoOffset) : outside;
                         finished[k] = 1;
                       }
                     });
    std::size_t kept = 0;
    for (std::size_t k = 0; k < pending.size(); ++k)
      if (!finished[k]) pending[kept++] = pending[k];
    pending.resize(kept);
    if (pending.empty()) break;

    // === The cells they wait for, each once. Their order plays no part: fits
    // of different cells do not see each other, and subdivisions of
    // different cells permute disjoint ranges of the set.
    cells.clear();
    for (std::vector<OctreeCell*>& list : needs) {
      cells.insert(cells.end(), list.begin(), list.end());
      list.clear();
    }
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());

    // === Fit in parallel, then subdivide the leaves that refine
    std::vector<OctreeCell*> unfitted;
    for (OctreeCell* cell : cells)
      if (!cell->fitted) unfitted.push_back(cell);
    MPUTree& t = *tree;
    pool.parallelFor(unfitted.size(), grain(unfitted.size(), 16),
                     [&](std::size_t begin, std::size_t end, int thread) {
                       for (std::size_t k = begin; k < end; ++k)
                         unfitted[k]->fitFixed(t.fitScratch[std::size_t(thread)]);
                     });
    for (OctreeCell* cell : cells)
      if (cell->isLeaf && cell->refines(maxLevel, maxError)) cell->subdivide();
  }
}

bool MPUFunction::prepareLattice(float spacing, const double* origin, ThreadPool& pool,
                                 Progress* progress) {
  if (!tree || !tree->root || !(spacing > 0)) return true;
  MPUTree& t = *tree;
  const int threads = pool.threadCount();
  if (t.fitScratch.size() < std::size_t(threads)) t.fitScratch.resize(std::size_t(threads));
  // Whether a lattice point lies in the support of `cell`: the nearest one
  // to its centre, axis by axis.
  const auto reachesLattice = [&](const OctreeCell& cell) {
    if (!origin) return false;
    const float R = cell.supportRadius();
    const double c[3] = {cell.centre.x, cell.centre.y, cell.centre.z};
    double dd = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const double at =
          origin[axis] +
          (std::round((c[axis] - origin[axis]) / spacing + 0.5) - 0.5) * double(spacing);
      dd += (at - c[axis]) * (at - c[axis]);
    }
    return dd <= double(R) * R;
  };
  // Lattice points of cubes the surface crosses lie within a cube diagonal
  // of it, so within that of the points, give or take the fit.
  const float reach = spacing * 1.7320508f;
  std::vector<OctreeCell*> level{t.root.get()}, unfitted, next;
  struct Candidate {
    OctreeCell* cell;
    bool coarse;
  };
  std::vector<Candidate> candidates;
  std::vector<unsigned char> wanted;
  std::atomic<bool> stop{false};
  long long fits = 0;  // on the calling thread
  constexpr long long kPollInterval = 16;
  while (!level.empty()) {
    unfitted.clear();
    for (OctreeCell* cell : level)
      if (!cell->fitted) unfitted.push_back(cell);
    pool.parallelFor(unfitted.size(), 1, [&](std::size_t begin, std::size_t end, int thread) {
      for (std::size_t k = begin; k < end; ++k) {
        if (stop.load(std::memory_order_relaxed)) return;
        unfitted[k]->fitFixed(t.fitScratch[std::size_t(thread)]);
        // The Progress is the caller's: only its thread asks it.
        if (thread == 0 && progress && ++fits % kPollInterval == 0 &&
            !progress->update(fits, 0, "cells"))
          stop.store(true, std::memory_order_relaxed);
      }
    });
    if (stop.load(std::memory_order_relaxed)) return false;
    // Subdivide the cells that refine, one by one; then choose among their
    // children in parallel (each choice reads the tree only).
    candidates.clear();
    for (OctreeCell* cell : level) {
      if (!cell->refines(maxLevel, maxError)) continue;
      // Children of edge halfSize.
      const bool coarse = cell->halfSize >= spacing;
      if (!coarse && !origin) continue;
      cell->subdivide();
      for (int k = 0; k < 8; ++k) candidates.push_back({&cell->children[k], coarse});
    }
    wanted.assign(candidates.size(), 0);
    pool.parallelFor(candidates.size(), 64, [&](std::size_t begin, std::size_t end, int) {
      for (std::size_t k = begin; k < end; ++k) {
        const OctreeCell& child = *candidates[k].cell;
        // With the lattice known: the cells that some lattice point near the
        // points reaches, empty or not.
        wanted[k] = origin ? reachesLattice(child) &&
                                 (child.end > child.start ||
                                  child.anyPointWithin(child.centre, child.supportRadius() + reach))
                           : candidates[k].coarse && child.end > child.start;
      }
    });
    next.clear();
    for (std::size_t k = 0; k < candidates.size(); ++k)
      if (wanted[k]) next.push_back(candidates[k].cell);
    level.swap(next);
  }
  return true;
}

std::unique_ptr<MPUFunction> createMPUFunction(PointSet& set, float boundingBoxFactor,
                                               float enlargement,
                                               const FittingParameters& parameters) {
  Float3 mn, mx;
  set.boundingBox(mn, mx);
  const Float3 c{(mn.x + mx.x) / 2, (mn.y + mx.y) / 2, (mn.z + mx.z) / 2};
  float m = mx.x - mn.x;
  if (mx.y - mn.y > m) m = mx.y - mn.y;
  if (mx.z - mn.z > m) m = mx.z - mn.z;
  const float h = m * boundingBoxFactor * 0.5f * enlargement;
  const Float3 lower{c.x - h, c.y - h, c.z - h};
  const Float3 upper{c.x + h, c.y + h, c.z + h};
  return std::make_unique<MPUFunction>(std::make_unique<MPUTree>(set, lower, upper, parameters));
}

}  // namespace varnek
