#pragma once

// Sampled shapes shared by the tests of the analyses of one shape (boundary
// detection, normal smoothing, level report, ray tracing).

#include <cmath>
#include <memory>
#include <numbers>

#include "data/point_set.h"
#include "mpu/mpu_function.h"

namespace varnek::analysis_testing {

// `n` points on the upper half (z >= 0) of the sphere of `radius` about the
// origin (a Fibonacci spiral over the cap), normals stored inward as a reader
// stores an outward-facing file's normals. An open patch: its rim is z = 0.
inline PointSet sampleHemisphere(int n, float radius) {
  PointSet set;
  set.allocate(n);
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    const double phi = golden * i;
    const float nx = float(r * std::cos(phi)), ny = float(r * std::sin(phi)), nz = float(z);
    set.setPoint(i, radius * nx, radius * ny, radius * nz);
    set.setNormal(i, -nx, -ny, -nz);
  }
  return set;
}

// `n` points on the sphere of `radius` about `centre`, normals stored inward.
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

// The function the analysis commands build: enlarged root cube, fixed fitting defaults.
inline std::unique_ptr<MPUFunction> analysisFunction(PointSet& set, float boxSize = 1.2f) {
  return createMPUFunction(set, boxSize, 1.05f, FittingParameters{});
}

// Cosine of the angle between a stored normal and the true inward normal of a
// sphere about the origin at point p.
inline double inwardCosine(Float3 p, Float3 n) {
  const double lp = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
  const double ln = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
  return -(double(p.x) * n.x + double(p.y) * n.y + double(p.z) * n.z) / (lp * ln);
}

}  // namespace varnek::analysis_testing
