// Cost of the local fits and of the octree's box query. One quadric fit and
// one height-field fit of 30 and of 200 points (a patch of a sphere around one
// cell), and collectInBox on a 100,000-point cloud with boxes the size of a
// fine cell's support. The "allocs" counters count heap allocations per
// operation: a fit makes its function object and nothing else (fixed-size
// normal equations and SVD), so the fits must show 1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "bench/allocation_counter.h"
#include "mpu/bivariate_quadratic_function.h"
#include "mpu/octree_cell.h"
#include "mpu/quadric_function.h"

namespace {

using namespace varnek;
using bench::allocations;

// n points spread over a sphere of radius r (Fibonacci spiral), inward normals.
PointSet sphere(int n, float r) {
  PointSet set;
  set.allocate(n);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1 - (i + 0.5) * 2.0 / n, s = std::sqrt(1 - z * z), a = golden * i;
    set.setPoint(i, float(r * s * std::cos(a)), float(r * s * std::sin(a)), float(r * z));
    set.setNormal(i, float(-s * std::cos(a)), float(-s * std::sin(a)), float(-z));
  }
  return set;
}

// A cell on the unit sphere at (0, 0, 1) and the n sphere points nearest to it.
struct FitInput {
  PointSet set;
  std::unique_ptr<MPUTree> tree;
  std::vector<int> indices;
  Float3 o, n{0, 0, -1};
  float R = 0;

  explicit FitInput(int count) {
    // A spiral of 400 count points puts about count of them in the cap of
    // angular radius 0.1 rad.
    set = sphere(400 * count, 1.0f);
    tree = std::make_unique<MPUTree>(set, Float3{-0.05f, -0.05f, 0.95f},
                                     Float3{0.05f, 0.05f, 1.05f}, FittingParameters{});
    std::vector<std::pair<double, int>> byDistance;
    for (int i = 0; i < set.count; ++i) {
      const Float3& p = set.points[i];
      byDistance.push_back({p.x * double(p.x) + p.y * double(p.y) + (p.z - 1.0) * (p.z - 1.0), i});
    }
    std::partial_sort(byDistance.begin(), byDistance.begin() + count, byDistance.end());
    double sx = 0, sy = 0, sz = 0;
    for (int k = 0; k < count; ++k) {
      const int i = byDistance[k].second;
      indices.push_back(i);
      sx += set.points[i].x, sy += set.points[i].y, sz += set.points[i].z;
    }
    o = {float(sx / count), float(sy / count), float(sz / count)};
    R = float(std::sqrt(byDistance[count - 1].first)) * 1.01f;
  }
};

void BM_QuadricFit(benchmark::State& state) {
  FitInput in(int(state.range(0)));
  OctreeCell& cell = *in.tree->root;
  const long before = allocations;
  for (auto _ : state) {
    LocalFit f = QuadricFunction::fit(in.set, in.R, in.R, cell, in.indices.data(),
                                      int(in.indices.size()), in.o);
    benchmark::DoNotOptimize(f.error);
  }
  state.counters["allocs"] =
      benchmark::Counter(double(allocations - before), benchmark::Counter::kAvgIterations);
  state.counters["fits/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QuadricFit)->Arg(30)->Arg(200);

void BM_BivariateFit(benchmark::State& state) {
  FitInput in(int(state.range(0)));
  OctreeCell& cell = *in.tree->root;
  const long before = allocations;
  for (auto _ : state) {
    LocalFit f = BivariateQuadraticFunction::fit(in.set, in.R, in.R, cell, in.indices.data(),
                                                 int(in.indices.size()), in.o, in.n);
    benchmark::DoNotOptimize(f.error);
  }
  state.counters["allocs"] =
      benchmark::Counter(double(allocations - before), benchmark::Counter::kAvgIterations);
  state.counters["fits/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BivariateFit)->Arg(30)->Arg(200);

// Boxes of half size 0.02 (about the support of a level-6 cell of a unit
// cloud) centred on random cloud points. The first queries refine the tree;
// the benchmark runs long enough for the refined state to dominate.
void BM_CollectInBox(benchmark::State& state) {
  PointSet set = sphere(100000, 1.0f);
  MPUTree tree(set, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, FittingParameters{});
  std::mt19937 rng(1);
  std::vector<Float3> centres;
  for (int k = 0; k < 4096; ++k) centres.push_back(set.points[rng() % set.count]);
  const float h = 0.02f;
  std::size_t next = 0;
  long found = 0;
  for (auto _ : state) {
    const Float3 c = centres[next++ % centres.size()];
    int count = 0;
    tree.root->collectInBox(tree.scratch.data(), count, {c.x - h, c.y - h, c.z - h},
                            {c.x + h, c.y + h, c.z + h});
    found += count;
    benchmark::DoNotOptimize(count);
  }
  state.counters["points/query"] =
      benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
  state.counters["cells"] = tree.cellCount.load();
}
BENCHMARK(BM_CollectInBox);

}  // namespace
