#pragma once

#include <cmath>

#include "data/point_set.h"

// Point sets built in code for the fitting and evaluation tests. Normals are
// stored as the reader stores them: pointing into the object.
namespace varnek::testing {

// n points spread evenly over the sphere of radius r about c (a Fibonacci
// spiral), normals pointing to the centre.
inline PointSet sampledSphere(int n, float r, Float3 c = {}) {
  PointSet set;
  set.allocate(n);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1 - (i + 0.5) * 2.0 / n;
    const double s = std::sqrt(1 - z * z);
    const double a = golden * i;
    const double x = s * std::cos(a), y = s * std::sin(a);
    set.setPoint(i, float(c.x + r * x), float(c.y + r * y), float(c.z + r * z));
    set.setNormal(i, float(-x), float(-y), float(-z));
  }
  return set;
}

// A torus about the z axis, tube radius r at distance R from the axis, on a
// nu x nv grid of its angles; normals point into the tube.
inline PointSet sampledTorus(int nu, int nv, float R, float r) {
  PointSet set;
  set.allocate(nu * nv);
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * M_PI * (i + 0.5) / nu, v = 2 * M_PI * (j + 0.25) / nv;
      const double nx = std::cos(v) * std::cos(u), ny = std::cos(v) * std::sin(u), nz = std::sin(v);
      const double cx = R * std::cos(u), cy = R * std::sin(u);
      const int k = i * nv + j;
      set.setPoint(k, float(cx + r * nx), float(cy + r * ny), float(r * nz));
      set.setNormal(k, float(-nx), float(-ny), float(-nz));
    }
  return set;
}

// Signed distance to the torus of sampledTorus: positive inside the tube.
inline double torusDepth(double x, double y, double z, double R, double r) {
  const double q = std::sqrt(x * x + y * y) - R;
  return r - std::sqrt(q * q + z * z);
}

// An n x n grid on the square [-s, s]^2 of the plane z = height, normals +z.
inline PointSet planePatch(int n, float s, float height = 0) {
  PointSet set;
  set.allocate(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const int k = i * n + j;
      set.setPoint(k, -s + 2 * s * i / (n - 1), -s + 2 * s * j / (n - 1), height);
      set.setNormal(k, 0, 0, 1);
    }
  return set;
}

}  // namespace varnek::testing
