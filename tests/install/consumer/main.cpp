// Samples a sphere, reconstructs it with Varnek and checks the mesh is closed.
#include <varnek/varnek.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "data/point_set.h"

int main() {
  ProgramPointSet own;  // the program's header, found beside Varnek's
  std::vector<varnek::Float3> points, normals;
  const int n = 2000;
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    // Heights are taken at the middle of equal steps, from 0.9995 down to -0.9995, so r never
    // reaches 0 and no point falls on a pole.
    const double z = 1.0 - 2.0 * (i + 0.5) / n, r = std::sqrt(1.0 - z * z), phi = golden * i;
    const varnek::Float3 p{float(r * std::cos(phi)), float(r * std::sin(phi)), float(z)};
    points.push_back(p);
    // On a unit sphere about the origin, a point is also its own outward unit normal.
    normals.push_back(p);
    ++own.count;
  }
  varnek::ReconstructOptions options;
  options.polygonization.gridSize = 0.03f;
  const varnek::ReconstructResult result = varnek::reconstruct(points, normals, options);
  // The mesh is dereferenced below, so a failed result has to leave here.
  if (!result.ok()) {
    std::fprintf(stderr, "reconstruct failed: %s\n", result.message.c_str());
    return 1;
  }
  const varnek::PolygonMesh& mesh = *result.mesh;
  std::map<std::pair<int, int>, int> edges;
  for (int t = 0; t < mesh.polygonCount; ++t)
    for (int k = 0; k < 3; ++k) ++edges[{mesh.polygon(t)[k], mesh.polygon(t)[(k + 1) % 3]}];
  // In a closed, consistently oriented mesh each directed edge occurs once and its reverse, from
  // the neighbouring triangle, is there too.
  for (const auto& [edge, count] : edges)
    if (count != 1 || edges.count({edge.second, edge.first}) != 1) {
      std::fprintf(stderr, "the mesh is not closed\n");
      return 1;
    }
  std::printf("%d points: closed mesh of %d triangles\n", own.count, mesh.polygonCount);
  return 0;
}
