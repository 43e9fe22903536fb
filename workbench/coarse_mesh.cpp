/*
 * Thins a mesh to roughly a wanted number of triangles by merging the vertices that fall in the
 * same grid cell. coarsen derives the cell size from the surface area, averages the vertices of
 * each cell and renumbers the triangles, leaving out those that collapse. The two append functions
 * run it into a local indexed mesh and unroll that into the caller's lists, three separate corners
 * a triangle. When coarsen returns false, those lists stay as they were.
 */
#include "workbench/coarse_mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "data/polygon_mesh.h"

namespace varnek {

namespace {

struct Cluster {
  double sum[3] = {0, 0, 0};
  double normal[3] = {0, 0, 0};
  int count = 0;
};

// A zero vector stays zero instead of dividing by zero. This happens for a triangle with collinear
// corners and for merged normals that cancel out; a corner with such a normal is not pushed back
// in the wireframe.
Float3 unit(double x, double y, double z) {
  const double length = std::sqrt(x * x + y * y + z * z);
  if (length == 0) return {0, 0, 0};
  return {float(x / length), float(y / length), float(z / length)};
}

// Splits a polygon into a fan around its first corner: corners p0 to p4 give (p0, p1, p2), (p0,
// p2, p3) and (p0, p3, p4), keeping the polygon's turn. A negative first index marks an unset
// polygon, which is skipped.
template <typename Triangle>
void forEachTriangle(const PolygonMesh& mesh, Triangle triangle) {
  for (int i = 0; i < mesh.polygonCount; ++i) {
    const int n = mesh.polygonSize(i);
    const int* p = mesh.polygon(i);
    if (n < 3 || p[0] < 0) continue;
    for (int k = 1; k + 1 < n; ++k) triangle(p[0], p[k], p[k + 1]);
  }
}

}  // namespace

namespace {

// The mesh after merging its vertices on a grid sized for about `target`
// triangles: the merged positions, their normals (the merged vertex normals,
// with `withNormals`) and the triangles whose corners fell in three cells,
// each once, turned as before (cluster indices).
struct CoarseMesh {
  std::vector<Float3> centre;
  std::vector<Float3> normal;
  std::vector<std::array<int, 3>> triangles;
};

// Each failing return comes before the first write to `out`. True does not promise triangles: the
// list stays empty when no triangle has its corners in three different cells.
bool coarsen(const PolygonMesh& mesh, int target, bool withNormals, CoarseMesh& out) {
  if (target <= 0 || mesh.vertexCount <= 0) return false;
  // A surface cut by a grid of cell h keeps about two triangles per cell it
  // crosses, area / h^2 cells.
  double area = 0, lo[3] = {1e300, 1e300, 1e300};
  for (int v = 0; v < mesh.vertexCount; ++v) {
    const Float3& p = mesh.vertices[v];
    lo[0] = std::min(lo[0], double(p.x)), lo[1] = std::min(lo[1], double(p.y)),
    lo[2] = std::min(lo[2], double(p.z));
  }
  forEachTriangle(mesh, [&](int a, int b, int c) {
    const Float3 &p = mesh.vertices[a], &q = mesh.vertices[b], &r = mesh.vertices[c];
    const double u[3] = {q.x - p.x, q.y - p.y, q.z - p.z}, w[3] = {r.x - p.x, r.y - p.y, r.z - p.z};
    const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2],
                 z = u[0] * w[1] - u[1] * w[0];
    area += 0.5 * std::sqrt(x * x + y * y + z * z);
  });
  // The negated comparison also turns away a NaN area; a zero area would make the cell size, a
  // divisor below, zero.
  if (!(area > 0) || !std::isfinite(area)) return false;
  // For example, area 8 and target 400 give a cell of sqrt(16 / 400) = 0.2, so about 8 / 0.04 =
  // 200 cells with two triangles each.
  const double cell = std::sqrt(2 * area / target);

  // Vertex -> cluster, through the cell it falls in (21 bits per axis).
  std::vector<int> clusterOf(mesh.vertexCount);
  std::vector<Cluster> clusters;
  std::unordered_map<std::uint64_t, int> byCell;
  byCell.reserve(static_cast<size_t>(target));
  for (int v = 0; v < mesh.vertexCount; ++v) {
    const Float3& p = mesh.vertices[v];
    std::uint64_t key = 0;
    const double q[3] = {p.x, p.y, p.z};
    // The clamp keeps each index within 21 bits, so that one axis cannot spill into the next. With
    // a cell of 0.2, a vertex 0.5 above the minimum gets index 2.
    for (int k = 0; k < 3; ++k)
      key = key << 21 |
            (static_cast<std::uint64_t>(std::clamp((q[k] - lo[k]) / cell, 0.0, 2097151.0)) &
             0x1fffff);
    // The size is read before the list grows, so a new cell gets the index of the cluster appended
    // next, while a known cell keeps its own.
    auto [it, added] = byCell.try_emplace(key, static_cast<int>(clusters.size()));
    if (added) clusters.emplace_back();
    Cluster& c = clusters[it->second];
    c.sum[0] += p.x, c.sum[1] += p.y, c.sum[2] += p.z;
    if (withNormals) {
      const Float3& n = mesh.vertexNormals[v];
      c.normal[0] += n.x, c.normal[1] += n.y, c.normal[2] += n.z;
    }
    ++c.count;
    clusterOf[v] = it->second;
  }
  // Beyond 2^21 clusters the triangle keys below would collide.
  if (clusters.size() >= (std::size_t(1) << 21)) return false;
  out.centre.resize(clusters.size());
  out.normal.resize(withNormals ? clusters.size() : 0);
  for (size_t i = 0; i < clusters.size(); ++i) {
    const Cluster& c = clusters[i];
    out.centre[i] = {float(c.sum[0] / c.count), float(c.sum[1] / c.count),
                     float(c.sum[2] / c.count)};
    if (withNormals) out.normal[i] = unit(c.normal[0], c.normal[1], c.normal[2]);
  }

  std::unordered_set<std::uint64_t> seen;
  seen.reserve(static_cast<size_t>(target) * 2);
  forEachTriangle(mesh, [&](int a, int b, int c) {
    std::array<int, 3> t = {clusterOf[a], clusterOf[b], clusterOf[c]};
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return;
    // Starting at the smallest index gives repeated triangles one key without changing their turn:
    // (7, 2, 5) becomes (2, 5, 7), while the opposite (7, 5, 2) becomes (2, 7, 5) and is kept as
    // well.
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    const std::uint64_t key = std::uint64_t(t[0]) << 42 | std::uint64_t(t[1]) << 21 | t[2];
    if (seen.insert(key).second) out.triangles.push_back(t);
  });
  return true;
}

Float3 faceNormal(const Float3& p, const Float3& q, const Float3& r) {
  const double u[3] = {q.x - p.x, q.y - p.y, q.z - p.z}, w[3] = {r.x - p.x, r.y - p.y, r.z - p.z};
  return unit(u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]);
}

}  // namespace

void appendCoarseTriangles(const PolygonMesh& mesh, int target, bool smooth,
                           std::vector<Float3>& positions, std::vector<Float3>& normals) {
  CoarseMesh coarse;
  if (!coarsen(mesh, target, smooth, coarse)) return;
  for (const std::array<int, 3>& t : coarse.triangles) {
    const Float3 face =
        smooth ? Float3{}
               : faceNormal(coarse.centre[t[0]], coarse.centre[t[1]], coarse.centre[t[2]]);
    for (int k = 0; k < 3; ++k) {
      positions.push_back(coarse.centre[t[k]]);
      normals.push_back(smooth ? coarse.normal[t[k]] : face);
    }
  }
}

void appendCoarseWireframe(const PolygonMesh& mesh, int target, float pushBack,
                           std::vector<Float3>& lines, std::vector<Float3>& positions,
                           std::vector<Float3>& normals) {
  CoarseMesh coarse;
  if (!coarsen(mesh, target, true, coarse)) return;
  std::unordered_set<std::uint64_t> edges;
  edges.reserve(coarse.triangles.size() * 2);
  for (const std::array<int, 3>& t : coarse.triangles) {
    for (int k = 0; k < 3; ++k) {
      // Ordering the ends makes 3 to 8 and 8 to 3 the same edge, so a border edge with a single
      // triangle is drawn too.
      const int a = std::min(t[k], t[(k + 1) % 3]), b = std::max(t[k], t[(k + 1) % 3]);
      if (!edges.insert(std::uint64_t(a) << 32 | std::uint64_t(b)).second) continue;
      lines.push_back(coarse.centre[a]);
      lines.push_back(coarse.centre[b]);
    }
    const Float3 face = faceNormal(coarse.centre[t[0]], coarse.centre[t[1]], coarse.centre[t[2]]);
    for (int k = 0; k < 3; ++k) {
      const Float3 &p = coarse.centre[t[k]], &n = coarse.normal[t[k]];
      // Corners move along the merged normals, not the face normal, so neighbouring triangles
      // still meet after the push.
      positions.push_back({p.x - pushBack * n.x, p.y - pushBack * n.y, p.z - pushBack * n.z});
      normals.push_back(face);
    }
  }
}

}  // namespace varnek
