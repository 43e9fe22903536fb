#include "polygonizer/narrow_holes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "polygonizer/trust_region.h"

namespace varnek {

namespace {

// A rim vertex whose surface normal and the points' mean normal are farther
// apart than acos(kAcross) runs across the data; a hole whose rim does so at
// kStrayShare of its vertices is the cut end of a stray. At the holes of a
// scan the share stays below a tenth; at cut strays of closed shapes it is
// mostly above a half.
constexpr double kAcross = 0.5;
constexpr double kStrayShare = 0.2;
// A hole of the data is at a tip when the mean of the unit normals of the
// points that reach its rim is shorter than this (they turn by 60 degrees
// from it on average). About the sparse gaps at the tips of cow and man it
// is 0.3 to 0.4; about the holes of elephant-with-holes 0.57 and more.
constexpr double kTipTurn = 0.5;

struct DirectedEdge {
  int from, to, triangle;
};

}  // namespace

int closeNarrowHoles(std::vector<Float3>& vertices, std::vector<std::array<int, 3>>& triangles,
                     const TrustRegion& region, const HoleWidths& widest, double margin) {
  // === Edges on one triangle, in the direction that triangle runs them:
  // each vertex's outgoing edges in a table, an edge on one triangle when it
  // is there once and its reverse not at all (a pass over the triangles, no
  // sort of all their edges)
  const std::size_t n = vertices.size();
  std::vector<int> start(n + 1, 0);
  for (const std::array<int, 3>& t : triangles)
    for (int v : t) ++start[std::size_t(v) + 1];
  for (std::size_t v = 0; v < n; ++v) start[v + 1] += start[v];
  std::vector<std::pair<int, int>> out(3 * triangles.size());  // (to, triangle)
  {
    std::vector<int> at(start.begin(), start.end() - 1);
    for (std::size_t t = 0; t < triangles.size(); ++t)
      for (int m = 0; m < 3; ++m)
        out[std::size_t(at[triangles[t][m]]++)] = {triangles[t][(m + 1) % 3], int(t)};
  }
  const auto count = [&](int from, int to) {
    int c = 0;
    for (int e = start[from]; e < start[std::size_t(from) + 1]; ++e) c += out[e].first == to;
    return c;
  };
  std::vector<DirectedEdge> rim;  // by the vertex they leave
  for (std::size_t v = 0; v < n; ++v)
    for (int e = start[v]; e < start[v + 1]; ++e) {
      const int to = out[e].first;
      if (count(int(v), to) == 1 && count(to, int(v)) == 0)
        rim.push_back({int(v), to, out[e].second});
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

  // The surface's normal at each rim vertex: the sum of its triangles'
  // right-hand normals.
  std::vector<Double3> normals;
  if (region.hasNormals()) {
    normals.assign(vertices.size(), Double3{});
    std::vector<char> onRim(vertices.size(), 0);
    for (const DirectedEdge& e : rim) onRim[e.from] = 1;
    for (const std::array<int, 3>& t : triangles) {
      if (!onRim[t[0]] && !onRim[t[1]] && !onRim[t[2]]) continue;
      const Float3 &a = vertices[t[0]], &b = vertices[t[1]], &c = vertices[t[2]];
      const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
      const double wx = double(c.x) - a.x, wy = double(c.y) - a.y, wz = double(c.z) - a.z;
      const Double3 n{uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx};
      for (int v : t) normals[v] = {normals[v].x + n.x, normals[v].y + n.y, normals[v].z + n.z};
    }
  }
  // Whether the surface at vertex v runs across the points that reach it
  // (their normals and its own at more than 60 degrees): -1 when unknown.
  const auto across = [&](int v) {
    const Float3& p = vertices[v];
    double nx = 0, ny = 0, nz = 0;
    for (double m : {0.0, margin}) {
      region.forEachReaching(p.x, p.y, p.z, m, [&](int q, double) {
        const Float3& n = region.normal(q);
        nx += n.x, ny += n.y, nz += n.z;
      });
      if (nx != 0 || ny != 0 || nz != 0) break;
    }
    const Double3& s = normals[v];
    const double dot = nx * s.x + ny * s.y + nz * s.z;
    const double lengths =
        std::sqrt((nx * nx + ny * ny + nz * nz) * (s.x * s.x + s.y * s.y + s.z * s.z));
    if (!(lengths > 0)) return -1;
    return std::fabs(dot) < kAcross * lengths ? 1 : 0;
  };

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
      // The points in reach, or, for a vertex of a cell kept by its centre,
      // those within the margin too.
      const double about = region.meanReachAbout(p.x, p.y, p.z, margin);
      if (about > 0) reach += about, ++reached;
    }
    if (reached == 0) continue;
    const double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
    const double width2 = dx * dx + dy * dy + dz * dz, mean = reach / reached;
    const double widestOf = std::max({widest.data, widest.stray, widest.tip}) * mean;
    if (width2 > widestOf * widestOf) continue;
    // === A hole of the data, or the cut end of a stray: where the surface
    // at the rim runs across the points' normals, it has left the data
    bool stray = false, mostlyAcross = false;
    if (region.hasNormals()) {
      int known = 0, off = 0;
      for (std::size_t e : loop) {
        const int a = across(rim[e].from);
        known += a >= 0;
        off += a > 0;
      }
      stray = known > 0 && off >= kStrayShare * known;
      mostlyAcross = known > 0 && 2 * off >= known;
    }
    // A hole of the data a few reaches wide where the points' normals turn
    // far round it is a gap at a tip (a nose, a horn's end, a fingertip):
    // the points curve away from the surface's plane there, and the rim
    // test reads that as the end of the points.
    bool tip = false;
    if (!stray && region.hasNormals() && width2 <= widest.tip * mean * widest.tip * mean) {
      double nx = 0, ny = 0, nz = 0, sum = 0;
      for (std::size_t e : loop) {
        const Float3& p = vertices[rim[e].from];
        const double before = sum;
        for (double m : {0.0, margin}) {
          region.forEachReaching(p.x, p.y, p.z, m, [&](int q, double) {
            const Float3& n = region.normal(q);
            const double length =
                std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
            if (!(length > 0)) return;
            nx += n.x / length, ny += n.y / length, nz += n.z / length, sum += 1;
          });
          if (sum > before) break;
        }
      }
      tip = sum > 0 && std::sqrt(nx * nx + ny * ny + nz * nz) < kTipTurn * sum;
    }
    const double limit = (stray ? widest.stray : tip ? widest.tip : widest.data) * mean;
    if (width2 > limit * limit) continue;

    // === The cap, wound against the rim's own triangles
    if (loop.size() == 3) {
      triangles.push_back({rim[loop[0]].from, rim[loop[2]].from, rim[loop[1]].from});
    } else {
      const double n = double(loop.size());
      Float3 centre{float(cx / n), float(cy / n), float(cz / n)};
      if (!region.covers(centre.x, centre.y, centre.z, margin)) {
        // Around the cut end of a thick stray (its rim mostly across the
        // points' normals) the rim's centroid lies inside the stray, out of
        // reach: the centre moves towards the point nearest to it among those
        // that reach the rim, which is covered itself. Where less of the rim
        // runs across, the hole may be one of the data whose rim curls away
        // from the points (elephant-with-holes with the dual mesher), and it
        // stays open.
        if (!mostlyAcross) continue;
        int nearest = -1;
        double best = INFINITY;
        for (std::size_t e : loop) {
          const Float3& p = vertices[rim[e].from];
          region.forEachReaching(p.x, p.y, p.z, margin, [&](int q, double) {
            const Float3& r = region.points()[q];
            const double ex = double(r.x) - centre.x, ey = double(r.y) - centre.y,
                         ez = double(r.z) - centre.z;
            const double dd = ex * ex + ey * ey + ez * ez;
            if (dd < best || (dd == best && q < nearest)) best = dd, nearest = q;
          });
        }
        if (nearest < 0) continue;
        const Float3 toward = region.points()[nearest], from = centre;
        for (int step = 1; step <= 4; ++step) {
          const float t = 0.25f * float(step);
          centre = {from.x + t * (toward.x - from.x), from.y + t * (toward.y - from.y),
                    from.z + t * (toward.z - from.z)};
          if (step == 4) centre = toward;
          if (region.covers(centre.x, centre.y, centre.z, margin)) break;
        }
      }
      const int c = int(vertices.size());
      vertices.push_back(centre);
      for (std::size_t e : loop) triangles.push_back({rim[e].to, rim[e].from, c});
    }
    ++closed;
  }
  return closed;
}

}  // namespace varnek
