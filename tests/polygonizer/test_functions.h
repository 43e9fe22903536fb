#pragma once

// Analytic fields and mesh checks shared by the polygonizer's tests.

#include <cmath>
#include <map>
#include <new>
#include <utility>

#include "data/polygon_mesh.h"
#include "data/progress.h"
#include "mpu/implicit_function.h"

namespace varnek::testing {

// Positive inside a ball, as MPU values are; counts its evaluations.
class SphereFunction : public ImplicitFunction {
 public:
  SphereFunction(double cx, double cy, double cz, double radius)
      : cx(cx), cy(cy), cz(cz), radius(radius) {}
  float value(float x, float y, float z) override {
    ++evaluations;
    const double dx = x - cx, dy = y - cy, dz = z - cz;
    return float(radius - std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  double cx, cy, cz, radius;
  long long evaluations = 0;
};

class ConstantFunction : public ImplicitFunction {
 public:
  explicit ConstantFunction(float v) : v(v) {}
  float value(float, float, float) override { return v; }
  float v;
};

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

// Says stop once it has been asked `allowed` times.
class StopAfter : public Progress {
 public:
  explicit StopAfter(int allowed) : allowed(allowed) {}
  bool update(long long done, long long, const char* unitName) override {
    lastDone = done;
    unit = unitName;
    return ++calls <= allowed;
  }
  int allowed;
  int calls = 0;
  long long lastDone = -1;
  const char* unit = nullptr;
};

// Number of undirected edges that do not lie on exactly two triangles, and of
// directed edges used twice (two neighbours winding the same way).
struct Closure {
  int unpaired = 0;
  int sameWinding = 0;
};

inline Closure closure(const PolygonMesh& mesh) {
  std::map<std::pair<int, int>, int> undirected, directed;
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    const int n = mesh.polygonSize(p);
    for (int k = 0; k < n; ++k) {
      const int a = t[k], b = t[(k + 1) % n];
      ++undirected[{std::min(a, b), std::max(a, b)}];
      ++directed[{a, b}];
    }
  }
  Closure c;
  for (const auto& [edge, count] : undirected) c.unpaired += count != 2;
  for (const auto& [edge, count] : directed) c.sameWinding += count != 1;
  return c;
}

// Newell vector of polygon p, by the right-hand rule over its index order.
inline void newell(const PolygonMesh& mesh, int p, double n[3]) {
  n[0] = n[1] = n[2] = 0;
  const int* t = mesh.polygon(p);
  const int size = mesh.polygonSize(p);
  for (int k = 0; k < size; ++k) {
    const Float3& a = mesh.vertices[t[k]];
    const Float3& b = mesh.vertices[t[(k + 1) % size]];
    n[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
    n[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
    n[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
  }
}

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

inline bool sameMesh(const PolygonMesh& a, const PolygonMesh& b) {
  if (a.vertexCount != b.vertexCount || a.polygonCount != b.polygonCount) return false;
  for (int v = 0; v < a.vertexCount; ++v)
    if (a.vertices[v].x != b.vertices[v].x || a.vertices[v].y != b.vertices[v].y ||
        a.vertices[v].z != b.vertices[v].z)
      return false;
  for (int p = 0; p < a.polygonCount; ++p) {
    if (a.polygonSize(p) != b.polygonSize(p)) return false;
    for (int k = 0; k < a.polygonSize(p); ++k)
      if (a.polygon(p)[k] != b.polygon(p)[k]) return false;
  }
  return true;
}

}  // namespace varnek::testing
