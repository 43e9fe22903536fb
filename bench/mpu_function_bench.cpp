// Evaluation speed of the MPU function on a 100,000-point cloud: the first
// pass over a lattice of points near the surface (cold: every fit and
// subdivision happens here) and later passes over the same lattice (warm:
// the tree is complete, only walks remain). The warm passes must allocate
// nothing ("allocs/eval" 0). The cloud is bench/data/bunny00_100k.pwn when
// bench/make_data has been run, otherwise 100,000 samples of a torus.
// Evaluation parameters are Polygonize's defaults: "Max_Error" 0.005 and
// "Max_Level" 20, grid size 0.01, all times the bounding-box diagonal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <tuple>
#include <vector>

#include "bench/allocation_counter.h"
#include "data/point_set.h"
#include "mpu/mpu_function.h"

namespace {

using namespace varnek;
using bench::allocations;

// Sample (i, j) is stored at i * nv + j, with i going round the axis and j round the tube. The
// half steps put samples mid-interval: with nv = 200 the first v is 0.9 degrees, the last 359.1,
// so the seam gets no duplicate. (nx, ny, nz) points out of the tube and is stored negated, as an
// inward normal.
PointSet torus(int nu, int nv, float R, float r) {
  PointSet set;
  set.allocate(nu * nv);
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * M_PI * (i + 0.5) / nu, v = 2 * M_PI * (j + 0.5) / nv;
      const double nx = std::cos(v) * std::cos(u), ny = std::cos(v) * std::sin(u), nz = std::sin(v);
      set.setPoint(i * nv + j, float(R * std::cos(u) + r * nx), float(R * std::sin(u) + r * ny),
                   float(r * nz));
      set.setNormal(i * nv + j, float(-nx), float(-ny), float(-nz));
    }
  return set;
}

// The benchmarks' shared input: the samples, the points to evaluate, and the diagonal that scales
// both the lattice step and the error bound.
struct Cloud {
  PointSet set;
  std::vector<Float3> lattice;  // lattice corners of the cubes holding a sample
  float diagonal = 0;
  const char* name = "torus";

  Cloud() {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / "bunny00_100k.pwn";
    if (std::filesystem::exists(path) && readPwn(set, path.string()).ok) {
      name = "bunny00_100k";
    } else {
      // A failed read may have left points behind, so the fallback starts from an empty set.
      set = PointSet{};
      set = torus(500, 200, 1.0f, 0.35f);
    }
    Float3 mn, mx;
    set.boundingBox(mn, mx);
    const float dx = mx.x - mn.x, dy = mx.y - mn.y, dz = mx.z - mn.z;
    diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    // For the torus the box is about 2.7 x 2.7 x 0.7, so the diagonal is about 3.88 and the step
    // about 0.039.
    const float step = 0.01f * diagonal;
    // Corners are kept as integer triples so that those shared by neighbouring cubes compare equal
    // exactly; positions are computed only after merging.
    std::vector<std::tuple<int, int, int>> keys;
    for (int i = 0; i < set.count; ++i) {
      const Float3& p = set.points[i];
      const int a = int(std::floor((p.x - mn.x) / step)), b = int(std::floor((p.y - mn.y) / step)),
                c = int(std::floor((p.z - mn.z) / step));
      // The bits of k choose the corner: k = 5 (binary 101) gives (a + 1, b, c + 1).
      for (int k = 0; k < 8; ++k) keys.emplace_back(a + (k & 1), b + ((k >> 1) & 1), c + (k >> 2));
    }
    // unique drops only adjacent duplicates, hence the sort. Two cubes sharing a face give 16
    // keys, of which 12 remain.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (auto [a, b, c] : keys)
      lattice.push_back({mn.x + a * step, mn.y + b * step, mn.z + c * step});
  }
};

Cloud& cloud() {
  // Built on the first call. The benchmarks call this before their timing loops, so loading is not
  // measured.
  static Cloud c;
  return c;
}

std::unique_ptr<MPUFunction> makeFunction(PointSet& set) {
  auto f = createMPUFunction(set, 1.2f, 1.0f, FittingParameters{});
  f->maxLevel = 20;
  // The bound is absolute and comes from the shared cloud's diagonal, so set must be a copy of
  // that cloud.
  f->maxError = 0.005f * cloud().diagonal;
  return f;
}

// Counts inner cells as well as leaves, and looks at children only where a cell has been split.
int fittedCells(const OctreeCell& cell) {
  int n = cell.fitted ? 1 : 0;
  if (!cell.isLeaf)
    for (int k = 0; k < 8; ++k) n += fittedCells(cell.children[k]);
  return n;
}

void report(benchmark::State& state, const MPUFunction& f, double evaluations) {
  const Cloud& c = cloud();
  state.SetLabel(std::string(c.name) + ", " + std::to_string(c.set.count) + " points, " +
                 std::to_string(c.lattice.size()) + " lattice points");
  state.counters["evals/s"] = benchmark::Counter(evaluations, benchmark::Counter::kIsRate);
  state.counters["cells"] = f.tree->cellCount.load();
  state.counters["fitted"] = fittedCells(*f.tree->root);
}

void BM_ColdPass(benchmark::State& state) {
  Cloud& c = cloud();
  double evaluations = 0;
  std::unique_ptr<MPUFunction> f;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass builds on its own copy, so nothing done to the points carries over to the next
    // pass.
    PointSet set = c.set;
    f.reset();
    state.ResumeTiming();
    f = makeFunction(set);
    for (const Float3& p : c.lattice) benchmark::DoNotOptimize(f->value(p.x, p.y, p.z));
    evaluations += double(c.lattice.size());
    state.PauseTiming();
    // Reads the tree, so it must precede the reset. The zero rate is a placeholder, replaced after
    // the loop.
    report(state, *f, 0);
    f.reset();
    state.ResumeTiming();
  }
  state.counters["evals/s"] = benchmark::Counter(evaluations, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColdPass)->Unit(benchmark::kMillisecond)->Iterations(2);

template <bool gradient>
void warmPass(benchmark::State& state) {
  Cloud& c = cloud();
  PointSet set = c.set;
  auto f = makeFunction(set);
  Float3 g;
  // Runs before the allocation count is taken, which keeps the fitting's allocations out of the
  // result.
  for (const Float3& p : c.lattice) f->valueAndGradient(g, p.x, p.y, p.z);  // fit everything
  const long before = allocations;
  double evaluations = 0;
  for (auto _ : state) {
    for (const Float3& p : c.lattice) {
      if (gradient) {
        f->gradient(g, p.x, p.y, p.z);
        benchmark::DoNotOptimize(g);
      } else {
        benchmark::DoNotOptimize(f->value(p.x, p.y, p.z));
      }
    }
    evaluations += double(c.lattice.size());
  }
  // Taken before report, whose label strings may allocate.
  const long allocated = allocations - before;
  report(state, *f, evaluations);
  state.counters["allocs/eval"] = double(allocated) / std::max(evaluations, 1.0);
}

void BM_WarmValuePass(benchmark::State& state) { warmPass<false>(state); }
void BM_WarmGradientPass(benchmark::State& state) { warmPass<true>(state); }
BENCHMARK(BM_WarmValuePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmGradientPass)->Unit(benchmark::kMillisecond);

}  // namespace
