#pragma once

#include <vector>

#include "data/float3.h"
#include "data/progress.h"
#include "data/run_status.h"
#include "mpu/octree_cell.h"

namespace varnek {

// The points around one cell of a fixed octree level: those strictly inside
// the cell's support ball, with their weights. `indices` are positions in the
// tree's point set, valid until the next subdivision; weights[k] belongs to
// indices[k].
struct LevelCellNeighbourhood {
  OctreeCell* cell = nullptr;
  float radius = 0;  // the cell's support radius, world units
  const int* indices = nullptr;
  const double* weights = nullptr;
  int count = 0;
};

// What the level-cell descent does at each level-L cell it reaches.
class LevelCellVisitor {
 public:
  virtual ~LevelCellVisitor() = default;
  virtual void visit(const LevelCellNeighbourhood& neighbourhood) = 0;
};

// Descends from `cell` to the cells of level L (the cell itself when its level
// is L or deeper, so L <= 0 means the root alone; an L beyond kMaxCellLevel
// stops there, as evaluation does), subdividing leaves on the way, and hands
// each non-empty level-L cell's neighbourhood to `visitor` in child order.
// Cells without entries are skipped. Gathering runs a box query on the tree's
// root, which refines the tree near the box and reorders the set.
// `progress`, when given, is polled every few hundred cells; false from it
// stops the walk, and the function then returns stopped (ok otherwise). May
// throw std::bad_alloc.
RunStatus visitLevelCells(OctreeCell& cell, int L, LevelCellVisitor& visitor,
                          Progress* progress = nullptr);

// Runs the descent to level L without doing anything at the cells, so that the
// tree holds every cell a level-L walk from `cell` creates. A second walk with
// the same L on the refined tree subdivides nothing and so keeps the point
// order: indices gathered in it stay valid to the end. ok, or stopped when
// cancelled. May throw std::bad_alloc.
RunStatus refineForLevelCells(OctreeCell& cell, int L, Progress* progress = nullptr);

// Marks (mark 1) the points around every level-L cell whose neighbourhood
// covers only one side of the disc in which the support ball is cut by the
// plane through the points' weighted centroid, normal to their weighted mean
// normal: the cell marks its points when T > 1 - D / rho, D the distance of the
// centroid from the disc centre and rho the disc radius. So T above 1 marks
// every gathered point and T of 0 or below marks none. Marks already set stay
// set; nothing else of the set changes. ok, or stopped when cancelled (marks
// may then be partly set). May throw std::bad_alloc.
RunStatus detectBoundary(OctreeCell& cell, int L, float T, Progress* progress = nullptr);

}  // namespace varnek
