#include "polygonizer/trust_region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <queue>

#include "data/parallel_for.h"

namespace varnek {

namespace {

constexpr int kMaxRing = 8;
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

TrustRegion::TrustRegion(const Float3* points, int count, double maxMargin,
                         const TrustParameters& parameters)
    : rim_(parameters.rim), maxMargin_(maxMargin > 0 ? maxMargin : 0) {
  for (int i = 0; i < count; ++i)
    if (std::isfinite(points[i].x) && std::isfinite(points[i].y) && std::isfinite(points[i].z))
      points_.push_back(points[i]);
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
  // About the spacing of n points spread over a surface of the box's size,
  // so that a cell holds a few of them.
  double cell = 2 * diagonal / std::sqrt(double(n));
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
  std::vector<std::vector<int>> members;
  for (int i = 0; i < n; ++i) {
    int level = 0;
    while (level < 40 && reach_[i] + maxMargin_ > base * std::ldexp(1.0, level)) ++level;
    if (level >= int(members.size())) members.resize(level + 1);
    members[level].push_back(i);
  }
  for (std::size_t level = 0; level < members.size(); ++level)
    if (!members[level].empty())
      levels_.push_back(std::make_unique<PointGrid>(points_, base * std::ldexp(1.0, int(level)),
                                                    &members[level]));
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

// Once per vertex of the trimmed trace: every point in reach is visited (a
// few dozen, as the reach follows the spacing); no allocation.
bool TrustRegion::backs(double x, double y, double z, Float3 normal) const {
  if (!(rim_ > 0)) return covers(x, y, z);
  int count = 0;
  double cx = 0, cy = 0, cz = 0, reach = 0, nearest = INFINITY;
  for (const std::unique_ptr<PointGrid>& grid : levels_) {
    grid->anyAround(x, y, z, [&](int q) {
      const double r = reach_[q];
      const Float3& p = points_[q];
      const double dd = squared(p, x, y, z);
      if (dd > r * r) return false;
      nearest = std::min(nearest, dd);
      cx += p.x, cy += p.y, cz += p.z;
      reach += r;
      ++count;
      return false;
    });
  }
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
