// Cost of estimating and orienting normals: a 200,000-point torus in random
// order (as scans and the benchmark clouds come), k = 20, on one thread and on
// every core, for the spanning tree and for the plain centroid orientation.
// The comparison with Open3D on real clouds is bench/compare_normals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "normals/normal_estimation.h"

namespace {

using namespace varnek;

std::vector<Float3> shuffledTorus(int n) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> angle(0, 2 * M_PI);
  std::vector<Float3> points(static_cast<size_t>(n));
  for (Float3& p : points) {
    const double u = angle(random), v = angle(random), ring = 1 + 0.3 * std::cos(v);
    p = {float(ring * std::cos(u)), float(ring * std::sin(u)), float(0.3 * std::sin(v))};
  }
  return points;
}

void BM_EstimateNormals(benchmark::State& state) {
  static const std::vector<Float3> points = shuffledTorus(200000);
  NormalEstimationParameters p;
  p.threads = int(state.range(0));
  p.orientation =
      state.range(1) ? NormalOrientation::spanningTree : NormalOrientation::awayFromCentroid;
  for (auto _ : state) {
    NormalEstimationResult result = estimateNormals(points.data(), int(points.size()), p);
    benchmark::DoNotOptimize(result.normals.data());
  }
  state.counters["points/s"] =
      benchmark::Counter(double(state.iterations()) * points.size(), benchmark::Counter::kIsRate);
}
// Arguments: threads (0: every core), spanning tree (1) or centroid (0).
BENCHMARK(BM_EstimateNormals)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
