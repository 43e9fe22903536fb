// The ray-traced image (550 x 800, five copies, shadows) and the level report
// of a 100,000-point scan at the default parameters ("Max_Error" 0.005 of the
// diagonal, "Max_Level" 20). The scan is bench/data/bunny00_100k.pwn (made by
// bench/make_data) scaled by 5 about its centre, so that it fills the fixed
// scene as a shape a few units across; without it, 100,000 samples of a
// sphere of radius 2. "cold" builds the function first and pays for every fit
// the rays reach; "warm" renders again on the built tree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>

#include "data/point_set.h"
#include "experiments/level_report.h"
#include "experiments/ray_tracer.h"
#include "mpu/mpu_function.h"

namespace {

using namespace varnek;

PointSet loadScan() {
  PointSet set;
  const std::string path =
      (std::filesystem::path(__FILE__).parent_path() / "data" / "bunny00_100k.pwn").string();
  if (std::filesystem::exists(path) && readPwn(set, path).ok && set.count > 0) {
    Float3 lo, hi;
    set.boundingBox(lo, hi);
    const Float3 c{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    for (int i = 0; i < set.count; ++i) {
      Float3& p = set.points[i];
      p = {5 * (p.x - c.x), 5 * (p.y - c.y), 5 * (p.z - c.z)};
    }
    return set;
  }
  const int n = 100000;
  set.allocate(n);
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / n, r = std::sqrt(1.0 - z * z), phi = golden * i;
    const float x = float(r * std::cos(phi)), y = float(r * std::sin(phi));
    set.setPoint(i, 2 * x, 2 * y, 2 * float(z));
    set.setNormal(i, -x, -y, -float(z));
  }
  return set;
}

std::unique_ptr<MPUFunction> prepare(PointSet& set) {
  auto f = createMPUFunction(set, 1.2f, 1.05f, FittingParameters{});
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  f->maxLevel = 20;
  f->maxError = std::sqrt(dx * dx + dy * dy + dz * dz) * 0.005f;
  return f;
}

void render(benchmark::State& state, bool warm) {
  PointSet set = loadScan();
  std::unique_ptr<MPUFunction> f = prepare(set);
  const float e0 = f->maxError;
  if (warm) {
    RayTracer first;
    first.function = f.get();
    first.setThresholds(e0);
    first.render();
  }
  long long evaluations = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      f.reset();
      f = prepare(set);
      state.ResumeTiming();
    }
    f->evaluationCount = 0;
    RayTracer tracer;
    tracer.function = f.get();
    tracer.setThresholds(e0);
    tracer.render();
    evaluations = f->evaluationCount;
    benchmark::DoNotOptimize(tracer.image.data());
  }
  state.counters["evaluations"] = double(evaluations);
  state.counters["cells"] = double(f->tree->cellCount);
}

void levelReport(benchmark::State& state) {
  PointSet set = loadScan();
  std::unique_ptr<MPUFunction> f;
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    f = prepare(set);
    state.ResumeTiming();
    LevelReport report;
    computeLevelReport(*f, report);
    benchmark::DoNotOptimize(report.averageLevel);
  }
  state.counters["cells"] = double(f->tree->cellCount);
}

}  // namespace

BENCHMARK_CAPTURE(render, cold, false)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(render, warm, true)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(levelReport)->Unit(benchmark::kSecond)->Iterations(1);
