#include "polygonizer/enclosed_gaps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

#include "polygonizer/trust_region.h"

namespace varnek {

std::vector<char> enclosedGaps(const std::vector<Float3>& vertices,
                               const std::vector<std::array<int, 3>>& triangles,
                               const std::vector<char>& kept, const TrustRegion& region,
                               double widest, double margin) {
  std::vector<char> fill(triangles.size(), 0);
  if (std::find(kept.begin(), kept.end(), 0) == kept.end()) return fill;

  // === Each undirected edge with the triangles on it: sorted by edge
  struct Side {
    std::uint64_t edge;
    int triangle;
    bool operator<(const Side& o) const {
      return edge != o.edge ? edge < o.edge : triangle < o.triangle;
    }
  };
  std::vector<Side> sides;
  sides.reserve(3 * triangles.size());
  for (std::size_t t = 0; t < triangles.size(); ++t)
    for (int m = 0; m < 3; ++m) {
      const std::uint32_t a = std::uint32_t(triangles[t][m]),
                          b = std::uint32_t(triangles[t][(m + 1) % 3]);
      sides.push_back({std::uint64_t(std::min(a, b)) << 32 | std::max(a, b), int(t)});
    }
  std::sort(sides.begin(), sides.end());

  // === Regions of dropped triangles joined through edges. A region is open
  // when one of its edges lies on one traced triangle (the edge of the
  // trace) or on more than two; it borders the kept surface through an edge
  // it shares with a kept triangle.
  std::vector<int> parent(triangles.size());
  std::iota(parent.begin(), parent.end(), 0);
  const auto find = [&](int t) {
    while (parent[t] != t) t = parent[t] = parent[parent[t]];
    return t;
  };
  std::vector<char> open(triangles.size(), 0), borders(triangles.size(), 0);
  std::vector<std::pair<int, int>> border;  // (triangle, vertex) on a shared edge
  for (std::size_t s = 0; s < sides.size();) {
    std::size_t e = s + 1;
    while (e < sides.size() && sides[e].edge == sides[s].edge) ++e;
    if (e - s == 2) {
      const int a = sides[s].triangle, b = sides[s + 1].triangle;
      if (!kept[a] && !kept[b]) {
        parent[find(a)] = find(b);
      } else if (!kept[a] || !kept[b]) {
        const int dropped = kept[a] ? b : a;
        borders[dropped] = 1;
        border.push_back({dropped, int(sides[s].edge >> 32)});
        border.push_back({dropped, int(sides[s].edge & 0xffffffffu)});
      }
    } else {
      for (std::size_t k = s; k < e; ++k)
        if (!kept[sides[k].triangle]) open[sides[k].triangle] = 1;
    }
    s = e;
  }
  sides = {};
  struct Region {
    bool open = false, borders = false;
    Float3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    double reach = 0;
    int reached = 0;
  };
  std::vector<Region> regions(triangles.size());
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    if (kept[t]) continue;
    Region& r = regions[find(int(t))];
    r.open |= open[t] != 0;
    r.borders |= borders[t] != 0;
    for (int v : triangles[t]) {
      const Float3& p = vertices[v];
      r.lo = {std::min(r.lo.x, p.x), std::min(r.lo.y, p.y), std::min(r.lo.z, p.z)};
      r.hi = {std::max(r.hi.x, p.x), std::max(r.hi.y, p.y), std::max(r.hi.z, p.z)};
    }
  }

  // === The reach about each enclosed region: the mean, over the vertices
  // of its border, of the mean reach of the points that reach them
  for (std::pair<int, int>& b : border) b.first = find(b.first);
  std::sort(border.begin(), border.end());
  border.erase(std::unique(border.begin(), border.end()), border.end());
  for (const auto& [root, v] : border) {
    Region& r = regions[root];
    if (r.open) continue;
    const Float3& p = vertices[v];
    const double reach = region.meanReachAbout(p.x, p.y, p.z, margin);
    if (reach > 0) r.reach += reach, ++r.reached;
  }
  std::vector<char> filled(triangles.size(), 0);
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    const Region& r = regions[t];
    if (kept[t] || find(int(t)) != int(t) || r.open || !r.borders || r.reached == 0) continue;
    const double dx = double(r.hi.x) - r.lo.x, dy = double(r.hi.y) - r.lo.y,
                 dz = double(r.hi.z) - r.lo.z;
    const double width = std::sqrt(dx * dx + dy * dy + dz * dz), reach = r.reach / r.reached;
    filled[t] = width <= widest * reach;
  }
  for (std::size_t t = 0; t < triangles.size(); ++t) fill[t] = !kept[t] && filled[find(int(t))];
  return fill;
}

}  // namespace varnek
