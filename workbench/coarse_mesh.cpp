#include "workbench/coarse_mesh.h"

#include <algorithm>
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

Float3 unit(double x, double y, double z) {
  const double length = std::sqrt(x * x + y * y + z * z);
  if (length == 0) return {0, 0, 0};
  return {float(x / length), float(y / length), float(z / length)};
}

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

void appendCoarseTriangles(const PolygonMesh& mesh, int target, bool smooth,
                           std::vector<Float3>& positions, std::vector<Float3>& normals) {
  if (target <= 0 || mesh.vertexCount <= 0) return;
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
  if (!(area > 0) || !std::isfinite(area)) return;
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
    for (int k = 0; k < 3; ++k)
      key = key << 21 |
            (static_cast<std::uint64_t>(std::clamp((q[k] - lo[k]) / cell, 0.0, 2097151.0)) &
             0x1fffff);
    auto [it, added] = byCell.try_emplace(key, static_cast<int>(clusters.size()));
    if (added) clusters.emplace_back();
    Cluster& c = clusters[it->second];
    c.sum[0] += p.x, c.sum[1] += p.y, c.sum[2] += p.z;
    if (smooth) {
      const Float3& n = mesh.vertexNormals[v];
      c.normal[0] += n.x, c.normal[1] += n.y, c.normal[2] += n.z;
    }
    ++c.count;
    clusterOf[v] = it->second;
  }
  // Beyond 2^21 clusters the triangle keys below would collide.
  if (clusters.size() >= (std::size_t(1) << 21)) return;
  std::vector<Float3> centre(clusters.size()), normal(smooth ? clusters.size() : 0);
  for (size_t i = 0; i < clusters.size(); ++i) {
    const Cluster& c = clusters[i];
    centre[i] = {float(c.sum[0] / c.count), float(c.sum[1] / c.count), float(c.sum[2] / c.count)};
    if (smooth) normal[i] = unit(c.normal[0], c.normal[1], c.normal[2]);
  }

  // Triangles whose corners fell in three cells, each once, turned as before.
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(static_cast<size_t>(target) * 2);
  forEachTriangle(mesh, [&](int a, int b, int c) {
    int t[3] = {clusterOf[a], clusterOf[b], clusterOf[c]};
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return;
    std::rotate(t, std::min_element(t, t + 3), t + 3);
    const std::uint64_t key = std::uint64_t(t[0]) << 42 | std::uint64_t(t[1]) << 21 | t[2];
    if (!seen.insert(key).second) return;
    const Float3 &p = centre[t[0]], &q = centre[t[1]], &r = centre[t[2]];
    Float3 face{};
    if (!smooth) {
      const double u[3] = {q.x - p.x, q.y - p.y, q.z - p.z},
                   w[3] = {r.x - p.x, r.y - p.y, r.z - p.z};
      face = unit(u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]);
    }
    for (int k = 0; k < 3; ++k) {
      positions.push_back(centre[t[k]]);
      normals.push_back(smooth ? normal[t[k]] : face);
    }
  });
}

}  // namespace varnek
