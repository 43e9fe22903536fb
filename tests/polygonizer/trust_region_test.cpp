#include "polygonizer/trust_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "data/polygon_mesh.h"
#include "mpu/mpu_function.h"
#include "polygonizer/mesh_builder.h"
#include "polygonizer/polygonizer.h"
#include "tests/fixtures/fields.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/fixtures/sampled_shapes.h"
#include "tests/polygonizer/test_functions.h"

namespace varnek {
namespace {

using fixtures::closure;
using fixtures::isClosed;

// === The region itself

TEST(TrustRegion, ReachFollowsTheLocalSpacing) {
  // Two rows along x: spacing 0.01 from 0 to 1, spacing 0.1 from 2 to 12.
  std::vector<Float3> points;
  for (int i = 0; i <= 100; ++i) points.push_back({i * 0.01f, 0, 0});
  for (int i = 0; i <= 100; ++i) points.push_back({2 + i * 0.1f, 0, 0});
  const TrustRegion region(points.data(), int(points.size()), 0, TrustParameters{});
  ASSERT_EQ(region.points().size(), points.size());
  EXPECT_TRUE(region.covers(0.5, 0, 0));
  EXPECT_TRUE(region.covers(0.5, 0.02, 0));  // within the dense row's reach
  EXPECT_FALSE(region.covers(0.5, 0.2, 0));  // beyond it
  EXPECT_TRUE(region.covers(7, 0.2, 0));     // the sparse row reaches farther
  EXPECT_FALSE(region.covers(7, 2, 0));      // but not without end
  EXPECT_FALSE(region.covers(-5, 30, 100));  // nowhere near
  // The margin widens every reach, up to the largest one asked for.
  const TrustRegion wide(points.data(), int(points.size()), 0.5, TrustParameters{});
  EXPECT_TRUE(wide.covers(0.5, 0.2, 0, 0.5));
  EXPECT_FALSE(wide.covers(0.5, 0.2, 0, 0));
  EXPECT_FALSE(wide.covers(0.5, 0.9, 0, 5));  // taken as 0.5
}

// A vertex on the data backs; one past the rim of an open patch, though
// still within reach of its last points, does not, and one in a crease
// between two patches does.
TEST(TrustRegion, VerticesPastTheRimAreNotBacked) {
  std::vector<Float3> points;
  const int n = 101;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) points.push_back({i * 0.01f, j * 0.01f, 0});
  const TrustRegion region(points.data(), int(points.size()), 0, TrustParameters{});
  const Float3 up{0, 0, 1};
  EXPECT_TRUE(region.backs(0.5, 0.5, 0, up));
  EXPECT_TRUE(region.backs(0.505, 0.505, 0.002, up));  // in a gap between the points
  EXPECT_TRUE(region.backs(1.0, 0.5, 0, up));          // on the rim
  const float reach = region.reach(n * n / 2);
  ASSERT_GT(reach, 0.01f);
  EXPECT_TRUE(region.covers(1.0 + 0.9 * reach, 0.5, 0));
  EXPECT_FALSE(region.backs(1.0 + 0.9 * reach, 0.5, 0, up));
  // Off the surface along its normal the centroid does not move aside.
  EXPECT_TRUE(region.backs(0.5, 0.5, 0.6 * reach, up));
}

TEST(TrustRegion, PointsThatAreNotFiniteAreLeftOut) {
  const float nan = std::nanf("");
  const Float3 points[] = {{0, 0, 0}, {nan, 0, 0}, {0.01f, 0, 0}, {0, INFINITY, 0}};
  const TrustRegion region(points, 4, 0, TrustParameters{});
  EXPECT_EQ(region.points().size(), 2u);
  EXPECT_TRUE(region.covers(0.005, 0, 0));
  const TrustRegion none(points, 0, 0, TrustParameters{});
  EXPECT_FALSE(none.covers(0, 0, 0));
}

// backing() against a plain walk: the points of each level (finest first) in
// the 27 cells around the query's cell of that level's grid (the query's own
// cell first, then the others in the order of their place, m = (n + 13) %
// 27), those of a cell by index. The sums must match to the last bit: their
// rounding decides a vertex at the rim.
struct Walked {
  Backing sums;
  int levels = 0;  // levels and cells holding the points in reach
  int cells = 0;
};

// The level grids as the region builds them: cells from the median reach
// plus the largest margin, doubling; each point in the first level whose
// cells are as wide as its reach plus that margin.
class LevelWalk {
 public:
  LevelWalk(const TrustRegion& region, double maxMargin) : region_(region) {
    const int n = int(region.points().size());
    std::vector<float> sorted(n);
    for (int i = 0; i < n; ++i) sorted[i] = region.reach(i);
    std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
    base_ = sorted[n / 2] + maxMargin;
    for (int i = 0; i < n; ++i) {
      int level = 0;
      while (level < 40 && region.reach(i) + maxMargin > base_ * std::ldexp(1.0, level)) ++level;
      level_.push_back(level);
    }
  }

  Walked operator()(double x, double y, double z) const {
    const std::vector<Float3>& points = region_.points();
    const auto cellOf = [](double v, double cell) { return std::int64_t(std::floor(v / cell)); };
    // The points in reach by level and by the place of their cell around
    // the query's (outside the 27 cells: none), each list in index order.
    std::map<int, std::array<std::vector<int>, 27>> within;
    for (int i = 0; i < int(points.size()); ++i) {
      const Float3& p = points[i];
      const double dx = p.x - x, dy = p.y - y, dz = p.z - z, r = region_.reach(i);
      if (dx * dx + dy * dy + dz * dz > r * r) continue;
      const double cell = base_ * std::ldexp(1.0, level_[i]);
      const std::int64_t di = cellOf(p.x, cell) - cellOf(x, cell),
                         dj = cellOf(p.y, cell) - cellOf(y, cell),
                         dk = cellOf(p.z, cell) - cellOf(z, cell);
      for (int step = 0; step < 27; ++step) {
        const int m = (step + 13) % 27;
        if (di == m / 9 - 1 && dj == (m / 3) % 3 - 1 && dk == m % 3 - 1)
          within[level_[i]][step].push_back(i);
      }
    }
    Walked out;
    for (const auto& [level, places] : within) {
      ++out.levels;
      for (const std::vector<int>& cell : places) {
        out.cells += !cell.empty();
        for (int i : cell) {
          const Float3& p = points[i];
          const double dx = p.x - x, dy = p.y - y, dz = p.z - z;
          out.sums.nearest = std::min(out.sums.nearest, dx * dx + dy * dy + dz * dz);
          out.sums.x += p.x, out.sums.y += p.y, out.sums.z += p.z;
          out.sums.reach += region_.reach(i);
          ++out.sums.count;
        }
      }
    }
    return out;
  }

 private:
  const TrustRegion& region_;
  double base_;
  std::vector<int> level_;
};

// A jittered sheet across the origin, dense on one half and sparse on the
// other, its straight rim and a bent flap; a pile of equal points (no reach);
// a few points far out (a wide reach each). A third of the sheet's heights are
// tiny, so that sums of heights round and their order shows in the last bits.
std::vector<Float3> unevenCloud() {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  std::vector<Float3> points;
  for (const auto& [step, y0, y1] : {std::array<float, 3>{0.01f, -0.5f, 0}, {0.04f, 0, 0.5f}})
    for (float x = -0.5f; x <= 0.5f; x += step)
      for (float y = y0; y < y1; y += step) {
        const float z = 0.002f * jitter(random) * (points.size() % 3 ? 1 : 1e-10f);
        points.push_back({x + step * jitter(random), y + step * jitter(random), z});
      }
  for (float t = 0; t < 0.3f; t += 0.02f)
    for (float x = -0.5f; x <= 0.5f; x += 0.02f)
      points.push_back({x, 0.5f + t * 0.5f, t + 0.01f * jitter(random)});
  for (int k = 0; k < 12; ++k) points.push_back({0.1f, -0.25f, 0.05f});
  for (int k = 0; k < 5; ++k) points.push_back({-0.8f - 0.3f * k, -0.9f, 0.2f * k});
  return points;
}

struct BackingCase {
  const char* name;
  double maxMargin;  // world units
  float factor;
  std::size_t stride = 1;  // every stride-th point probed at its reach
  bool backsVertices = true;
};

class BackingSums : public ::testing::TestWithParam<BackingCase> {};

TEST_P(BackingSums, MatchTheWalkOfTheLevelGrids) {
  const BackingCase& c = GetParam();
  const std::vector<Float3> cloud = unevenCloud();
  TrustParameters parameters;
  parameters.factor = c.factor;
  parameters.backsVertices = c.backsVertices;
  const TrustRegion region(cloud.data(), int(cloud.size()), c.maxMargin, parameters);
  std::vector<std::array<double, 3>> queries;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int k = 0; k < 600; ++k) queries.push_back({unit(random), unit(random), 0.1 * unit(random)});
  for (std::size_t i = 0; i < cloud.size(); i += c.stride) {
    const Float3& p = cloud[i];
    const double r = region.reach(int(i));
    // At the point's reach: the farthest a search must find it.
    queries.push_back({p.x + r, p.y, p.z});
    if (i % (37 * c.stride)) continue;
    queries.push_back({p.x, p.y, p.z});
    // Just within, at and just past it, along each axis.
    for (const double d : {std::nextafter(r, 0.0), r, std::nextafter(r, 1.0)}) {
      queries.push_back({p.x - d, p.y, p.z});
      queries.push_back({p.x, p.y - d, p.z});
      queries.push_back({p.x, p.y, p.z + d});
    }
  }
  const LevelWalk walk(region, c.maxMargin);
  int spread = 0;  // queries whose points lie in several levels or cells
  for (const auto& [x, y, z] : queries) {
    const Walked expected = walk(x, y, z);
    const Backing got = region.backing(x, y, z);
    ASSERT_EQ(got.count, expected.sums.count) << x << " " << y << " " << z;
    ASSERT_EQ(got.x, expected.sums.x) << x << " " << y << " " << z;
    ASSERT_EQ(got.y, expected.sums.y) << x << " " << y << " " << z;
    ASSERT_EQ(got.z, expected.sums.z) << x << " " << y << " " << z;
    ASSERT_EQ(got.reach, expected.sums.reach) << x << " " << y << " " << z;
    ASSERT_EQ(got.nearest, expected.sums.nearest) << x << " " << y << " " << z;
    spread += expected.levels > 1 && expected.cells > 2;
  }
  EXPECT_GT(spread, 20);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackingSums,
                         ::testing::Values(BackingCase{"NoMargin", 0, 1.5f},
                                           BackingCase{"FineLattice", 0.005, 1.5f},
                                           BackingCase{"CoarseLattice", 0.05, 1.5f},
                                           // More points in reach than the quick search keeps.
                                           BackingCase{"WideReach", 0.01, 8, 4},
                                           // Built without the quick search: the walk alone.
                                           BackingCase{"WalkOnly", 0.005, 1.5f, 1, false}),
                         [](const ::testing::TestParamInfo<BackingCase>& info) {
                           return std::string(info.param.name);
                         });

// Points spread in depth (a noisy scan, where most neighbours lie cells
// away) beside a clean sheet and a few far strays: the reach of every point
// is the same for any number of threads, and an isolated point's is 1.5
// times the distance to its 8th nearest neighbour.
TEST(TrustRegion, ReachIsTheSameForAnyThreadCount) {
  std::vector<Float3> points;
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0, 0.02f);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int i = 0; i < 20000; ++i) points.push_back({unit(random), unit(random), noise(random)});
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) points.push_back({2 + i * 0.01f, j * 0.01f, 0});
  for (int i = 0; i < 20; ++i) points.push_back({5 + 0.1f * i, 3, 0});
  std::vector<std::vector<float>> reaches;
  for (const int threads : {1, 2, 5}) {
    TrustParameters parameters;
    parameters.threads = threads;
    const TrustRegion region(points.data(), int(points.size()), 0.01, parameters);
    std::vector<float> reach(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) reach[i] = region.reach(int(i));
    reaches.push_back(std::move(reach));
  }
  EXPECT_EQ(reaches[0], reaches[1]);
  EXPECT_EQ(reaches[0], reaches[2]);
  // The strays along a row 0.1 apart: the 8th neighbour of the middle one is
  // 4 steps away.
  EXPECT_FLOAT_EQ(reaches[0][points.size() - 10], 1.5f * 4 * 0.1f);
}

// === The trimmed trace on MPU functions of sampled shapes

// Connected pieces of a mesh (triangles joined through shared vertices).
int components(const PolygonMesh& mesh) {
  std::vector<int> parent(mesh.vertexCount);
  std::iota(parent.begin(), parent.end(), 0);
  const auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  std::vector<bool> used(mesh.vertexCount, false);
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    for (int k = 0; k < 3; ++k) used[t[k]] = true;
    parent[find(t[0])] = find(t[1]);
    parent[find(t[1])] = find(t[2]);
  }
  int count = 0;
  for (int v = 0; v < mesh.vertexCount; ++v) count += used[v] && find(v) == v;
  return count;
}

struct Traced {
  std::unique_ptr<PolygonMesh> mesh;
  float diagonal = 0;
};

// Polygonizes the MPU function of `set` as Polygonize does (root cube 1.2
// times the largest extent, the points' box or `box`), at grid size `grid`
// and error `error` (fractions of the diagonal), trimmed or not.
Traced trace(PointSet& set, float grid, bool trimmed, const Float3* box = nullptr,
             float error = 0.005f) {
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  Traced out;
  out.diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
  auto function = createMPUFunction(set, 1.2f, 1.0f, FittingParameters{});
  function->maxError = error * out.diagonal;
  MeshBuilder builder;
  builder.function = function.get();
  if (trimmed) {
    builder.trustPoints = set.points.data();
    builder.trustPointCount = set.count;
  }
  float bounds[6] = {hi.x, lo.x, hi.y, lo.y, hi.z, lo.z};
  if (box) {
    for (int axis = 0; axis < 3; ++axis) {
      bounds[2 * axis] = (&box[1].x)[axis];
      bounds[2 * axis + 1] = (&box[0].x)[axis];
    }
  }
  MeshBuildResult result = builder.buildMesh(grid * out.diagonal, set.points[0], bounds);
  EXPECT_TRUE(result.ok()) << result.message;
  out.mesh = std::move(result.mesh);
  return out;
}

// Closed data: the trust region takes nothing away and adds nothing.
TEST(TrimmedTrace, ClosedSphereStaysOneClosedPieceUnchanged) {
  PointSet set = fixtures::sampleSphere(3000, 1);
  const Traced trimmed = trace(set, 0.02f, true);
  EXPECT_TRUE(isClosed(*trimmed.mesh));
  EXPECT_EQ(components(*trimmed.mesh), 1);
  PointSet again = fixtures::sampleSphere(3000, 1);
  const Traced untrimmed = trace(again, 0.02f, false);
  EXPECT_TRUE(fixtures::sameMesh(*trimmed.mesh, *untrimmed.mesh));
}

// Two objects apart: both come out, each closed, where the untrimmed trace
// gives the one its start point lies on.
TEST(TrimmedTrace, TwoSpheresApartGiveTwoClosedPieces) {
  PointSet a = fixtures::sampleSphere(2000, 1, {-2, 0, 0});
  PointSet b = fixtures::sampleSphere(2000, 1, {2, 0.5f, 0});
  PointSet both;
  both.allocate(4000);
  for (int i = 0; i < 2000; ++i) {
    both.points[i] = a.points[i], both.normals[i] = a.normals[i];
    both.points[2000 + i] = b.points[i], both.normals[2000 + i] = b.normals[i];
  }
  PointSet copy = both;
  const Traced trimmed = trace(both, 0.01f, true);
  EXPECT_EQ(components(*trimmed.mesh), 2);
  EXPECT_TRUE(isClosed(*trimmed.mesh));
  int left = 0;
  for (const Float3& v : trimmed.mesh->vertices) left += v.x < 0;
  EXPECT_GT(left, trimmed.mesh->vertexCount / 3);
  EXPECT_LT(left, 2 * trimmed.mesh->vertexCount / 3);

  const Traced untrimmed = trace(copy, 0.01f, false);
  EXPECT_EQ(components(*untrimmed.mesh), 1);
}

// An open patch: the trimmed surface ends in an open rim near the data's rim
// (z = 0) instead of running on as a sheet below it.
TEST(TrimmedTrace, HemisphereEndsInAnOpenRimNearTheDataRim) {
  const int n = 20000;
  PointSet set = fixtures::sampleHemisphere(n, 1);
  PointSet copy = set;
  // A box reaching well below the rim, so that only the trust region stops
  // the trace there.
  const Float3 box[2] = {{-1, -1, -1}, {1, 1, 1}};
  const Traced trimmed = trace(set, 0.01f, true, box);
  const PolygonMesh& mesh = *trimmed.mesh;
  ASSERT_GT(mesh.polygonCount, 1000);
  EXPECT_EQ(components(mesh), 1);
  // Rim edges lie on one triangle; no edge on more than two.
  std::map<std::pair<int, int>, int> uses;
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    for (int k = 0; k < 3; ++k)
      ++uses[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}];
  }
  int rim = 0;
  // Within four point spacings of the data's rim.
  const float nearRim = 4 * std::sqrt(2 * 3.14159f / n);
  for (const auto& [edge, count] : uses) {
    ASSERT_LE(count, 2);
    if (count != 1) continue;
    ++rim;
    for (int v : {edge.first, edge.second}) {
      const Float3& q = mesh.vertices[v];
      EXPECT_LT(std::fabs(q.z), nearRim) << q.x << " " << q.y << " " << q.z;
      EXPECT_NEAR(std::sqrt(q.x * q.x + q.y * q.y), 1.0, nearRim);
    }
  }
  EXPECT_GT(rim, 100);
  float lowest = 0;
  for (const Float3& v : mesh.vertices) lowest = std::min(lowest, v.z);
  EXPECT_GT(lowest, -nearRim);

  // Untrimmed, the fits run on below the rim.
  const Traced untrimmed = trace(copy, 0.01f, false, box);
  float lowestUntrimmed = 0;
  for (const Float3& v : untrimmed.mesh->vertices) lowestUntrimmed = std::min(lowestUntrimmed, v.z);
  EXPECT_LT(lowestUntrimmed, -3 * nearRim);
}

// Two parallel sheets of points z = -h/2 and z = +h/2 over the square
// [-1, 1]^2, n x n each (the upper grid shifted by half a step): a plate of
// thickness h (outward normals away from each other) or a gap of width h
// between two bodies (outward normals towards each other). Normals stored
// inward, as the reader stores them.
PointSet twoSheets(int n, float h, bool plate) {
  PointSet set;
  set.allocate(2 * n * n);
  const float step = 2.0f / n;
  for (int side = 0; side < 2; ++side) {
    const float z = side ? h / 2 : -h / 2;
    // Outward: +z on the upper sheet of a plate, -z on the upper sheet of a gap.
    const float outward = (side == 1) == plate ? 1.0f : -1.0f;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const int k = side * n * n + i * n + j;
        const float shift = side ? step / 2 : 0;
        set.setPoint(k, -1 + (i + 0.5f) * step + shift, -1 + (j + 0.5f) * step + shift, z);
        set.setNormal(k, 0, 0, -outward);
      }
  }
  return set;
}

struct SheetCase {
  const char* name;
  bool plate;
  float thickness;  // a fraction of the diagonal of the sheets' box
};

class ThinParts : public ::testing::TestWithParam<SheetCase> {};

// The unit ball and a small one beside it, positive inside.
class TwoBalls : public ImplicitFunction {
 public:
  TwoBalls(fixtures::Ball a, fixtures::Ball b) : a(a), b(b) {}
  float value(float x, float y, float z) override {
    return std::max(a.value(x, y, z), b.value(x, y, z));
  }
  fixtures::Ball a, b;
};

// The unit ball with a fin the points do not sample (a stray of the function
// off a closed shape, as thin parts' fits make them): a slab 0.06 thick and
// 0.3 wide, sticking out of the ball along +x to 1.4.
class BallWithFin : public ImplicitFunction {
 public:
  float value(float x, float y, float z) override {
    const float ball = 1 - std::sqrt(x * x + y * y + z * z);
    const float fin = std::min({0.03f - std::fabs(y), 0.15f - std::fabs(z), 1.4f - x, x - 0.5f});
    return std::max(ball, fin);
  }
};

// The trim cuts the fin a reach or so off the ball. The surface at the cut
// runs across the points' normals: it is the end of a stray, and it is
// closed. Without normals to tell, it counts as a hole of the data (a scan's
// hole), and stays open.
TEST(TrimmedTrace, CutStrayOfAClosedShapeLeavesNoHole) {
  const PointSet set = fixtures::sampleSphere(20000, 1);
  BallWithFin field;
  const double cube = 0.02;
  const float bounds[6] = {1.6f, -1.2f, 1.2f, -1.2f, 1.2f, -1.2f};
  for (const bool normals : {true, false}) {
    const TrustRegion region(set.points.data(), set.count, 0.87 * cube, TrustParameters{},
                             normals ? set.normals.data() : nullptr);
    Polygonizer polygonizer;
    polygonizer.function = &field;
    polygonizer.trustRegion = &region;
    PolygonMesh mesh;
    ASSERT_TRUE(polygonizer.polygonize(mesh, cube, bounds, 1, 0, 0, 1).ok());
    const fixtures::MeshDefects d = fixtures::meshDefects(mesh);
    EXPECT_EQ(d.nonManifoldEdges, 0) << normals;
    EXPECT_EQ(d.misorientedEdges, 0) << normals;
    EXPECT_EQ(components(mesh), 1) << normals;
    // Nothing far out along the fin: the cut stays near the ball.
    float farthest = 0;
    for (const Float3& v : mesh.vertices) farthest = std::max(farthest, v.x);
    EXPECT_LT(farthest, 1.2f) << normals;
    if (normals)
      EXPECT_EQ(d.openEdges, 0);
    else
      EXPECT_GT(d.openEdges, 0);
  }
}

// The lattice closes the slit: the pocket's wall came out as a closed piece
// of its own inside the ball, though its points lie on the one surface. The
// trace is run again with the corners of the cubes where the lattice missed
// the slit's points turned outside, which opens the slit: one closed piece.
TEST(TrimmedTrace, ASlitThinnerThanACubeKeepsThePocketBehindItJoined) {
  std::vector<Float3> points, normals;
  testing::sampleBallWithPocket(points, normals);
  testing::BallWithPocket field;
  const double cube = 0.05;
  const TrustRegion region(points.data(), int(points.size()), 0.87 * cube, TrustParameters{},
                           normals.data());
  Polygonizer polygonizer;
  polygonizer.function = &field;
  polygonizer.trustRegion = &region;
  const float bounds[6] = {1.2f, -1.2f, 1.2f, -1.2f, 1.2f, -1.2f};
  PolygonMesh mesh;
  ASSERT_TRUE(polygonizer.polygonize(mesh, cube, bounds, 0, 0, 1, 1).ok());
  const fixtures::MeshDefects d = fixtures::meshDefects(mesh);
  EXPECT_EQ(d.openEdges, 0);
  EXPECT_EQ(d.nonManifoldEdges, 0);
  EXPECT_EQ(d.misorientedEdges, 0);
  EXPECT_EQ(components(mesh), 1);
  EXPECT_EQ(polygonizer.triangleCount, mesh.polygonCount);
  // The pocket's wall is there: vertices within a cube of its sphere.
  int onPocket = 0;
  for (const Float3& v : mesh.vertices)
    onPocket += std::fabs(std::sqrt((v.x - 0.5f) * (v.x - 0.5f) + v.y * v.y + v.z * v.z) - 0.3f) <
                float(cube);
  EXPECT_GT(onPocket, 100);
}

// A small ball beside the unit ball, with points on both and centred on a
// lattice point: one that spans several cubes is a piece of its own; a
// bubble round that one corner is a speck the lattice cannot resolve and is
// left out (untrimmed, it would be traced if the trace reached it), also
// when its crossings lie nearly a cube out along the corner's edges.
TEST(TrimmedTrace, SpecksBelowTwoCubesAreLeftOut) {
  const double cube = 0.05;
  const float bounds[6] = {3, -3, 3, -3, 3, -3};
  // The lattice the runs share: the start search only sees the unit ball.
  fixtures::Ball unit(0, 0, 0, 1);
  Polygonizer probe;
  probe.function = &unit;
  PolygonMesh ignored;
  ASSERT_TRUE(probe.polygonize(ignored, cube, bounds, 0.9, 0, 0, 1).ok());
  const Float3 centre{float(probe.originX + (30 - 0.5) * cube), float(probe.originY - 0.5 * cube),
                      float(probe.originZ - 0.5 * cube)};
  for (const double radius : {0.4 * cube, 0.9 * cube, 3 * cube}) {
    TwoBalls field(unit, fixtures::Ball(centre.x, centre.y, centre.z, radius));
    PointSet big = fixtures::sampleSphere(3000, 1);
    PointSet small = fixtures::sampleSphere(200, float(radius), centre);
    std::vector<Float3> points(big.points);
    points.insert(points.end(), small.points.begin(), small.points.end());
    const TrustRegion region(points.data(), int(points.size()), 0.87 * cube, TrustParameters{});
    Polygonizer polygonizer;
    polygonizer.function = &field;
    polygonizer.trustRegion = &region;
    PolygonMesh mesh;
    ASSERT_TRUE(polygonizer.polygonize(mesh, cube, bounds, 0.9, 0, 0, 1).ok());
    EXPECT_EQ(polygonizer.originX, probe.originX);
    EXPECT_TRUE(isClosed(mesh)) << radius;
    EXPECT_EQ(components(mesh), radius > cube ? 2 : 1) << radius;
    EXPECT_EQ(polygonizer.pieceStarts, 2) << radius;  // the speck was traced, then left out
  }
}

// Points scattered off the surface (as noise scatters them) restart the
// trace from cubes where there is nothing to trace; within reachedWithin of
// the traced cubes they start nothing, and a piece farther away still comes
// out.
TEST(TrimmedTrace, PointsWithinReachedWithinStartNoTrace) {
  const double cube = 0.05;
  const float bounds[6] = {3, -3, 3, -3, 3, -3};
  const fixtures::Ball unit(0, 0, 0, 1);
  // A ball of three cubes' radius, five cubes beyond the unit ball.
  const Float3 centre{float(1 + 8 * cube), 0, 0};
  TwoBalls field(unit, fixtures::Ball(centre.x, centre.y, centre.z, 3 * cube));
  PointSet big = fixtures::sampleSphere(3000, 1);
  PointSet small = fixtures::sampleSphere(300, float(3 * cube), centre);
  // Strays two and a half cubes out, on the side away from the small ball.
  PointSet strays = fixtures::sampleSphere(2000, float(1 + 2.5 * cube));
  std::vector<Float3> points(big.points);
  points.insert(points.end(), small.points.begin(), small.points.end());
  for (const Float3& p : strays.points)
    if (p.x < 0) points.push_back(p);
  const TrustRegion region(points.data(), int(points.size()), 0.87 * cube, TrustParameters{});
  struct Run {
    PolygonMesh mesh;
    long long evaluations = 0;
  };
  const auto run = [&](double reachedWithin) {
    Polygonizer polygonizer;
    polygonizer.function = &field;
    polygonizer.trustRegion = &region;
    polygonizer.reachedWithin = reachedWithin;
    Run out;
    EXPECT_TRUE(polygonizer.polygonize(out.mesh, cube, bounds, 0.9, 0, 0, 1).ok());
    out.evaluations = polygonizer.cornerEvaluations;
    return out;
  };
  const Run all = run(0), near = run(3 * cube), far = run(12 * cube);
  EXPECT_EQ(components(all.mesh), 2);
  EXPECT_TRUE(fixtures::sameMesh(all.mesh, near.mesh));
  EXPECT_LT(near.evaluations, all.evaluations);
  // Each of its points within twelve cubes of the unit ball's, the small
  // ball starts no trace of its own.
  EXPECT_EQ(components(far.mesh), 1);
}

// The trimmed trace of a wrinkled sphere, its points on the surface, with a
// reach wide enough that the region backs every vertex on it: closed and
// manifold, the polygons fanned around a centroid kept with their centroid
// (which lies inside its cube, off the surface).
TEST(TrimmedTrace, WrinkledSphereIsClosedAndManifold) {
  const double cube = 0.05;
  const float bounds[6] = {3, -3, 3, -3, 3, -3};
  for (const unsigned seed : {1u, 2u}) {
    testing::WrinkledSphere field(seed, 0.04, 3 * cube);
    // Points where rays from the centre cross the surface.
    std::vector<Float3> points;
    std::mt19937 random(7);
    const auto unit = [&] { return random() / 4294967296.0 * 2 - 1; };
    while (points.size() < 20000) {
      const double x = unit(), y = unit(), z = unit(), length = std::sqrt(x * x + y * y + z * z);
      if (length < 0.1 || length > 1) continue;
      double inside = 0.5, outside = 1.5;
      for (int step = 0; step < 40; ++step) {
        const double r = (inside + outside) / 2;
        (field.value(float(r * x / length), float(r * y / length), float(r * z / length)) > 0
             ? inside
             : outside) = r;
      }
      points.push_back(
          {float(inside * x / length), float(inside * y / length), float(inside * z / length)});
    }
    TrustParameters wide;
    wide.factor = 3;
    const TrustRegion region(points.data(), int(points.size()), 0.87 * cube, wide);
    Polygonizer polygonizer;
    polygonizer.function = &field;
    polygonizer.trustRegion = &region;
    PolygonMesh mesh;
    ASSERT_TRUE(polygonizer.polygonize(mesh, cube, bounds, 1, 0, 0, 1).ok());
    const fixtures::MeshDefects d = fixtures::meshDefects(mesh);
    EXPECT_TRUE(isClosed(mesh)) << seed;
    EXPECT_EQ(d.nonManifoldEdges, 0) << seed;
    EXPECT_EQ(d.nonManifoldVertices, 0) << seed;
    // Some polygons were fanned around a centroid: a vertex on no lattice edge.
    const std::array<double, 3> origin = {polygonizer.originX, polygonizer.originY,
                                          polygonizer.originZ};
    EXPECT_GT(testing::verticesOffLattice(mesh, origin, cube), 0) << seed;
  }
}

// A part thinner than a support radius keeps both sides, and a narrow gap
// stays open: down to the thinnest thickness the grid resolves (a grid of
// 0.4 times the thickness, the error a quarter of the grid, as on the
// comparison's ladder), the traced surface near the middle lies at both sheets
// and nowhere between them. The points are sparser than the thinnest plate
// is thick, so every fit there sees both sheets: the opposite normals make it
// a two-piece fit joined by min (plate) or max (gap).
TEST_P(ThinParts, BothSidesKeptApart) {
  const SheetCase& c = GetParam();
  const float diagonal = 2 * std::sqrt(2.0f);  // the thickness adds nothing that matters
  const float h = c.thickness * diagonal;
  PointSet set = twoSheets(300, h, c.plate);
  // Only a small window around the middle is traced, so that fine grids stay quick.
  const float w = 0.04f, wz = std::max(w, h);
  const Float3 box[2] = {{-w, -w, -wz}, {w, w, wz}};
  const float grid = std::min(0.4f * c.thickness, 0.004f);
  const Traced traced = trace(set, grid, true, box, grid / 4);
  const PolygonMesh& mesh = *traced.mesh;
  ASSERT_GT(mesh.polygonCount, 50);
  int upper = 0, lower = 0;
  for (const Float3& v : mesh.vertices) {
    if (std::fabs(v.x) > w || std::fabs(v.y) > w) continue;  // the cut edges of the window
    ASSERT_LT(std::fabs(std::fabs(v.z) - h / 2), h / 4) << c.name << ": a vertex at z = " << v.z;
    (v.z > 0 ? upper : lower) += 1;
  }
  EXPECT_GT(upper, 20);
  EXPECT_GT(lower, 20);
}

// A plate 1.5 point spacings thick, traced in its points' own box (the box
// grows by a tenth of the thickness, less than half a cube): both faces come
// out whole, wherever the lattice falls, and a restart traces a face the walk
// from the other does not reach.
TEST(TrimmedTrace, ThinPlateInItsOwnBoxKeepsBothFaces) {
  const int n = 60;
  const float h = 1.5f * 2.0f / n;
  for (const int start : {0, 1234, 4321}) {
    PointSet set = twoSheets(n, h, true);
    std::swap(set.points[0], set.points[start]);
    std::swap(set.normals[0], set.normals[start]);
    const Traced traced = trace(set, 0.4f * h / (2 * std::sqrt(2.0f)), true, nullptr, 0.001f);
    int upper = 0, lower = 0;
    for (const Float3& v : traced.mesh->vertices) {
      if (std::fabs(v.x) > 0.9f || std::fabs(v.y) > 0.9f) continue;  // the plate's rim
      (v.z > 0 ? upper : lower) += 1;
    }
    EXPECT_GT(upper, 2000) << start;
    EXPECT_GT(lower, upper * 9 / 10) << start;
    EXPECT_GT(upper, lower * 9 / 10) << start;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, ThinParts,
    ::testing::Values(SheetCase{"Plate5", true, 0.05f}, SheetCase{"Plate2", true, 0.02f},
                      SheetCase{"Plate1", true, 0.01f}, SheetCase{"Plate05", true, 0.005f},
                      SheetCase{"Plate02", true, 0.002f}, SheetCase{"Gap5", false, 0.05f},
                      SheetCase{"Gap1", false, 0.01f}, SheetCase{"Gap02", false, 0.002f}),
    [](const ::testing::TestParamInfo<SheetCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnek
