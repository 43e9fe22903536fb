/*
 * Walks an octree to one fixed level and, at each non-empty cell there, collects the points
 * strictly inside the cell's support ball with their weights. A visitor receives each
 * neighbourhood; without one, the walk runs the same queries purely for the refinement they cause
 * in the tree. Boundary marking is such a visitor, judging from weighted sums how one-sided a
 * neighbourhood is. The index and weight buffers are reused from cell to cell, so a visitor must
 * finish with them before it returns.
 */
#include "experiments/boundary_detection.h"

#include <cmath>

#include "data/point_set.h"

namespace varnek {

namespace {

// Cells visited between two polls of the progress.
constexpr long long kCellsPerPoll = 256;

class LevelCellDescent {
 public:
  LevelCellDescent(LevelCellVisitor* visitor, Progress* progress)
      : visitor_(visitor), progress_(progress) {}

  bool walk(OctreeCell& cell, int L) {
    if (cell.start == cell.end) return true;
    // Evaluation never refines below kMaxCellLevel, and neither does a
    // deeper L: those cells are the level-L cells then.
    if (cell.level < L && cell.level < kMaxCellLevel) {
      // A leaf above the target level is split first, because the loop below needs its children.
      if (cell.isLeaf) cell.subdivide();
      for (int k = 0; k < 8; ++k)
        if (!walk(cell.children[k], L)) return false;
      return true;
    }
    if (progress_ && ++visited_ % kCellsPerPoll == 0 && !progress_->update(visited_, 0, "cells"))
      return false;
    gather(cell);
    return true;
  }

 private:
  // The query starts at the tree's root, not at this cell, because the support ball reaches into
  // neighbouring cells. It yields candidates from the enclosing box, which the distance test then
  // narrows to the ball.
  void gather(OctreeCell& cell) {
    MPUTree& tree = *cell.tree;
    const float R = cell.supportRadius();
    const Float3 c = cell.centre;
    const Float3 lo{c.x - R, c.y - R, c.z - R};
    const Float3 hi{c.x + R, c.y + R, c.z + R};
    int count = 0;
    int* indices = tree.scratch.data();
    tree.root->collectInBox(indices, count, lo, hi);
    // Checked only after the query, so that a walk without a visitor still refines the tree.
    if (!visitor_) return;

    if (weights_.size() < tree.scratch.size()) weights_.resize(tree.scratch.size());
    const std::vector<Float3>& points = tree.pointSet->points;
    const double R2 = double(R) * double(R);
    int n = 0;
    for (int k = 0; k < count; ++k) {
      const int i = indices[k];
      const double d2 = squaredDistance(points[i], c);
      if (d2 < R2) {
        // Compacting in place is possible because n never exceeds k: no index is overwritten
        // before it is read.
        indices[n] = i;
        weights_[n] = weight(std::sqrt(d2), R);
        ++n;
      }
    }
    if (n == 0) return;
    visitor_->visit({&cell, R, indices, weights_.data(), n});
  }

  LevelCellVisitor* visitor_;
  Progress* progress_;
  std::vector<double> weights_;
  long long visited_ = 0;
};

class BoundaryMarker : public LevelCellVisitor {
 public:
  BoundaryMarker(PointSet& set, float T) : set_(set), T_(T) {}

  void visit(const LevelCellNeighbourhood& nb) override {
    double W = 0, P[3] = {0, 0, 0}, N[3] = {0, 0, 0};
    for (int k = 0; k < nb.count; ++k) {
      const double w = nb.weights[k];
      // A point of zero weight adds nothing to the sums, yet it is still marked below with the
      // rest.
      if (w == 0) continue;
      const Float3& p = set_.points[nb.indices[k]];
      const Float3& nrm = set_.normals[nb.indices[k]];
      W += w;
      P[0] += w * p.x, P[1] += w * p.y, P[2] += w * p.z;
      N[0] += w * nrm.x, N[1] += w * nrm.y, N[2] += w * nrm.z;
    }
    if (W == 0) return;
    const double m[3] = {P[0] / W, P[1] / W, P[2] / W};
    const double length = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    // Normals that cancel out define no plane, so the cell marks nothing.
    if (length == 0) return;
    const double n[3] = {N[0] / length, N[1] / length, N[2] / length};

    // The plane through the centroid cuts the support ball in a disc centred
    // at q with radius rho; the centroid's offset from q says how one-sided
    // the neighbourhood is.
    const Float3 c = nb.cell->centre;
    // Signed distance of the plane from the ball's centre along n; q is the foot of that
    // perpendicular.
    const double s = (m[0] - c.x) * n[0] + (m[1] - c.y) * n[1] + (m[2] - c.z) * n[2];
    const double q[3] = {c.x + s * n[0], c.y + s * n[1], c.z + s * n[2]};
    const double rho2 = double(nb.radius) * double(nb.radius) - s * s;
    // A disc of no extent (a centroid on the ball's rim, reachable only
    // through rounding) says nothing about one-sidedness.
    if (!(rho2 > 0)) return;
    const double rho = std::sqrt(rho2);
    const double D = std::sqrt((q[0] - m[0]) * (q[0] - m[0]) + (q[1] - m[1]) * (q[1] - m[1]) +
                               (q[2] - m[2]) * (q[2] - m[2]));
    // With rho = 2 and D = 1.5 the right side is 0.25, so T = 0.3 marks the points and T = 0.2
    // does not.
    if (T_ > 1 - D / rho)
      for (int k = 0; k < nb.count; ++k) set_.marks[nb.indices[k]] = 1;
  }

 private:
  PointSet& set_;
  float T_;
};

}  // namespace

RunStatus visitLevelCells(OctreeCell& cell, int L, LevelCellVisitor& visitor, Progress* progress) {
  LevelCellDescent descent(&visitor, progress);
  return descent.walk(cell, L) ? RunStatus::ok : RunStatus::stopped;
}

RunStatus refineForLevelCells(OctreeCell& cell, int L, Progress* progress) {
  LevelCellDescent descent(nullptr, progress);
  return descent.walk(cell, L) ? RunStatus::ok : RunStatus::stopped;
}

RunStatus detectBoundary(OctreeCell& cell, int L, float T, Progress* progress) {
  BoundaryMarker marker(*cell.tree->pointSet, T);
  return visitLevelCells(cell, L, marker, progress);
}

}  // namespace varnek
