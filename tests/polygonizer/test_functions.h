#pragma once

// Analytic fields and mesh checks shared by the polygonizer's tests.

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "data/float3.h"
#include "data/polygon_mesh.h"
#include "mpu/implicit_function.h"
#include "tests/fixtures/fields.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/fixtures/progress.h"

namespace varnek::testing {

using fixtures::closure;
using fixtures::Closure;
using fixtures::newell;
using fixtures::sameMesh;
using fixtures::StopAfter;
using SphereFunction = fixtures::Ball;
using ConstantFunction = fixtures::Constant;

// The unit ball with a pocket inside, open to the outside through a slit
// thinner than a cube: a ball of radius 0.3 about (0.5, 0, 0), and a slab
// 0.01 thick (|y| < 0.005, |z| < 0.1) from it out along +x, as a cup's
// hollow opens through a narrow mouth.
class BallWithPocket : public ImplicitFunction {
 public:
  static constexpr float kHalfSlit = 0.005f;
  float value(float x, float y, float z) override {
    const float ball = 1 - std::sqrt(x * x + y * y + z * z);
    const float pocket = std::sqrt((x - 0.5f) * (x - 0.5f) + y * y + z * z) - 0.3f;
    const float slit = std::max({std::fabs(y) - kHalfSlit, std::fabs(z) - 0.1f, 0.5f - x});
    return std::min({ball, pocket, slit});
  }
};

// Points on BallWithPocket about a cube (0.05) apart, as the points of a
// cloud at the usual grid sizes, with outward normals: on the ball and the
// pocket's wall outside the slit, and on the slit's two walls.
inline void sampleBallWithPocket(std::vector<Float3>& points, std::vector<Float3>& normals) {
  const auto inSlit = [](const Float3& p) {
    return std::fabs(p.y) < BallWithPocket::kHalfSlit && std::fabs(p.z) < 0.1f && p.x > 0.5f;
  };
  const auto addSphere = [&](int n, float radius, Float3 centre, float outward) {
    for (int i = 0; i < n; ++i) {
      const float z = 1 - (2 * float(i) + 1) / float(n), r = std::sqrt(1 - z * z);
      const float a = 2.399963f * float(i);
      const Float3 d{r * std::cos(a), r * std::sin(a), z};
      const Float3 p{centre.x + radius * d.x, centre.y + radius * d.y, centre.z + radius * d.z};
      if (inSlit(p)) continue;
      points.push_back(p);
      normals.push_back({outward * d.x, outward * d.y, outward * d.z});
    }
  };
  addSphere(5000, 1, {0, 0, 0}, 1);
  addSphere(450, 0.3f, {0.5f, 0, 0}, -1);
  for (const float side : {-1.0f, 1.0f})
    for (float z = -0.075f; z < 0.1f; z += 0.05f)
      for (float x = 0.5f + std::sqrt(0.09f - z * z); x < std::sqrt(1 - z * z); x += 0.05f) {
        points.push_back({x, side * BallWithPocket::kHalfSlit, z});
        normals.push_back({0, -side, 0});
      }
}

// Positive below the plane y = height.
class SlabFunction : public ImplicitFunction {
 public:
  explicit SlabFunction(double height) : height(height) {}
  float value(float, float y, float) override { return float(height - y); }
  double height;
};

// The unit sphere wrinkled by plane waves about three lattice cubes long, as
// the function of a noisy scan is at the lattice's scale: many cube faces
// carry two crossing segments, and often one polygon on each side of such a
// face meets both of them.
class WrinkledSphere : public ImplicitFunction {
 public:
  WrinkledSphere(unsigned seed, double amplitude, double wavelength) : amplitude(amplitude) {
    std::mt19937 random(seed);
    const auto unit = [&] { return random() / 4294967296.0 * 2 - 1; };
    while (waves.size() < 12) {
      const double x = unit(), y = unit(), z = unit(), length = std::sqrt(x * x + y * y + z * z);
      if (length < 0.1 || length > 1) continue;
      const double k = 2 * std::numbers::pi / wavelength / length;
      waves.push_back({k * x, k * y, k * z, 3 * unit()});
    }
  }
  float value(float x, float y, float z) override {
    double wrinkle = 0;
    for (const auto& w : waves) wrinkle += std::sin(w[0] * x + w[1] * y + w[2] * z + w[3]);
    return float(1 - std::sqrt(double(x) * x + double(y) * y + double(z) * z) +
                 amplitude * wrinkle / std::sqrt(double(waves.size())));
  }
  double amplitude;
  std::vector<std::array<double, 4>> waves;  // wave vector, phase
};

// A sphere whose evaluation runs out of memory after `budget` calls, as a
// lazily fitted field can.
class ExhaustingSphere : public SphereFunction {
 public:
  ExhaustingSphere(long long budget) : SphereFunction(0, 0, 0, 1), budget(budget) {}
  float value(float x, float y, float z) override {
    if (evaluations >= budget) throw std::bad_alloc();
    return SphereFunction::value(x, y, z);
  }
  long long budget;
};

// Triangles of a sphere mesh whose normal points inwards (towards the
// positive side); zero-area triangles are not counted.
inline int inwardTriangles(const PolygonMesh& mesh, const SphereFunction& s) {
  int inward = 0;
  for (int p = 0; p < mesh.polygonCount; ++p) {
    double n[3];
    newell(mesh, p, n);
    const Float3& v = mesh.vertices[mesh.polygon(p)[0]];
    const double dot = n[0] * (v.x - s.cx) + n[1] * (v.y - s.cy) + n[2] * (v.z - s.cz);
    inward += dot < 0;
  }
  return inward;
}

// Vertices of `mesh` on no edge of the lattice of cube edge `cube` whose
// cube centres lie on `origin`: those a polygon fanned around its centroid
// adds.
inline int verticesOffLattice(const PolygonMesh& mesh, const std::array<double, 3>& origin,
                              double cube) {
  const auto onLattice = [&](float v, double o) {
    const double t = (v - o) / cube + 0.5;
    return std::fabs(t - std::round(t)) < 1e-3;
  };
  int count = 0;
  for (const Float3& v : mesh.vertices)
    count += onLattice(v.x, origin[0]) + onLattice(v.y, origin[1]) + onLattice(v.z, origin[2]) < 2;
  return count;
}

}  // namespace varnek::testing
