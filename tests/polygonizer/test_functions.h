#pragma once

// Analytic fields and mesh checks shared by the polygonizer's tests.

#include <new>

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

// Positive below the plane y = height.
class SlabFunction : public ImplicitFunction {
 public:
  explicit SlabFunction(double height) : height(height) {}
  float value(float, float y, float) override { return float(height - y); }
  double height;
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

}  // namespace varnek::testing
