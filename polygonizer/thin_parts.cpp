#include "polygonizer/thin_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "data/float3.h"
#include "data/parallel_for.h"
#include "data/polygon_mesh.h"
#include "mpu/implicit_function.h"
#include "polygonizer/trust_region.h"

namespace varnek {

namespace {

// Within a quarter of a cube of zero: on the zero set, as the function is at
// its points; farther than half a cube from the mesh: off it, where a cube's
// triangles pass within about a third of a cube of any point of the surface
// they cross.
constexpr double kOnZeroSet = 0.25;
constexpr double kMissed = 0.5;
// A part the lattice missed joins a smaller piece to another only where it
// comes within this many cubes of one (a pocket behind a slit a few cubes
// long): elsewhere a second trace would join nothing.
constexpr int kJoinCubes = 4;

std::uint64_t pack(int i, int j, int k) {
  const std::uint64_t mask = (std::uint64_t(1) << 21) - 1;
  return (std::uint64_t(std::uint32_t(i)) & mask) << 42 |
         (std::uint64_t(std::uint32_t(j)) & mask) << 21 | (std::uint64_t(std::uint32_t(k)) & mask);
}

// The distance from p to triangle abc.
double distanceToTriangle(const Float3& p, const Float3& a, const Float3& b, const Float3& c) {
  const auto sub = [](const Float3& u, const Float3& v) {
    return std::array<double, 3>{double(u.x) - v.x, double(u.y) - v.y, double(u.z) - v.z};
  };
  const auto dot = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  };
  const std::array<double, 3> ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const std::array<double, 3> bp = sub(p, b), cp = sub(p, c);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap), d3 = dot(ab, bp), d4 = dot(ac, bp);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  // The nearest point a + v ab + w ac, by the region of the triangle's plane
  // p projects into.
  double v = 0, w = 0;
  if (d1 <= 0 && d2 <= 0) {
  } else if (d3 >= 0 && d4 <= d3) {
    v = 1;
  } else if (d6 >= 0 && d5 <= d6) {
    w = 1;
  } else if (d1 * d4 - d3 * d2 <= 0 && d1 >= 0 && d3 <= 0) {
    v = d1 / (d1 - d3);
  } else if (d5 * d2 - d1 * d6 <= 0 && d2 >= 0 && d6 <= 0) {
    w = d2 / (d2 - d6);
  } else if (d3 * d6 - d5 * d4 <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    v = 1 - w;
  } else {
    const double va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
    const double sum = va + vb + vc;
    if (!(sum != 0)) return std::sqrt(dot(ap, ap));
    v = vb / sum;
    w = vc / sum;
  }
  const std::array<double, 3> d{ap[0] - v * ab[0] - w * ac[0], ap[1] - v * ab[1] - w * ac[1],
                                ap[2] - v * ab[2] - w * ac[2]};
  return std::sqrt(dot(d, d));
}

}  // namespace

MeshShape meshShape(const PolygonMesh& mesh) {
  std::vector<int> parent(std::size_t(mesh.vertexCount));
  for (std::size_t v = 0; v < parent.size(); ++v) parent[v] = int(v);
  const auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  std::vector<std::uint64_t> edges;
  edges.reserve(3 * std::size_t(mesh.polygonCount));
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    const int n = mesh.polygonSize(p);
    for (int m = 0; m < n; ++m) {
      parent[find(t[m])] = find(t[(m + 1) % n]);
      const int a = std::min(t[m], t[(m + 1) % n]), b = std::max(t[m], t[(m + 1) % n]);
      edges.push_back(std::uint64_t(std::uint32_t(a)) << 32 | std::uint32_t(b));
    }
  }
  MeshShape shape;
  std::vector<char> seen(parent.size(), 0);
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int root = find(mesh.polygon(p)[0]);
    shape.pieces += !seen[std::size_t(root)];
    seen[std::size_t(root)] = 1;
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t e = 0; e < edges.size();) {
    std::size_t f = e;
    while (f < edges.size() && edges[f] == edges[e]) ++f;
    shape.openEdges += f - e == 1;
    e = f;
  }
  return shape;
}

std::vector<std::array<int, 3>> thinPartCorners(const PolygonMesh& mesh, const TrustRegion& region,
                                                ImplicitFunction& function, const double origin[3],
                                                double size, int threads) {
  const auto cubeOf = [&](const Float3& p, int c[3]) {
    for (int a = 0; a < 3; ++a) c[a] = int(std::floor(((&p.x)[a] - origin[a]) / size));
  };
  // The triangles by the cubes of their vertices.
  std::vector<std::pair<std::uint64_t, int>> byCube;
  byCube.reserve(3 * std::size_t(mesh.polygonCount));
  for (int t = 0; t < mesh.polygonCount; ++t)
    for (int m = 0; m < 3; ++m) {
      int c[3];
      cubeOf(mesh.vertices[std::size_t(mesh.polygon(t)[m])], c);
      byCube.push_back({pack(c[0], c[1], c[2]), t});
    }
  std::sort(byCube.begin(), byCube.end());
  byCube.erase(std::unique(byCube.begin(), byCube.end()), byCube.end());
  // Each triangle's piece, and whether it is the largest.
  std::vector<int> parent(std::size_t(mesh.vertexCount));
  for (std::size_t v = 0; v < parent.size(); ++v) parent[v] = int(v);
  const auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (int t = 0; t < mesh.polygonCount; ++t) {
    const int* i = mesh.polygon(t);
    parent[find(i[0])] = find(i[1]);
    parent[find(i[1])] = find(i[2]);
  }
  std::vector<int> triangles(parent.size(), 0);
  int largest = -1;
  for (int t = 0; t < mesh.polygonCount; ++t) {
    const int root = find(mesh.polygon(t)[0]);
    if (++triangles[std::size_t(root)] > (largest < 0 ? 0 : triangles[std::size_t(largest)]))
      largest = root;
  }
  // Each triangle's piece, found before the points are asked on threads.
  std::vector<char> offLargest(std::size_t(mesh.polygonCount));
  for (int t = 0; t < mesh.polygonCount; ++t)
    offLargest[std::size_t(t)] = find(mesh.polygon(t)[0]) != largest;

  const double missed = kMissed * size;
  const std::vector<Float3>& points = region.points();
  constexpr std::int64_t kBlock = 512;
  const std::int64_t count = std::int64_t(points.size());
  const std::size_t blocks = std::size_t((count + kBlock - 1) / kBlock);
  std::vector<std::vector<std::array<int, 3>>> found(blocks);
  std::vector<char> joinsIn(blocks, 0);
  const bool many = threadCount(threads) > 1 && function.prepareConcurrentEvaluation(threads);
  parallelFor(count, kBlock, many ? threads : 1, [&](std::int64_t b, std::int64_t e) {
    std::vector<std::array<int, 3>>& corners = found[std::size_t(b / kBlock)];
    char& joins = joinsIn[std::size_t(b / kBlock)];
    for (std::int64_t n = b; n < e; ++n) {
      const Float3& q = points[std::size_t(n)];
      int c[3];
      cubeOf(q, c);
      // A triangle within `missed` has a vertex within a cube and a half
      // (triangles span a cube at most): in the 27 cubes about q's.
      bool near = false;
      for (int di = -1; di <= 1 && !near; ++di)
        for (int dj = -1; dj <= 1 && !near; ++dj)
          for (int dk = -1; dk <= 1 && !near; ++dk) {
            const std::uint64_t key = pack(c[0] + di, c[1] + dj, c[2] + dk);
            for (auto at = std::lower_bound(byCube.begin(), byCube.end(),
                                            std::pair<std::uint64_t, int>{key, -1});
                 at != byCube.end() && at->first == key && !near; ++at) {
              const int* t = mesh.polygon(at->second);
              near = distanceToTriangle(q, mesh.vertices[std::size_t(t[0])],
                                        mesh.vertices[std::size_t(t[1])],
                                        mesh.vertices[std::size_t(t[2])]) <= missed;
            }
          }
      if (near || std::fabs(function.value(q.x, q.y, q.z)) > kOnZeroSet * size) continue;
      int inside = 0;
      for (int m = 0; m < 8; ++m)
        inside += function.value(float(origin[0] + (c[0] + (m >> 2)) * size),
                                 float(origin[1] + (c[1] + ((m >> 1) & 1)) * size),
                                 float(origin[2] + (c[2] + (m & 1)) * size)) > 0;
      if (inside != 0 && inside != 8) continue;
      for (int di = -kJoinCubes; di <= kJoinCubes && !joins; ++di)
        for (int dj = -kJoinCubes; dj <= kJoinCubes && !joins; ++dj)
          for (int dk = -kJoinCubes; dk <= kJoinCubes && !joins; ++dk) {
            const std::uint64_t key = pack(c[0] + di, c[1] + dj, c[2] + dk);
            for (auto at = std::lower_bound(byCube.begin(), byCube.end(),
                                            std::pair<std::uint64_t, int>{key, -1});
                 at != byCube.end() && at->first == key && !joins; ++at)
              joins = offLargest[std::size_t(at->second)];
          }
      for (int m = 0; m < 8; ++m)
        corners.push_back({c[0] + (m >> 2), c[1] + ((m >> 1) & 1), c[2] + (m & 1)});
    }
  });
  const bool joins = std::find(joinsIn.begin(), joinsIn.end(), 1) != joinsIn.end();
  std::vector<std::array<int, 3>> corners;
  for (const std::vector<std::array<int, 3>>& block : found)
    corners.insert(corners.end(), block.begin(), block.end());
  if (!joins) return {};
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  return corners;
}

}  // namespace varnek
