#include "polygonizer/narrow_holes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "polygonizer/trust_region.h"

namespace varnek {

namespace {

struct DirectedEdge {
  std::uint64_t key;  // the smaller index above, the larger below
  int from, to, triangle;
};

}  // namespace

int closeNarrowHoles(std::vector<Float3>& vertices, std::vector<std::array<int, 3>>& triangles,
                     const TrustRegion& region, double widest, double margin) {
  // === Edges on one triangle, in the direction that triangle runs them
  std::vector<DirectedEdge> edges;
  edges.reserve(3 * triangles.size());
  for (std::size_t t = 0; t < triangles.size(); ++t)
    for (int m = 0; m < 3; ++m) {
      const int a = triangles[t][m], b = triangles[t][(m + 1) % 3];
      const auto [lo, hi] = std::minmax(a, b);
      edges.push_back({std::uint64_t(std::uint32_t(lo)) << 32 | std::uint32_t(hi), a, b, int(t)});
    }
  std::sort(edges.begin(), edges.end(), [](const DirectedEdge& x, const DirectedEdge& y) {
    return x.key != y.key ? x.key < y.key : x.triangle < y.triangle;
  });
  std::vector<DirectedEdge> rim;  // by the vertex they leave
  for (std::size_t e = 0; e < edges.size();) {
    std::size_t f = e;
    while (f < edges.size() && edges[f].key == edges[e].key) ++f;
    if (f - e == 1) rim.push_back(edges[e]);
    e = f;
  }
  if (rim.empty()) return 0;
  std::sort(rim.begin(), rim.end(), [](const DirectedEdge& x, const DirectedEdge& y) {
    return x.from != y.from ? x.from < y.from : x.to < y.to;
  });
  // The first rim edge leaving v that no hole has taken yet.
  std::vector<char> done(rim.size(), 0);
  const auto next = [&](int v) -> std::ptrdiff_t {
    auto at = std::lower_bound(rim.begin(), rim.end(), v,
                               [](const DirectedEdge& e, int w) { return e.from < w; });
    for (; at != rim.end() && at->from == v; ++at)
      if (!done[at - rim.begin()]) return at - rim.begin();
    return -1;
  };

  // === Each cycle of rim edges in turn, from its first edge in the order
  // above, cut into simple cycles where it passes a vertex twice (two holes
  // meeting at a vertex): each is a hole of its own
  std::vector<std::size_t> walk;
  std::vector<int> onWalk(vertices.size(), -1);  // place in `walk` of the edge leaving it
  std::vector<std::vector<std::size_t>> holes;
  for (std::size_t start = 0; start < rim.size(); ++start) {
    if (done[start]) continue;
    walk.clear();
    for (std::ptrdiff_t r = std::ptrdiff_t(start); r >= 0; r = next(rim[r].to)) {
      done[r] = 1;
      const int from = rim[r].from;
      if (onWalk[from] >= 0) {
        // Back at a vertex of the walk: the edges since it close a hole.
        const std::size_t first = std::size_t(onWalk[from]);
        holes.emplace_back(walk.begin() + std::ptrdiff_t(first), walk.end());
        for (std::size_t e = first; e < walk.size(); ++e) onWalk[rim[walk[e]].from] = -1;
        walk.resize(first);
      }
      onWalk[from] = int(walk.size());
      walk.push_back(std::size_t(r));
    }
    // Where the walk ends, the edges since that vertex close a hole; an open
    // chain before it (a rim that does not close) cannot be capped.
    if (!walk.empty() && onWalk[rim[walk.back()].to] >= 0)
      holes.emplace_back(walk.begin() + onWalk[rim[walk.back()].to], walk.end());
    for (std::size_t e : walk) onWalk[rim[e].from] = -1;
  }

  int closed = 0;
  for (const std::vector<std::size_t>& hole : holes) {
    const std::vector<std::size_t>& loop = hole;
    if (loop.size() < 3) continue;
    if (loop.size() == 3 && rim[loop[0]].triangle == rim[loop[1]].triangle &&
        rim[loop[1]].triangle == rim[loop[2]].triangle)
      continue;

    // === Its width against the reach of the points about it
    Float3 lo = vertices[rim[loop[0]].from], hi = lo;
    double cx = 0, cy = 0, cz = 0, reach = 0;
    int reached = 0;
    for (std::size_t e : loop) {
      const Float3& p = vertices[rim[e].from];
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
      cx += p.x, cy += p.y, cz += p.z;
      const Backing b = region.backing(p.x, p.y, p.z);
      if (b.count > 0) reach += b.reach / b.count, ++reached;
    }
    if (reached == 0) continue;
    const double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
    const double limit = widest * reach / reached;
    if (dx * dx + dy * dy + dz * dz > limit * limit) continue;

    // === The cap, wound against the rim's own triangles
    if (loop.size() == 3) {
      triangles.push_back({rim[loop[0]].from, rim[loop[2]].from, rim[loop[1]].from});
    } else {
      const double n = double(loop.size());
      const Float3 centre{float(cx / n), float(cy / n), float(cz / n)};
      if (!region.covers(centre.x, centre.y, centre.z, margin)) continue;
      const int c = int(vertices.size());
      vertices.push_back(centre);
      for (std::size_t e : loop) triangles.push_back({rim[e].to, rim[e].from, c});
    }
    ++closed;
  }
  return closed;
}

}  // namespace varnek
