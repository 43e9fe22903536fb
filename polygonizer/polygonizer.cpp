#include "polygonizer/polygonizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "data/float3.h"
#include "data/parallel_for.h"
#include "data/polygon_mesh.h"
#include "data/progress.h"
#include "data/stage_timer.h"
#include "mpu/implicit_function.h"
#include "polygonizer/cube_polygon_table.h"
#include "polygonizer/enclosed_gaps.h"
#include "polygonizer/narrow_holes.h"
#include "polygonizer/search_random.h"
#include "polygonizer/supported_pieces.h"
#include "polygonizer/thin_parts.h"
#include "polygonizer/trust_region.h"

namespace varnek {

namespace {

constexpr int kSearchAttempts = 100000;
constexpr int kBisectionSteps = 30;
// With a trust region, a piece whose bounding box stays below this many cube
// sizes along every axis is dropped.
constexpr double kSpeckCubes = 2.0;
// The start search polls the progress this often (probes, not cubes).
constexpr int kSearchPollInterval = 4096;

// A cube waiting on the stack. Its corners' indices and positions follow
// from (i, j, k), so only their values are kept: the cube is copied on every
// step of the walk and should stay small.
struct ActiveCube {
  int i, j, k;
  double values[8];  // by corner number n = 4·dx + 2·dy + dz
};

struct Point {
  double x, y, z;
};

struct Triangle {
  int a, b, c;
};

// --- Lattice store
//
// The walk's three lookups (visited cubes, corner values, edge vertices) are
// kept in dense 4×4×4 blocks of lattice points, found through a hash map of
// block coordinates with a full mixing hash (keys compared in full, so points
// any multiple of a power of two apart never merge) and an eight-entry cache
// that holds any 2×2×2 group of blocks. A depth-first walk stays local, so
// nearly every lookup is a cache hit followed by direct indexing into memory
// that is already close by; hashing every point instead costs a cache miss
// per lookup once the tables outgrow the processor caches.

constexpr int kEmpty = INT_MIN;  // no block coordinate gets anywhere near it

// Edge directions from the lexicographically smaller end: the three axes,
// then the diagonals that tetrahedral mode adds.
constexpr int kAxisDirections = 3;
constexpr int kAllDirections = 7;
int directionOf(int di, int dj, int dk) {
  if (di == 1 && dj == 0 && dk == 0) return 0;
  if (di == 0 && dj == 1 && dk == 0) return 1;
  if (di == 0 && dj == 0 && dk == 1) return 2;
  if (di == 1 && dj == -1 && dk == 0) return 3;
  if (di == 0 && dj == 1 && dk == -1) return 4;
  if (di == 1 && dj == 0 && dk == -1) return 5;
  return 6;  // (1, 1, −1), the one body diagonal of the six tetrahedra
}

struct Block {
  double values[64];                        // corner values, valid where `known` is set
  std::uint64_t known;                      // bit per lattice point
  std::uint64_t visited;                    // bit per cube (named by its corner 0)
  std::uint64_t rejected;                   // bit per cube found outside the trust region
  std::uint64_t looked;                     // bit per cube a restart has looked at
  std::uint64_t trusted;                    // bit per cube found inside it
  std::uint64_t explored;                   // bit per cube the look ahead reached
  std::uint64_t hasVertex[kAllDirections];  // bit per edge start
  int* vertices;                            // [direction][64] vertex indices
};

std::uint64_t packCorner(int i, int j, int k) {
  const std::uint64_t mask = (std::uint64_t(1) << 21) - 1;
  return (std::uint64_t(std::uint32_t(i)) & mask) << 42 |
         (std::uint64_t(std::uint32_t(j)) & mask) << 21 | (std::uint64_t(std::uint32_t(k)) & mask);
}

class LatticeStore {
 public:
  explicit LatticeStore(int directions) : directions_(directions) {
    rehash(1024);
    for (CacheEntry& entry : cache_) entry = {0, 0, 0, nullptr};
  }

  // Slot for the value at lattice point (i, j, k); `known` says whether it has
  // been stored. Slots never move.
  double* corner(int i, int j, int k, bool& known) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    const std::uint64_t bit = std::uint64_t(1) << local(i, j, k);
    known = (b.known & bit) != 0;
    b.known |= bit;
    return &b.values[local(i, j, k)];
  }

  // Whether cube (i, j, k) has been marked visited.
  bool visited(int i, int j, int k) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    return (b.visited & (std::uint64_t(1) << local(i, j, k))) != 0;
  }

  // Whether a cube within Chebyshev distance `r` of cube (i, j, k) has been
  // marked visited. Creates no block: it looks far from the traced cubes.
  bool anyVisitedWithin(int i, int j, int k, int r) const {
    for (int bi = (i - r) >> 2; bi <= (i + r) >> 2; ++bi)
      for (int bj = (j - r) >> 2; bj <= (j + r) >> 2; ++bj)
        for (int bk = (k - r) >> 2; bk <= (k + r) >> 2; ++bk) {
          const Block* b = find(bi, bj, bk);
          if (!b) continue;
          for (std::uint64_t bits = b->visited; bits; bits &= bits - 1) {
            const int at = std::countr_zero(bits);
            if (std::abs(4 * bi + (at >> 4) - i) <= r &&
                std::abs(4 * bj + ((at >> 2) & 3) - j) <= r && std::abs(4 * bk + (at & 3) - k) <= r)
              return true;
          }
        }
    return false;
  }

  // Whether cube (i, j, k) has been found outside the trust region, and
  // marking it so.
  bool rejected(int i, int j, int k) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    return (b.rejected & (std::uint64_t(1) << local(i, j, k))) != 0;
  }
  void reject(int i, int j, int k) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    b.rejected |= std::uint64_t(1) << local(i, j, k);
  }

  // Whether a restart has looked at cube (i, j, k), and marking it so.
  bool looked(int i, int j, int k) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    return (b.looked & (std::uint64_t(1) << local(i, j, k))) != 0;
  }
  void look(int i, int j, int k) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    b.looked |= std::uint64_t(1) << local(i, j, k);
  }

  // Whether cube (i, j, k) has been found inside the trust region, and
  // marking it so.
  bool trusted(int i, int j, int k) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    return (b.trusted & (std::uint64_t(1) << local(i, j, k))) != 0;
  }
  void trust(int i, int j, int k) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    b.trusted |= std::uint64_t(1) << local(i, j, k);
  }

  // Marks cube (i, j, k) reached by the look ahead; false when it already was.
  bool explore(int i, int j, int k) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    const std::uint64_t bit = std::uint64_t(1) << local(i, j, k);
    if (b.explored & bit) return false;
    b.explored |= bit;
    return true;
  }

  // Marks cube (i, j, k) visited; false when it already was.
  bool visit(int i, int j, int k) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    const std::uint64_t bit = std::uint64_t(1) << local(i, j, k);
    if (b.visited & bit) return false;
    b.visited |= bit;
    return true;
  }

  // Slot for the vertex of the edge from (i, j, k) in `direction`; `known` as
  // for corner().
  int* edge(int i, int j, int k, int direction, bool& known) {
    Block& b = block(i >> 2, j >> 2, k >> 2);
    const int at = local(i, j, k);
    const std::uint64_t bit = std::uint64_t(1) << at;
    known = (b.hasVertex[direction] & bit) != 0;
    b.hasVertex[direction] |= bit;
    return &b.vertices[direction * 64 + at];
  }

  // Frees every block at the end of the walk; nothing is looked up after.
  void release() {
    std::vector<std::unique_ptr<Block[]>>().swap(blocks_);
    std::vector<std::unique_ptr<int[]>>().swap(vertexChunks_);
    std::vector<Slot>().swap(slots_);
    count_ = 0;
    mask_ = 0;
    for (CacheEntry& entry : cache_) entry = {0, 0, 0, nullptr};
  }

 private:
  static int local(int i, int j, int k) { return ((i & 3) << 4) | ((j & 3) << 2) | (k & 3); }

  // Hot path: one compare on a cache hit, no allocation.
  Block& block(int bi, int bj, int bk) {
    CacheEntry& entry = cache_[((bi & 1) << 2) | ((bj & 1) << 1) | (bk & 1)];
    if (entry.block && entry.bi == bi && entry.bj == bj && entry.bk == bk) return *entry.block;
    Block* found = findOrCreate(bi, bj, bk);
    entry = {bi, bj, bk, found};
    return *found;
  }

  static std::size_t hash(int bi, int bj, int bk) {
    std::uint64_t h = std::uint32_t(bi);
    h = h * 0x9E3779B97F4A7C15ull + std::uint32_t(bj);
    h = h * 0x9E3779B97F4A7C15ull + std::uint32_t(bk);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return std::size_t(h);
  }

  Block* findOrCreate(int bi, int bj, int bk) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    std::size_t at = hash(bi, bj, bk) & mask_;
    for (;;) {
      Slot& slot = slots_[at];
      if (slot.bi == kEmpty) break;
      if (slot.bi == bi && slot.bj == bj && slot.bk == bk) return blockAt(slot.index);
      at = (at + 1) & mask_;
    }
    // Blocks live in fixed chunks so that slots handed out never move.
    const int index = int(count_);
    if (index % kChunk == 0) {
      blocks_.emplace_back(new Block[kChunk]);
      vertexChunks_.emplace_back(new int[std::size_t(kChunk) * directions_ * 64]);
    }
    Block* b = blockAt(index);
    b->known = b->visited = b->rejected = b->looked = b->trusted = b->explored = 0;
    for (std::uint64_t& bits : b->hasVertex) bits = 0;
    b->vertices = vertexChunks_.back().get() + std::size_t(index % kChunk) * directions_ * 64;
    slots_[at] = {bi, bj, bk, index};
    ++count_;
    return b;
  }

  const Block* find(int bi, int bj, int bk) const {
    for (std::size_t at = hash(bi, bj, bk) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.bi == kEmpty) return nullptr;
      if (slot.bi == bi && slot.bj == bj && slot.bk == bk)
        return &blocks_[slot.index / kChunk][slot.index % kChunk];
    }
  }

  Block* blockAt(int index) { return &blocks_[index / kChunk][index % kChunk]; }

  void rehash(std::size_t size) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot{kEmpty, 0, 0, 0});
    mask_ = size - 1;
    for (const Slot& slot : old) {
      if (slot.bi == kEmpty) continue;
      std::size_t at = hash(slot.bi, slot.bj, slot.bk) & mask_;
      while (slots_[at].bi != kEmpty) at = (at + 1) & mask_;
      slots_[at] = slot;
    }
  }

  struct Slot {
    int bi, bj, bk, index;
  };
  struct CacheEntry {
    int bi, bj, bk;
    Block* block;
  };
  static constexpr int kChunk = 64;  // blocks per allocation

  const int directions_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  CacheEntry cache_[8];
  std::vector<std::unique_ptr<Block[]>> blocks_;
  std::vector<std::unique_ptr<int[]>> vertexChunks_;
};

// Corners of each tetrahedron of a cube, and the triangles of each sign
// pattern as indices into the tetrahedron's six edges e1..e6 (0-based here).
const int kTetrahedra[6][4] = {{0, 2, 4, 1}, {6, 2, 1, 4}, {6, 2, 3, 1},
                               {6, 4, 1, 5}, {6, 1, 3, 5}, {6, 3, 7, 5}};
struct TetraTriangles {
  int count;
  int t[2][3];
};
const TetraTriangles kTetraTriangles[16] = {
    {0, {}},
    {1, {{4, 5, 2}}},
    {1, {{1, 5, 3}}},
    {2, {{2, 4, 3}, {2, 3, 1}}},
    {1, {{0, 3, 4}}},
    {2, {{2, 0, 3}, {2, 3, 5}}},
    {2, {{0, 1, 5}, {0, 5, 4}}},
    {1, {{0, 1, 2}}},
    {1, {{0, 2, 1}}},
    {2, {{0, 4, 5}, {0, 5, 1}}},
    {2, {{0, 2, 5}, {0, 5, 3}}},
    {1, {{0, 4, 3}}},
    {2, {{2, 1, 3}, {2, 3, 4}}},
    {1, {{5, 1, 3}}},
    {1, {{4, 2, 5}}},
    {0, {}},
};
// The tetrahedron's edges in e1..e6 order, as (first, second) of (a, b, c, d).
const int kTetraEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// Neighbours in visiting order: the index step, and the four corners of the
// current cube on the shared face.
struct NeighbourStep {
  int di, dj, dk;
  int shared[4];
};
const NeighbourStep kNeighbours[6] = {
    {-1, 0, 0, {0, 1, 2, 3}}, {1, 0, 0, {4, 5, 6, 7}},  {0, -1, 0, {0, 1, 4, 5}},
    {0, 1, 0, {2, 3, 6, 7}},  {0, 0, -1, {0, 2, 4, 6}}, {0, 0, 1, {1, 3, 5, 7}},
};

// The state of one run; released when the run ends, whatever the outcome.
class Run {
 public:
  Run(Polygonizer& owner, double size, const float bounds[6], int mode)
      : owner_(owner),
        function_(*owner.function),
        size_(size),
        sizeSingle_(float(size)),
        bounds_(bounds),
        cubeMode_(mode != 0),
        trust_(owner.trustRegion),
        lattice_(cubeMode_ ? kAxisDirections : kAllDirections) {
    stack_.reserve(256);
    vertices_.reserve(4096);
    triangles_.reserve(8192);
  }

  PolygonizeResult trace(PolygonMesh& mesh, double startX, double startY, double startZ);
  // Corners whose sign the trace turns (thinCorners()), sorted.
  void setThinCorners(std::vector<std::uint64_t> corners) { thinCorners_ = std::move(corners); }
  // A stop the run asked of the function's concurrent evaluations ends with it.
  ~Run() {
    if (pool_) function_.resumeEvaluation();
  }

 private:
  double evaluate(double x, double y, double z) {
    return function_.value(float(x), float(y), float(z));
  }
  // The value of corner (i, j, k) evaluated as `value`, or the other sign
  // for a corner of a thin part an earlier trace missed.
  double cornerOf(int i, int j, int k, double value) const {
    if (thinCorners_.empty() ||
        !std::binary_search(thinCorners_.begin(), thinCorners_.end(), packCorner(i, j, k)))
      return value;
    return thinCornerValue(value, size_);
  }

  // Asks the progress whether to go on; once it says stop, the next triangle
  // is refused and the run ends with "aborted".
  bool pollProgress() {
    if (owner_.progress && !owner_.progress->update(owner_.triangleCount, 0, "triangles"))
      cancelled_ = true;
    return cancelled_;
  }

  bool search(double startX, double startY, double startZ, bool positive, Point& point,
              double& value);
  double cornerValue(int i, int j, int k);
  bool polygonizeCube(const ActiveCube& cube);
  bool polygonizeTetrahedron(const ActiveCube& cube, const int t[4]);
  void tryNeighbour(const ActiveCube& cube, const NeighbourStep& step);
  // Whether cube (i, j, k) has its centre within the bounds (computed with
  // the single-precision cube size; inclusive).
  bool inBounds(int i, int j, int k) const;
  // Whether the trust region covers the centre of cube (i, j, k).
  // A cube is trusted when its centre is within reach plus half the cube's
  // diagonal, so that every cube holding a point is.
  bool trusted(int i, int j, int k) const {
    return trust_->covers(ox_ + i * size_, oy_ + j * size_, oz_ + k * size_,
                          0.8660254037844386 * size_);
  }
  // Polygonizes the cubes on the stack and those they lead to; false when the
  // run ends with "aborted".
  bool walk();
  // Before a walk, on the pool's threads: the corner values of every cube
  // the walk from the stack will visit, and the trust tests of the cubes it
  // will try, found ahead in waves (each the cubes the last one leads to).
  // The walk then finds them known and evaluates nothing; the values are the
  // function's whatever thread computes them, so the mesh is the same. False
  // on "aborted".
  bool lookAhead();
  // Evaluates the pending corners on the pool; false on "aborted".
  bool evaluatePending();
  // Starts the trace again from each point of the trust region far from
  // every cube traced so far; false on "aborted".
  bool restartFromUnreachedPoints();
  // Whether a traced cube lies within owner_.reachedWithin of cube (i, j, k),
  // in whole cubes rounded up, when that is more than the 27 around it.
  bool reachedFarther(int i, int j, int k) const;
  // Whether a point beside a traced cube counts as reached: noise scatters
  // the points farther than a cube off the surface.
  bool reachedNear() const { return owner_.reachedWithin > size_; }
  int vertexOnEdge(const ActiveCube& cube, int c1, int c2);
  bool emit(int a, int b, int c) {
    if (cancelled_) return false;  // refusing the triangle ends the run
    ++owner_.triangleCount;
    triangles_.push_back({a, b, c});
    return true;
  }
  // Remembers a cube polygon whose fan has a diagonal on a cube face.
  void noteFaceDiagonals(const int* edges, const int* q, int size, int firstTriangle);
  // Where the cubes on both sides of a face drew the same diagonal on it
  // (the edge has four triangles, two of them the same triangle twice), fans
  // both polygons around a new vertex at their centroid instead.
  void mendSharedFaceDiagonals();
  void output(PolygonMesh& mesh);
  // Removes from `kept` (indices into triangles_) the pieces too small for
  // the lattice to resolve.
  void dropSpecks(std::vector<int>& kept) const;
  // Adds to `kept` (and to the triangles and vertices) the caps of the holes
  // no wider than kNarrowHoleReaches.
  void closeHoles(std::vector<int>& kept);
  // Keeps the dropped triangles across gaps the kept surface encloses
  // (enclosedGaps).
  void fillEnclosedGaps(std::vector<int>& kept) const;
  // The first of the caps closeHoles() adds to triangles_.
  int firstCap_ = 0;
  // Removes from `kept` the pieces the points do not support
  // (supportedPieces).
  void dropUnsupported(std::vector<int>& kept) const;

  std::vector<std::uint64_t> thinCorners_;

  Polygonizer& owner_;
  ImplicitFunction& function_;
  const double size_;
  const float sizeSingle_;
  const float* bounds_;
  const bool cubeMode_;
  const TrustRegion* trust_;
  double ox_ = 0, oy_ = 0, oz_ = 0;
  bool cancelled_ = false;
  SearchRandom random_;
  // Threads for the look ahead; null where the run evaluates on one.
  std::unique_ptr<ThreadPool> pool_;
  struct Pending {
    double* value;
    int i, j, k;
  };
  std::vector<Pending> pending_;
  struct Lattice3 {
    int i, j, k;
  };
  std::vector<Lattice3> wave_, next_;
  std::vector<char> inside_;

  std::vector<ActiveCube> stack_;
  // Rounded to single precision as they are made, as the mesh keeps them.
  std::vector<Float3> vertices_;
  std::vector<Triangle> triangles_;  // in emission order
  // Cube polygons whose fan has a diagonal on a cube face (rare: a polygon
  // that meets an ambiguous face twice), and those diagonals by vertex pair.
  struct FacePolygon {
    int firstTriangle;  // into triangles_; its fan is size - 2 triangles from there
    int size;
    int vertices[CubePolygonTable::kMaxEdges];
  };
  std::vector<FacePolygon> facePolygons_;
  std::vector<std::pair<std::uint64_t, int>> faceDiagonals_;  // (vertex pair, polygon)
  // The polygon of each centroid vertex the mend added: vertex
  // firstCentre_ + n is the centre of facePolygons_[centres_[n]].
  int firstCentre_ = -1;
  std::vector<int> centres_;
  LatticeStore lattice_;
};

bool Run::search(double startX, double startY, double startZ, bool positive, Point& point,
                 double& value) {
  double range = size_;
  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    if (attempt % kSearchPollInterval == kSearchPollInterval - 1 && pollProgress()) return false;
    const double ux = random_.unit();
    const double uy = random_.unit();
    const double uz = random_.unit();
    point = {startX + range * (ux - 0.5), startY + range * (uy - 0.5), startZ + range * (uz - 0.5)};
    value = evaluate(point.x, point.y, point.z);
    if ((value > 0) == positive) return true;
    range *= 1.0005;
  }
  return false;
}

// Hot path (four times per new cube, the other four are copied from the
// cube it was reached from): one block lookup, at most one evaluation, no
// allocation.
double Run::cornerValue(int i, int j, int k) {
  bool known;
  double* value = lattice_.corner(i, j, k, known);
  if (!known) {
    *value = cornerOf(
        i, j, k,
        evaluate(ox_ + (i - 0.5) * size_, oy_ + (j - 0.5) * size_, oz_ + (k - 0.5) * size_));
    ++owner_.cornerEvaluations;
  }
  return *value;
}

// The vertex on the crossing edge between corners c1 and c2 of `cube`, made
// on first use by linear interpolation and shared from then on.
int Run::vertexOnEdge(const ActiveCube& cube, int c1, int c2) {
  int lo = c1, hi = c2;
  if (cornerX(hi) < cornerX(lo) ||
      (cornerX(hi) == cornerX(lo) &&
       (cornerY(hi) < cornerY(lo) || (cornerY(hi) == cornerY(lo) && cornerZ(hi) < cornerZ(lo)))))
    std::swap(lo, hi);
  bool known;
  int* index = lattice_.edge(
      cube.i + cornerX(lo), cube.j + cornerY(lo), cube.k + cornerZ(lo),
      directionOf(cornerX(hi) - cornerX(lo), cornerY(hi) - cornerY(lo), cornerZ(hi) - cornerZ(lo)),
      known);
  if (known) return *index;
  const int p = cube.values[c1] > 0 ? c1 : c2;
  const int n = p == c1 ? c2 : c1;
  const double wp = std::fabs(cube.values[p]), wn = std::fabs(cube.values[n]);
  const double sum = wp + wn;
  auto at = [&](double origin, int index) { return origin + (index - 0.5) * size_; };
  const double px = at(ox_, cube.i + cornerX(p)), nx = at(ox_, cube.i + cornerX(n));
  const double py = at(oy_, cube.j + cornerY(p)), ny = at(oy_, cube.j + cornerY(n));
  const double pz = at(oz_, cube.k + cornerZ(p)), nz = at(oz_, cube.k + cornerZ(n));
  vertices_.push_back({float((wp * nx + wn * px) / sum), float((wp * ny + wn * py) / sum),
                       float((wp * nz + wn * pz) / sum)});
  *index = int(vertices_.size()) - 1;
  return *index;
}

bool Run::polygonizeCube(const ActiveCube& cube) {
  if (!cubeMode_) {
    for (const auto& t : kTetrahedra)
      if (!polygonizeTetrahedron(cube, t)) return false;
    return true;
  }
  int configuration = 0;
  for (int n = 0; n < 8; ++n)
    if (cube.values[n] > 0) configuration |= 1 << n;
  const CubePolygonTable& table = cubePolygonTable();
  for (int p = 0; p < table.polygonCount(configuration); ++p) {
    const int size = table.polygonSize(configuration, p);
    const int* edges = table.polygon(configuration, p);
    int q[CubePolygonTable::kMaxEdges];
    for (int e = 0; e < size; ++e) {
      const CubeEdge& edge = kCubeEdges[edges[e]];
      q[e] = vertexOnEdge(cube, edge.firstCorner, edge.secondCorner);
    }
    if (table.fanHasFaceDiagonal(configuration, p))
      noteFaceDiagonals(edges, q, size, int(triangles_.size()));
    // A fan around the polygon's first vertex.
    for (int k = 2; k < size; ++k)
      if (!emit(q[0], q[k - 1], q[k])) return false;
  }
  return true;
}

void Run::noteFaceDiagonals(const int* edges, const int* q, int size, int firstTriangle) {
  FacePolygon polygon{firstTriangle, size, {}};
  for (int k = 0; k < size && k < CubePolygonTable::kMaxEdges; ++k) polygon.vertices[k] = q[k];
  const CubeEdge& apex = kCubeEdges[edges[0]];
  for (int k = 2; k + 1 < size; ++k) {
    const CubeEdge& other = kCubeEdges[edges[k]];
    if (other.leftFace != apex.leftFace && other.leftFace != apex.rightFace &&
        other.rightFace != apex.leftFace && other.rightFace != apex.rightFace)
      continue;
    const auto [lo, hi] = std::minmax(q[0], q[k]);
    faceDiagonals_.push_back(
        {(std::uint64_t(std::uint32_t(lo)) << 32) | std::uint32_t(hi), int(facePolygons_.size())});
  }
  facePolygons_.push_back(polygon);
}

void Run::mendSharedFaceDiagonals() {
  // Only the two cubes on either side of a face hold both ends of a diagonal
  // on it, so a pair drawn twice is one drawn by both.
  std::sort(faceDiagonals_.begin(), faceDiagonals_.end());
  std::vector<char> mend(facePolygons_.size(), 0);
  bool any = false;
  for (std::size_t d = 1; d < faceDiagonals_.size(); ++d)
    if (faceDiagonals_[d].first == faceDiagonals_[d - 1].first) {
      mend[faceDiagonals_[d].second] = mend[faceDiagonals_[d - 1].second] = 1;
      any = true;
    }
  if (!any) return;
  // Each mended fan of n - 2 triangles becomes n triangles around the
  // centroid, in its place in the emission order.
  std::vector<Triangle> triangles;
  triangles.reserve(triangles_.size() + 2 * facePolygons_.size());
  std::size_t next = 0;
  for (std::size_t p = 0; p < facePolygons_.size(); ++p) {
    if (!mend[p]) continue;
    const FacePolygon& polygon = facePolygons_[p];
    triangles.insert(triangles.end(), triangles_.begin() + next,
                     triangles_.begin() + polygon.firstTriangle);
    double cx = 0, cy = 0, cz = 0;
    for (int k = 0; k < polygon.size; ++k) {
      const Float3& v = vertices_[polygon.vertices[k]];
      cx += v.x, cy += v.y, cz += v.z;
    }
    const int centre = int(vertices_.size());
    if (centres_.empty()) firstCentre_ = centre;
    centres_.push_back(int(p));
    vertices_.push_back(
        {float(cx / polygon.size), float(cy / polygon.size), float(cz / polygon.size)});
    // The fan's triangles follow the polygon's cycle, and so do these: the
    // orientation is kept.
    for (int k = 0; k < polygon.size; ++k)
      triangles.push_back({centre, polygon.vertices[k], polygon.vertices[(k + 1) % polygon.size]});
    next = std::size_t(polygon.firstTriangle + polygon.size - 2);
  }
  triangles.insert(triangles.end(), triangles_.begin() + next, triangles_.end());
  triangles_.swap(triangles);
}

bool Run::polygonizeTetrahedron(const ActiveCube& cube, const int t[4]) {
  int index = 0;
  for (int n = 0; n < 4; ++n) index = index * 2 + (cube.values[t[n]] > 0);
  int e[6] = {};
  for (int n = 0; n < 6; ++n) {
    const int a = t[kTetraEdges[n][0]], b = t[kTetraEdges[n][1]];
    if ((cube.values[a] > 0) != (cube.values[b] > 0)) e[n] = vertexOnEdge(cube, a, b);
  }
  const TetraTriangles& tris = kTetraTriangles[index];
  for (int k = 0; k < tris.count; ++k)
    if (!emit(e[tris.t[k][0]], e[tris.t[k][1]], e[tris.t[k][2]])) return false;
  return true;
}

void Run::tryNeighbour(const ActiveCube& cube, const NeighbourStep& step) {
  const bool first = cube.values[step.shared[0]] > 0;
  bool mixed = false;
  for (int s = 1; s < 4; ++s)
    if ((cube.values[step.shared[s]] > 0) != first) mixed = true;
  if (!mixed) return;

  const int i = cube.i + step.di, j = cube.j + step.dj, k = cube.k + step.dk;
  if (!inBounds(i, j, k)) return;
  if (trust_) {
    // Each cube is tested against the region once.
    if (lattice_.visited(i, j, k) || lattice_.rejected(i, j, k)) return;
    if (!lattice_.trusted(i, j, k) && !trusted(i, j, k)) return lattice_.reject(i, j, k);
  }
  if (!lattice_.visit(i, j, k)) return;

  ActiveCube next;
  next.i = i;
  next.j = j;
  next.k = k;
  // The four corners on the shared face are already known; copying them gives
  // exactly what the corner values kept for the run would. The other four are
  // taken in corner-number order.
  const int axisBit = step.di ? 4 : step.dj ? 2 : 1;
  const bool forward = step.di + step.dj + step.dk > 0;
  for (int n = 0; n < 8; ++n) {
    const bool onShared = forward ? !(n & axisBit) : (n & axisBit);
    next.values[n] = onShared ? cube.values[forward ? n | axisBit : n & ~axisBit]
                              : cornerValue(i + cornerX(n), j + cornerY(n), k + cornerZ(n));
  }
  stack_.push_back(next);
}

bool Run::inBounds(int i, int j, int k) const {
  const double cx = double(float(i) * sizeSingle_) + ox_;
  const double cy = double(float(j) * sizeSingle_) + oy_;
  const double cz = double(float(k) * sizeSingle_) + oz_;
  return !(cx > bounds_[0] || cx < bounds_[1] || cy > bounds_[2] || cy < bounds_[3] ||
           cz > bounds_[4] || cz < bounds_[5]);
}

bool Run::walk() {
  if (pool_ && !lookAhead()) return false;
  // Hot loop: no allocation beyond the amortised growth of the stack, the
  // tables and the output arrays (watched by polygonizer_bench).
  while (!stack_.empty()) {
    if (owner_.cubeCount % Polygonizer::kProgressInterval == 0) pollProgress();
    // A copy: pushing the neighbours may move the stack.
    const ActiveCube cube = stack_.back();
    if (!polygonizeCube(cube) || cancelled_) return false;
    ++owner_.cubeCount;
    stack_.pop_back();
    for (const NeighbourStep& step : kNeighbours) tryNeighbour(cube, step);
  }
  return true;
}

bool Run::evaluatePending() {
  // Blocks of a few dozen corners: small enough to share out a wave, large
  // enough that taking one costs nothing beside the evaluations.
  constexpr std::int64_t kBlock = 16;
  bool stopped = false;
  pool_->run(
      std::int64_t(pending_.size()), kBlock,
      [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t n = b; n < e; ++n) {
          Pending& p = pending_[std::size_t(n)];
          *p.value = cornerOf(p.i, p.j, p.k,
                              evaluate(ox_ + (p.i - 0.5) * size_, oy_ + (p.j - 0.5) * size_,
                                       oz_ + (p.k - 0.5) * size_));
        }
      },
      [&] {
        if (pollProgress()) {
          stopped = true;
          function_.stopConcurrentEvaluation();
        }
        return !stopped;
      });
  owner_.cornerEvaluations += (long long)pending_.size();
  pending_.clear();
  return !stopped && !pollProgress();
}

bool Run::lookAhead() {
  wave_.clear();
  for (const ActiveCube& cube : stack_)
    if (lattice_.explore(cube.i, cube.j, cube.k)) wave_.push_back({cube.i, cube.j, cube.k});
  while (!wave_.empty()) {
    // The cubes the wave leads to, through faces of mixed signs, as
    // tryNeighbour takes them.
    next_.clear();
    for (const Lattice3& c : wave_) {
      double values[8];
      for (int n = 0; n < 8; ++n) {
        bool known;
        values[n] = *lattice_.corner(c.i + cornerX(n), c.j + cornerY(n), c.k + cornerZ(n), known);
      }
      for (const NeighbourStep& step : kNeighbours) {
        const bool first = values[step.shared[0]] > 0;
        bool mixed = false;
        for (int s = 1; s < 4; ++s)
          if ((values[step.shared[s]] > 0) != first) mixed = true;
        if (!mixed) continue;
        const int i = c.i + step.di, j = c.j + step.dj, k = c.k + step.dk;
        if (!inBounds(i, j, k) || lattice_.visited(i, j, k)) continue;
        if (trust_ && lattice_.rejected(i, j, k)) continue;
        if (lattice_.explore(i, j, k)) next_.push_back({i, j, k});
      }
    }
    if (trust_) {
      inside_.assign(next_.size(), 0);
      pool_->run(std::int64_t(next_.size()), 64, [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t n = b; n < e; ++n) {
          const Lattice3& c = next_[std::size_t(n)];
          inside_[std::size_t(n)] = trusted(c.i, c.j, c.k);
        }
      });
      std::size_t kept = 0;
      for (std::size_t n = 0; n < next_.size(); ++n) {
        const Lattice3& c = next_[n];
        if (inside_[n]) {
          lattice_.trust(c.i, c.j, c.k);
          next_[kept++] = c;
        } else {
          lattice_.reject(c.i, c.j, c.k);
        }
      }
      next_.resize(kept);
    }
    for (const Lattice3& c : next_)
      for (int n = 0; n < 8; ++n) {
        bool known;
        double* value =
            lattice_.corner(c.i + cornerX(n), c.j + cornerY(n), c.k + cornerZ(n), known);
        if (!known)
          pending_.push_back({value, c.i + cornerX(n), c.j + cornerY(n), c.k + cornerZ(n)});
      }
    if (!evaluatePending()) return false;
    wave_.swap(next_);
  }
  return true;
}

bool Run::reachedFarther(int i, int j, int k) const {
  const double cubes = std::ceil(owner_.reachedWithin / size_);
  return cubes >= 2 && lattice_.anyVisitedWithin(i, j, k, int(std::min(cubes, 64.0)));
}

bool Run::restartFromUnreachedPoints() {
  const std::vector<Float3>& points = trust_->points();
  // Points come in runs that share a cube (the tree keeps neighbours
  // together): a cube is looked at once per run.
  int lastI = 0, lastJ = 0, lastK = 0;
  bool any = false;
  for (std::size_t p = 0; p < points.size(); ++p) {
    if (p % kSearchPollInterval == kSearchPollInterval - 1 && pollProgress()) return false;
    const Float3& q = points[p];
    const int i = int(std::floor((q.x - ox_) / size_ + 0.5));
    const int j = int(std::floor((q.y - oy_) / size_ + 0.5));
    const int k = int(std::floor((q.z - oz_) / size_ + 0.5));
    if (any && i == lastI && j == lastJ && k == lastK) continue;
    any = true;
    lastI = i, lastJ = j, lastK = k;
    // A cube beside traced ones that the surface crosses is still traced: the
    // other side of a part thinner than a cube (a blade, a plate) meets the
    // traced side in no cube face the walk crosses. Under the noise floor the
    // points off the surface by a cube or two start nothing.
    bool reached = lattice_.visited(i, j, k);
    if (reachedNear()) {
      for (int di = -1; di <= 1 && !reached; ++di)
        for (int dj = -1; dj <= 1 && !reached; ++dj)
          for (int dk = -1; dk <= 1 && !reached; ++dk)
            reached = lattice_.visited(i + di, j + dj, k + dk);
    }
    if (reached || lattice_.rejected(i, j, k) || lattice_.looked(i, j, k) ||
        reachedFarther(i, j, k) || !inBounds(i, j, k) || !trusted(i, j, k))
      continue;
    lattice_.look(i, j, k);
    ActiveCube cube;
    cube.i = i;
    cube.j = j;
    cube.k = k;
    int positive = 0;
    for (int c = 0; c < 8; ++c) {
      cube.values[c] = cornerValue(i + cornerX(c), j + cornerY(c), k + cornerZ(c));
      positive += cube.values[c] > 0;
    }
    if (positive == 0 || positive == 8) continue;
    lattice_.visit(i, j, k);
    stack_.push_back(cube);
    ++owner_.pieceStarts;
    if (!walk()) return false;
  }
  return true;
}

PolygonizeResult Run::trace(PolygonMesh& mesh, double startX, double startY, double startZ) {
  // Readied whatever the thread count: the set's order after the run (which
  // later runs and the hosts' start points see) is then the same for any.
  std::optional<StageTimer> startTimer(std::in_place, "first fits and start point");
  if (function_.prepareConcurrentEvaluation(owner_.threads) && threadCount(owner_.threads) > 1) {
    pool_ = std::make_unique<ThreadPool>(owner_.threads);
    // The first probe's fits, the large cells near the root, on the pool.
    SearchRandom peek = random_;
    const double ux = peek.unit(), uy = peek.unit(), uz = peek.unit();
    function_.evaluateAhead(float(startX + size_ * (ux - 0.5)), float(startY + size_ * (uy - 0.5)),
                            float(startZ + size_ * (uz - 0.5)), *pool_);
  }

  // === Start point: a positive and a non-positive probe, then bisection
  Point p, n;
  double pv, nv;
  if (!search(startX, startY, startZ, true, p, pv) || !search(startX, startY, startZ, false, n, nv))
    return cancelled_ ? PolygonizeResult{PolygonizeStatus::stopped, kAbortedText}
                      : PolygonizeResult{PolygonizeStatus::noSurface, kNoStartPointText};
  Point m{};
  for (int step = 0;; ++step) {
    m = {(p.x + n.x) / 2, (p.y + n.y) / 2, (p.z + n.z) / 2};
    if (step == kBisectionSteps) break;
    if (evaluate(m.x, m.y, m.z) > 0)
      p = m;
    else
      n = m;
  }
  ox_ = owner_.originX = m.x;
  oy_ = owner_.originY = m.y;
  oz_ = owner_.originZ = m.z;
  startTimer.reset();

  // === First cube: exempt from the bounds, unless a trust region trims the trace
  {
    ActiveCube first;
    first.i = first.j = first.k = 0;
    int positive = 0;
    for (int c = 0; c < 8; ++c) {
      first.values[c] = cornerValue(cornerX(c), cornerY(c), cornerZ(c));
      positive += first.values[c] > 0;
    }
    owner_.firstCubeCrossed = positive > 0 && positive < 8;
    if (!trust_ || (inBounds(0, 0, 0) && trusted(0, 0, 0))) {
      lattice_.visit(0, 0, 0);
      stack_.push_back(first);
      ++owner_.pieceStarts;
    }
  }

  // === Depth-first walk over the cubes the surface passes through
  {
    const StageTimer timer("walk from the start");
    if (!walk()) return {PolygonizeStatus::stopped, kAbortedText};
  }
  // === Every other piece the data supports
  {
    const StageTimer timer("restarts");
    if (trust_ && !restartFromUnreachedPoints()) return {PolygonizeStatus::stopped, kAbortedText};
  }

  {
    const StageTimer timer("release lattice");
    lattice_.release();  // lowers the peak while the mesh is filled
  }
  {
    const StageTimer timer("mend diagonals");
    mendSharedFaceDiagonals();
  }
  const StageTimer timer("output");
  output(mesh);
  return {};
}

// The dropped triangles that span a gap the kept surface encloses, around a
// piece larger than a speck (the kept part of a bubble could otherwise close
// into a piece of its own), are kept after all, in the order of the trace
// (the caps of the narrow holes, which lie closer to the data than the
// function's surface across them, last). A capped hole's rim edges lie on
// three triangles with the dropped one: no gap is filled twice.
void Run::fillEnclosedGaps(std::vector<int>& kept) const {
  std::vector<int> pieces(kept);
  dropSpecks(pieces);
  std::vector<char> keep(triangles_.size(), 0);
  for (int p : pieces) keep[p] = 1;
  if (pieces.size() == triangles_.size()) return;
  // Only the dropped triangles and those that may share an edge with one
  // (two vertices on dropped triangles) are asked: a small part of the
  // trace.
  std::vector<char> onDropped(vertices_.size(), 0);
  for (std::size_t p = 0; p < triangles_.size(); ++p)
    if (!keep[p])
      onDropped[triangles_[p].a] = onDropped[triangles_[p].b] = onDropped[triangles_[p].c] = 1;
  std::vector<int> asked;
  std::vector<std::array<int, 3>> triangles;
  std::vector<char> askedKept;
  for (std::size_t p = 0; p < triangles_.size(); ++p) {
    const Triangle& t = triangles_[p];
    if (onDropped[t.a] + onDropped[t.b] + onDropped[t.c] < 2) continue;
    asked.push_back(int(p));
    triangles.push_back({t.a, t.b, t.c});
    askedKept.push_back(keep[p]);
  }
  const std::vector<char> gaps =
      enclosedGaps(vertices_, triangles, askedKept, *trust_, kWidestGap, trust_->maxMargin());
  if (std::find(gaps.begin(), gaps.end(), 1) == gaps.end()) return;
  for (int p : kept) keep[p] = 1;
  for (std::size_t n = 0; n < asked.size(); ++n) keep[asked[n]] |= gaps[n];
  std::vector<int> caps;
  for (int p : kept)
    if (p >= firstCap_) caps.push_back(p);
  kept.clear();
  for (int p = firstCap_ - 1; p >= 0; --p)
    if (keep[p]) kept.push_back(p);
  kept.insert(kept.end(), caps.begin(), caps.end());
}

// The caps of the narrow holes go after the kept triangles.
void Run::closeHoles(std::vector<int>& kept) {
  firstCap_ = int(triangles_.size());
  std::vector<std::array<int, 3>> triangles;
  triangles.reserve(kept.size());
  for (int p : kept) triangles.push_back({triangles_[p].a, triangles_[p].b, triangles_[p].c});
  const std::size_t before = triangles.size();
  closeNarrowHoles(vertices_, triangles, *trust_, HoleWidths{}, trust_->maxMargin());
  for (std::size_t n = before; n < triangles.size(); ++n) {
    kept.push_back(int(triangles_.size()));
    triangles_.push_back({triangles[n][0], triangles[n][1], triangles[n][2]});
  }
}

void Run::dropUnsupported(std::vector<int>& kept) const {
  std::vector<std::array<int, 3>> triangles;
  triangles.reserve(kept.size());
  for (int p : kept) triangles.push_back({triangles_[p].a, triangles_[p].b, triangles_[p].c});
  const std::vector<char> supported = supportedPieces(vertices_, triangles, *trust_, kLeastSupport);
  std::size_t n = 0;
  std::erase_if(kept, [&](int) { return !supported[n++]; });
}

// Pieces whose extent stays below kSpeckCubes lattice cubes along every axis
// are specks of the zero set (a bubble round a corner or two), below what the
// lattice resolves. The bubble round one corner reaches nearly a cube each
// way along the corner's six edges, so its box's diagonal may be well over
// two cubes.
void Run::dropSpecks(std::vector<int>& kept) const {
  std::vector<int> parent(vertices_.size());
  for (std::size_t v = 0; v < parent.size(); ++v) parent[v] = int(v);
  const auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (int p : kept) {
    const Triangle& t = triangles_[p];
    parent[find(t.a)] = find(t.b);
    parent[find(t.b)] = find(t.c);
  }
  struct Box {
    Float3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  };
  std::vector<Box> boxes(vertices_.size());
  for (int p : kept) {
    const Triangle& t = triangles_[p];
    Box& b = boxes[find(t.a)];
    for (int v : {t.a, t.b, t.c}) {
      const Float3& q = vertices_[v];
      b.lo = {std::min(b.lo.x, q.x), std::min(b.lo.y, q.y), std::min(b.lo.z, q.z)};
      b.hi = {std::max(b.hi.x, q.x), std::max(b.hi.y, q.y), std::max(b.hi.z, q.z)};
    }
  }
  const double least = kSpeckCubes * size_;
  std::erase_if(kept, [&](int p) {
    const Box& b = boxes[find(triangles_[p].a)];
    return std::max({b.hi.x - b.lo.x, b.hi.y - b.lo.y, b.hi.z - b.lo.z}) < least;
  });
}

// Newest triangle first, vertices in creation order. With a trust region,
// only the triangles whose three vertices lie within reach of the points are
// kept, and only the vertices they use: the cubes were admitted by their
// centres, which may lie up to half a diagonal farther out than the surface
// crossing them.
void Run::output(PolygonMesh& mesh) {
  std::vector<int> kept;  // into triangles_, in output order
  std::vector<int> renumber;
  int vertexCount = int(vertices_.size());
  if (trust_) {
    // Vertex normals: the sums of the right-hand normals of their triangles.
    std::vector<Float3> normals(vertices_.size());
    for (const Triangle& t : triangles_) {
      const Float3 &a = vertices_[t.a], &b = vertices_[t.b], &c = vertices_[t.c];
      const Float3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
      const Float3 n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
      for (int v : {t.a, t.b, t.c})
        normals[v] = {normals[v].x + n.x, normals[v].y + n.y, normals[v].z + n.z};
    }
    std::vector<signed char> inside(vertices_.size(), -1);
    if (pool_) {
      const StageTimer timer("backed vertices");
      // Every vertex but the mend's centroids is asked (each is on a
      // triangle): all at once.
      const std::int64_t asked = firstCentre_ < 0 ? std::int64_t(vertices_.size()) : firstCentre_;
      pool_->run(asked, 256, [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t v = b; v < e; ++v)
          inside[std::size_t(v)] =
              trust_->backs(vertices_[std::size_t(v)].x, vertices_[std::size_t(v)].y,
                            vertices_[std::size_t(v)].z, normals[std::size_t(v)]);
      });
    }
    const auto backed = [&](int v) {
      if (inside[v] < 0)
        inside[v] = trust_->backs(vertices_[v].x, vertices_[v].y, vertices_[v].z, normals[v]);
      return inside[v] != 0;
    };
    // A centroid the mend added lies off the surface inside its cube: it is
    // kept with its polygon, when the region backs all of the polygon.
    const auto covered = [&](int v) {
      if (firstCentre_ < 0 || v < firstCentre_) return backed(v);
      const FacePolygon& polygon = facePolygons_[centres_[v - firstCentre_]];
      for (int k = 0; k < polygon.size; ++k)
        if (!backed(polygon.vertices[k])) return false;
      return true;
    };
    {
      // On one thread the vertices' tests run here, as they are asked.
      const StageTimer timer("backed triangles");
      for (int p = int(triangles_.size()) - 1; p >= 0; --p) {
        const Triangle& t = triangles_[p];
        if (covered(t.a) && covered(t.b) && covered(t.c)) kept.push_back(p);
      }
    }
    {
      const StageTimer timer("narrow holes");
      closeHoles(kept);
    }
    {
      const StageTimer timer("enclosed gaps");
      fillEnclosedGaps(kept);
    }
    {
      const StageTimer timer("specks");
      dropSpecks(kept);
    }
    {
      const StageTimer timer("supported pieces");
      dropUnsupported(kept);
    }
    renumber.assign(vertices_.size(), -1);
    for (int p : kept) {
      const Triangle& t = triangles_[p];
      renumber[t.a] = renumber[t.b] = renumber[t.c] = 0;
    }
    vertexCount = 0;
    for (int& r : renumber)
      if (r == 0) r = vertexCount++;
  } else {
    kept.resize(triangles_.size());
    for (std::size_t p = 0; p < kept.size(); ++p) kept[p] = int(triangles_.size() - 1 - p);
  }
  const int count = int(kept.size());
  owner_.triangleCount = count;
  mesh.setPolygonCount(count);
  mesh.setVertexCount(vertexCount);
  if (trust_) {
    for (std::size_t v = 0; v < vertices_.size(); ++v)
      if (renumber[v] >= 0) mesh.vertices[renumber[v]] = vertices_[v];
  } else {
    std::copy(vertices_.begin(), vertices_.end(), mesh.vertices.begin());
  }
  for (int p = 0; p < count; ++p) {
    const Triangle& t = triangles_[kept[p]];
    mesh.setPolygon(p, 3);
    int* index = mesh.polygon(p);
    index[0] = trust_ ? renumber[t.a] : t.a;
    index[1] = trust_ ? renumber[t.b] : t.b;
    index[2] = trust_ ? renumber[t.c] : t.c;
  }
}

}  // namespace

Polygonizer::~Polygonizer() = default;

PolygonizeResult Polygonizer::polygonize(PolygonMesh& mesh, double size, const float bounds[6],
                                         double startX, double startY, double startZ, int mode) {
  triangleCount = 0;
  cubeCount = 0;
  cornerEvaluations = 0;
  firstCubeCrossed = false;
  pieceStarts = 0;
  originX = originY = originZ = 0;
  if (!function) return {PolygonizeStatus::noSurface, kNoStartPointText};
  try {
    cubePolygonTable();
    {
      Run run(*this, size, bounds, mode);
      const PolygonizeResult result = run.trace(mesh, startX, startY, startZ);
      // One piece, or noise that scatters the points off the surface:
      // nothing to join.
      if (!result.ok() || !trustRegion || reachedWithin > size || meshShape(mesh).pieces < 2)
        return result;
    }
    // Parts thinner than a cube the lattice missed: a slit it closed (the
    // opening of an ear's cup, which leaves the cup's inside a closed pocket
    // of its own), a neck it cut. Traced again with the corners of their
    // cubes of the other sign; kept when that joins pieces and opens nothing.
    const double corner[3] = {originX - size / 2, originY - size / 2, originZ - size / 2};
    std::vector<std::uint64_t> thin;
    for (const std::array<int, 3>& c :
         thinPartCorners(mesh, *trustRegion, *function, corner, size, threads))
      thin.push_back(packCorner(c[0], c[1], c[2]));
    if (thin.empty()) return {};
    std::sort(thin.begin(), thin.end());
    const int triangles = triangleCount, starts = pieceStarts;
    const long long cubes = cubeCount, evaluations = cornerEvaluations;
    const bool crossed = firstCubeCrossed;
    PolygonMesh again;
    again.origin = mesh.origin;
    triangleCount = 0;
    cubeCount = 0;
    pieceStarts = 0;
    Run run(*this, size, bounds, mode);
    run.setThinCorners(std::move(thin));
    const PolygonizeResult result = run.trace(again, startX, startY, startZ);
    if (!result.ok()) {
      mesh.setPolygonCount(0);
      mesh.setVertexCount(0);
      return result;
    }
    cornerEvaluations += evaluations;
    const MeshShape before = meshShape(mesh), after = meshShape(again);
    if (after.pieces < before.pieces && after.openEdges <= before.openEdges) {
      mesh = std::move(again);
    } else {
      triangleCount = triangles;
      pieceStarts = starts;
      cubeCount = cubes;
      firstCubeCrossed = crossed;
    }
    return {};
  } catch (const std::bad_alloc&) {
    // Anything already written to the mesh is dropped; shrinking allocates
    // nothing.
    mesh.setPolygonCount(0);
    mesh.setVertexCount(0);
    return {PolygonizeStatus::outOfMemory, kOutOfMemoryText};
  }
}

}  // namespace varnek
