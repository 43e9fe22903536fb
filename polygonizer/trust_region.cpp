#include "polygonizer/trust_region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <queue>
#include <utility>

#include "data/parallel_for.h"

namespace varnek {

namespace {

constexpr int kMaxRing = 8;
// Level grids beyond the first: the coarsest is base x 2^kMaxLevel wide.
constexpr int kMaxLevel = 40;
// The spacing pass's coarse grid: cells this many times as wide, made once
// more than 1 / kCoarseAfter of the cells need a ring search.
constexpr double kCoarseCells = 3;
constexpr std::size_t kCoarseAfter = 16;
// Every this many-th cell tells whether that is so before the pass.
constexpr std::size_t kTrialStride = 64;
// A vertex within this fraction of the mean reach of some point is backed
// without the rim test: past a rim by that much, the points lie a quarter of
// the reach away at least.
constexpr double kCloseToPoint = 0.5;

double squared(const Float3& p, double x, double y, double z) {
  const double dx = p.x - x, dy = p.y - y, dz = p.z - z;
  return dx * dx + dy * dy + dz * dz;
}

std::int64_t cellOf(double v, double cell) { return std::int64_t(std::floor(v / cell)); }

// Keeps the k smallest squared distances seen, the largest of them on top.
void keepNearest(std::priority_queue<double>& nearest, int k, double dd) {
  if (int(nearest.size()) < k) {
    nearest.push(dd);
  } else if (dd < nearest.top()) {
    nearest.pop();
    nearest.push(dd);
  }
}

// Which level grid a point falls in: the first whose cells, `base` times
// 2^level wide, take its reach and the largest margin.
class LevelRule {
 public:
  LevelRule(double maxMargin, double base) : maxMargin_(maxMargin) {
    for (int level = 0; level < kMaxLevel; ++level) cells_[level] = base * std::ldexp(1.0, level);
  }
  int levelOf(float reach) const {
    int level = 0;
    while (level < kMaxLevel && reach + maxMargin_ > cells_[level]) ++level;
    return level;
  }

 private:
  double maxMargin_;
  double cells_[kMaxLevel];
};

}  // namespace

// The ranges of the occupied cells by packed key: open addressing with
// linear probing, at most half full. A grid of a noisy cloud has about one
// cell per point and is looked up dozens of times per point.
class CellTable {
 public:
  using Range = std::pair<int, int>;

  void reserve(std::size_t cells) {
    int bits = 4;
    while ((std::size_t(1) << bits) < 2 * cells) ++bits;
    shift_ = 64 - bits;
    keys_.assign(std::size_t(1) << bits, kEmpty);
    ranges_.resize(keys_.size());
  }
  // `key` must not be in the table yet.
  void insert(std::uint64_t key, Range range) {
    std::size_t slot = home(key);
    while (keys_[slot] != kEmpty) slot = (slot + 1) & (keys_.size() - 1);
    keys_[slot] = key;
    ranges_[slot] = range;
  }
  const Range* find(std::uint64_t key) const {
    for (std::size_t slot = home(key);; slot = (slot + 1) & (keys_.size() - 1)) {
      if (keys_[slot] == key) return &ranges_[slot];
      if (keys_[slot] == kEmpty) return nullptr;
    }
  }

 private:
  // Packed keys use the low 63 bits.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);
  std::size_t home(std::uint64_t key) const {
    return std::size_t((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  int shift_ = 60;
  std::vector<std::uint64_t> keys_;
  std::vector<Range> ranges_;
};

// Points bucketed in a uniform grid: indices sorted by cell, and the range of
// each occupied cell. Cells whose packed keys collide share a range, which
// only adds candidates to a search.
class PointGrid {
 public:
  // Over every point, or over those listed in `subset`.
  PointGrid(const std::vector<Float3>& points, double cell,
            const std::vector<int>* subset = nullptr)
      : PointGrid(points.data(), points.size(), cell, subset) {}
  PointGrid(const Float3* points, std::size_t count, double cell,
            const std::vector<int>* subset = nullptr)
      : points_(points), count_(count), cell_(cell) {
    const std::size_t n = subset ? subset->size() : count;
    std::vector<std::pair<std::uint64_t, int>> keyed(n);
    for (std::size_t i = 0; i < n; ++i) {
      const int index = subset ? (*subset)[i] : int(i);
      keyed[i] = {keyAt(points[index]), index};
    }
    std::sort(keyed.begin(), keyed.end());
    order_.resize(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) order_[i] = keyed[i].second;
    for (std::size_t i = 0; i < keyed.size();) {
      std::size_t j = i;
      while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
      cells_.push_back({int(i), int(j)});
      i = j;
    }
    ranges_.reserve(cells_.size());
    for (const std::pair<int, int>& range : cells_) ranges_.insert(keyed[range.first].first, range);
  }

  double cell() const { return cell_; }
  bool empty() const { return order_.empty(); }

  // Calls visit(index) for the points of the cell holding (x, y, z) first,
  // then for those of the 26 cells around it, until visit returns true;
  // returns whether it did.
  template <class Visit>
  bool anyAround(double x, double y, double z, const Visit& visit) const {
    const std::int64_t ci = cellOf(x, cell_), cj = cellOf(y, cell_), ck = cellOf(z, cell_);
    for (int n = 0; n < 27; ++n) {
      const int m = (n + 13) % 27;  // 13 is the centre of the 3 x 3 x 3 block
      const CellTable::Range* range =
          ranges_.find(pack(ci + m / 9 - 1, cj + (m / 3) % 3 - 1, ck + m % 3 - 1));
      if (!range) continue;
      for (int q = range->first; q < range->second; ++q)
        if (visit(order_[q])) return true;
    }
    return false;
  }

  template <class Visit>
  void forCell(std::int64_t i, std::int64_t j, std::int64_t k, const Visit& visit) const {
    const CellTable::Range* range = ranges_.find(pack(i, j, k));
    if (!range) return;
    for (int n = range->first; n < range->second; ++n) visit(order_[n]);
  }

  // As forCell, with each point's position: from a copy in cell order, where
  // keepPositionsInOrder() made one, so that a walk over many cells reads
  // them in sequence.
  template <class Visit>
  void forCellAt(std::int64_t i, std::int64_t j, std::int64_t k, const Visit& visit) const {
    const CellTable::Range* range = ranges_.find(pack(i, j, k));
    if (!range) return;
    for (int n = range->first; n < range->second; ++n)
      visit(order_[n], inOrder_.empty() ? points_[order_[n]] : inOrder_[n]);
  }
  void keepPositionsInOrder() {
    inOrder_.resize(order_.size());
    for (std::size_t n = 0; n < order_.size(); ++n) inOrder_[n] = points_[order_[n]];
  }

  // Distance to the `k`-th nearest other point (to the farthest when there
  // are fewer; 0 for a lone point).
  double kthNeighbourDistance(int self, int k) const {
    k = std::min(k, int(count_) - 1);
    if (k <= 0) return 0;
    const Float3& p = points_[self];
    const std::int64_t ci = cellOf(p.x, cell_), cj = cellOf(p.y, cell_), ck = cellOf(p.z, cell_);
    std::priority_queue<double> nearest;  // the k smallest squared distances, largest on top
    for (int ring = 0;; ++ring) {
      // The shell of cells at Chebyshev distance `ring` from the point's cell.
      for (std::int64_t i = ci - ring; i <= ci + ring; ++i)
        for (std::int64_t j = cj - ring; j <= cj + ring; ++j)
          for (std::int64_t l = ck - ring; l <= ck + ring; ++l) {
            if (std::max({std::llabs(i - ci), std::llabs(j - cj), std::llabs(l - ck)}) != ring)
              continue;
            forCellAt(i, j, l, [&](int q, const Float3& position) {
              if (q != self) keepNearest(nearest, k, squared(position, p.x, p.y, p.z));
            });
          }
      // Every point beyond the shells searched is at least ring x cell away.
      const double bound = ring * cell_;
      if (int(nearest.size()) == k && nearest.top() <= bound * bound) break;
      // A point far from the others: its k-th neighbour lies beyond the
      // shells searched, and that bound is as far as it is trusted.
      if (ring == kMaxRing) return int(nearest.size()) == k ? std::sqrt(nearest.top()) : bound;
    }
    return std::sqrt(nearest.top());
  }

  // What kthNeighbourDistance() gives for a point whose k-th neighbour lies
  // beyond its cap, from `coarse` (a grid of the same points, with cells
  // wider than these): the k-th distance among the points of the cells
  // within kMaxRing of the point's, or the cap when they are fewer.
  double cappedDistance(int self, int k, const PointGrid& coarse) const {
    k = std::min(k, int(count_) - 1);
    if (k <= 0) return 0;
    const Float3& p = points_[self];
    const std::int64_t c[3] = {cellOf(p.x, cell_), cellOf(p.y, cell_), cellOf(p.z, cell_)};
    // The coarse cells over the block, one more on each side against rounding.
    std::int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = cellOf(double(c[a] - kMaxRing) * cell_, coarse.cell_) - 1;
      hi[a] = cellOf(double(c[a] + kMaxRing + 1) * cell_, coarse.cell_) + 1;
    }
    std::priority_queue<double> nearest;
    for (std::int64_t i = lo[0]; i <= hi[0]; ++i)
      for (std::int64_t j = lo[1]; j <= hi[1]; ++j)
        for (std::int64_t l = lo[2]; l <= hi[2]; ++l)
          coarse.forCellAt(i, j, l, [&](int q, const Float3& position) {
            if (q == self || std::llabs(cellOf(position.x, cell_) - c[0]) > kMaxRing ||
                std::llabs(cellOf(position.y, cell_) - c[1]) > kMaxRing ||
                std::llabs(cellOf(position.z, cell_) - c[2]) > kMaxRing)
              return;
            keepNearest(nearest, k, squared(position, p.x, p.y, p.z));
          });
    return int(nearest.size()) == k ? std::sqrt(nearest.top()) : kMaxRing * cell_;
  }

  // The local spacing of every point into `out`: kthNeighbourDistance() of
  // the first point of each cell, shared by the cell's other points (a cell
  // is about as wide as the spacing, so this costs a few distances per point
  // instead of a search each). The candidates are the points of the 27 cells
  // around; a point whose k-th neighbour may lie beyond them takes the ring
  // search. Every distance is exact wherever it is computed, so the result
  // is the same for any number of `threads` (0: one per core).
  void kthNeighbourDistances(int k, std::vector<double>& out, int threads) const {
    out.assign(count_, 0.0);
    const int kk = std::min(k, int(count_) - 1);
    if (kk <= 0) return;
    // Marks in `out` for the points whose distance the first pass leaves to
    // the search: the first point of an unresolved cell, and the other points
    // of that cell (which share its distance).
    constexpr double kSearch = -1, kShare = -2;

    // Where the points spread in depth (a noisy scan) their k-th neighbours
    // lie a few cells away, and each ring search walks hundreds of cells,
    // most of them empty. Where many cells need one, a grid of cells
    // kCoarseCells times as wide finds the same distance from the cells
    // around: the k-th distance itself wherever it is within the ring search's
    // cap here, where the ring search is exact too; beyond, what the ring
    // search finds up to its cap. Whether many do is tried on a few cells
    // first: then a cell of a few points goes to the search at once (the
    // cells around are most likely as sparse).
    std::unique_ptr<PointGrid> coarse;
    const auto makeCoarse = [&] {
      coarse = std::make_unique<PointGrid>(points_, count_, kCoarseCells * cell_, &order_);
      coarse->keepPositionsInOrder();
    };
    {
      std::vector<int> candidates;
      std::vector<Float3> near;
      std::vector<double> best;
      std::size_t tried = 0, unresolved = 0;
      for (std::size_t c = 0; c < cells_.size(); c += kTrialStride, ++tried) {
        resolveFromCellsAround(cells_[c], kk, candidates, near, best, out, kSearch, kShare);
        unresolved += out[order_[cells_[c].first]] == kSearch;
      }
      if (unresolved * kCoarseAfter > tried) makeCoarse();
    }

    // === Cells resolved from the 27 cells around
    constexpr std::int64_t kCellsPerBlock = 2048;
    parallelFor(std::int64_t(cells_.size()), kCellsPerBlock, threads,
                [&](std::int64_t begin, std::int64_t end) {
                  std::vector<int> candidates;
                  std::vector<Float3> near;  // their positions, side by side
                  std::vector<double> best;
                  for (std::int64_t c = begin; c < end; ++c) {
                    const std::pair<int, int>& range = cells_[c];
                    if (coarse && range.second - range.first <= kk)
                      markForSearch(range, out, kSearch, kShare);
                    else
                      resolveFromCellsAround(range, kk, candidates, near, best, out, kSearch,
                                             kShare);
                  }
                });

    // === The searches
    // In cell order: neighbouring searches read the same cells.
    std::vector<int> searched;
    for (const int self : order_)
      if (out[self] == kSearch) searched.push_back(self);
    if (!coarse && searched.size() > cells_.size() / kCoarseAfter) makeCoarse();
    constexpr std::int64_t kSearchesPerBlock = 256;
    parallelFor(std::int64_t(searched.size()), kSearchesPerBlock, threads,
                [&](std::int64_t begin, std::int64_t end) {
                  for (std::int64_t n = begin; n < end; ++n) {
                    const int self = searched[n];
                    if (!coarse) {
                      out[self] = kthNeighbourDistance(self, k);
                      continue;
                    }
                    const double d = coarse->kthNeighbourDistance(self, k);
                    out[self] = d <= kMaxRing * cell_ ? d : cappedDistance(self, k, *coarse);
                  }
                });

    // === Shared distances of the cells searched
    for (const std::pair<int, int>& range : cells_) {
      double shared = -1;
      for (int n = range.first; n < range.second; ++n) {
        double& d = out[order_[n]];
        if (d == kShare)
          d = shared;
        else if (shared < 0 && !collides(range, n))
          shared = d;
      }
    }
  }

  static std::uint64_t pack(std::int64_t i, std::int64_t j, std::int64_t k) {
    const std::uint64_t mask = (std::uint64_t(1) << 21) - 1;
    return ((std::uint64_t(i) & mask) << 42) | ((std::uint64_t(j) & mask) << 21) |
           (std::uint64_t(k) & mask);
  }

 private:
  // Whether the n-th point in order lies in another cell than the first of
  // `range` (packed keys that collide share a range).
  bool collides(const std::pair<int, int>& range, int n) const {
    const Float3& first = points_[order_[range.first]];
    const Float3& p = points_[order_[n]];
    return cellOf(p.x, cell_) != cellOf(first.x, cell_) ||
           cellOf(p.y, cell_) != cellOf(first.y, cell_) ||
           cellOf(p.z, cell_) != cellOf(first.z, cell_);
  }

  // The first pass of kthNeighbourDistances() over one cell: the k-th
  // distance of its first point from the 27 cells around, into `out` for
  // each point of the cell, where it is within a cell width (then no point
  // beyond can be nearer). Otherwise the first point is marked `search` and
  // the others `share`; a point of a colliding cell is always marked `search`.
  void resolveFromCellsAround(const std::pair<int, int>& range, int kk,
                              std::vector<int>& candidates, std::vector<Float3>& near,
                              std::vector<double>& best, std::vector<double>& out, double search,
                              double share) const {
    const Float3& first = points_[order_[range.first]];
    const std::int64_t ci = cellOf(first.x, cell_), cj = cellOf(first.y, cell_),
                       ck = cellOf(first.z, cell_);
    candidates.clear();
    near.clear();
    for (std::int64_t i = ci - 1; i <= ci + 1; ++i)
      for (std::int64_t j = cj - 1; j <= cj + 1; ++j)
        for (std::int64_t l = ck - 1; l <= ck + 1; ++l)
          forCell(i, j, l, [&](int q) {
            candidates.push_back(q);
            near.push_back(points_[q]);
          });
    double shared = -1;
    for (int n = range.first; n < range.second; ++n) {
      const int self = order_[n];
      if (collides(range, n)) {
        out[self] = search;
        continue;
      }
      if (shared != -1) {
        out[self] = shared >= 0 ? shared : share;
        continue;
      }
      // The kk smallest squared distances, kept sorted by insertion (kk is small).
      const Float3& p = points_[self];
      best.assign(kk, std::numeric_limits<double>::infinity());
      for (std::size_t c = 0; c < near.size(); ++c) {
        if (candidates[c] == self) continue;
        const double d = squared(near[c], p.x, p.y, p.z);
        if (d >= best[kk - 1]) continue;
        int at = kk - 1;
        while (at > 0 && best[at - 1] > d) {
          best[at] = best[at - 1];
          --at;
        }
        best[at] = d;
      }
      if (best[kk - 1] <= cell_ * cell_) {
        shared = out[self] = std::sqrt(best[kk - 1]);
      } else {
        out[self] = search;
        shared = -2;  // the others share the search's result
      }
    }
  }

  // Marks the points of a cell as resolveFromCellsAround() marks those it
  // leaves to the search, without trying the cells around.
  void markForSearch(const std::pair<int, int>& range, std::vector<double>& out, double search,
                     double share) const {
    bool first = true;
    for (int n = range.first; n < range.second; ++n) {
      const bool other = collides(range, n);
      out[order_[n]] = other || first ? search : share;
      if (!other) first = false;
    }
  }

  std::uint64_t keyAt(const Float3& p) const {
    return pack(cellOf(p.x, cell_), cellOf(p.y, cell_), cellOf(p.z, cell_));
  }

  // The region's own array: its buffer stays put when the region is moved.
  const Float3* points_;
  std::size_t count_;
  double cell_;
  std::vector<int> order_;
  std::vector<Float3> inOrder_;  // points_[order_[n]], when kept
  CellTable ranges_;
  std::vector<std::pair<int, int>> cells_;  // the same ranges, in key order
};

// The points within their own reach of a location, found among few others:
// the points fall in bands of reach, doubling from band to band, and each
// band has cells about as wide as its largest reach, where a level grid's
// cells are as wide as the largest margin too, which at a fine lattice is
// many times the reach.
//
// The sums over the points found are taken in the order a walk of the level
// grids visits them: level by level, finest first; in a level, the cells in
// anyAround()'s order; in a cell, by index. Floating-point sums in another
// order differ in their last bits, which can flip a vertex at the rim and so
// change the trimmed mesh.
//
// Memory: an index a point, 20 bytes an occupied cell (at 1M points of a
// scan, about 6 bytes a point in all).
class ReachGrid {
 public:
  // levels     the level grids as TrustRegion builds them: base, maxMargin
  //            and levelIndex give the place of a point's grid in
  //            levelCells, their cell widths (world units)
  ReachGrid(const std::vector<Float3>& points, const std::vector<float>& reach,
            const LevelRule& levels, std::vector<int> levelIndex, std::vector<double> levelCells)
      : points_(points.data()),
        reach_(reach.data()),
        rule_(levels),
        levelIndex_(std::move(levelIndex)),
        levelCells_(std::move(levelCells)) {
    const std::size_t n = points.size();
    double scale = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Float3& p = points[i];
      scale = std::max({scale, double(std::fabs(p.x)), double(std::fabs(p.y)),
                        double(std::fabs(p.z)), double(reach[i])});
    }
    // Cells no narrower than a fraction of the coordinates' size, so that
    // cell indices stay small and rounding stays far below the slack below.
    const double least = scale > 0 ? std::ldexp(scale, -30) : 1;

    // === Bands of reach around the median
    std::vector<float> sorted(reach);
    std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
    double median = sorted[n / 2];
    if (!(median > 0)) median = scale > 0 ? scale : 1;
    std::vector<int> into(kBands);
    std::iota(into.begin(), into.end(), 0);
    double upTo[kBands];  // the largest reach of each band
    for (int band = 0; band < kBands; ++band)
      upTo[band] = median * std::ldexp(1.0, band - kBandsBelow);
    const auto bandOf = [&](float r) {
      int band = 0;
      while (band < kBands - 1 && r > upTo[band]) ++band;
      return into[band];
    };
    // A band of few points below another goes into it: the other's cells
    // take them at no cost.
    std::vector<std::size_t> members(kBands, 0);
    for (std::size_t i = 0; i < n; ++i) ++members[bandOf(reach[i])];
    for (int band = 0, above = 1; above < kBands; ++above) {
      if (members[above] == 0) continue;
      if (members[band] < n / kFewInBand) into[band] = above;
      band = above;
    }
    for (int band = kBands - 1; band >= 0; --band) into[band] = into[into[band]];
    std::vector<Band> bands(kBands);
    for (int band = 0; band < kBands; ++band) bands[band].id = band;
    for (std::size_t i = 0; i < n; ++i) {
      Band& b = bands[bandOf(reach[i])];
      const Float3& p = points[i];
      if (b.reach < 0) b.lo = b.hi = p;
      b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
      b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
      b.reach = std::max(b.reach, double(reach[i]));
    }
    for (Band& b : bands) {
      if (b.reach < 0) continue;
      // A little beyond the largest reach: a point within reach then lies
      // within the cells searched whatever the rounding.
      b.reach = std::max(b.reach * (1 + kSlack), least);
      b.cell = kCellsPerReach * b.reach;
      bands_.push_back(b);
    }

    // === Points by the hash of their cell (the band and the cell's indices),
    // and a table of those hashes
    // Cells whose hashes collide share a run, which only adds candidates. A
    // stable radix sort: linear in the points, where a sort of 1M keys took
    // longer than the searches.
    std::vector<std::uint32_t> hashes(n), swapHashes(n);
    std::vector<int> swapOrder(n);
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Float3& p = points[i];
      const int band = bandOf(reach[i]);
      const double cell = bands[band].cell;
      hashes[i] = hashOf(pack(band, cellOf(p.x, cell), cellOf(p.y, cell), cellOf(p.z, cell)));
      order_[i] = int(i);
    }
    for (int shift = 0; shift < 32; shift += 11) {
      std::vector<std::size_t> start(std::size_t(1) << 11, 0);
      for (std::uint32_t h : hashes) ++start[(h >> shift) & 2047];
      std::size_t at = 0;
      for (std::size_t& s : start) at += std::exchange(s, at);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t to = start[(hashes[i] >> shift) & 2047]++;
        swapHashes[to] = hashes[i];
        swapOrder[to] = order_[i];
      }
      hashes.swap(swapHashes);
      order_.swap(swapOrder);
    }
    for (std::size_t i = 0; i < n; ++i)
      if (i == 0 || hashes[i] != hashes[i - 1]) begins_.push_back(std::uint32_t(i));
    begins_.push_back(std::uint32_t(n));
    const std::size_t cells = begins_.size() - 1;
    slots_.assign(2 * cells + 1, Slot{});
    for (std::size_t c = 0; c < cells; ++c) {
      const std::uint32_t h = hashes[begins_[c]];
      std::size_t s = slotOf(h);
      while (slots_[s].cell) s = s + 1 == slots_.size() ? 0 : s + 1;
      slots_[s] = {h, std::uint32_t(c + 1)};
    }
  }

  // The points in reach of (x, y, z) and the sums over them, into `out`;
  // false (`out` left unfinished) where they are more than kMaxFound.
  bool find(double x, double y, double z, Backing& out) const {
    out = Backing{};
    // The query's cell in each level grid.
    std::int64_t around[kMaxLevel + 1][3];
    for (std::size_t l = 0; l < levelCells_.size(); ++l) {
      around[l][0] = cellOf(x, levelCells_[l]);
      around[l][1] = cellOf(y, levelCells_[l]);
      around[l][2] = cellOf(z, levelCells_[l]);
    }
    // Each point found as (level, place of its cell in anyAround(), index).
    std::uint64_t found[kMaxFound];
    int count = 0;
    const auto consider = [&](int q) {
      const Float3& p = points_[q];
      const double r = reach_[q];
      const double dd = squared(p, x, y, z);
      if (dd > r * r) return true;
      // Where its level grid's walk would meet it, if at all.
      const int level = levelIndex_[rule_.levelOf(reach_[q])];
      const double c = levelCells_[level];
      const std::int64_t di = cellOf(p.x, c) - around[level][0];
      const std::int64_t dj = cellOf(p.y, c) - around[level][1];
      const std::int64_t dk = cellOf(p.z, c) - around[level][2];
      if (std::llabs(di) > 1 || std::llabs(dj) > 1 || std::llabs(dk) > 1) return true;
      if (count == kMaxFound) return false;
      const int m = int((di + 1) * 9 + (dj + 1) * 3 + dk + 1);
      found[count++] =
          std::uint64_t(level) << 40 | std::uint64_t((m + 14) % 27) << 32 | std::uint64_t(q);
      return true;
    };
    for (const Band& b : bands_) {
      // Far from the band's points (or not a number): none of them in reach.
      if (!(x >= b.lo.x - b.reach && x <= b.hi.x + b.reach && y >= b.lo.y - b.reach &&
            y <= b.hi.y + b.reach && z >= b.lo.z - b.reach && z <= b.hi.z + b.reach))
        continue;
      const std::int64_t i0 = cellOf(x - b.reach, b.cell), i1 = cellOf(x + b.reach, b.cell);
      const std::int64_t j0 = cellOf(y - b.reach, b.cell), j1 = cellOf(y + b.reach, b.cell);
      const std::int64_t k0 = cellOf(z - b.reach, b.cell), k1 = cellOf(z + b.reach, b.cell);
      for (std::int64_t i = i0; i <= i1; ++i)
        for (std::int64_t j = j0; j <= j1; ++j)
          for (std::int64_t k = k0; k <= k1; ++k)
            if (!forCell(pack(b.id, i, j, k), consider)) return false;
    }
    std::sort(found, found + count);
    // Two cells of a search whose hashes collide bring the same run twice.
    count = int(std::unique(found, found + count) - found);
    for (int f = 0; f < count; ++f) {
      const int q = int(found[f] & 0xffffffffu);
      const Float3& p = points_[q];
      out.nearest = std::min(out.nearest, squared(p, x, y, z));
      out.x += p.x, out.y += p.y, out.z += p.z;
      out.reach += reach_[q];
    }
    out.count = count;
    return true;
  }

 private:
  // Bands of reach: up to median / 2^kBandsBelow in the first, above
  // median x 2^(kBands - 2 - kBandsBelow) in the last.
  static constexpr int kBands = 12;
  static constexpr int kBandsBelow = 4;
  static constexpr double kSlack = 1.0 / 256;
  // Cells this many times the band's reach: 2 or 3 a side for a search, and
  // fewer cells to keep than at 1 for about the same time.
  static constexpr double kCellsPerReach = 1.5;
  static constexpr int kMaxFound = 512;
  // A band below the median with fewer than 1 / kFewInBand of the points
  // goes into the next above: 27 cell lookups a search saved.
  static constexpr std::size_t kFewInBand = 64;

  struct Band {
    int id = 0;
    double reach = -1;  // at least the largest reach in the band, world units
    double cell = 0;    // world units
    Float3 lo, hi;      // the box of its points
  };
  // A run of the hash table: the hash of its cells, and its place in
  // begins_ plus one (0: none).
  struct Slot {
    std::uint32_t hash = 0, cell = 0;
  };

  // The band in the top four bits, 20 bits of each cell index below.
  static std::uint64_t pack(int band, std::int64_t i, std::int64_t j, std::int64_t k) {
    const std::uint64_t mask = (std::uint64_t(1) << 20) - 1;
    return std::uint64_t(band) << 60 | (std::uint64_t(i) & mask) << 40 |
           (std::uint64_t(j) & mask) << 20 | (std::uint64_t(k) & mask);
  }
  static std::uint32_t hashOf(std::uint64_t key) {
    key ^= key >> 31;
    key *= 0x9e3779b97f4a7c15ull;
    key ^= key >> 29;
    key *= 0xbf58476d1ce4e5b9ull;
    return std::uint32_t(key >> 32);
  }
  std::size_t slotOf(std::uint32_t hash) const {
    return std::size_t(std::uint64_t(hash) * slots_.size() >> 32);
  }
  // Calls visit(index) for the points of the run holding the cell with
  // `key` (cells whose hashes or packed keys collide share a run: only more
  // candidates, each tested in full), until visit returns false; returns
  // whether it never did.
  template <class Visit>
  bool forCell(std::uint64_t key, const Visit& visit) const {
    const std::uint32_t h = hashOf(key);
    for (std::size_t s = slotOf(h); slots_[s].cell; s = s + 1 == slots_.size() ? 0 : s + 1) {
      if (slots_[s].hash != h) continue;
      const std::size_t c = slots_[s].cell - 1;
      for (std::uint32_t n = begins_[c]; n < begins_[c + 1]; ++n)
        if (!visit(order_[n])) return false;
      return true;
    }
    return true;
  }

  // The region's own arrays: their buffers stay put when the region is moved.
  const Float3* points_;
  const float* reach_;
  LevelRule rule_;
  std::vector<int> levelIndex_;  // by level: the place of its grid in levelCells_
  std::vector<double> levelCells_;
  std::vector<Band> bands_;
  std::vector<int> order_;
  std::vector<std::uint32_t> begins_;  // of the cells in order_, and its end
  std::vector<Slot> slots_;
};

// About the spacing of n points spread over a surface of the box's size, so
// that a cell holds a few of them.
double spacingCell(double diagonal, std::int64_t count) {
  return count > 0 ? 2 * diagonal / std::sqrt(double(count)) : 0;
}

TrustRegion::TrustRegion(const Float3* points, int count, double maxMargin,
                         const TrustParameters& parameters, const Float3* normals)
    : rim_(parameters.rim), maxMargin_(maxMargin > 0 ? maxMargin : 0) {
  for (int i = 0; i < count; ++i)
    if (std::isfinite(points[i].x) && std::isfinite(points[i].y) && std::isfinite(points[i].z)) {
      points_.push_back(points[i]);
      if (normals) normals_.push_back(normals[i]);
    }
  if (points_.empty()) return;

  // === Local spacing: distance to the k-th nearest neighbour
  Float3 lo = points_[0], hi = points_[0];
  for (const Float3& p : points_) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
  const int n = int(points_.size());
  double cell = parameters.spacingCell > 0 ? parameters.spacingCell : spacingCell(diagonal, n);
  if (!(cell > 0)) cell = maxMargin_ > 0 ? maxMargin_ : 1;
  reach_.resize(n);
  {
    const PointGrid grid(points_, cell);
    std::vector<double> spacing;
    grid.kthNeighbourDistances(parameters.neighbours, spacing, parameters.threads);
    for (int i = 0; i < n; ++i) reach_[i] = float(parameters.factor * spacing[i]);
  }

  // === Levels: each point in the grid whose spacing just covers its reach
  // and the largest margin
  std::vector<float> sorted(reach_);
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
  double base = sorted[n / 2] + maxMargin_;
  if (!(base > 0)) base = cell;
  const LevelRule rule(maxMargin_, base);
  std::vector<std::vector<int>> members;
  for (int i = 0; i < n; ++i) {
    const int level = rule.levelOf(reach_[i]);
    if (level >= int(members.size())) members.resize(level + 1);
    members[level].push_back(i);
  }
  std::vector<int> levelIndex(members.size(), -1);
  std::vector<double> levelCells;
  for (std::size_t level = 0; level < members.size(); ++level) {
    if (members[level].empty()) continue;
    levelIndex[level] = int(levels_.size());
    levels_.push_back(
        std::make_unique<PointGrid>(points_, base * std::ldexp(1.0, int(level)), &members[level]));
    levelCells.push_back(levels_.back()->cell());
  }
  if (parameters.backsVertices)
    near_ = std::make_unique<ReachGrid>(points_, reach_, rule, std::move(levelIndex),
                                        std::move(levelCells));
}

TrustRegion::TrustRegion() = default;
TrustRegion::~TrustRegion() = default;
TrustRegion::TrustRegion(TrustRegion&&) noexcept = default;
TrustRegion& TrustRegion::operator=(TrustRegion&&) noexcept = default;

// Once per lattice cube the polygonizer considers: at most 27 cell lookups
// per occupied level, an early exit at the first point in reach.
bool TrustRegion::covers(double x, double y, double z, double margin) const {
  margin = std::min(std::max(margin, 0.0), maxMargin_);
  for (const std::unique_ptr<PointGrid>& grid : levels_) {
    const bool found = grid->anyAround(x, y, z, [&](int q) {
      const double r = reach_[q] + margin;
      return squared(points_[q], x, y, z) <= r * r;
    });
    if (found) return true;
  }
  return false;
}

double TrustRegion::meanReachAbout(double x, double y, double z, double margin) const {
  double sum = 0;
  int count = 0;
  for (double m : {0.0, margin}) {
    forEachReaching(x, y, z, m, [&](int q, double) {
      sum += reach(q);
      ++count;
    });
    if (count > 0) break;
  }
  return count > 0 ? sum / count : 0;
}

void TrustRegion::forEachReaching(double x, double y, double z, double margin,
                                  const std::function<void(int, double)>& visit) const {
  margin = std::min(std::max(margin, 0.0), maxMargin_);
  for (const std::unique_ptr<PointGrid>& grid : levels_)
    grid->anyAround(x, y, z, [&](int q) {
      const double r = reach_[q] + margin;
      const double dd = squared(points_[q], x, y, z);
      if (dd <= r * r) visit(q, dd);
      return false;
    });
}

Backing TrustRegion::backing(double x, double y, double z) const {
  Backing out;
  if (near_ && near_->find(x, y, z, out)) return out;
  // Very many points in reach: the walk of the level grids, which meets
  // them in the order of the sums.
  out = Backing{};
  for (const std::unique_ptr<PointGrid>& grid : levels_) {
    grid->anyAround(x, y, z, [&](int q) {
      const double r = reach_[q];
      const Float3& p = points_[q];
      const double dd = squared(p, x, y, z);
      if (dd > r * r) return false;
      out.nearest = std::min(out.nearest, dd);
      out.x += p.x, out.y += p.y, out.z += p.z;
      out.reach += r;
      ++out.count;
      return false;
    });
  }
  return out;
}

// Once per vertex of the trimmed trace: a few dozen points in reach (the
// reach follows the spacing), among a few hundred candidates; no allocation.
bool TrustRegion::backs(double x, double y, double z, Float3 normal) const {
  if (!(rim_ > 0)) return covers(x, y, z);
  const Backing b = backing(x, y, z);
  const int count = b.count;
  const double cx = b.x, cy = b.y, cz = b.z, reach = b.reach, nearest = b.nearest;
  if (count == 0) return false;
  // A vertex close to a point is backed by it, whatever lies around (in a
  // crease, points of the facing side pull the centroid aside).
  const double mean = reach / count;
  if (nearest <= kCloseToPoint * kCloseToPoint * mean * mean) return true;
  // The offset from the centroid along the surface: across it (a thin part
  // whose points surround the vertex, a curved patch) does not count.
  double tx = x - cx / count, ty = y - cy / count, tz = z - cz / count;
  const double nx = normal.x, ny = normal.y, nz = normal.z;
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (length > 0) {
    const double along = (tx * nx + ty * ny + tz * nz) / (length * length);
    tx -= along * nx, ty -= along * ny, tz -= along * nz;
  }
  const double limit = rim_ * mean;
  return tx * tx + ty * ty + tz * tz <= limit * limit;
}

}  // namespace varnek
