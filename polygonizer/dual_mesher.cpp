#include "polygonizer/dual_mesher.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "data/parallel_for.h"
#include "data/polygon_mesh.h"
#include "data/progress.h"
#include "data/stage_timer.h"
#include "mpu/implicit_function.h"
#include "polygonizer/cell_map.h"
#include "polygonizer/cube_polygon_table.h"
#include "polygonizer/thin_parts.h"

namespace varnek {

namespace {

// Regula falsi steps after the linear guess of an edge crossing: the tangent
// planes are only as good as the points they pass through.
constexpr int kCrossingSteps = 2;
// Directions of the tangent-plane system whose eigenvalue is below this
// fraction of the largest are dropped (the vertex stays at the mass point
// along them): a plane keeps one direction, a crease two, a corner three.
// 0.02 keeps creases down to about 16 degrees.
constexpr double kRankTolerance = 0.02;
// Vertices are kept this fraction of a cell inside their cell, so that
// vertices of different cells never coincide.
constexpr double kCellMargin = 1e-3;
// A lattice this many cells along an axis is refused (the keys would overflow).
constexpr long long kMaxCellsPerAxis = 1 << 20;

using Vec3 = Eigen::Vector3d;

// An edge of the lattice that the surface crosses.
struct Crossing {
  int i = 0, j = 0, k = 0, axis = 0;  // lower corner and direction
  bool lowPositive = false;           // the lower corner is inside
  Vec3 point = Vec3::Zero();
  Vec3 normal = Vec3::Zero();  // outward unit normal; zero where the field has no gradient
};

// A visited cell: its vertices are firstVertex + polygon, for the polygon of
// the cube table each crossed edge belongs to, until a split gives part of a
// polygon's edges a vertex of their own; vertexOfEdge says which.
struct Cell {
  int firstVertex = -1;  // -1: not crossed
  int configuration = 0;
  int vertexOfEdge[12] = {};
};

// A triangle that closes the gap a split vertex leaves: between the two
// halves and the vertex of the cell across the face where they part.
struct Gap {
  int first, second;
  std::int64_t owner;  // the split cell
  std::int64_t cell;   // the cell across
  int i, j, k, axis;   // a lattice edge of that cell on the face
};

// The face two edges of a cube share.
int commonFace(int a, int b) {
  const CubeEdge &x = kCubeEdges[a], &y = kCubeEdges[b];
  if (x.leftFace == y.leftFace || x.leftFace == y.rightFace) return x.leftFace;
  return x.rightFace;
}

// Cube table edge for (lower corner offset, axis) inside a cell.
int cubeEdgeAt(int dx, int dy, int dz, int axis) {
  static const int bit[3] = {4, 2, 1};
  const int first = 4 * dx + 2 * dy + dz;
  for (int e = 0; e < 12; ++e)
    if (kCubeEdges[e].firstCorner == first && kCubeEdges[e].secondCorner == (first | bit[axis]))
      return e;
  return -1;
}

// The faces of a cell as (corner bit, side) and the step to the cell across.
constexpr int kFaces[6][5] = {{4, 0, -1, 0, 0}, {4, 1, 1, 0, 0},  {2, 0, 0, -1, 0},
                              {2, 1, 0, 1, 0},  {1, 0, 0, 0, -1}, {1, 1, 0, 0, 1}};

int axisOf(const CubeEdge& edge) {
  const int d = edge.secondCorner - edge.firstCorner;
  return d == 4 ? 0 : d == 2 ? 1 : 2;
}

class Run {
 public:
  Run(DualMesher& owner, double size, const float bounds[6])
      : owner_(owner), function_(*owner.function), size_(size) {
    origin_[0] = bounds[1];
    origin_[1] = bounds[3];
    origin_[2] = bounds[5];
    DualMesher::latticeCells(size, bounds, cells_);
    for (int e = 0; e < 12; ++e) edgeAxis_[e] = axisOf(kCubeEdges[e]);
    tile_ = owner.tile;
    for (const std::array<int, 3>& c : owner.thinCorners)
      if (c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] <= cells_[0] && c[1] <= cells_[1] &&
          c[2] <= cells_[2])
        thinCorners_.push_back(cornerKey(c[0], c[1], c[2]));
    std::sort(thinCorners_.begin(), thinCorners_.end());
  }

  bool latticeFits() const {
    for (long long n : cells_)
      if (n > kMaxCellsPerAxis) return false;
    return true;
  }

  PolygonizeResult mesh(PolygonMesh& mesh);
  // A stop the run asked of the function's concurrent evaluations ends with it.
  ~Run() {
    if (pool_) function_.resumeEvaluation();
  }

 private:
  bool pollProgress(long long done) {
    if (owner_.progress && !owner_.progress->update(done, 0, "cells")) cancelled_ = true;
    return cancelled_;
  }

  bool inside(long long i, long long j, long long k) const {
    return i >= 0 && j >= 0 && k >= 0 && i < cells_[0] && j < cells_[1] && k < cells_[2];
  }
  std::int64_t cornerKey(long long i, long long j, long long k) const {
    return DualMesher::cellKey(cells_, i, j, k);
  }
  void cellOfKey(std::int64_t key, long long c[3]) const {
    c[2] = key % (cells_[2] + 1);
    c[1] = (key / (cells_[2] + 1)) % (cells_[1] + 1);
    c[0] = key / ((cells_[2] + 1) * (cells_[1] + 1));
  }
  // Whether a tile walks cell (i, j, k): always in a whole run.
  bool walked(long long i, long long j, long long k) const {
    if (!tile_) return true;
    const long long c[3] = {i, j, k};
    for (int a = 0; a < 3; ++a)
      if (c[a] < tile_->walkLo[a] || c[a] >= tile_->walkHi[a]) return false;
    return true;
  }
  bool owned(std::int64_t key) const {
    if (!tile_) return true;
    long long c[3];
    cellOfKey(key, c);
    for (int a = 0; a < 3; ++a)
      if (c[a] < tile_->ownLo[a] || c[a] >= tile_->ownHi[a]) return false;
    return true;
  }
  // Whether a cell lies within kTileHalo of the faces of the own cells, inside or out.
  bool inBand(std::int64_t key) const {
    long long c[3];
    cellOfKey(key, c);
    bool deep = true;
    for (int a = 0; a < 3; ++a) {
      if (c[a] < tile_->ownLo[a] - DualMesher::kTileHalo ||
          c[a] >= tile_->ownHi[a] + DualMesher::kTileHalo)
        return false;
      deep = deep && c[a] >= tile_->ownLo[a] + DualMesher::kTileHalo &&
             c[a] < tile_->ownHi[a] - DualMesher::kTileHalo;
    }
    return !deep;
  }
  // Whether the cell is kept (keepCell) and crossed, evaluated without visiting it.
  bool keptAndCrossed(long long i, long long j, long long k) {
    if (owner_.keepCell) {
      const Vec3 lo = cornerPosition(i, j, k), hi = cornerPosition(i + 1, j + 1, k + 1);
      if (!owner_.keepCell(Float3{float(lo.x()), float(lo.y()), float(lo.z())},
                           Float3{float(hi.x()), float(hi.y()), float(hi.z())}))
        return false;
    }
    int positive = 0;
    for (int n = 0; n < 8; ++n)
      positive += cornerValue(i + cornerX(n), j + cornerY(n), k + cornerZ(n)) > 0;
    return positive != 0 && positive != 8;
  }
  Vec3 cornerPosition(long long i, long long j, long long k) const {
    return {origin_[0] + double(i) * size_, origin_[1] + double(j) * size_,
            origin_[2] + double(k) * size_};
  }
  double evaluate(const Vec3& p) {
    ++owner_.evaluations;
    return function_.value(float(p.x()), float(p.y()), float(p.z()));
  }
  double cornerValue(long long i, long long j, long long k) {
    auto [at, added] = corners_.tryEmplace(cornerKey(i, j, k), 0.0f);
    if (added) *at = float(thinned(i, j, k, evaluate(cornerPosition(i, j, k))));
    return *at;
  }
  // A corner's value evaluated as `value`, or the other sign at a corner of
  // DualMesher::thinCorners.
  double thinned(long long i, long long j, long long k, double value) const {
    if (thinCorners_.empty() ||
        !std::binary_search(thinCorners_.begin(), thinCorners_.end(), cornerKey(i, j, k)))
      return value;
    return thinCornerValue(value, size_);
  }
  std::vector<std::int64_t> thinCorners_;

  // A cell's vertices, one per sheet, placed ahead of its visit.
  struct PlacedCell {
    int sheets = 0;  // 0: not crossed, or not placed ahead
    Float3 vertices[CubePolygonTable::kMaxPolygons];
    long long evaluations = 0, clamped = 0;
  };

  void enqueue(long long i, long long j, long long k);
  // On the pool's threads, before the cells now in the queue are visited:
  // their corner values, the crossings of their crossed edges and the keep
  // tests of the cells they lead to. The visits then find them known; the
  // values are the function's whatever thread computes them, so the mesh is
  // the same. False on "aborted".
  bool lookAhead();
  // The crossing of an edge from its corner values, evaluating the function
  // kCrossingSteps times (not counted here) and its gradient once.
  Crossing crossingOn(long long i, long long j, long long k, int axis, double lowValue,
                      double highValue);
  // `placed`: the cell's vertices placed ahead, or null.
  // `doneFaces`: faces (bits, kFaces order) found ahead to lead nowhere new.
  void visit(long long i, long long j, long long k, const double values[8],
             const PlacedCell* placed, int doneFaces);
  int crossingOf(long long i, long long j, long long k, int axis, double lowValue,
                 double highValue);
  // Where the vertex of a sheet with these crossings goes; safe on any
  // thread. `evaluations` and `clamped` are added to, for the statistics.
  Vec3 placeVertex(const Crossing* const* crossings, int count, const Vec3& lo, const Vec3& hi,
                   long long& evaluations, long long& clamped) const;
  Vec3 placeVertex(const int* crossings, int count, const Vec3& lo, const Vec3& hi);
  // The vertices of cell (i, j, k) with these corner values, one per sheet,
  // from the crossings its edges `crossing` finds. Safe on any thread.
  template <class FindCrossing>
  void placeCell(long long i, long long j, long long k, const double values[8],
                 const FindCrossing& crossing, PlacedCell& placed) const;
  // A face of the mesh: four vertices and the diagonal it is split along
  // (its first corner, 0 or 1), or -1 where a cell around the edge is missing.
  struct Quad {
    int corners[4] = {};
    int split = -1;
  };
  Quad quadOf(const Crossing& crossing) const;
  void splitDoubleContacts();
  void closeGaps();
  const Cell* crossedCell(long long i, long long j, long long k) const {
    if (!inside(i, j, k)) return nullptr;
    const Cell* found = visited_.find(cornerKey(i, j, k));
    return !found || found->firstVertex < 0 ? nullptr : found;
  }
  // The vertex `cell` gives the lattice edge from (i, j, k) along `axis`.
  int vertexAt(const Cell& cell, std::int64_t cellKey, int i, int j, int k, int axis) const {
    const long long ck = cellKey % (cells_[2] + 1);
    const long long cj = (cellKey / (cells_[2] + 1)) % (cells_[1] + 1);
    const long long ci = cellKey / ((cells_[2] + 1) * (cells_[1] + 1));
    return cell.vertexOfEdge[cubeEdgeAt(int(i - ci), int(j - cj), int(k - ck), axis)];
  }
  void output(PolygonMesh& mesh) const;
  void outputTile() const;

  DualMesher& owner_;
  const DualMesher::Tile* tile_ = nullptr;
  ImplicitFunction& function_;
  const double size_;
  double origin_[3];
  long long cells_[3];
  int edgeAxis_[12];
  bool cancelled_ = false;

  // Threads for the look ahead; null where the run evaluates on one.
  std::unique_ptr<ThreadPool> pool_;
  long long visitedSoFar_ = 0;  // for the look ahead's progress
  bool warmed_ = false;         // the first corner's fits made ahead
  struct PendingCorner {
    float* value;
    long long i, j, k;
  };
  struct PendingEdge {
    Crossing* crossing;
    long long i, j, k;
    int axis;
    double low, high;
  };
  struct PendingCell {
    char* keep;
    long long i, j, k;
  };
  std::vector<PendingCorner> pendingCorners_;
  std::vector<PendingEdge> pendingEdges_;
  std::vector<PendingCell> pendingCells_;
  CellMap<Crossing, true> aheadCrossings_;  // by edge key, this level's
  CellMap<char, true> aheadKeep_;           // by cell key, this level's
  // This level's vertices, by place in the queue; visited in that order.
  std::vector<PlacedCell> aheadPlaced_;
  std::size_t placedNext_ = 0;
  // What the look ahead found of each cell of the level, by place in the queue.
  struct LevelCell {
    long long i = 0, j = 0, k = 0;
    int newCorners = 0;  // bit per corner not yet in corners_
    double values[8] = {};
    std::int8_t edges[12] = {};  // crossed cube edges not yet in crossingIndex_
    std::int8_t faces[6] = {};   // faces (kFaces) to cells not yet visited
    int edgeCount = 0, faceCount = 0;
    int doneFaces = 0;  // bit per face (kFaces) to a cell outside or already visited
  };
  std::vector<LevelCell> scan_;

  CellMap<float> corners_;
  CellMap<Cell> visited_;            // visited, by lower corner key
  CellMap<int> crossingIndex_;       // edge key -> crossings_
  std::vector<Crossing> crossings_;  // in the order they were met
  std::deque<std::int64_t> queue_;
  std::vector<std::int64_t> crossedCells_;  // in visiting order
  std::vector<Gap> gaps_;
  std::vector<Float3> vertices_;
  // Per vertex: its cell's key x 16 + its place in the cell (a sheet's
  // polygon, or 4 + the split that added it).
  std::vector<std::int64_t> vertexKeys_;
  std::vector<int> triangles_;
  // Per triangle: the cell whose lattice edge or split made it.
  std::vector<std::int64_t> triangleCells_;
};

void Run::enqueue(long long i, long long j, long long k) {
  if (!inside(i, j, k) || !walked(i, j, k)) return;
  const std::int64_t key = cornerKey(i, j, k);
  if (visited_.contains(key)) return;
  if (owner_.keepCell) {
    if (const char* known = aheadKeep_.find(key)) {
      if (!*known) return;
    } else {
      const Vec3 lo = cornerPosition(i, j, k), hi = cornerPosition(i + 1, j + 1, k + 1);
      if (!owner_.keepCell(Float3{float(lo.x()), float(lo.y()), float(lo.z())},
                           Float3{float(hi.x()), float(hi.y()), float(hi.z())}))
        return;
    }
  }
  visited_.tryEmplace(key);
  queue_.push_back(key);
}

int Run::crossingOf(long long i, long long j, long long k, int axis, double lowValue,
                    double highValue) {
  const std::int64_t key = cornerKey(i, j, k) * 3 + axis;
  auto [at, added] = crossingIndex_.tryEmplace(key, int(crossings_.size()));
  if (!added) return *at;
  if (const Crossing* ahead = aheadCrossings_.find(key)) {
    crossings_.push_back(*ahead);
  } else {
    owner_.evaluations += kCrossingSteps;
    crossings_.push_back(crossingOn(i, j, k, axis, lowValue, highValue));
  }
  return *at;
}

Crossing Run::crossingOn(long long i, long long j, long long k, int axis, double lowValue,
                         double highValue) {
  Crossing c;
  c.i = int(i), c.j = int(j), c.k = int(k), c.axis = axis;
  c.lowPositive = lowValue > 0;
  // Bracket [a, b] along the edge, a inside; regula falsi from there.
  Vec3 a = cornerPosition(i, j, k), b = a;
  b[axis] += size_;
  double va = lowValue, vb = highValue;
  if (!c.lowPositive) std::swap(a, b), std::swap(va, vb);
  Vec3 p = a;
  for (int step = 0;; ++step) {
    const double wa = std::fabs(va), wb = std::fabs(vb);
    p = wa + wb > 0 ? Vec3((wb * a + wa * b) / (wa + wb)) : Vec3((a + b) / 2);
    if (step == kCrossingSteps) break;
    const double v = function_.value(float(p.x()), float(p.y()), float(p.z()));
    if (v > 0)
      a = p, va = v;
    else
      b = p, vb = v;
  }
  c.point = p;
  Float3 g{0, 0, 0};
  function_.gradient(g, float(p.x()), float(p.y()), float(p.z()));
  const Vec3 gradient(g.x, g.y, g.z);
  const double length = gradient.norm();
  c.normal = length > 0 && std::isfinite(length) ? Vec3(-gradient / length) : Vec3::Zero();
  return c;
}

bool Run::lookAhead() {
  const auto keyCell = [&](std::int64_t key, long long& i, long long& j, long long& k) {
    k = key % (cells_[2] + 1);
    j = (key / (cells_[2] + 1)) % (cells_[1] + 1);
    i = key / ((cells_[2] + 1) * (cells_[1] + 1));
  };
  bool stopped = false;
  const auto keepGoing = [&] {
    if (pollProgress(visitedSoFar_)) {
      stopped = true;
      function_.stopConcurrentEvaluation();
    }
    return !stopped;
  };
  // The read-only parts of the bookkeeping (which corners, crossings and
  // cells are new) on the pool, cell by cell into `scan_`; the insertions
  // after them on this thread, in queue order.
  const std::int64_t count = std::int64_t(queue_.size());
  scan_.resize(queue_.size());
  const auto& corners = corners_;
  const auto& known = crossingIndex_;
  const auto& visited = visited_;

  // === Corners
  pool_->run(count, 64, [&](std::int64_t b, std::int64_t e) {
    for (std::int64_t n = b; n < e; ++n) {
      LevelCell& cell = scan_[std::size_t(n)];
      keyCell(queue_[std::size_t(n)], cell.i, cell.j, cell.k);
      cell.newCorners = 0;
      for (int c = 0; c < 8; ++c)
        if (!corners.contains(
                cornerKey(cell.i + cornerX(c), cell.j + cornerY(c), cell.k + cornerZ(c))))
          cell.newCorners |= 1 << c;
    }
  });
  pendingCorners_.clear();
  corners_.reserve(corners_.size() + 8 * queue_.size());  // the pending corners' values stay put
  for (const LevelCell& cell : scan_) {
    for (int n = 0; n < 8; ++n) {
      if (!(cell.newCorners & (1 << n))) continue;
      const long long i = cell.i + cornerX(n), j = cell.j + cornerY(n), k = cell.k + cornerZ(n);
      auto [at, added] = corners_.tryEmplace(cornerKey(i, j, k), 0.0f);
      if (added) pendingCorners_.push_back({at, i, j, k});
    }
  }
  if (!pendingCorners_.empty() && !warmed_) {
    // The first corner's fits, the large cells near the root, on the pool.
    warmed_ = true;
    const Vec3 p = cornerPosition(pendingCorners_[0].i, pendingCorners_[0].j, pendingCorners_[0].k);
    function_.evaluateAhead(float(p.x()), float(p.y()), float(p.z()), *pool_);
  }
  pool_->run(
      std::int64_t(pendingCorners_.size()), 16,
      [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t n = b; n < e; ++n) {
          const PendingCorner& c = pendingCorners_[std::size_t(n)];
          const Vec3 p = cornerPosition(c.i, c.j, c.k);
          *c.value = float(
              thinned(c.i, c.j, c.k, function_.value(float(p.x()), float(p.y()), float(p.z()))));
        }
      },
      keepGoing);
  owner_.evaluations += (long long)pendingCorners_.size();
  if (stopped) return false;

  // === Crossings of the crossed cells' edges, and the cells they lead to
  pool_->run(count, 64, [&](std::int64_t b, std::int64_t e) {
    for (std::int64_t n = b; n < e; ++n) {
      LevelCell& cell = scan_[std::size_t(n)];
      const long long i = cell.i, j = cell.j, k = cell.k;
      int configuration = 0;
      for (int c = 0; c < 8; ++c) {
        cell.values[c] = corners.at(cornerKey(i + cornerX(c), j + cornerY(c), k + cornerZ(c)));
        if (cell.values[c] > 0) configuration |= 1 << c;
      }
      cell.edgeCount = cell.faceCount = cell.doneFaces = 0;
      if (configuration == 0 || configuration == 255) continue;
      for (int edge = 0; edge < 12; ++edge) {
        const int f = kCubeEdges[edge].firstCorner;
        if ((cell.values[f] > 0) == (cell.values[kCubeEdges[edge].secondCorner] > 0)) continue;
        const std::int64_t edgeKey =
            cornerKey(i + cornerX(f), j + cornerY(f), k + cornerZ(f)) * 3 + edgeAxis_[edge];
        if (!known.contains(edgeKey)) cell.edges[cell.edgeCount++] = std::int8_t(edge);
      }
      auto mixed = [&](int bit, int side) {
        int positive = 0;
        for (int c = 0; c < 8; ++c)
          if (((c & bit) != 0) == (side != 0)) positive += cell.values[c] > 0;
        return positive != 0 && positive != 4;
      };
      for (int face = 0; face < 6; ++face) {
        if (!mixed(kFaces[face][0], kFaces[face][1])) continue;
        const long long ni = i + kFaces[face][2], nj = j + kFaces[face][3],
                        nk = k + kFaces[face][4];
        if (!inside(ni, nj, nk) || visited.contains(cornerKey(ni, nj, nk))) {
          cell.doneFaces |= 1 << face;  // nothing to enqueue there, now or at the visit
          continue;
        }
        if (owner_.keepCell) cell.faces[cell.faceCount++] = std::int8_t(face);
      }
    }
  });
  aheadCrossings_.clear();
  aheadKeep_.clear();
  // The pending lists hold pointers into these: no entry may move.
  aheadCrossings_.reserve(12 * queue_.size());
  aheadKeep_.reserve(6 * queue_.size());
  pendingEdges_.clear();
  pendingCells_.clear();
  for (const LevelCell& cell : scan_) {
    const long long i = cell.i, j = cell.j, k = cell.k;
    for (int m = 0; m < cell.edgeCount; ++m) {
      const CubeEdge& edge = kCubeEdges[cell.edges[m]];
      const int f = edge.firstCorner;
      const std::int64_t edgeKey =
          cornerKey(i + cornerX(f), j + cornerY(f), k + cornerZ(f)) * 3 + edgeAxis_[cell.edges[m]];
      auto [at, added] = aheadCrossings_.tryEmplace(edgeKey);
      if (added)
        pendingEdges_.push_back({at, i + cornerX(f), j + cornerY(f), k + cornerZ(f),
                                 edgeAxis_[cell.edges[m]], cell.values[f],
                                 cell.values[edge.secondCorner]});
    }
    for (int m = 0; m < cell.faceCount; ++m) {
      const int* face = kFaces[cell.faces[m]];
      const long long ni = i + face[2], nj = j + face[3], nk = k + face[4];
      auto [at, added] = aheadKeep_.tryEmplace(cornerKey(ni, nj, nk), 0);
      if (added) pendingCells_.push_back({at, ni, nj, nk});
    }
  }
  pool_->run(
      std::int64_t(pendingEdges_.size()), 8,
      [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t n = b; n < e; ++n) {
          const PendingEdge& c = pendingEdges_[std::size_t(n)];
          *c.crossing = crossingOn(c.i, c.j, c.k, c.axis, c.low, c.high);
        }
      },
      keepGoing);
  owner_.evaluations += kCrossingSteps * (long long)pendingEdges_.size();
  if (stopped) return false;
  // === The vertices of the crossed cells, from those crossings
  aheadPlaced_.assign(queue_.size(), PlacedCell{});
  placedNext_ = 0;
  const auto& ahead = aheadCrossings_;
  pool_->run(
      count, 8,
      [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t n = b; n < e; ++n) {
          const LevelCell& cell = scan_[std::size_t(n)];
          placeCell(
              cell.i, cell.j, cell.k, cell.values,
              [&](std::int64_t edgeKey) -> const Crossing& {
                const int* found = known.find(edgeKey);
                return found ? crossings_[std::size_t(*found)] : ahead.at(edgeKey);
              },
              aheadPlaced_[std::size_t(n)]);
        }
      },
      keepGoing);
  if (stopped) return false;
  pool_->run(
      std::int64_t(pendingCells_.size()), 64,
      [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t n = b; n < e; ++n) {
          const PendingCell& c = pendingCells_[std::size_t(n)];
          const Vec3 lo = cornerPosition(c.i, c.j, c.k),
                     hi = cornerPosition(c.i + 1, c.j + 1, c.k + 1);
          *c.keep = owner_.keepCell(Float3{float(lo.x()), float(lo.y()), float(lo.z())},
                                    Float3{float(hi.x()), float(hi.y()), float(hi.z())});
        }
      },
      keepGoing);
  return !stopped;
}

// Where the tangent planes of a sheet's crossings meet, solved about their
// mass point with the weak directions dropped, then kept inside the cell.
Vec3 Run::placeVertex(const int* crossings, int count, const Vec3& lo, const Vec3& hi) {
  const Crossing* found[CubePolygonTable::kMaxEdges];
  for (int n = 0; n < count; ++n) found[n] = &crossings_[crossings[n]];
  return placeVertex(found, count, lo, hi, owner_.evaluations, owner_.clampedVertices);
}

Vec3 Run::placeVertex(const Crossing* const* crossings, int count, const Vec3& lo, const Vec3& hi,
                      long long& evaluations, long long& clampedVertices) const {
  Vec3 mass = Vec3::Zero();
  for (int n = 0; n < count; ++n) mass += crossings[n]->point;
  mass /= count;
  Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
  Vec3 r = Vec3::Zero();
  for (int n = 0; n < count; ++n) {
    const Crossing& c = *crossings[n];
    A += c.normal * c.normal.transpose();
    r += c.normal * c.normal.dot(c.point - mass);
  }
  Vec3 x = mass;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(A);
  const Vec3 lambda = eigen.eigenvalues();
  const double largest = lambda.maxCoeff();
  int directions = 0;
  if (largest > 0) {
    for (int d = 0; d < 3; ++d) {
      if (lambda[d] < kRankTolerance * largest) continue;
      const Vec3 v = eigen.eigenvectors().col(d);
      x += v * (v.dot(r) / lambda[d]);
      ++directions;
    }
  }
  // A smooth sheet: the point is solved along one normal only, and off a
  // curved surface (outside a convex one, where the function's own zero set
  // tends to bulge too). One Newton step along the gradient puts it on the
  // surface: closer to the true shape on a sampled sphere, the bunny, the
  // elephant and fandisk. Creases and corners stay where their planes meet.
  if (directions == 1) {
    ++evaluations;
    const double v = function_.value(float(x.x()), float(x.y()), float(x.z()));
    Float3 g{0, 0, 0};
    function_.gradient(g, float(x.x()), float(x.y()), float(x.z()));
    const Vec3 gradient(g.x, g.y, g.z);
    const double squared = gradient.squaredNorm();
    if (squared > 0 && std::isfinite(squared) && std::isfinite(v)) x -= gradient * (v / squared);
  }
  bool clamped = false;
  const double margin = kCellMargin * size_;
  for (int a = 0; a < 3; ++a) {
    const double low = lo[a] + margin, high = hi[a] - margin;
    if (!(x[a] >= low)) x[a] = low, clamped = true;  // also catches NaN
    if (x[a] > high) x[a] = high, clamped = true;
  }
  if (clamped) ++clampedVertices;
  return x;
}

template <class FindCrossing>
void Run::placeCell(long long i, long long j, long long k, const double values[8],
                    const FindCrossing& crossing, PlacedCell& placed) const {
  int configuration = 0;
  for (int n = 0; n < 8; ++n)
    if (values[n] > 0) configuration |= 1 << n;
  if (configuration == 0 || configuration == 255) return;
  const CubePolygonTable& table = cubePolygonTable();
  const Vec3 lo = cornerPosition(i, j, k), hi = cornerPosition(i + 1, j + 1, k + 1);
  const int polygons = table.polygonCount(configuration);
  const auto sheetCrossings = [&](int p, const Crossing** found) {
    const int size = table.polygonSize(configuration, p);
    const int* edges = table.polygon(configuration, p);
    for (int e = 0; e < size; ++e) {
      const int f = kCubeEdges[edges[e]].firstCorner;
      found[e] = &crossing(cornerKey(i + cornerX(f), j + cornerY(f), k + cornerZ(f)) * 3 +
                           edgeAxis_[edges[e]]);
    }
    return size;
  };
  for (int p = 0; p < polygons; ++p) {
    const Crossing* found[CubePolygonTable::kMaxEdges];
    const int size = sheetCrossings(p, found);
    const Vec3 x = placeVertex(found, size, lo, hi, placed.evaluations, placed.clamped);
    placed.vertices[p] = {float(x.x()), float(x.y()), float(x.z())};
  }
  // Two sheets of one cell must not share a position: fall back to the
  // mass points, which lie on different edges.
  for (int p = 1; p < polygons; ++p) {
    for (int q = 0; q < p; ++q) {
      const Float3& a = placed.vertices[p];
      const Float3& b = placed.vertices[q];
      if (a.x != b.x || a.y != b.y || a.z != b.z) continue;
      for (int s : {p, q}) {
        const Crossing* found[CubePolygonTable::kMaxEdges];
        const int size = sheetCrossings(s, found);
        Vec3 mass = Vec3::Zero();
        for (int e = 0; e < size; ++e) mass += found[e]->point;
        mass /= size;
        placed.vertices[s] = {float(mass.x()), float(mass.y()), float(mass.z())};
      }
    }
  }
  placed.sheets = polygons;
}

void Run::visit(long long i, long long j, long long k, const double values[8],
                const PlacedCell* placed, int doneFaces) {
  PlacedCell local;
  int configuration = 0;
  for (int n = 0; n < 8; ++n)
    if (values[n] > 0) configuration |= 1 << n;
  Cell& cell = visited_[cornerKey(i, j, k)];
  if (configuration == 0 || configuration == 255) return;

  const CubePolygonTable& table = cubePolygonTable();
  cell.firstVertex = int(vertices_.size());
  cell.configuration = configuration;
  crossedCells_.push_back(cornerKey(i, j, k));
  const int polygons = table.polygonCount(configuration);
  for (int p = 0; p < polygons; ++p) {
    const int size = table.polygonSize(configuration, p);
    const int* edges = table.polygon(configuration, p);
    for (int e = 0; e < size; ++e) {
      const CubeEdge& edge = kCubeEdges[edges[e]];
      const int f = edge.firstCorner;
      crossingOf(i + cornerX(f), j + cornerY(f), k + cornerZ(f), edgeAxis_[edges[e]], values[f],
                 values[edge.secondCorner]);
      cell.vertexOfEdge[edges[e]] = cell.firstVertex + p;
    }
  }
  // Placed ahead on the pool when it ran; the same vertices either way.
  if (!placed || placed->sheets != polygons) {
    local.sheets = 0;
    local.evaluations = local.clamped = 0;
    placeCell(
        i, j, k, values,
        [&](std::int64_t edgeKey) -> const Crossing& {
          return crossings_[std::size_t(crossingIndex_.at(edgeKey))];
        },
        local);
    placed = &local;
  }
  owner_.evaluations += placed->evaluations;
  owner_.clampedVertices += placed->clamped;
  for (int p = 0; p < polygons; ++p) {
    vertices_.push_back(placed->vertices[p]);
    vertexKeys_.push_back(cornerKey(i, j, k) * 16 + p);
  }

  // The walk goes on through every face the surface crosses.
  auto mixed = [&](int bit, int side) {
    int positive = 0;
    for (int n = 0; n < 8; ++n)
      if (((n & bit) != 0) == (side != 0)) positive += values[n] > 0;
    return positive != 0 && positive != 4;
  };
  for (int face = 0; face < 6; ++face)
    if (!(doneFaces & (1 << face)) && mixed(kFaces[face][0], kFaces[face][1]))
      enqueue(i + kFaces[face][2], j + kFaces[face][3], k + kFaces[face][4]);
}

// Where a sheet of one cell and a sheet of the cell across a face both cross
// that face twice (a tunnel about a cell wide), their two vertices would be
// joined by two mesh edges, each on two quads: a non-manifold edge. The
// sheet of the lower cell is then given two vertices, one for each crossing
// of the face, and the two gaps this opens beside them are closed by a
// triangle each.
void Run::splitDoubleContacts() {
  const CubePolygonTable& table = cubePolygonTable();
  static const int kStep[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                  {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
  // In key order, each cell before the cells across its upper faces: a
  // split then looks only at the cells across as they were traced, and so
  // depends on its neighbours alone, not on the order of the walk.
  std::sort(crossedCells_.begin(), crossedCells_.end());
  for (std::size_t n = 0; n < crossedCells_.size(); ++n) {
    const std::int64_t key = crossedCells_[n];
    int splits = 0;
    Cell& cell = visited_.at(key);
    const long long k = key % (cells_[2] + 1);
    const long long j = (key / (cells_[2] + 1)) % (cells_[1] + 1);
    const long long i = key / ((cells_[2] + 1) * (cells_[1] + 1));
    const Vec3 lo = cornerPosition(i, j, k), hi = cornerPosition(i + 1, j + 1, k + 1);
    for (int p = 0; p < table.polygonCount(cell.configuration); ++p) {
      const int size = table.polygonSize(cell.configuration, p);
      const int* edges = table.polygon(cell.configuration, p);
      // Only the faces towards +x, +y, +z: each shared face is looked at once.
      for (int face = 1; face < 6; face += 2) {
        int on[2], count = 0;
        for (int e = 0; e < size && count < 3; ++e)
          if (commonFace(edges[e], edges[(e + 1) % size]) == face) {
            if (count < 2) on[count] = e;
            ++count;
          }
        if (count != 2) continue;
        const Cell* across =
            crossedCell(i + kStep[face][0], j + kStep[face][1], k + kStep[face][2]);
        if (!across) continue;
        const std::int64_t acrossKey =
            cornerKey(i + kStep[face][0], j + kStep[face][1], k + kStep[face][2]);
        auto global = [&](int e, long long g[4]) {
          const int f = kCubeEdges[e].firstCorner;
          g[0] = i + cornerX(f), g[1] = j + cornerY(f), g[2] = k + cornerZ(f), g[3] = edgeAxis_[e];
        };
        int theirs[4];
        for (int m = 0; m < 4; ++m) {
          long long g[4];
          global(edges[(on[m / 2] + m % 2) % size], g);
          theirs[m] = vertexAt(*across, acrossKey, int(g[0]), int(g[1]), int(g[2]), int(g[3]));
        }
        if (theirs[0] != theirs[1] || theirs[0] != theirs[2] || theirs[0] != theirs[3]) continue;
        const int a = on[0], b = on[1];
        const int mine = cell.vertexOfEdge[edges[a]];
        if (cell.vertexOfEdge[edges[(a + 2) % size]] != mine ||
            cell.vertexOfEdge[edges[(b + 2) % size]] != mine)
          continue;  // already split: left as it is
        // Second half: edges a+2 .. b+1; first half: b+2 .. a+1.
        int firstHalf[CubePolygonTable::kMaxEdges], secondHalf[CubePolygonTable::kMaxEdges];
        int firstCount = 0, secondCount = 0;
        for (int m = (a + 2) % size;; m = (m + 1) % size) {
          secondHalf[secondCount++] = edges[m];
          if (m == (b + 1) % size) break;
        }
        for (int m = (b + 2) % size;; m = (m + 1) % size) {
          firstHalf[firstCount++] = edges[m];
          if (m == (a + 1) % size) break;
        }
        auto place = [&](const int* half, int count) {
          int crossings[CubePolygonTable::kMaxEdges];
          for (int m = 0; m < count; ++m) {
            long long g[4];
            global(half[m], g);
            crossings[m] = crossingIndex_.at(cornerKey(g[0], g[1], g[2]) * 3 + g[3]);
          }
          const Vec3 x = placeVertex(crossings, count, lo, hi);
          return Float3{float(x.x()), float(x.y()), float(x.z())};
        };
        const int added = int(vertices_.size());
        vertices_.push_back(place(secondHalf, secondCount));
        vertexKeys_.push_back(key * 16 + 4 + std::min(splits++, 11));
        vertices_[mine] = place(firstHalf, firstCount);
        const Float3 &u = vertices_[mine], &w = vertices_[added];
        if (u.x == w.x && u.y == w.y && u.z == w.z) {
          // Both halves solved to one point: their mass points differ.
          for (auto [half, count, at] : {std::tuple{firstHalf, firstCount, mine},
                                         std::tuple{secondHalf, secondCount, added}}) {
            Vec3 mass = Vec3::Zero();
            for (int m = 0; m < count; ++m) {
              long long g[4];
              global(half[m], g);
              mass += crossings_[crossingIndex_.at(cornerKey(g[0], g[1], g[2]) * 3 + g[3])].point;
            }
            mass /= count;
            vertices_[at] = {float(mass.x()), float(mass.y()), float(mass.z())};
          }
        }
        for (int m = 0; m < secondCount; ++m) cell.vertexOfEdge[secondHalf[m]] = added;
        ++owner_.splitVertices;
        // The gaps, at the faces of segments (a+1, a+2) and (b+1, b+2).
        for (int at : {a + 1, b + 1}) {
          const int e = edges[at % size];
          const int gapFace = commonFace(e, edges[(at + 1) % size]);
          long long g[4];
          global(e, g);
          const long long ni = i + kStep[gapFace][0], nj = j + kStep[gapFace][1],
                          nk = k + kStep[gapFace][2];
          if (!inside(ni, nj, nk)) continue;
          gaps_.push_back({mine, added, key, cornerKey(ni, nj, nk), int(g[0]), int(g[1]), int(g[2]),
                           int(g[3])});
        }
      }
    }
  }
}

void Run::closeGaps() {
  if (gaps_.empty()) return;
  // The directed edges into the split vertices, from one pass over the quads.
  std::unordered_map<int, int> isFirst;
  for (const Gap& gap : gaps_) isFirst.emplace(gap.first, 0);
  std::unordered_map<std::int64_t, int> into;
  for (std::size_t t = 0; t < triangles_.size(); t += 3)
    for (int m = 0; m < 3; ++m)
      if (isFirst.count(triangles_[t + (m + 1) % 3]))
        into.emplace(
            std::int64_t(triangles_[t + m]) * (std::int64_t(1) << 32) + triangles_[t + (m + 1) % 3],
            0);
  for (const Gap& gap : gaps_) {
    const Cell* found = visited_.find(gap.cell);
    if (!found || found->firstVertex < 0) continue;
    const int other = vertexAt(*found, gap.cell, gap.i, gap.j, gap.k, gap.axis);
    if (other == gap.first || other == gap.second) continue;
    // Wound against the quad that runs from `other` to `first`.
    const bool reversed = into.count(std::int64_t(other) * (std::int64_t(1) << 32) + gap.first);
    const int tri[3] = {gap.first, reversed ? other : gap.second, reversed ? gap.second : other};
    triangles_.insert(triangles_.end(), tri, tri + 3);
    triangleCells_.push_back(gap.owner);
    ++owner_.triangleCount;
  }
}

double twiceArea(const Float3& a, const Float3& b, const Float3& c) {
  const Vec3 u(double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z);
  const Vec3 v(double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z);
  return u.cross(v).norm();
}

// The quad of the four cells around the crossed edge, when all four are
// crossed, split along the diagonal that gives the smaller area, which is
// the one along a crease through it; never into a zero-area triangle when
// the other diagonal avoids one. Looks only: safe on any thread.
Run::Quad Run::quadOf(const Crossing& c) const {
  Quad quad;
  const int u = (c.axis + 1) % 3, v = (c.axis + 2) % 3;
  static const int kAround[4][2] = {{-1, -1}, {0, -1}, {0, 0}, {-1, 0}};
  int* q = quad.corners;
  for (int m = 0; m < 4; ++m) {
    long long at[3] = {c.i, c.j, c.k};
    at[u] += kAround[m][0];
    at[v] += kAround[m][1];
    const Cell* found =
        inside(at[0], at[1], at[2]) ? visited_.find(cornerKey(at[0], at[1], at[2])) : nullptr;
    if (!found || found->firstVertex < 0) return quad;
    int offset[3] = {int(c.i - at[0]), int(c.j - at[1]), int(c.k - at[2])};
    const int e = cubeEdgeAt(offset[0], offset[1], offset[2], c.axis);
    q[m] = found->vertexOfEdge[e];
  }
  if (!c.lowPositive) std::swap(q[1], q[3]);
  const Float3 &p0 = vertices_[q[0]], &p1 = vertices_[q[1]], &p2 = vertices_[q[2]],
               &p3 = vertices_[q[3]];
  const double a1 = twiceArea(p0, p1, p2), a2 = twiceArea(p0, p2, p3);
  const double b1 = twiceArea(p1, p2, p3), b2 = twiceArea(p1, p3, p0);
  const bool aDegenerate = a1 == 0 || a2 == 0, bDegenerate = b1 == 0 || b2 == 0;
  const bool useA = aDegenerate != bDegenerate ? !aDegenerate : a1 + a2 <= b1 + b2;
  quad.split = useA ? 0 : 1;
  return quad;
}

PolygonizeResult Run::mesh(PolygonMesh& mesh) {
  // === Seeds: the data's cells, or the whole box
  const std::vector<Float3>& seeds = owner_.seeds;
  std::vector<std::int64_t> seedCells;
  auto cellOf = [&](const Float3& p, long long c[3]) {
    const double at[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      const double u = std::floor((at[a] - origin_[a]) / size_);
      if (!(u >= 0 && u < double(cells_[a]))) return false;
      c[a] = (long long)u;
    }
    return true;
  };
  long long visited = 0;
  std::optional<StageTimer> walkTimer(std::in_place, "walk");
  // Readied whatever the thread count: the set's order after the run (which
  // later runs and the hosts' start points see) is then the same for any.
  if (function_.prepareConcurrentEvaluation(owner_.threads) && threadCount(owner_.threads) > 1)
    pool_ = std::make_unique<ThreadPool>(owner_.threads);
  // Level by level: the cells in the queue, which enqueue the next level.
  auto drain = [&]() {
    while (!queue_.empty()) {
      visitedSoFar_ = visited;
      if (pool_ && !lookAhead()) return false;
      for (std::size_t level = queue_.size(); level > 0; --level) {
        if (visited % DualMesher::kProgressInterval == 0 && pollProgress(visited)) return false;
        const std::int64_t key = queue_.front();
        queue_.pop_front();
        const long long k = key % (cells_[2] + 1);
        const long long j = (key / (cells_[2] + 1)) % (cells_[1] + 1);
        const long long i = key / ((cells_[2] + 1) * (cells_[1] + 1));
        // Found ahead, for the cell at this place in the level, when the pool ran.
        const bool ahead = pool_ && placedNext_ < aheadPlaced_.size();
        double values[8];
        for (int n = 0; n < 8; ++n)
          values[n] = ahead ? scan_[placedNext_].values[n]
                            : cornerValue(i + cornerX(n), j + cornerY(n), k + cornerZ(n));
        visit(i, j, k, values, ahead ? &aheadPlaced_[placedNext_] : nullptr,
              ahead ? scan_[placedNext_].doneFaces : 0);
        if (ahead) ++placedNext_;
        ++visited;
      }
    }
    return true;
  };
  if (seeds.empty()) {
    for (long long i = 0; i < cells_[0]; ++i) {
      for (long long j = 0; j < cells_[1]; ++j)
        for (long long k = 0; k < cells_[2]; ++k) enqueue(i, j, k);
      if (!drain()) return {PolygonizeStatus::stopped, kAbortedText};
    }
  } else {
    // Each seed's cell, and the 26 around it where it is not crossed (or not
    // kept): the cells walked from are the same whatever the seeds' order.
    CellMap<char> tried;  // seed cells, by whether they are crossed
    for (const Float3& p : seeds) {
      long long c[3];
      if (!cellOf(p, c)) continue;
      const std::int64_t key = cornerKey(c[0], c[1], c[2]);
      auto [at, fresh] = tried.tryEmplace(key, 0);
      if (!fresh) continue;
      bool crossed;
      if (walked(c[0], c[1], c[2])) {
        enqueue(c[0], c[1], c[2]);
        if (!drain()) return {PolygonizeStatus::stopped, kAbortedText};
        const Cell* found = visited_.find(key);
        crossed = found && found->firstVertex >= 0;
      } else {
        // A tile's seed beside its walk: its neighbours may lie inside.
        bool near = true;
        for (int a = 0; a < 3; ++a)
          near = near && c[a] >= tile_->walkLo[a] - 1 && c[a] <= tile_->walkHi[a];
        if (!near) continue;
        crossed = keptAndCrossed(c[0], c[1], c[2]);
      }
      *at = crossed;
      if (crossed) continue;
      // The point lies beside the surface rather than on it: try around it.
      for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj)
          for (int dk = -1; dk <= 1; ++dk) enqueue(c[0] + di, c[1] + dj, c[2] + dk);
      if (!drain()) return {PolygonizeStatus::stopped, kAbortedText};
    }
  }
  if (tile_) {
    for (std::int64_t key : tile_->seedCells) {
      long long c[3];
      cellOfKey(key, c);
      enqueue(c[0], c[1], c[2]);
    }
    if (!drain()) return {PolygonizeStatus::stopped, kAbortedText};
  }
  owner_.cellCount = visited;
  walkTimer.reset();
  {
    const StageTimer timer("split double contacts");
    splitDoubleContacts();
  }
  const StageTimer facesTimer("faces");

  // === Faces: the quad of the four cells around each crossed edge, found
  // on the pool a chunk at a time (lookups and areas only), emitted here in
  // crossing order
  constexpr std::size_t kQuadChunk = 64 * DualMesher::kProgressInterval;
  std::vector<Quad> quads(std::min(kQuadChunk, crossings_.size()));
  for (std::size_t first = 0; first < crossings_.size(); first += kQuadChunk) {
    if (pollProgress(visited)) return {PolygonizeStatus::stopped, kAbortedText};
    const std::size_t count = std::min(kQuadChunk, crossings_.size() - first);
    const auto findQuads = [&](std::int64_t b, std::int64_t e) {
      for (std::int64_t n = b; n < e; ++n)
        quads[std::size_t(n)] = quadOf(crossings_[first + std::size_t(n)]);
    };
    if (pool_)
      pool_->run(std::int64_t(count), 1024, findQuads);
    else
      findQuads(0, std::int64_t(count));
    for (std::size_t n = 0; n < count; ++n) {
      const Quad& quad = quads[n];
      if (quad.split < 0) continue;
      const int* q = quad.corners;
      const int s = quad.split;
      const int t[6] = {q[s], q[s + 1], q[s + 2], q[s], q[s + 2], q[(s + 3) % 4]};
      triangles_.insert(triangles_.end(), t, t + 6);
      const Crossing& c = crossings_[first + n];
      triangleCells_.push_back(cornerKey(c.i, c.j, c.k));
      triangleCells_.push_back(cornerKey(c.i, c.j, c.k));
      owner_.triangleCount += 2;
    }
  }
  closeGaps();
  if (tile_) {
    outputTile();
    return {};
  }
  if (triangles_.empty()) return {PolygonizeStatus::noSurface, kNoStartPointText};
  output(mesh);
  return {};
}

void Run::outputTile() const {
  DualMesher::TileOutput& out = owner_.tileOutput;
  for (std::size_t v = 0; v < vertices_.size(); ++v)
    if (owned(vertexKeys_[v] / 16)) {
      out.vertexKeys.push_back(vertexKeys_[v]);
      out.vertices.push_back(vertices_[v]);
    }
  for (std::size_t t = 0; t < triangleCells_.size(); ++t)
    if (owned(triangleCells_[t]))
      for (int m = 0; m < 3; ++m) out.triangles.push_back(vertexKeys_[triangles_[3 * t + m]]);
  for (std::int64_t key : crossedCells_)
    if (inBand(key)) out.band.push_back(key);
  std::sort(out.band.begin(), out.band.end());
}

void Run::output(PolygonMesh& mesh) const {
  const int count = int(triangles_.size() / 3);
  mesh.setVertexCount(int(vertices_.size()));
  std::copy(vertices_.begin(), vertices_.end(), mesh.vertices.begin());
  mesh.setPolygonCount(count);
  for (int p = 0; p < count; ++p) {
    mesh.setPolygon(p, 3);
    int* index = mesh.polygon(p);
    for (int m = 0; m < 3; ++m) index[m] = triangles_[3 * p + m];
  }
}

}  // namespace

DualMesher::~DualMesher() = default;

std::int64_t DualMesher::cellKey(const long long cells[3], long long i, long long j, long long k) {
  return (i * (cells[1] + 1) + j) * (cells[2] + 1) + k;
}

void DualMesher::latticeCells(double size, const float bounds[6], long long cells[3]) {
  for (int a = 0; a < 3; ++a) {
    const double extent = double(bounds[2 * a]) - double(bounds[2 * a + 1]);
    cells[a] = std::max(1LL, (long long)std::ceil(extent / size));
  }
}

PolygonizeResult DualMesher::polygonize(PolygonMesh& mesh, double size, const float bounds[6]) {
  triangleCount = vertexCount = 0;
  cellCount = evaluations = clampedVertices = splitVertices = 0;
  tileOutput = TileOutput{};
  if (!function) return {PolygonizeStatus::noSurface, kNoStartPointText};
  try {
    cubePolygonTable();
    Run run(*this, size, bounds);
    if (!run.latticeFits()) return {PolygonizeStatus::outOfMemory, kOutOfMemoryText};
    const PolygonizeResult result = run.mesh(mesh);
    vertexCount = mesh.vertexCount;
    return result;
  } catch (const std::bad_alloc&) {
    mesh.setPolygonCount(0);
    mesh.setVertexCount(0);
    triangleCount = vertexCount = 0;
    return {PolygonizeStatus::outOfMemory, kOutOfMemoryText};
  }
}

}  // namespace varnek
