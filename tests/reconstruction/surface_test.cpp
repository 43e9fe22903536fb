/*
 * Fits surfaces to points sampled from a unit sphere and checks the values, gradients and meshes
 * they give. The sphere's known shape supplies some expected results. Others come from a second
 * call or another thread count, and those are compared exactly. A surface keeps the cells it has
 * fitted from one call to the next, so the tests that count cells depend on the order of their
 * calls. The last tests cover runs that are stopped or refused.
 */
#include "reconstruction/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data/parallel_for.h"
#include "mpu/mpu_function.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/fixtures/progress.h"
#include "tests/fixtures/sampled_shapes.h"

namespace varnek {
namespace {

// ASSERT macros return nothing and so can't be used in a function with a result. A failed build is
// recorded by EXPECT, and the surface is handed over either way.
std::unique_ptr<Surface> unitSphere(int n = 2000) {
  SurfaceBuild build = Surface::create(fixtures::sampleSphere(n, 1.0f));
  EXPECT_TRUE(build.ok()) << build.message;
  return std::move(build.surface);
}

// Points along the x axis: the centre, inside, near the surface, outside the
// sphere, and beyond the root cube.
const std::vector<Float3> kProbes = {
    {0, 0, 0}, {0.5f, 0, 0}, {0.9f, 0, 0}, {1.1f, 0, 0}, {50, 0, 0}};

TEST(Surface, ValuesArePositiveInsideOrSignedDistances) {
  auto surface = unitSphere();
  std::vector<float> mpu(kProbes.size()), distance(kProbes.size());
  ASSERT_EQ(surface->values(kProbes, mpu), RunStatus::ok);
  EvaluationOptions signedDistance;
  signedDistance.sign = SignConvention::signedDistance;
  ASSERT_EQ(surface->values(kProbes, distance, signedDistance), RunStatus::ok);
  EXPECT_GT(mpu[0], 0);
  EXPECT_GT(mpu[1], 0);
  EXPECT_NEAR(mpu[2], 0.1, 0.03);  // about the distance to the surface near it
  EXPECT_NEAR(mpu[3], -0.1, 0.03);
  EXPECT_EQ(mpu[4], -100000.0f);  // beyond the root cube
  // The conventions differ only in sign, bit for bit. This holds beyond the root cube too, where
  // -100000 becomes 100000.
  for (std::size_t i = 0; i < kProbes.size(); ++i) EXPECT_EQ(distance[i], -mpu[i]) << i;
}

TEST(Surface, GradientsMatchDifferencesOfTheValuesInEitherConvention) {
  auto surface = unitSphere();
  // Both points lie just inside the sphere, at radii of about 0.957 and 0.970.
  const std::vector<Float3> at = {{0.95f, 0.1f, 0.05f}, {-0.3f, 0.9f, -0.2f}};
  const float h = 1e-3f;
  for (SignConvention sign : {SignConvention::positiveInside, SignConvention::signedDistance}) {
    EvaluationOptions options;
    options.sign = sign;
    std::vector<Float3> g(at.size());
    std::vector<float> v(at.size());
    ASSERT_EQ(surface->gradients(at, g, options, v), RunStatus::ok);
    for (std::size_t i = 0; i < at.size(); ++i) {
      const Float3 p = at[i];
      // Steps come in plus and minus pairs for x, y and z, so s[0] - s[1] over 2h is the central
      // difference along x.
      std::vector<Float3> steps = {{p.x + h, p.y, p.z}, {p.x - h, p.y, p.z}, {p.x, p.y + h, p.z},
                                   {p.x, p.y - h, p.z}, {p.x, p.y, p.z + h}, {p.x, p.y, p.z - h}};
      std::vector<float> s(6), value(1);
      ASSERT_EQ(surface->values(steps, s, options), RunStatus::ok);
      ASSERT_EQ(surface->values(std::vector<Float3>{p}, value, options), RunStatus::ok);
      // The values written alongside gradients must equal those of a separate values call exactly,
      // not just closely.
      EXPECT_EQ(v[i], value[0]);
      EXPECT_NEAR(g[i].x, (s[0] - s[1]) / (2 * h), 0.05);
      EXPECT_NEAR(g[i].y, (s[2] - s[3]) / (2 * h), 0.05);
      EXPECT_NEAR(g[i].z, (s[4] - s[5]) / (2 * h), 0.05);
      // Positive inside: the gradient points inwards.
      const float radial = g[i].x * p.x + g[i].y * p.y + g[i].z * p.z;
      // The sphere is centred at the origin, so p itself points outwards and the dot product has
      // the sign of the outward slope. The comparison tests both conventions: negative for
      // positiveInside, not negative for signedDistance.
      EXPECT_EQ(radial < 0, sign == SignConvention::positiveInside);
    }
  }
}

TEST(Surface, EvaluatingAgainFitsNothingNew) {
  auto surface = unitSphere();
  std::vector<float> first(kProbes.size()), second(kProbes.size());
  ASSERT_EQ(surface->values(kProbes, first), RunStatus::ok);
  // Counted after the first call, which may fit cells as it reaches them. The second call visits
  // the same points and must add none.
  const int cells = surface->cellCount();
  ASSERT_EQ(surface->values(kProbes, second), RunStatus::ok);
  EXPECT_EQ(surface->cellCount(), cells);
  EXPECT_EQ(first, second);
}

TEST(Surface, PolygonizesAtSeveralGridSizesReusingItsFits) {
  auto surface = unitSphere();
  PolygonizationOptions fine;
  fine.gridSize = 0.01f;
  PolygonizationOptions coarse = fine;
  coarse.gridSize = 0.04f;
  // The fine run has to come first: it fits the cells that the coarse run then finds ready.
  const ReconstructResult a = surface->polygonize(fine);
  ASSERT_TRUE(a.ok()) << a.message;
  const int cells = surface->cellCount();
  const ReconstructResult b = surface->polygonize(coarse);
  ASSERT_TRUE(b.ok()) << b.message;
  EXPECT_TRUE(fixtures::isClosed(*a.mesh));
  EXPECT_TRUE(fixtures::isClosed(*b.mesh));
  // Triangle count grows roughly with the inverse square of the grid size. A grid 4 times finer
  // gives about 16 times as many, so a factor of 8 leaves room.
  EXPECT_GT(a.mesh->polygonCount, 8 * b.mesh->polygonCount);
  // The coarse lattice lies where the fine one already fitted every cell.
  EXPECT_EQ(surface->cellCount(), cells);
  // The statistic reports the cells the surface holds, not those fitted by this run, which added
  // none.
  EXPECT_EQ(b.statistics.cells, cells);
  EXPECT_GT(b.statistics.evaluations, 0);
  EXPECT_LT(b.statistics.evaluations, a.statistics.evaluations);
}

TEST(Surface, StoppedEvaluationSaysSo) {
  auto surface = unitSphere(500);
  // StopAfter(1) lets one progress call pass and stops at the next, so there must be enough points
  // for a second call.
  std::vector<Float3> many(20000, Float3{0.2f, 0.1f, 0});
  std::vector<float> out(many.size());
  fixtures::StopAfter stop(1);
  std::string message;
  EXPECT_EQ(surface->values(many, out, {}, &stop, &message), RunStatus::stopped);
  EXPECT_EQ(stop.lastTotal, 20000);
  EXPECT_NE(message.find("stopped"), std::string::npos);
}

TEST(Surface, ShortOutputIsBadInput) {
  auto surface = unitSphere(500);
  // Room for 4 results against 5 probes.
  std::vector<float> out(kProbes.size() - 1);
  std::vector<Float3> gradients(kProbes.size() - 1);
  EXPECT_EQ(surface->values(kProbes, out), RunStatus::badInput);
  EXPECT_EQ(surface->gradients(kProbes, gradients), RunStatus::badInput);
}

// A lattice of points through and around the unit sphere, more than one
// poll interval, so the threads share several runs of blocks.
std::vector<Float3> probeLattice() {
  std::vector<Float3> at;
  // 24 * 24 * 16 = 9216 points, with x and y from -1.3 to 1.23 and z from -1.2 to 1.05.
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 24; ++j)
      for (int k = 0; k < 16; ++k)
        at.push_back({-1.3f + 0.11f * i, -1.3f + 0.11f * j, -1.2f + 0.15f * k});
  return at;
}

TEST(ThreadsSurface, ValuesAndGradientsAreTheSameForEveryThreadCount) {
  const std::vector<Float3> at = probeLattice();
  std::vector<float> oneValues;
  std::vector<Float3> oneGradients;
  // One thread must come first, as its results are the reference for the other counts.
  for (int threads : {1, 2, 7}) {
    // A fresh surface each time: its cells are fitted by whichever thread
    // comes first.
    auto surface = unitSphere(3000);
    EvaluationOptions options;
    options.maxError = 0.002f;
    options.threads = threads;
    std::vector<float> values(at.size()), alongside(at.size());
    std::vector<Float3> gradients(at.size());
    ASSERT_EQ(surface->values(at, values, options), RunStatus::ok);
    ASSERT_EQ(surface->gradients(at, gradients, options, alongside), RunStatus::ok);
    EXPECT_EQ(alongside, values) << threads;
    if (threads == 1) {
      oneValues = values;
      oneGradients = gradients;
      continue;
    }
    EXPECT_EQ(values, oneValues) << threads;
    for (std::size_t i = 0; i < at.size(); ++i)
      ASSERT_TRUE(gradients[i].x == oneGradients[i].x && gradients[i].y == oneGradients[i].y &&
                  gradients[i].z == oneGradients[i].z)
          << threads << " threads, point " << i;
  }
}

TEST(ThreadsSurface, StopsOnSeveralThreadsAndEvaluatesAfterwards) {
  auto surface = unitSphere(3000);
  const std::vector<Float3> at = probeLattice();
  std::vector<float> out(at.size()), again(at.size()), serial(at.size());
  EvaluationOptions options;
  options.threads = 3;
  fixtures::StopAfter stop(1);
  EXPECT_EQ(surface->values(at, out, options, &stop), RunStatus::stopped);
  // The stopped run may leave only some cells fitted. The same surface must still complete a full
  // run and agree exactly with the single-threaded one.
  ASSERT_EQ(surface->values(at, again, options), RunStatus::ok);
  options.threads = 1;
  ASSERT_EQ(surface->values(at, serial, options), RunStatus::ok);
  EXPECT_EQ(again, serial);
}

TEST(Surface, ThreadCountOutOfRangeIsBadInput) {
  auto surface = unitSphere(500);
  std::vector<float> out(kProbes.size());
  // One value below zero and one just past the largest allowed count. The message has to name the
  // option at fault.
  for (int threads : {-1, kMaxParallelWorkers + 1}) {
    EvaluationOptions options;
    options.threads = threads;
    std::string message;
    EXPECT_EQ(surface->values(kProbes, out, options, nullptr, &message), RunStatus::badInput);
    EXPECT_NE(message.find("threads"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace varnek
