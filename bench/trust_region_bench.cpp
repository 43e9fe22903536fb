// The trust region's tests of the trimmed trace: backs() once per vertex,
// covers() once per lattice cube, on a unit sphere of 300,000 points with
// Gaussian noise along the radius (argument: the noise in thousandths of the
// radius), the lattice cube 0.05. Counter: tests per second.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "polygonizer/trust_region.h"

namespace {

constexpr int kPoints = 300000;
constexpr double kCube = 0.05;

struct Fixture {
  std::unique_ptr<varnek::TrustRegion> region;
  std::vector<varnek::Float3> queries;  // on the sphere: their own normals
};

const Fixture& fixture(int noise) {
  static std::map<int, Fixture> made;
  Fixture& f = made[noise];
  if (f.region) return f;
  std::mt19937 random(3);
  std::normal_distribution<double> gauss(0, 1);
  const auto direction = [&] {
    double x = gauss(random), y = gauss(random), z = gauss(random);
    const double length = std::sqrt(x * x + y * y + z * z);
    return std::array<double, 3>{x / length, y / length, z / length};
  };
  std::vector<varnek::Float3> points(kPoints);
  for (varnek::Float3& p : points) {
    const auto [x, y, z] = direction();
    const double r = 1 + noise * 1e-3 * gauss(random);
    p = {float(r * x), float(r * y), float(r * z)};
  }
  f.region = std::make_unique<varnek::TrustRegion>(points.data(), kPoints, 0.87 * kCube,
                                                   varnek::TrustParameters{});
  // Along a spiral over the sphere, as a trace meets its vertices: each a
  // step from the last, the turns a step apart.
  const double step = 0.01;
  const int count = int(4 * M_PI / (step * step));
  for (int k = 0; k < count; ++k) {
    const double z = 1 - (2 * k + 1.0) / count, rho = std::sqrt(1 - z * z);
    const double phi = std::sqrt(M_PI * count) * std::acos(z);
    f.queries.push_back({float(rho * std::cos(phi)), float(rho * std::sin(phi)), float(z)});
  }
  return f;
}

void BM_Backs(benchmark::State& state) {
  const Fixture& f = fixture(int(state.range(0)));
  std::size_t n = 0, backed = 0;
  for (auto _ : state) {
    const varnek::Float3& q = f.queries[n++ % f.queries.size()];
    backed += f.region->backs(q.x, q.y, q.z, q);
  }
  benchmark::DoNotOptimize(backed);
  state.counters["tests/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

void BM_Covers(benchmark::State& state) {
  const Fixture& f = fixture(int(state.range(0)));
  std::size_t n = 0, covered = 0;
  for (auto _ : state) {
    const varnek::Float3& q = f.queries[n++ % f.queries.size()];
    covered += f.region->covers(q.x, q.y, q.z, 0.87 * kCube);
  }
  benchmark::DoNotOptimize(covered);
  state.counters["tests/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Backs)->Arg(0)->Arg(3)->Arg(10);
BENCHMARK(BM_Covers)->Arg(0)->Arg(10);

}  // namespace
