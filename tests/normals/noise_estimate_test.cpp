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

// A clean plate 1.5 spacings thick, larger than a cloud the parted search
// splits: each point's 20 nearest hold both sides. By positions alone that
// reads as noise of about a third of the thickness; with the normals, which
// point apart on the two sides, the other side is left out and the plate is
// clean, and the noise of a noisy one is still read. A sphere's estimate is
// the same with its normals.
TEST(NoiseEstimate, TheOtherSideOfAThinPlateIsNotNoise) {
  const int n = 200;
  const float step = 2.0f / n, h = 1.5f * step;
  for (const float sigma : {0.0f, 0.1f * step}) {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0, sigma > 0 ? sigma : 1);
    std::vector<Float3> points, normals;
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const float shift = side ? step / 2 : 0;
          const float z = (side ? h / 2 : -h / 2) + (sigma > 0 ? noise(random) : 0);
          points.push_back({-1 + (i + 0.5f) * step + shift, -1 + (j + 0.5f) * step + shift, z});
          normals.push_back({0, 0, side ? 1.0f : -1.0f});
        }
    const int count = int(points.size());
    const NoiseEstimate blind = estimateNoise(points.data(), count);
    const NoiseEstimate seeing = estimateNoise(points.data(), count, 0, normals.data());
    EXPECT_GT(blind.noise, 0.2f * h) << sigma;
    if (sigma == 0)
      EXPECT_LT(seeing.noise, 0.01f * h);
    else
      EXPECT_NEAR(seeing.noise, sigma, 0.25f * sigma);
  }
  const PointSet sphere = fixtures::sampleSphere(20000, 1.0f);
  const std::vector<Float3> points = noisySphere(20000, 0.008f);
  const NoiseEstimate blind = estimateNoise(points.data(), int(points.size()));
  const NoiseEstimate seeing =
      estimateNoise(points.data(), int(points.size()), 0, sphere.normals.data());
  EXPECT_EQ(blind.noise, seeing.noise);
  EXPECT_EQ(blind.spacing, seeing.spacing);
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
