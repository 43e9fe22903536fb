#pragma once

// Analytic shapes, sampled point sets and mesh checks shared by the tests of
// the combining operations (functions here, commands in tests/document).

#include <algorithm>
#include <vector>

#include "data/float3.h"
#include "tests/fixtures/fields.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/fixtures/sampled_shapes.h"

namespace varnek::combine_testing {

using fixtures::Ball;
using fixtures::Constant;
using fixtures::isClosed;
using fixtures::sampleSphere;
using fixtures::windingNumber;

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
