#include "polygonizer/dual_mesher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "data/polygon_mesh.h"
#include "polygonizer/polygonizer.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/polygonizer/test_functions.h"

namespace varnek {
namespace {

using fixtures::meshDefects;
using fixtures::MeshDefects;
using fixtures::windingNumber;

struct Vec {
  double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(Vec a) { return std::sqrt(dot(a, a)); }
Vec vec(const Float3& p) { return {p.x, p.y, p.z}; }

// A box turned by angles about x, then y, then z, so that its edges cross
// the lattice obliquely: half sizes h along its own axes, positive inside,
// the distance to the nearest face plane, with that plane's gradient.
class TurnedBox : public ImplicitFunction {
 public:
  TurnedBox(Vec centre, Vec half, Vec angles) : c(centre), h{half.x, half.y, half.z} {
    const double cx = std::cos(angles.x), sx = std::sin(angles.x);
    const double cy = std::cos(angles.y), sy = std::sin(angles.y);
    const double cz = std::cos(angles.z), sz = std::sin(angles.z);
    // Columns: the box's axes in world coordinates, Rz Ry Rx.
    axis[0] = {cz * cy, sz * cy, -sy};
    axis[1] = {cz * sy * sx - sz * cx, sz * sy * sx + cz * cx, cy * sx};
    axis[2] = {cz * sy * cx + sz * sx, sz * sy * cx - cz * sx, cy * cx};
  }
  int nearest(Vec p, double& value) const {
    int best = 0;
    value = 1e30;
    for (int a = 0; a < 3; ++a) {
      const double v = h[a] - std::fabs(dot(p - c, axis[a]));
      if (v < value) value = v, best = a;
    }
    return best;
  }
  float value(float x, float y, float z) override {
    double v;
    nearest({x, y, z}, v);
    return float(v);
  }
  void gradient(Float3& out, float x, float y, float z) override {
    double v;
    const Vec p{x, y, z};
    const int a = nearest(p, v);
    const double s = dot(p - c, axis[a]) > 0 ? -1 : 1;
    out = {float(s * axis[a].x), float(s * axis[a].y), float(s * axis[a].z)};
  }
  // The 12 edges, as pairs of corners.
  std::vector<std::pair<Vec, Vec>> edges() const {
    std::vector<std::pair<Vec, Vec>> result;
    auto corner = [&](int sx, int sy, int sz) {
      return c + (sx * h[0]) * axis[0] + (sy * h[1]) * axis[1] + (sz * h[2]) * axis[2];
    };
    for (int s = -1; s <= 1; s += 2)
      for (int t = -1; t <= 1; t += 2) {
        result.push_back({corner(-1, s, t), corner(1, s, t)});
        result.push_back({corner(s, -1, t), corner(s, 1, t)});
        result.push_back({corner(s, t, -1), corner(s, t, 1)});
      }
    return result;
  }
  Vec c;
  double h[3];
  Vec axis[3];
};

// The union of two balls: the larger of their values, the gradient of that one.
class TwoBalls : public ImplicitFunction {
 public:
  TwoBalls(Vec a, Vec b, double radius) : a(a), b(b), r(radius) {}
  float value(float x, float y, float z) override {
    const Vec p{x, y, z};
    return float(std::max(r - norm(p - a), r - norm(p - b)));
  }
  void gradient(Float3& out, float x, float y, float z) override {
    const Vec p{x, y, z};
    const Vec d = norm(p - a) < norm(p - b) ? p - a : p - b;
    const double l = norm(d);
    if (l > 0) out = {float(-d.x / l), float(-d.y / l), float(-d.z / l)};
  }
  Vec a, b;
  double r;
};

// Positive below y = height, with its gradient: a field of rank one everywhere.
class Plane : public ImplicitFunction {
 public:
  explicit Plane(double height) : height(height) {}
  float value(float, float y, float) override { return float(height - y); }
  void gradient(Float3& out, float, float, float) override { out = {0, -1, 0}; }
  double height;
};

// A ball cut by a sum of random waves: at a coarse grid its sign pattern has
// tunnels about one cell wide, where a sheet of one cell and a sheet of the
// cell across a face both cross that face twice.
class Tunnels : public ImplicitFunction {
 public:
  explicit Tunnels(unsigned seed) {
    // A small linear congruential generator: the same waves on every platform.
    unsigned state = seed * 2654435761u + 12345u;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) / double(1 << 24) * 2 - 1;
    };
    for (auto& w : waves) w = {9 * next(), 9 * next(), 9 * next(), 6 * next()};
  }
  double waveSum(Vec p) const {
    double s = 0.1;
    for (const auto& w : waves) s += std::sin(w[0] * p.x + w[1] * p.y + w[2] * p.z + w[3]) / 12;
    return s;
  }
  float value(float x, float y, float z) override {
    const Vec p{x, y, z};
    return float(std::min(waveSum(p), 0.8 - norm(p)));
  }
  void gradient(Float3& out, float x, float y, float z) override {
    const Vec p{x, y, z};
    if (0.8 - norm(p) < waveSum(p)) {
      const double l = norm(p);
      out = {float(-x / l), float(-y / l), float(-z / l)};
      return;
    }
    Vec g{0, 0, 0};
    for (const auto& w : waves)
      g = g + (std::cos(w[0] * x + w[1] * y + w[2] * z + w[3]) / 12) * Vec{w[0], w[1], w[2]};
    out = {float(g.x), float(g.y), float(g.z)};
  }
  std::array<std::array<double, 4>, 24> waves;
};

double pointTriangleDistance(Vec p, Vec a, Vec b, Vec c) {
  // Closest point by regions (Ericson, Real-Time Collision Detection 5.1.5).
  const Vec ab = b - a, ac = c - a, ap = p - a;
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return norm(p - a);
  const Vec bp = p - b;
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return norm(p - b);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return norm(p - (a + (d1 / (d1 - d3)) * ab));
  const Vec cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return norm(p - c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return norm(p - (a + (d2 / (d2 - d6)) * ac));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
    return norm(p - (b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b)));
  const double denominator = 1 / (va + vb + vc);
  return norm(p - (a + (vb * denominator) * ab + (vc * denominator) * ac));
}

double distanceToMesh(const PolygonMesh& mesh, Vec p) {
  double best = 1e30;
  for (int t = 0; t < mesh.polygonCount; ++t) {
    const int* v = mesh.polygon(t);
    best =
        std::min(best, pointTriangleDistance(p, vec(mesh.vertices[v[0]]), vec(mesh.vertices[v[1]]),
                                             vec(mesh.vertices[v[2]])));
  }
  return best;
}

// Mean and largest distance from points along the box's edges to the mesh.
void featureDistances(const PolygonMesh& mesh, const TurnedBox& box, double& mean,
                      double& largest) {
  mean = largest = 0;
  int count = 0;
  for (const auto& [from, to] : box.edges()) {
    for (int s = 1; s < 20; ++s) {
      const double d = distanceToMesh(mesh, from + (s / 20.0) * (to - from));
      mean += d;
      largest = std::max(largest, d);
      ++count;
    }
  }
  mean /= count;
}

PolygonizeResult run(ImplicitFunction& f, double size, const float bounds[6], PolygonMesh& mesh,
                     std::vector<Float3> seeds = {}) {
  DualMesher mesher;
  mesher.function = &f;
  mesher.seeds = std::move(seeds);
  return mesher.polygonize(mesh, size, bounds);
}

void expectSound(const PolygonMesh& mesh, bool closed = true) {
  const MeshDefects d = meshDefects(mesh);
  if (closed) {
    EXPECT_EQ(d.openEdges, 0);
  }
  EXPECT_EQ(d.nonManifoldEdges, 0);
  EXPECT_EQ(d.misorientedEdges, 0);
  EXPECT_EQ(d.nonManifoldVertices, 0);
  EXPECT_EQ(d.zeroAreaTriangles, 0);
  EXPECT_EQ(d.duplicateVertices, 0);
  EXPECT_EQ(d.repeatedIndices, 0);
}

// x max, x min, y max, y min, z max, z min
const float kUnit[6] = {1.03f, -1.01f, 1.02f, -1.04f, 1.05f, -1.0f};

TEST(DualMesher, BoxIsClosedManifoldAndOutwardWithItsCreasesAndCorners) {
  TurnedBox box({0.01, -0.02, 0.03}, {0.7, 0.5, 0.6}, {0.3, 0.2, 0.1});
  PolygonMesh mesh;
  const double cell = 0.1;
  ASSERT_TRUE(run(box, cell, kUnit, mesh).ok());
  ASSERT_GT(mesh.polygonCount, 500);
  expectSound(mesh);
  EXPECT_NEAR(windingNumber(mesh, {0.01f, -0.02f, 0.03f}), 1.0, 1e-6);
  EXPECT_NEAR(windingNumber(mesh, {0.95f, 0.95f, 0.95f}), 0.0, 1e-6);

  // The creases are in the mesh, not cut off: the continuation mesher at the
  // same grid leaves them about a third of a cell away.
  double mean, largest;
  featureDistances(mesh, box, mean, largest);
  EXPECT_LT(mean, 0.05 * cell);
  EXPECT_LT(largest, 0.35 * cell);

  PolygonMesh traced;
  Polygonizer polygonizer;
  polygonizer.function = &box;
  ASSERT_TRUE(polygonizer.polygonize(traced, cell, kUnit, 0.01, -0.02, 0.63, 1).ok());
  double tracedMean, tracedLargest;
  featureDistances(traced, box, tracedMean, tracedLargest);
  EXPECT_GT(tracedMean, 5 * mean);
  EXPECT_GT(tracedLargest, 2 * largest);

  // A vertex lands near every corner of the box; a corner whose cell sees
  // only two of its faces keeps a small cut.
  for (const auto& [from, to] : box.edges()) {
    double nearest = 1e30;
    for (const Float3& v : mesh.vertices) nearest = std::min(nearest, norm(vec(v) - from));
    EXPECT_LT(nearest, 0.25 * cell);
  }
}

TEST(DualMesher, FaceNormalsNearTheCreasesAreTheFaces) {
  TurnedBox box({0.01, -0.02, 0.03}, {0.7, 0.5, 0.6}, {0.3, 0.2, 0.1});
  PolygonMesh mesh;
  ASSERT_TRUE(run(box, 0.1, kUnit, mesh).ok());
  // Triangles within a cell of an edge face the way one of the box's faces
  // does: a chamfer would show as triangles halfway between two of them.
  const auto edges = box.edges();
  double total = 0, worst = 0;
  int near = 0;
  for (int t = 0; t < mesh.polygonCount; ++t) {
    const int* v = mesh.polygon(t);
    const Vec centroid = (1.0 / 3) * (vec(mesh.vertices[v[0]]) + vec(mesh.vertices[v[1]]) +
                                      vec(mesh.vertices[v[2]]));
    bool close = false;
    for (const auto& [from, to] : edges) {
      const Vec d = to - from;
      const double s = std::clamp(dot(centroid - from, d) / dot(d, d), 0.0, 1.0);
      close = close || norm(centroid - (from + s * d)) < 0.1;
    }
    if (!close) continue;
    double n[3];
    fixtures::newell(mesh, t, n);
    const Vec normal = (1 / norm({n[0], n[1], n[2]})) * Vec{n[0], n[1], n[2]};
    double best = -1;
    for (const Vec& a : box.axis) best = std::max(best, std::fabs(dot(normal, a)));
    const double error = std::acos(std::min(1.0, best)) * 180 / std::numbers::pi;
    total += error;
    worst = std::max(worst, error);
    ++near;
  }
  ASSERT_GT(near, 100);
  EXPECT_LT(total / near, 5.0);
  // Only the triangles that cut a corner lean further.
  EXPECT_LT(worst, 60.0);
}

TEST(DualMesher, TwoTouchingBallsStayManifoldWhereTheyMeet) {
  // Touching at the origin, which is a lattice corner of the first case
  // and inside a cell in the second.
  const float shifted[6] = {1.3f, -1.27f, 0.8f, -0.77f, 0.8f, -0.73f};
  const float* boxes[] = {kUnit, shifted};
  for (const float* bounds : boxes) {
    TwoBalls balls({-0.5, 0, 0}, {0.5, 0, 0}, 0.5);
    const float wide[6] = {bounds[0] + 0.3f, bounds[1] - 0.3f, bounds[2],
                           bounds[3],        bounds[4],        bounds[5]};
    PolygonMesh mesh;
    ASSERT_TRUE(run(balls, 0.07, wide, mesh).ok());
    expectSound(mesh);
    EXPECT_NEAR(windingNumber(mesh, {-0.5f, 0.01f, 0.02f}), 1.0, 1e-6);
    EXPECT_NEAR(windingNumber(mesh, {0.5f, 0.01f, 0.02f}), 1.0, 1e-6);
  }
}

TEST(DualMesher, ThinTurnedPlateGetsTwoVerticesWhereACellHoldsBothSheets) {
  // Thinner than a cell: cells hold both of its sheets.
  TurnedBox plate({0.013, 0.021, -0.017}, {0.8, 0.06, 0.7}, {0.5, 0.4, 0.3});
  PolygonMesh mesh;
  DualMesher mesher;
  mesher.function = &plate;
  ASSERT_TRUE(mesher.polygonize(mesh, 0.1, kUnit).ok());
  ASSERT_GT(mesh.polygonCount, 100);
  expectSound(mesh);
  // More vertices than crossed cells: some cells hold two sheets.
  std::vector<long long> cells;
  for (const Float3& v : mesh.vertices) {
    auto at = [](float x, float lo) { return (long long)std::floor((x - lo) / 0.1); };
    cells.push_back((at(v.x, kUnit[1]) * 100 + at(v.y, kUnit[3])) * 100 + at(v.z, kUnit[5]));
  }
  std::sort(cells.begin(), cells.end());
  EXPECT_LT(std::unique(cells.begin(), cells.end()) - cells.begin(), mesh.vertexCount);
}

TEST(DualMesher, TunnelsAboutACellWideStayManifold) {
  // Without the split of doubly crossing sheets, most of these give a few
  // edges on four triangles.
  long long splits = 0;
  for (unsigned seed = 0; seed < 12; ++seed) {
    for (double cell : {0.13, 0.09}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", cell " << cell);
      Tunnels field(seed);
      DualMesher mesher;
      mesher.function = &field;
      PolygonMesh mesh;
      ASSERT_TRUE(mesher.polygonize(mesh, cell, kUnit).ok());
      expectSound(mesh);
      splits += mesher.splitVertices;
    }
  }
  EXPECT_GT(splits, 5);
}

// A ball with the gradient of its distance field.
class SmoothBall : public fixtures::Ball {
 public:
  using Ball::Ball;
  void gradient(Float3& out, float x, float y, float z) override {
    const double d = distance(x, y, z);
    out = {float(-(x - cx) / d), float(-(y - cy) / d), float(-(z - cz) / d)};
  }
};

// Area-weighted mean distance of the triangles' centroids from the sphere.
double meanDistanceFromSphere(const PolygonMesh& mesh, const fixtures::Ball& ball) {
  double sum = 0, area = 0;
  for (int t = 0; t < mesh.polygonCount; ++t) {
    const Vec a = vec(mesh.vertices[mesh.polygon(t)[0]]),
              b = vec(mesh.vertices[mesh.polygon(t)[1]]),
              c = vec(mesh.vertices[mesh.polygon(t)[2]]);
    const Vec e = b - a, f = c - a;
    const double w = norm({e.y * f.z - e.z * f.y, e.z * f.x - e.x * f.z, e.x * f.y - e.y * f.x});
    const Vec m = (1.0 / 3) * (a + b + c);
    sum += w * std::fabs(ball.distance(m.x, m.y, m.z) - ball.radius);
    area += w;
  }
  return sum / area;
}

TEST(DualMesher, SmoothVerticesLieOnTheSurfaceAndTheSphereIsCloserThanTraced) {
  // A smooth cell's tangent planes are solved along their normal alone; on a
  // curved surface their point lies off it (outside a convex one). One step
  // along the gradient puts the vertex on the surface.
  SmoothBall ball(0.01, -0.02, 0.03, 0.8);
  const double cell = 0.1;
  PolygonMesh mesh;
  ASSERT_TRUE(run(ball, cell, kUnit, mesh).ok());
  expectSound(mesh);
  double mean = 0;
  for (const Float3& v : mesh.vertices)
    mean += std::fabs(ball.distance(v.x, v.y, v.z) - ball.radius) / mesh.vertexCount;
  EXPECT_LT(mean, 1e-3 * cell);

  PolygonMesh traced;
  Polygonizer polygonizer;
  polygonizer.function = &ball;
  ASSERT_TRUE(polygonizer.polygonize(traced, cell, kUnit, 0.01, -0.02, 0.83, 1).ok());
  // Measured: 2.0e-3 against 3.2e-3.
  EXPECT_LT(meanDistanceFromSphere(mesh, ball), 0.75 * meanDistanceFromSphere(traced, ball));
}

TEST(DualMesher, PlaneKeepsEveryVertexOnItAndInItsCell) {
  // Rank one everywhere: only the normal direction is solved for.
  Plane plane(0.0123);
  PolygonMesh mesh;
  ASSERT_TRUE(run(plane, 0.1, kUnit, mesh).ok());
  ASSERT_GT(mesh.polygonCount, 100);
  expectSound(mesh, false);
  for (const Float3& v : mesh.vertices) {
    EXPECT_NEAR(v.y, 0.0123, 1e-6);
    const double u = (v.x - kUnit[1]) / 0.1, w = (v.z - kUnit[5]) / 0.1;
    // The mass point of the four crossings of a flat cell is its centre.
    EXPECT_NEAR(u - std::floor(u), 0.5, 1e-3);
    EXPECT_NEAR(w - std::floor(w), 0.5, 1e-3);
  }
}

TEST(DualMesher, FindsEveryComponentFromSeedsOrByScanning) {
  TwoBalls apart({-0.6, 0, 0}, {0.6, 0, 0}, 0.3);
  struct Case {
    const char* name;
    std::vector<Float3> seeds;
  };
  const Case cases[] = {
      {"scan", {}},
      {"seeds on both", {{-0.3f, 0, 0}, {0.9f, 0.0f, 0.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolygonMesh mesh;
    ASSERT_TRUE(run(apart, 0.08, kUnit, mesh, c.seeds).ok());
    expectSound(mesh);
    EXPECT_NEAR(windingNumber(mesh, {-0.6f, 0, 0}), 1.0, 1e-6);
    EXPECT_NEAR(windingNumber(mesh, {0.6f, 0, 0}), 1.0, 1e-6);
  }
  // A seed on one ball only finds that ball.
  PolygonMesh one;
  ASSERT_TRUE(run(apart, 0.08, kUnit, one, {{-0.3f, 0, 0}}).ok());
  EXPECT_NEAR(windingNumber(one, {-0.6f, 0, 0}), 1.0, 1e-6);
  EXPECT_NEAR(windingNumber(one, {0.6f, 0, 0}), 0.0, 1e-6);
}

TEST(DualMesher, CellsLeftOutByThePredicateLeaveAnOpenButManifoldMesh) {
  fixtures::Ball ball(0.01, 0.02, -0.03, 0.8);
  DualMesher mesher;
  mesher.function = &ball;
  mesher.keepCell = [](const Float3& lo, const Float3&) { return lo.x < 0.2f; };
  PolygonMesh mesh;
  ASSERT_TRUE(mesher.polygonize(mesh, 0.1, kUnit).ok());
  expectSound(mesh, false);
  EXPECT_GT(meshDefects(mesh).openEdges, 0);
  for (const Float3& v : mesh.vertices) EXPECT_LT(v.x, 0.3f);
}

TEST(DualMesher, NoSurfaceCancelAndNoFunction) {
  fixtures::Constant outside(-1);
  PolygonMesh mesh;
  const PolygonizeResult none = run(outside, 0.1, kUnit, mesh);
  EXPECT_EQ(none.status, PolygonizeStatus::noSurface);
  EXPECT_EQ(mesh.polygonCount, 0);

  fixtures::Ball ball(0, 0, 0, 0.8);
  fixtures::StopAfter stop(2);
  DualMesher mesher;
  mesher.function = &ball;
  mesher.progress = &stop;
  const PolygonizeResult stopped = mesher.polygonize(mesh, 0.05, kUnit);
  EXPECT_EQ(stopped.status, PolygonizeStatus::stopped);
  EXPECT_STREQ(stopped.message, "aborted");
  EXPECT_EQ(mesh.polygonCount, 0);
  EXPECT_EQ(mesh.vertexCount, 0);
  EXPECT_STREQ(stop.unit, "cells");

  DualMesher empty;
  EXPECT_EQ(empty.polygonize(mesh, 0.1, kUnit).status, PolygonizeStatus::noSurface);
  // A lattice too fine to index is refused, not wrapped around.
  empty.function = &ball;
  EXPECT_EQ(empty.polygonize(mesh, 1e-7, kUnit).status, PolygonizeStatus::outOfMemory);
}

}  // namespace
}  // namespace varnek
