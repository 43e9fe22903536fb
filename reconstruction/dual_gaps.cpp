#include "reconstruction/dual_gaps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "data/polygon_mesh.h"
#include "polygonizer/dual_mesher.h"
#include "polygonizer/enclosed_gaps.h"
#include "polygonizer/trust_region.h"

namespace varnek {

namespace {

std::uint64_t edgeKey(int a, int b) {
  return std::uint64_t(std::uint32_t(std::min(a, b))) << 32 | std::uint32_t(std::max(a, b));
}

// A position's bits, for finding a vertex of the band among the trimmed
// mesh's: the dual mesher places a cell's vertices from that cell alone.
struct PositionHash {
  std::size_t operator()(const std::array<std::uint32_t, 3>& p) const {
    return std::size_t(p[0] * 0x9e3779b1u ^ p[1] * 0x85ebca77u ^ p[2] * 0xc2b2ae3du);
  }
};
std::array<std::uint32_t, 3> bits(const Float3& p) {
  std::array<std::uint32_t, 3> out;
  std::memcpy(&out[0], &p.x, 4);
  std::memcpy(&out[1], &p.y, 4);
  std::memcpy(&out[2], &p.z, 4);
  return out;
}

// The rim vertices in cells, each with the radius of the band about it.
class RimGrid {
 public:
  RimGrid(double cell) : cell_(cell) {}
  void add(const Float3& p, double radius) {
    const std::int64_t i0 = at(p.x - radius), i1 = at(p.x + radius);
    const std::int64_t j0 = at(p.y - radius), j1 = at(p.y + radius);
    const std::int64_t k0 = at(p.z - radius), k1 = at(p.z + radius);
    const int index = int(rim_.size());
    rim_.push_back({p, radius});
    for (std::int64_t i = i0; i <= i1; ++i)
      for (std::int64_t j = j0; j <= j1; ++j)
        for (std::int64_t k = k0; k <= k1; ++k) cells_[key(i, j, k)].push_back(index);
  }
  // Whether q lies within its radius of a rim vertex.
  bool near(const Float3& q) const {
    const auto found = cells_.find(key(at(q.x), at(q.y), at(q.z)));
    if (found == cells_.end()) return false;
    for (int r : found->second) {
      const Float3& p = rim_[r].first;
      const double dx = double(p.x) - q.x, dy = double(p.y) - q.y, dz = double(p.z) - q.z;
      if (dx * dx + dy * dy + dz * dz <= rim_[r].second * rim_[r].second) return true;
    }
    return false;
  }

 private:
  std::int64_t at(double v) const { return std::int64_t(std::floor(v / cell_)); }
  static std::uint64_t key(std::int64_t i, std::int64_t j, std::int64_t k) {
    const std::uint64_t mask = (std::uint64_t(1) << 21) - 1;
    return (std::uint64_t(i) & mask) << 42 | (std::uint64_t(j) & mask) << 21 |
           (std::uint64_t(k) & mask);
  }
  double cell_;
  std::vector<std::pair<Float3, double>> rim_;
  std::unordered_map<std::uint64_t, std::vector<int>> cells_;
};

}  // namespace

int fillDualGaps(std::vector<Float3>& vertices, std::vector<std::array<int, 3>>& triangles,
                 const PointSet& set, ImplicitFunction& function, float cellSize,
                 const float bounds[6], const TrustRegion& region, int threads) {
  const double margin = 0.5 * std::sqrt(3.0) * cellSize;
  // === The rim of the trimmed mesh
  std::vector<std::uint64_t> edges;
  edges.reserve(3 * triangles.size());
  for (const std::array<int, 3>& t : triangles)
    for (int m = 0; m < 3; ++m) edges.push_back(edgeKey(t[m], t[(m + 1) % 3]));
  std::sort(edges.begin(), edges.end());
  std::vector<int> rimEdges;  // two vertices each
  for (std::size_t e = 0; e < edges.size();) {
    std::size_t f = e + 1;
    while (f < edges.size() && edges[f] == edges[e]) ++f;
    if (f - e == 1) {
      rimEdges.push_back(int(edges[e] >> 32));
      rimEdges.push_back(int(edges[e] & 0xffffffffu));
    }
    e = f;
  }
  edges = {};
  if (rimEdges.empty()) return 0;
  std::vector<int> rim(rimEdges);
  std::sort(rim.begin(), rim.end());
  rim.erase(std::unique(rim.begin(), rim.end()), rim.end());
  const auto place = [&](int v) {
    return int(std::lower_bound(rim.begin(), rim.end(), v) - rim.begin());
  };

  // === The rims that can border a gap: a rim (rim edges joined through
  // their vertices) whose box is no wider than kWidestGap of the reaches
  // about it; a scan's open ends and wide holes are left out, and with them
  // most of the work
  std::vector<int> parent(rim.size());
  for (std::size_t r = 0; r < rim.size(); ++r) parent[r] = int(r);
  const auto find = [&](int r) {
    while (parent[r] != r) r = parent[r] = parent[parent[r]];
    return r;
  };
  for (std::size_t e = 0; e < rimEdges.size(); e += 2)
    parent[find(place(rimEdges[e]))] = find(place(rimEdges[e + 1]));
  std::vector<double> reach(rim.size());
  struct Loop {
    Float3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    double reach = 0;
    int reached = 0;
  };
  std::vector<Loop> loops(rim.size());
  for (std::size_t r = 0; r < rim.size(); ++r) {
    const Float3& p = vertices[rim[r]];
    reach[r] = region.meanReachAbout(p.x, p.y, p.z, margin);
    Loop& l = loops[find(int(r))];
    l.lo = {std::min(l.lo.x, p.x), std::min(l.lo.y, p.y), std::min(l.lo.z, p.z)};
    l.hi = {std::max(l.hi.x, p.x), std::max(l.hi.y, p.y), std::max(l.hi.z, p.z)};
    if (reach[r] > 0) l.reach += reach[r], ++l.reached;
  }
  std::vector<char> narrow(rim.size(), 0);
  std::vector<double> radius(rim.size(), 0);
  bool any = false;
  for (std::size_t r = 0; r < rim.size(); ++r) {
    const Loop& l = loops[find(int(r))];
    if (l.reached == 0) continue;
    const double dx = double(l.hi.x) - l.lo.x, dy = double(l.hi.y) - l.lo.y,
                 dz = double(l.hi.z) - l.lo.z;
    const double width = std::sqrt(dx * dx + dy * dy + dz * dz);
    narrow[r] = width <= kWidestGap * l.reach / l.reached + 2 * margin && reach[r] > 0;
    // What the rim encloses lies within about its width of each of its
    // vertices.
    radius[r] = std::min(kWidestGap * reach[r], width) + margin;
    any = any || narrow[r];
  }
  if (!any) return 0;

  // === The band: within kWidestGap reaches, or the rim's width, of a vertex
  // of such a rim (plus half a cell's diagonal, as cells are kept by their
  // centres)
  std::vector<double> sorted;
  for (std::size_t r = 0; r < rim.size(); ++r)
    if (narrow[r]) sorted.push_back(radius[r]);
  if (sorted.empty()) return 0;
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                   sorted.end());
  const double cell = std::max(sorted[sorted.size() / 2], double(cellSize));
  RimGrid band(cell);
  for (std::size_t r = 0; r < rim.size(); ++r)
    if (narrow[r]) band.add(vertices[rim[r]], std::min(radius[r], 4 * cell));

  // === The band meshed again, with cells a little farther from the points
  TrustParameters wide;
  wide.factor = float(TrustParameters{}.factor * kGapCellReaches);
  wide.backsVertices = false;
  wide.threads = threads;
  const TrustRegion farther(set.points.data(), set.count, margin, wide, set.normals.data());
  DualMesher mesher;
  mesher.function = &function;
  mesher.threads = threads;
  // The walk starts from the points in the band only.
  for (int i = 0; i < set.count; ++i)
    if (band.near(set.points[i])) mesher.seeds.push_back(set.points[i]);
  if (mesher.seeds.empty()) return 0;
  mesher.keepCell = [&](const Float3& lo, const Float3& hi) {
    const Float3 c{float((double(lo.x) + hi.x) / 2), float((double(lo.y) + hi.y) / 2),
                   float((double(lo.z) + hi.z) / 2)};
    return band.near(c) && farther.covers(c.x, c.y, c.z, margin);
  };
  PolygonMesh again;
  float box[6];
  std::copy(bounds, bounds + 6, box);
  if (!mesher.polygonize(again, cellSize, box).ok() || again.polygonCount == 0) return 0;

  // === Its triangles: those of the trimmed mesh (found by their vertices'
  // positions) are kept, the others dropped; the trimmed mesh's own that
  // the band lacks (outside it, or the caps of the narrow holes) go in as
  // kept, so that a capped hole's rim, on three triangles, is no gap
  std::unordered_map<std::array<std::uint32_t, 3>, int, PositionHash> trimmedVertex;
  for (std::size_t v = 0; v < vertices.size(); ++v)
    trimmedVertex.emplace(bits(vertices[v]), int(v));
  std::vector<Float3> bandVertices(again.vertices.begin(),
                                   again.vertices.begin() + again.vertexCount);
  std::vector<int> same(bandVertices.size(), -1), inBand(vertices.size(), -1);
  for (std::size_t v = 0; v < bandVertices.size(); ++v) {
    const auto found = trimmedVertex.find(bits(bandVertices[v]));
    if (found == trimmedVertex.end() || inBand[found->second] >= 0) continue;
    same[v] = found->second;
    inBand[found->second] = int(v);
  }
  trimmedVertex = {};
  const auto sortedTriple = [](int a, int b, int c) {
    std::array<int, 3> s{a, b, c};
    std::sort(s.begin(), s.end());
    return s;
  };
  std::vector<std::array<int, 3>> bandTriangles(again.polygonCount), matched;
  std::vector<char> kept(again.polygonCount, 0);
  {
    std::vector<std::array<int, 3>> trimmed;
    trimmed.reserve(triangles.size());
    for (const std::array<int, 3>& t : triangles) trimmed.push_back(sortedTriple(t[0], t[1], t[2]));
    std::sort(trimmed.begin(), trimmed.end());
    for (int p = 0; p < again.polygonCount; ++p) {
      const int* t = again.polygon(p);
      bandTriangles[p] = {t[0], t[1], t[2]};
      if (same[t[0]] < 0 || same[t[1]] < 0 || same[t[2]] < 0) continue;
      const std::array<int, 3> key = sortedTriple(same[t[0]], same[t[1]], same[t[2]]);
      kept[p] = std::binary_search(trimmed.begin(), trimmed.end(), key);
      if (kept[p]) matched.push_back(key);
    }
  }
  std::sort(matched.begin(), matched.end());
  for (const std::array<int, 3>& t : triangles) {
    if (std::binary_search(matched.begin(), matched.end(), sortedTriple(t[0], t[1], t[2])))
      continue;
    std::array<int, 3> b;
    for (int m = 0; m < 3; ++m) {
      if (inBand[t[m]] < 0) {
        inBand[t[m]] = int(bandVertices.size());
        bandVertices.push_back(vertices[t[m]]);
      }
      b[m] = inBand[t[m]];
    }
    bandTriangles.push_back(b);
    kept.push_back(1);
  }
  const std::vector<char> gaps =
      enclosedGaps(bandVertices, bandTriangles, kept, region, kWidestGap, margin);

  // === The gaps' triangles after the trimmed mesh's, their new vertices
  // after its own
  int added = 0;
  for (std::size_t p = 0; p < gaps.size(); ++p) {
    if (!gaps[p]) continue;
    ++added;
    std::array<int, 3> t;
    for (int m = 0; m < 3; ++m) {
      const int v = bandTriangles[p][m];
      if (same[v] < 0) {
        same[v] = int(vertices.size());
        vertices.push_back(bandVertices[v]);
      }
      t[m] = same[v];
    }
    triangles.push_back(t);
  }
  return added;
}

}  // namespace varnek
