#include "normals/noise_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "tests/fixtures/sampled_shapes.h"

namespace varnek {
namespace {

// The unit sphere with Gaussian noise of deviation `sigma` on every coordinate.
std::vector<Float3> noisySphere(int n, float sigma, unsigned seed = 7) {
  const PointSet set = fixtures::sampleSphere(n, 1.0f);
  std::vector<Float3> points = set.points;
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0, sigma);
  if (sigma > 0)
    for (Float3& p : points) p = p + Float3{noise(random), noise(random), noise(random)};
  return points;
}

TEST(NoiseEstimate, CleanSphereIsFarBelowItsSpacing) {
  const std::vector<Float3> points = noisySphere(20000, 0);
  const NoiseEstimate estimate = estimateNoise(points.data(), int(points.size()));
  EXPECT_GT(estimate.samples, 5000);
  // 20,000 points on area 4 pi lie about 0.025 apart.
  EXPECT_NEAR(estimate.spacing, 0.025, 0.01);
  // Far below any error asked for: 0.00045 of the diagonal is 0.0016.
  EXPECT_LT(estimate.noise, 1e-4);
}

// From noise well below the spacing to noise above it, where the 20 nearest
// points are a blob and only a thinner cloud shows the layer; last a dense
// cloud with noise of seven spacings, where even 320 nearest points are
// still a blob (such a cloud read 0.57 of its noise).
TEST(NoiseEstimate, TracksTheDeviationOfGaussianNoise) {
  struct Case {
    int points;
    float sigma;
  };
  for (const Case& c :
       {Case{20000, 0.002f}, Case{20000, 0.008f}, Case{20000, 0.03f}, Case{400000, 0.08f}}) {
    const std::vector<Float3> points = noisySphere(c.points, c.sigma);
    const NoiseEstimate estimate = estimateNoise(points.data(), int(points.size()));
    EXPECT_NEAR(estimate.noise, c.sigma, 0.2 * c.sigma) << c.points << " points, sigma " << c.sigma;
  }
}

// With the whole cloud's neighbourhoods in one tree, and with thinned ones
// in a cloud large enough to be searched in parts.
TEST(NoiseEstimate, DependsNeitherOnThePointOrderNorOnTheThreads) {
  for (const auto& [count, sigma] : {std::pair{30000, 0.01f}, std::pair{70000, 0.05f}}) {
    std::vector<Float3> points = noisySphere(count, sigma);
    const NoiseEstimate one = estimateNoise(points.data(), int(points.size()), 1);
    const NoiseEstimate four = estimateNoise(points.data(), int(points.size()), 4);
    std::shuffle(points.begin(), points.end(), std::mt19937(3));
    const NoiseEstimate shuffled = estimateNoise(points.data(), int(points.size()), 3);
    for (const NoiseEstimate& other : {four, shuffled}) {
      EXPECT_EQ(one.noise, other.noise) << sigma;
      EXPECT_EQ(one.spacing, other.spacing) << sigma;
      EXPECT_EQ(one.samples, other.samples) << sigma;
    }
  }
}

TEST(NoiseEstimate, TooFewOrFlatPointsGiveNoEstimate) {
  const std::vector<Float3> few = noisySphere(8, 0.01f);
  EXPECT_EQ(estimateNoise(few.data(), int(few.size())).samples, 0);
  std::vector<Float3> line;
  for (int i = 0; i < 100; ++i) line.push_back({float(i), 0, 0});
  const NoiseEstimate onLine = estimateNoise(line.data(), int(line.size()));
  EXPECT_EQ(onLine.samples, 0);
  EXPECT_EQ(onLine.noise, 0);
  EXPECT_FLOAT_EQ(onLine.spacing, 1);
}

}  // namespace
}  // namespace varnek
