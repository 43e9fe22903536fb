#pragma once

// Analytic shapes, sampled point sets and mesh checks shared by the tests of
// the combining operations (functions here, commands in tests/document).

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "mpu/implicit_function.h"

namespace varnek::combine_testing {

// Positive inside a ball, as MPU values are. Appends `tag` to `log`, when
// given, on every evaluation, so tests can see the order of evaluation.
class Ball : public ImplicitFunction {
 public:
  Ball(Float3 centre, double radius, std::vector<char>* log = nullptr, char tag = 0)
      : centre(centre), radius(radius), log(log), tag(tag) {}
  float value(float x, float y, float z) override {
    if (log) log->push_back(tag);
    ++evaluations;
    return float(radius - distance(x, y, z));
  }
  double distance(double x, double y, double z) const {
    const double dx = x - centre.x, dy = y - centre.y, dz = z - centre.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  Float3 centre;
  double radius;
  std::vector<char>* log;
  char tag;
  long long evaluations = 0;
};

// A field with one value everywhere.
class Constant : public ImplicitFunction {
 public:
  explicit Constant(float v, std::vector<char>* log = nullptr, char tag = 0)
      : v(v), log(log), tag(tag) {}
  float value(float, float, float) override {
    if (log) log->push_back(tag);
    return v;
  }
  float v;
  std::vector<char>* log;
  char tag;
};

// `n` points on a sphere (a Fibonacci spiral), with normals stored as a
// reader stores them: negated from the file's outward normals, so inward.
inline PointSet sampleSphere(int n, float radius, Float3 centre = {}) {
  PointSet set;
  set.allocate(n);
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    const double phi = golden * i;
    const float nx = float(r * std::cos(phi)), ny = float(r * std::sin(phi)), nz = float(z);
    set.setPoint(i, centre.x + radius * nx, centre.y + radius * ny, centre.z + radius * nz);
    set.setNormal(i, -nx, -ny, -nz);
  }
  return set;
}

// True when every directed edge of the triangles is used exactly once and its
// reverse exactly once: a closed, consistently oriented surface.
inline bool isClosed(const PolygonMesh& mesh) {
  std::map<std::pair<int, int>, int> directed;
  for (int i = 0; i < mesh.polygonCount; ++i) {
    const int* p = mesh.polygon(i);
    const int n = mesh.polygonSize(i);
    for (int k = 0; k < n; ++k) ++directed[{p[k], p[(k + 1) % n]}];
  }
  for (const auto& [edge, uses] : directed) {
    if (uses != 1) return false;
    auto reverse = directed.find({edge.second, edge.first});
    if (reverse == directed.end() || reverse->second != 1) return false;
  }
  return !directed.empty();
}

// Winding number of the mesh around q (solid angles of its triangles over
// 4 pi): about 1 inside a closed outward-facing surface, 0 outside.
inline double windingNumber(const PolygonMesh& mesh, Float3 q) {
  double total = 0;
  for (int i = 0; i < mesh.polygonCount; ++i) {
    const int* p = mesh.polygon(i);
    for (int k = 1; k + 1 < mesh.polygonSize(i); ++k) {
      const Float3 v[3] = {mesh.vertices[p[0]], mesh.vertices[p[k]], mesh.vertices[p[k + 1]]};
      double a[3][3];
      double len[3];
      for (int j = 0; j < 3; ++j) {
        a[j][0] = double(v[j].x) - q.x;
        a[j][1] = double(v[j].y) - q.y;
        a[j][2] = double(v[j].z) - q.z;
        len[j] = std::sqrt(a[j][0] * a[j][0] + a[j][1] * a[j][1] + a[j][2] * a[j][2]);
      }
      auto dot = [](const double* x, const double* y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
      };
      const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
      const double denominator = len[0] * len[1] * len[2] + dot(a[0], a[1]) * len[2] +
                                 dot(a[0], a[2]) * len[1] + dot(a[1], a[2]) * len[0];
      total += 2 * std::atan2(det, denominator);
    }
  }
  return total / (4 * std::numbers::pi);
}

// The two overlapping balls the tests combine: A of radius 1 at the origin,
// B of radius 0.8 at (1, 0, 0).
inline constexpr Float3 kCentreA{0, 0, 0};
inline constexpr float kRadiusA = 1.0f;
inline constexpr Float3 kCentreB{1, 0, 0};
inline constexpr float kRadiusB = 0.8f;

// Signed "inside" of the analytic Boolean at q: positive inside, negative
// outside, its magnitude the distance to the nearer of the two spheres that
// bound it (so |value| > margin means q is at least that far from the surface).
inline double analyticBoolean(int operation, Float3 q) {
  const Ball a(kCentreA, kRadiusA), b(kCentreB, kRadiusB);
  const double fA = kRadiusA - a.distance(q.x, q.y, q.z);
  const double fB = kRadiusB - b.distance(q.x, q.y, q.z);
  switch (operation) {
    case 0:
      return std::max(fA, fB);
    case 1:
      return std::min(fA, fB);
    default:
      return std::min(fA, -fB);
  }
}

// Test points on a lattice over the box of both balls.
inline std::vector<Float3> probePoints(double step = 0.2) {
  std::vector<Float3> probes;
  for (double x = -1.3; x <= 2.1; x += step)
    for (double y = -1.3; y <= 1.3; y += step)
      for (double z = -1.3; z <= 1.3; z += step) probes.push_back({float(x), float(y), float(z)});
  return probes;
}

}  // namespace varnek::combine_testing
