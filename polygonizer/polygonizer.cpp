#include "polygonizer/polygonizer.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "data/polygon_mesh.h"
#include "data/progress.h"
#include "mpu/implicit_function.h"
#include "polygonizer/cube_polygon_table.h"

namespace varnek {

namespace {

const char kNoStartPoint[] = "can't find starting point";
const char kAborted[] = "aborted";
const char kOutOfMemory[] = "out of memory";

constexpr int kSearchAttempts = 100000;
constexpr int kBisectionSteps = 30;
// The start search polls the progress this often (probes, not cubes).
constexpr int kSearchPollInterval = 4096;

// The start search's own random sequence, reseeded with 1 on every run so
// that runs are reproducible and independent of anything else in the
// process. Classic 15-bit linear congruential generator.
class SearchRandom {
 public:
  int next() {
    state_ = state_ * 214013u + 2531011u;
    return int((state_ >> 16) & 0x7fff);
  }
  // Uniform in [0, 1], both ends included.
  double unit() { return (next() & 32767) * (1.0 / 32767); }

 private:
  std::uint32_t state_ = 1;
};

struct LatticeCorner {
  int i, j, k;
  double x, y, z;
  double value;
};

struct ActiveCube {
  int i, j, k;
  LatticeCorner corners[8];  // by corner number 4·dx + 2·dy + dz
};

struct Vertex {
  double x, y, z;
};

struct Triangle {
  int a, b, c;
};

// --- Hash tables keyed by lattice indices
//
// Open addressing with linear probing over a power-of-two slot array, grown
// at half load. The hash mixes all bits of every index, so lattice points far
// apart (or a multiple of any power of two apart) do not crowd one bucket;
// keys are always compared in full.

constexpr int kEmpty = INT_MIN;  // no lattice index gets anywhere near it

struct PointKey {
  int i, j, k;
  bool operator==(const PointKey&) const = default;
  std::uint64_t hash() const {
    std::uint64_t h = std::uint32_t(i);
    h = h * 0x9E3779B97F4A7C15ull + std::uint32_t(j);
    h = h * 0x9E3779B97F4A7C15ull + std::uint32_t(k);
    return h;
  }
};

// A lattice edge: its lexicographically smaller end and the step to the
// other end (each component −1, 0 or 1; tetrahedral mode uses diagonals).
struct EdgeKey {
  int i, j, k, step;
  bool operator==(const EdgeKey&) const = default;
  std::uint64_t hash() const {
    return PointKey{i, j, k}.hash() * 0x9E3779B97F4A7C15ull +
           std::uint32_t(step);
  }
};

inline std::uint64_t finalize(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return h;
}

template <class Key, class Value>
class LatticeTable {
 public:
  explicit LatticeTable(std::size_t initialSlots) { rehash(initialSlots); }

  // Finds `key` or inserts it with a default value. Returns its value and
  // whether it was inserted. The pointer is valid until the next insertion.
  // Hot path: no allocation apart from the amortised doubling.
  Value* findOrInsert(const Key& key, bool& inserted) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    std::size_t at = finalize(key.hash()) & mask_;
    for (;;) {
      Slot& slot = slots_[at];
      if (slot.key.i == kEmpty) {
        slot.key = key;
        slot.value = Value{};
        ++count_;
        inserted = true;
        return &slot.value;
      }
      if (slot.key == key) {
        inserted = false;
        return &slot.value;
      }
      at = (at + 1) & mask_;
    }
  }

 private:
  struct Slot {
    Key key;
    Value value;
  };

  void rehash(std::size_t size) {
    std::vector<Slot> old;
    old.swap(slots_);
    Slot empty{};
    empty.key.i = kEmpty;
    slots_.assign(size, empty);
    mask_ = size - 1;
    for (const Slot& slot : old) {
      if (slot.key.i == kEmpty) continue;
      std::size_t at = finalize(slot.key.hash()) & mask_;
      while (slots_[at].key.i != kEmpty) at = (at + 1) & mask_;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

struct Visited {};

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
    {-1, 0, 0, {0, 1, 2, 3}}, {1, 0, 0, {4, 5, 6, 7}},
    {0, -1, 0, {0, 1, 4, 5}}, {0, 1, 0, {2, 3, 6, 7}},
    {0, 0, -1, {0, 2, 4, 6}}, {0, 0, 1, {1, 3, 5, 7}},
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
        visited_(32768),
        cornerValues_(32768),
        edgeVertices_(65536) {
    stack_.reserve(256);
    vertices_.reserve(4096);
    triangles_.reserve(8192);
  }

  PolygonizeResult trace(PolygonMesh& mesh, double startX, double startY,
                         double startZ);

 private:
  double evaluate(double x, double y, double z) {
    return function_.value(float(x), float(y), float(z));
  }

  bool cancelled() {
    if (owner_.progress &&
        !owner_.progress->update(owner_.triangleCount, 0, "triangles"))
      cancelled_ = true;
    return cancelled_;
  }

  bool search(double startX, double startY, double startZ, bool positive,
              Vertex& point, double& value);
  void makeCorner(LatticeCorner& corner, int i, int j, int k);
  bool polygonizeCube(const ActiveCube& cube);
  bool polygonizeTetrahedron(const ActiveCube& cube, const int t[4]);
  void tryNeighbour(const ActiveCube& cube, const NeighbourStep& step);
  int vertexOnEdge(const LatticeCorner& c1, const LatticeCorner& c2);
  bool emit(int a, int b, int c) {
    if (cancelled_) return false;  // refusing the triangle ends the run
    ++owner_.triangleCount;
    triangles_.push_back({a, b, c});
    return true;
  }
  void output(PolygonMesh& mesh) const;

  Polygonizer& owner_;
  ImplicitFunction& function_;
  const double size_;
  const float sizeSingle_;
  const float* bounds_;
  const bool cubeMode_;
  double ox_ = 0, oy_ = 0, oz_ = 0;
  bool cancelled_ = false;
  SearchRandom random_;

  std::vector<ActiveCube> stack_;
  std::vector<Vertex> vertices_;
  std::vector<Triangle> triangles_;  // in emission order
  LatticeTable<PointKey, Visited> visited_;
  LatticeTable<PointKey, double> cornerValues_;
  LatticeTable<EdgeKey, int> edgeVertices_;
};

bool Run::search(double startX, double startY, double startZ, bool positive,
                 Vertex& point, double& value) {
  double range = size_;
  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    if (attempt % kSearchPollInterval == kSearchPollInterval - 1 &&
        cancelled())
      return false;
    const double ux = random_.unit();
    const double uy = random_.unit();
    const double uz = random_.unit();
    point = {startX + range * (ux - 0.5), startY + range * (uy - 0.5),
             startZ + range * (uz - 0.5)};
    value = evaluate(point.x, point.y, point.z);
    if ((value > 0) == positive) return true;
    range *= 1.0005;
  }
  return false;
}

// Hot path (eight times per new cube, four of them copied from the current
// cube instead): one table probe, at most one evaluation, no allocation.
void Run::makeCorner(LatticeCorner& corner, int i, int j, int k) {
  corner.i = i;
  corner.j = j;
  corner.k = k;
  corner.x = ox_ + (i - 0.5) * size_;
  corner.y = oy_ + (j - 0.5) * size_;
  corner.z = oz_ + (k - 0.5) * size_;
  bool inserted;
  double* value = cornerValues_.findOrInsert({i, j, k}, inserted);
  if (inserted) {
    // The table does not move during the evaluation: write through `value`.
    *value = evaluate(corner.x, corner.y, corner.z);
    ++owner_.cornerEvaluations;
  }
  corner.value = *value;
}

int Run::vertexOnEdge(const LatticeCorner& c1, const LatticeCorner& c2) {
  const LatticeCorner* lo = &c1;
  const LatticeCorner* hi = &c2;
  if (c2.i < c1.i || (c2.i == c1.i && (c2.j < c1.j ||
                                       (c2.j == c1.j && c2.k < c1.k))))
    std::swap(lo, hi);
  const EdgeKey key{lo->i, lo->j, lo->k,
                    (hi->i - lo->i + 1) * 9 + (hi->j - lo->j + 1) * 3 +
                        (hi->k - lo->k + 1)};
  bool inserted;
  int* index = edgeVertices_.findOrInsert(key, inserted);
  if (!inserted) return *index;
  const LatticeCorner& p = c1.value > 0 ? c1 : c2;
  const LatticeCorner& n = c1.value > 0 ? c2 : c1;
  const double wp = std::fabs(p.value), wn = std::fabs(n.value);
  const double sum = wp + wn;
  vertices_.push_back({(wp * n.x + wn * p.x) / sum,
                       (wp * n.y + wn * p.y) / sum,
                       (wp * n.z + wn * p.z) / sum});
  // Growing the vertex list leaves the edge table alone, so `index` holds.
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
    if (cube.corners[n].value > 0) configuration |= 1 << n;
  const CubePolygonTable& table = cubePolygonTable();
  for (int p = 0; p < table.polygonCount(configuration); ++p) {
    const int size = table.polygonSize(configuration, p);
    const int* edges = table.polygon(configuration, p);
    int q[CubePolygonTable::kMaxEdges];
    for (int e = 0; e < size; ++e) {
      const CubeEdge& edge = kCubeEdges[edges[e]];
      q[e] = vertexOnEdge(cube.corners[edge.firstCorner],
                          cube.corners[edge.secondCorner]);
    }
    // A fan around the polygon's first vertex.
    for (int k = 2; k < size; ++k)
      if (!emit(q[0], q[k - 1], q[k])) return false;
  }
  return true;
}

bool Run::polygonizeTetrahedron(const ActiveCube& cube, const int t[4]) {
  const LatticeCorner* c[4];
  int index = 0;
  for (int n = 0; n < 4; ++n) {
    c[n] = &cube.corners[t[n]];
    index = index * 2 + (c[n]->value > 0 ? 1 : 0);
  }
  int e[6] = {};
  for (int n = 0; n < 6; ++n) {
    const LatticeCorner& a = *c[kTetraEdges[n][0]];
    const LatticeCorner& b = *c[kTetraEdges[n][1]];
    if ((a.value > 0) != (b.value > 0)) e[n] = vertexOnEdge(a, b);
  }
  const TetraTriangles& tris = kTetraTriangles[index];
  for (int k = 0; k < tris.count; ++k)
    if (!emit(e[tris.t[k][0]], e[tris.t[k][1]], e[tris.t[k][2]]))
      return false;
  return true;
}

void Run::tryNeighbour(const ActiveCube& cube, const NeighbourStep& step) {
  const bool first = cube.corners[step.shared[0]].value > 0;
  bool mixed = false;
  for (int s = 1; s < 4; ++s)
    if ((cube.corners[step.shared[s]].value > 0) != first) mixed = true;
  if (!mixed) return;

  const int i = cube.i + step.di, j = cube.j + step.dj, k = cube.k + step.dk;
  // The centre uses the single-precision cube size, the bounds are inclusive.
  const double cx = double(float(i) * sizeSingle_) + ox_;
  const double cy = double(float(j) * sizeSingle_) + oy_;
  const double cz = double(float(k) * sizeSingle_) + oz_;
  if (cx > bounds_[0] || cx < bounds_[1] || cy > bounds_[2] ||
      cy < bounds_[3] || cz > bounds_[4] || cz < bounds_[5])
    return;

  bool inserted;
  visited_.findOrInsert({i, j, k}, inserted);
  if (!inserted) return;

  stack_.emplace_back();
  ActiveCube& next = stack_.back();
  next.i = i;
  next.j = j;
  next.k = k;
  // The four corners on the shared face are already known; copying them gives
  // exactly what the corner-value table would.
  const int axisBit = step.di ? 4 : step.dj ? 2 : 1;
  const bool forward = step.di + step.dj + step.dk > 0;
  for (int n = 0; n < 8; ++n) {
    const bool onShared = forward ? !(n & axisBit) : (n & axisBit);
    if (onShared)
      next.corners[n] = cube.corners[forward ? n | axisBit : n & ~axisBit];
    else
      makeCorner(next.corners[n], i + ((n >> 2) & 1), j + ((n >> 1) & 1),
                 k + (n & 1));
  }
}

PolygonizeResult Run::trace(PolygonMesh& mesh, double startX, double startY,
                            double startZ) {
  // === Start point: a positive and a non-positive probe, then bisection
  Vertex p, n;
  double pv, nv;
  if (!search(startX, startY, startZ, true, p, pv) ||
      !search(startX, startY, startZ, false, n, nv))
    return cancelled_ ? PolygonizeResult{PolygonizeStatus::aborted, kAborted}
                      : PolygonizeResult{PolygonizeStatus::noStartPoint,
                                         kNoStartPoint};
  Vertex m{};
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

  // === First cube, exempt from the bounds
  stack_.emplace_back();
  {
    ActiveCube& first = stack_.back();
    first.i = first.j = first.k = 0;
    for (int c = 0; c < 8; ++c)
      makeCorner(first.corners[c], (c >> 2) & 1, (c >> 1) & 1, c & 1);
    bool inserted;
    visited_.findOrInsert({0, 0, 0}, inserted);
  }

  // === Depth-first walk over the cubes the surface passes through.
  // Hot loop: no allocation beyond the amortised growth of the stack, the
  // tables and the output arrays (watched by polygonizer_bench).
  while (!stack_.empty()) {
    if (owner_.cubeCount % Polygonizer::kProgressInterval == 0) cancelled();
    // A copy: pushing the neighbours may move the stack.
    const ActiveCube cube = stack_.back();
    if (!polygonizeCube(cube) || cancelled_)
      return {PolygonizeStatus::aborted, kAborted};
    ++owner_.cubeCount;
    stack_.pop_back();
    for (const NeighbourStep& step : kNeighbours) tryNeighbour(cube, step);
  }

  output(mesh);
  return {};
}

// Newest triangle first, vertices in creation order.
void Run::output(PolygonMesh& mesh) const {
  const int count = int(triangles_.size());
  mesh.setPolygonCount(count);
  mesh.setVertexCount(int(vertices_.size()));
  for (std::size_t v = 0; v < vertices_.size(); ++v)
    mesh.vertices[v] = {float(vertices_[v].x), float(vertices_[v].y),
                        float(vertices_[v].z)};
  for (int p = 0; p < count; ++p) {
    const Triangle& t = triangles_[count - 1 - p];
    mesh.setPolygon(p, 3);
    int* index = mesh.polygon(p);
    index[0] = t.a;
    index[1] = t.b;
    index[2] = t.c;
  }
}

}  // namespace

Polygonizer::~Polygonizer() = default;

PolygonizeResult Polygonizer::polygonize(PolygonMesh& mesh, double size,
                                         const float bounds[6], double startX,
                                         double startY, double startZ,
                                         int mode) {
  triangleCount = 0;
  cubeCount = 0;
  cornerEvaluations = 0;
  originX = originY = originZ = 0;
  if (!function) return {PolygonizeStatus::noStartPoint, kNoStartPoint};
  try {
    cubePolygonTable();
    Run run(*this, size, bounds, mode);
    return run.trace(mesh, startX, startY, startZ);
  } catch (const std::bad_alloc&) {
    // Anything already written to the mesh is dropped; shrinking allocates
    // nothing.
    mesh.setPolygonCount(0);
    mesh.setVertexCount(0);
    return {PolygonizeStatus::outOfMemory, kOutOfMemory};
  }
}

}  // namespace varnek
