#include "reconstruction/watertight.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mpu/implicit_function.h"
#include "polygonizer/dual_mesher.h"
#include "polygonizer/polygonizer.h"
#include "polygonizer/trust_region.h"

namespace varnek {

namespace {

constexpr double kSolidCubes = 4.0;
constexpr double kVoidCubes = 8.0;

// The function within walls: min(f, distance inside the walls), so that the
// zero set closes on a wall wherever it would leave the box.
class WalledFunction : public ImplicitFunction {
 public:
  WalledFunction(ImplicitFunction& inner, const float lo[3], const float hi[3]) : inner_(inner) {
    std::copy(lo, lo + 3, lo_);
    std::copy(hi, hi + 3, hi_);
  }

  // Distance inside the walls (negative outside), world units; `inward`
  // gets the unit inward normal of the nearest wall.
  float wallDistance(float x, float y, float z, Float3* inward = nullptr) const {
    const float p[3] = {x, y, z};
    float best = INFINITY;
    int axis = 0;
    float side = 1;
    for (int k = 0; k < 3; ++k) {
      if (p[k] - lo_[k] < best) best = p[k] - lo_[k], axis = k, side = 1;
      if (hi_[k] - p[k] < best) best = hi_[k] - p[k], axis = k, side = -1;
    }
    if (inward) *inward = {axis == 0 ? side : 0, axis == 1 ? side : 0, axis == 2 ? side : 0};
    return best;
  }

  // The walls add no state: concurrent evaluations are the inner field's.
  bool prepareConcurrentEvaluation(int threads) override {
    return inner_.prepareConcurrentEvaluation(threads);
  }
  void stopConcurrentEvaluation() override { inner_.stopConcurrentEvaluation(); }

  float value(float x, float y, float z) override {
    return std::min(inner_.value(x, y, z), wallDistance(x, y, z));
  }

  void gradient(Float3& out, float x, float y, float z) override {
    Float3 inward;
    if (wallDistance(x, y, z, &inward) < inner_.value(x, y, z))
      out = inward;
    else
      inner_.gradient(out, x, y, z);
  }

 private:
  ImplicitFunction& inner_;
  float lo_[3], hi_[3];
};

// Vertices in cells of `size`, to find the one nearest a place.
class VertexGrid {
 public:
  explicit VertexGrid(double size) : size_(size) {}

  void add(const Float3& p, int index) {
    cells_[key(cell(p.x), cell(p.y), cell(p.z))].push_back({p, index});
  }

  // The index of the vertex nearest p in the cell of p and its 26
  // neighbours (the first added of equals), or -1 when they hold none.
  int nearest(const Float3& p) const {
    const std::int64_t cx = cell(p.x), cy = cell(p.y), cz = cell(p.z);
    int best = -1;
    double least = INFINITY;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const auto at = cells_.find(key(cx + dx, cy + dy, cz + dz));
          if (at == cells_.end()) continue;
          for (const auto& [q, index] : at->second) {
            const double x = double(q.x) - p.x, y = double(q.y) - p.y, z = double(q.z) - p.z;
            const double d = x * x + y * y + z * z;
            if (d < least || (d == least && index < best)) least = d, best = index;
          }
        }
    return best;
  }

 private:
  std::int64_t cell(float v) const { return std::int64_t(std::floor(double(v) / size_)); }
  static std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
    const auto part = [](std::int64_t v) { return std::uint64_t(v) & 0x1fffff; };
    return part(x) | part(y) << 21 | part(z) << 42;
  }
  double size_;
  std::unordered_map<std::uint64_t, std::vector<std::pair<Float3, int>>> cells_;
};

// The connected pieces of a triangle mesh: for each, the vertices in it,
// largest piece (by vertices) first, ties in the order of their first vertex.
std::vector<std::vector<int>> pieces(const PolygonMesh& mesh) {
  std::vector<int> parent(std::size_t(mesh.vertexCount));
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    for (int k = 1; k < mesh.polygonSize(p); ++k) {
      const int a = find(t[0]), b = find(t[k]);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<bool> used(std::size_t(mesh.vertexCount), false);
  for (int p = 0; p < mesh.polygonCount; ++p)
    for (int k = 0; k < mesh.polygonSize(p); ++k) used[mesh.polygon(p)[k]] = true;
  std::unordered_map<int, std::size_t> slot;
  std::vector<std::vector<int>> out;
  for (int v = 0; v < mesh.vertexCount; ++v) {
    if (!used[v]) continue;
    auto [at, added] = slot.try_emplace(find(v), out.size());
    if (added) out.emplace_back();
    out[at->second].push_back(v);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

// Appends `part` to `mesh`, its vertices after those already there.
void append(PolygonMesh& mesh, const PolygonMesh& part) {
  const int base = mesh.vertexCount, first = mesh.polygonCount;
  PolygonMesh joined;
  joined.setVertexCount(base + part.vertexCount);
  std::copy(mesh.vertices.begin(), mesh.vertices.begin() + base, joined.vertices.begin());
  std::copy(part.vertices.begin(), part.vertices.begin() + part.vertexCount,
            joined.vertices.begin() + base);
  joined.setPolygonCount(first + part.polygonCount);
  for (int p = 0; p < first; ++p) {
    joined.setPolygon(p, mesh.polygonSize(p));
    std::copy(mesh.polygon(p), mesh.polygon(p) + mesh.polygonSize(p), joined.polygon(p));
  }
  for (int p = 0; p < part.polygonCount; ++p) {
    joined.setPolygon(first + p, part.polygonSize(p));
    int* q = joined.polygon(first + p);
    for (int k = 0; k < part.polygonSize(p); ++k) q[k] = part.polygon(p)[k] + base;
  }
  mesh = std::move(joined);
}

// The polygons of `mesh` on the pieces `keep` marks (pieceOf: the piece of
// each vertex), in their order, and the vertices they use, in theirs.
PolygonMesh withPieces(const PolygonMesh& mesh, const std::vector<int>& pieceOf,
                       const std::vector<char>& keep) {
  std::vector<int> index(std::size_t(mesh.vertexCount), -1);
  int vertices = 0, polygons = 0;
  for (int v = 0; v < mesh.vertexCount; ++v)
    if (pieceOf[v] >= 0 && keep[pieceOf[v]]) index[v] = vertices++;
  for (int p = 0; p < mesh.polygonCount; ++p) polygons += index[mesh.polygon(p)[0]] >= 0;
  PolygonMesh out;
  out.setVertexCount(vertices);
  for (int v = 0; v < mesh.vertexCount; ++v)
    if (index[v] >= 0) out.vertices[index[v]] = mesh.vertices[v];
  out.setPolygonCount(polygons);
  for (int p = 0, q = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    if (index[t[0]] < 0) continue;
    out.setPolygon(q, mesh.polygonSize(p));
    for (int k = 0; k < mesh.polygonSize(p); ++k) out.polygon(q)[k] = index[t[k]];
    ++q;
  }
  return out;
}

double triangleArea(const Float3& a, const Float3& b, const Float3& c) {
  const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
  const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  return 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
}

}  // namespace

double meshArea(const PolygonMesh& mesh) {
  double area = 0;
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    for (int k = 1; k + 1 < mesh.polygonSize(p); ++k)
      area += triangleArea(mesh.vertices[t[0]], mesh.vertices[t[k]], mesh.vertices[t[k + 1]]);
  }
  return area;
}

WatertightResult traceWatertight(const PointSet& set, ImplicitFunction& function,
                                 const PolygonMesh& trimmed, bool dual, int cubeMode,
                                 float cellSize, const float grownBounds[6], int threads,
                                 Progress* progress) {
  WatertightResult result;
  // === Walls a twelfth of the box's extent outside it, where a hole at the
  // end of the points still has room for its cap, and a trace box two cubes
  // beyond them: every cube that crosses a wall has its centre in the trace
  // box, so the trace never stops at its edge.
  float lo[3], hi[3], bounds[6];
  for (int axis = 0; axis < 3; ++axis) {
    const double max = grownBounds[2 * axis], min = grownBounds[2 * axis + 1];
    const double room = (max - min) / 12;
    lo[axis] = float(min - room);
    hi[axis] = float(max + room);
    bounds[2 * axis] = float(max + room + 2.0 * cellSize);
    bounds[2 * axis + 1] = float(min - room - 2.0 * cellSize);
  }
  WalledFunction walled(function, lo, hi);
  const std::vector<std::vector<int>> trimmedPieces = pieces(trimmed);

  auto mesh = std::make_unique<PolygonMesh>();
  if (dual) {
    // The walk from the cells of the trimmed mesh's vertices meshes exactly
    // the components those lie on.
    DualMesher mesher;
    mesher.function = &walled;
    mesher.progress = progress;
    mesher.threads = threads;
    for (const auto& piece : trimmedPieces)
      for (int v : piece) mesher.seeds.push_back(trimmed.vertices[v]);
    const PolygonizeResult run = mesher.polygonize(*mesh, cellSize, bounds);
    result.status = run.status;
    if (run.status == RunStatus::outOfMemory) throw std::bad_alloc();
    if (!run.ok()) return result;
  } else {
    // One trace from a vertex of each trimmed piece, largest first, unless an
    // earlier trace already passed there: that piece lies on its component.
    VertexGrid traced(cellSize);
    for (const auto& piece : trimmedPieces) {
      const Float3 start = trimmed.vertices[piece.front()];
      if (traced.nearest(start) >= 0) continue;
      PolygonMesh part;
      Polygonizer polygonizer;
      polygonizer.function = &walled;
      polygonizer.progress = progress;
      polygonizer.threads = threads;
      const PolygonizeResult run =
          polygonizer.polygonize(part, cellSize, bounds, start.x, start.y, start.z, cubeMode);
      if (run.status == RunStatus::outOfMemory) throw std::bad_alloc();
      if (run.status == RunStatus::stopped) {
        result.status = RunStatus::stopped;
        return result;
      }
      if (!run.ok()) continue;  // no surface found there: the piece stays out
      for (int v = 0; v < part.vertexCount; ++v) traced.add(part.vertices[v], v);
      append(*mesh, part);
    }
  }

  // === The components the trimmed pieces lie on. A lattice cube the trace
  // passes may hold a second sheet, a bubble of the zero set the trimmed
  // trace dropped or never met: each trimmed piece keeps only the traced
  // piece most of its vertices are nearest to.
  {
    const std::vector<std::vector<int>> traced = pieces(*mesh);
    std::vector<int> pieceOf(std::size_t(mesh->vertexCount), -1);
    VertexGrid grid(cellSize);
    for (std::size_t i = 0; i < traced.size(); ++i)
      for (int v : traced[i]) pieceOf[v] = int(i), grid.add(mesh->vertices[v], v);
    std::vector<char> keep(traced.size(), 0);
    for (const auto& piece : trimmedPieces) {
      constexpr std::size_t kVotes = 16;
      const std::size_t votes = std::min(kVotes, piece.size());
      std::unordered_map<int, int> count;
      for (std::size_t k = 0; k < votes; ++k) {
        const int v = grid.nearest(trimmed.vertices[piece[k * piece.size() / votes]]);
        if (v >= 0) ++count[pieceOf[v]];
      }
      int best = -1, most = 0;
      for (const auto& [i, n] : count)
        if (n > most || (n == most && i < best)) best = i, most = n;
      if (best >= 0) keep[best] = 1;
    }
    // Pieces less than kSolidCubes lattice cubes across (their box's
    // diagonal, as the trimmed trace measures specks) are bubbles of the
    // zero set at the lattice's resolution, and inward-facing pieces (voids:
    // a scan from outside sees none) less than kVoidCubes across are its
    // cavities; nothing a solid to print or weigh wants. The largest piece
    // always stays.
    std::vector<double> volume(traced.size(), 0);
    for (int p = 0; p < mesh->polygonCount; ++p) {
      const int* t = mesh->polygon(p);
      const Float3 &a = mesh->vertices[t[0]], &b = mesh->vertices[t[1]], &c = mesh->vertices[t[2]];
      volume[pieceOf[t[0]]] += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                               double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                               double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
    }
    for (std::size_t i = 1; i < traced.size(); ++i) {
      Float3 lo = mesh->vertices[traced[i][0]], hi = lo;
      for (int v : traced[i]) {
        const Float3& q = mesh->vertices[v];
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
      }
      const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
      const double across = std::sqrt(dx * dx + dy * dy + dz * dz) / cellSize;
      if (across < kSolidCubes || (volume[i] < 0 && across < kVoidCubes)) keep[i] = 0;
    }
    *mesh = withPieces(*mesh, pieceOf, keep);
  }

  // === What the data does not reach: the triangles the trimmed trace would
  // drop: the continuation mesher's vertex test, or the dual mesher's test
  // of the cell (of this lattice) each vertex stands for.
  const double margin = 0.8660254037844386 * double(cellSize);
  TrustParameters trust;
  trust.backsVertices = !dual;
  trust.threads = threads;
  TrustRegion region(set.points.data(), set.count, margin, trust);
  std::vector<Float3> normal(std::size_t(mesh->vertexCount), Float3{});
  for (int p = 0; p < mesh->polygonCount; ++p) {
    const int* t = mesh->polygon(p);
    const Float3 &a = mesh->vertices[t[0]], &b = mesh->vertices[t[1]], &c = mesh->vertices[t[2]];
    const Float3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
    const Float3 n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
    for (int k = 0; k < 3; ++k) {
      Float3& s = normal[t[k]];
      s = {s.x + n.x, s.y + n.y, s.z + n.z};
    }
  }
  std::vector<char> backed(std::size_t(mesh->vertexCount)), onWall(std::size_t(mesh->vertexCount));
  for (int v = 0; v < mesh->vertexCount; ++v) {
    const Float3& x = mesh->vertices[v];
    if (dual) {
      const auto centre = [&](float p, float min) {
        return min + (std::floor((double(p) - min) / cellSize) + 0.5) * cellSize;
      };
      backed[v] = region.covers(centre(x.x, bounds[1]), centre(x.y, bounds[3]),
                                centre(x.z, bounds[5]), margin);
    } else {
      backed[v] = region.backs(x.x, x.y, x.z, normal[v]);
    }
    onWall[v] = walled.wallDistance(x.x, x.y, x.z) < 0.05f * cellSize;
  }
  for (int p = 0; p < mesh->polygonCount; ++p) {
    const int* t = mesh->polygon(p);
    if (backed[t[0]] && backed[t[1]] && backed[t[2]]) continue;
    const double area =
        triangleArea(mesh->vertices[t[0]], mesh->vertices[t[1]], mesh->vertices[t[2]]);
    result.cappedArea += area;
    if (onWall[t[0]] && onWall[t[1]] && onWall[t[2]]) result.wallArea += area;
  }
  result.mesh = std::move(mesh);
  result.status = RunStatus::ok;
  return result;
}

}  // namespace varnek
