#pragma once

// The blocks of a TilePlan along each axis, as lattice cell ranges: shared by
// the tiled run's steps (reconstruction/tiles.cpp) and the readers that sort
// points to tiles.

#include <utility>
#include <vector>

#include "reconstruction/tiles.h"

namespace varnek {

class TileLayout {
 public:
  explicit TileLayout(const TilePlan& plan);

  // The cells tile `tile` owns (false when none) and walks, lo <= index < hi.
  bool cells(int tile, long long lo[3], long long hi[3]) const;
  void walk(int tile, long long lo[3], long long hi[3]) const;
  // Its box of points for `margin` (world units beyond the cells it walks).
  void box(int tile, double margin, double lo[3], double hi[3]) const;
  // The tiles (with cells) whose box for their margin (margins[tile]) holds p.
  void near(const Float3& p, const std::vector<double>& margins, std::vector<int>& out) const;
  // The cells column `column` of axis `axis` owns, lo <= index < hi (none when lo == hi).
  void columnCells(int axis, int column, long long& lo, long long& hi) const {
    lo = own_[axis][std::size_t(column)].first;
    hi = own_[axis][std::size_t(column)].second;
  }
  int columns(int axis) const { return n_[axis]; }
  // The tiles (with cells) whose window (their cells grown by
  // DualMesher::kTileHalo) holds cell (i, j, k).
  void tilesWalking(long long i, long long j, long long k, std::vector<int>& out) const;

 private:
  void split(int tile, int t[3]) const {
    t[0] = tile % n_[0];
    t[1] = (tile / n_[0]) % n_[1];
    t[2] = tile / (n_[0] * n_[1]);
  }

  const TilePlan& plan_;
  int n_[3] = {1, 1, 1};  // columns per axis
  double origin_[3] = {};
  std::vector<std::pair<long long, long long>> own_[3], walk_[3], window_[3];
};

}  // namespace varnek
