#pragma once

// Clouds with their exact outward normals, for the tests of normal estimation.

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "data/float3.h"

namespace varnek::fixtures {

struct OrientedCloud {
  std::vector<Float3> points;
  std::vector<Float3> normals;  // unit, outward

  void add(Float3 p, Float3 n) {
    points.push_back(p);
    normals.push_back(n);
  }
  void append(const OrientedCloud& other) {
    points.insert(points.end(), other.points.begin(), other.points.end());
    normals.insert(normals.end(), other.normals.begin(), other.normals.end());
  }
};

// `n` points evenly over a sphere (Fibonacci spiral).
inline OrientedCloud sphereCloud(int n, float radius, Float3 centre = {}) {
  OrientedCloud cloud;
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    const Float3 u{float(r * std::cos(golden * i)), float(r * std::sin(golden * i)), float(z)};
    cloud.add({centre.x + radius * u.x, centre.y + radius * u.y, centre.z + radius * u.z}, u);
  }
  return cloud;
}

// `n` points at random over a sphere (fixed seed): an uneven sampling, whose
// neighbourhoods are seldom centred on their point.
inline OrientedCloud randomSphereCloud(int n, float radius, unsigned seed = 3) {
  OrientedCloud cloud;
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0, 1);
  while (int(cloud.points.size()) < n) {
    const double x = gauss(random), y = gauss(random), z = gauss(random);
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 1e-6)) continue;
    const Float3 u{float(x / length), float(y / length), float(z / length)};
    cloud.add({radius * u.x, radius * u.y, radius * u.z}, u);
  }
  return cloud;
}

// `n` points at random over the surface of the cube [-a, a]^3 (fixed seed),
// each with its face's normal.
inline OrientedCloud randomCubeCloud(int n, float a, unsigned seed = 5) {
  OrientedCloud cloud;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> along(-a, a);
  for (int i = 0; i < n; ++i) {
    const int face = i % 6, axis = face / 2;
    const float side = face % 2 == 0 ? a : -a;
    float c[3] = {along(random), along(random), along(random)};
    float normal[3] = {0, 0, 0};
    c[axis] = side;
    normal[axis] = side > 0 ? 1.0f : -1.0f;
    cloud.add({c[0], c[1], c[2]}, {normal[0], normal[1], normal[2]});
  }
  return cloud;
}

// A torus about the z axis on an nu x nv grid of its angles.
inline OrientedCloud torusCloud(int nu, int nv, float R, float r) {
  OrientedCloud cloud;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * std::numbers::pi * (i + 0.5) / nu;
      const double v = 2 * std::numbers::pi * (j + 0.25) / nv;
      const Float3 n{float(std::cos(v) * std::cos(u)), float(std::cos(v) * std::sin(u)),
                     float(std::sin(v))};
      cloud.add({float(R * std::cos(u) + r * n.x), float(R * std::sin(u) + r * n.y), r * n.z}, n);
    }
  return cloud;
}

// The closed surface of the box [-a, a] x [-a, a] x [-t/2, t/2] on a grid of
// spacing h: two large faces t apart and a rim. With t a few h the two faces
// fall in each other's neighbourhoods.
inline OrientedCloud thinPlateCloud(float a, float t, float h) {
  OrientedCloud cloud;
  const int n = int(std::lround(2 * a / h));
  const int rows = std::max(1, int(std::lround(t / h)));
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      const float x = -a + 2 * a * i / n, y = -a + 2 * a * j / n;
      cloud.add({x, y, t / 2}, {0, 0, 1});
      cloud.add({x, y, -t / 2}, {0, 0, -1});
    }
  for (int r = 1; r < rows; ++r) {
    const float z = -t / 2 + t * r / rows;
    for (int i = 0; i <= n; ++i) {
      const float s = -a + 2 * a * i / n;
      cloud.add({s, -a, z}, {0, -1, 0});
      cloud.add({s, a, z}, {0, 1, 0});
      if (i == 0 || i == n) continue;
      cloud.add({-a, s, z}, {-1, 0, 0});
      cloud.add({a, s, z}, {1, 0, 0});
    }
  }
  return cloud;
}

// Moves every point along a random direction by a Gaussian of deviation
// `sigma` (fixed seed); the normals stay the exact ones.
inline OrientedCloud withNoise(OrientedCloud cloud, float sigma, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss(0, sigma);
  for (Float3& p : cloud.points)
    p = {p.x + gauss(random), p.y + gauss(random), p.z + gauss(random)};
  return cloud;
}

}  // namespace varnek::fixtures
