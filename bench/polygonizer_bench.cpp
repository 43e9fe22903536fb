// The lattice walk alone: a unit sphere given as r² − |p|², so that the field
// costs a few multiplications and the figures are the polygonizer's own.
// Counters: lattice evaluations, cubes and triangles per second of run time.

#include <benchmark/benchmark.h>

#include "data/polygon_mesh.h"
#include "mpu/implicit_function.h"
#include "polygonizer/polygonizer.h"

namespace {

class CheapSphere : public varnek::ImplicitFunction {
 public:
  float value(float x, float y, float z) override { return 1.0f - (x * x + y * y + z * z); }
};

const float kBounds[6] = {2, -2, 2, -2, 2, -2};

// Argument: cubes per unit length (the sphere is 2 units across).
void runSphere(benchmark::State& state, int mode) {
  CheapSphere sphere;
  const double size = 1.0 / double(state.range(0));
  long long evaluations = 0, cubes = 0, triangles = 0;
  for (auto _ : state) {
    varnek::PolygonMesh mesh;
    varnek::Polygonizer polygonizer;
    polygonizer.function = &sphere;
    const auto result = polygonizer.polygonize(mesh, size, kBounds, 1, 0, 0, mode);
    if (!result.ok()) state.SkipWithError(result.message);
    benchmark::DoNotOptimize(mesh.vertices.data());
    evaluations += polygonizer.cornerEvaluations;
    cubes += polygonizer.cubeCount;
    triangles += polygonizer.triangleCount;
  }
  using benchmark::Counter;
  state.counters["evaluations/s"] = Counter(double(evaluations), Counter::kIsRate);
  state.counters["cubes/s"] = Counter(double(cubes), Counter::kIsRate);
  state.counters["triangles/s"] = Counter(double(triangles), Counter::kIsRate);
  state.counters["triangles"] = double(triangles) / double(state.iterations());
}

void BM_PolygonizeSphereCubes(benchmark::State& state) { runSphere(state, 1); }
void BM_PolygonizeSphereTetrahedra(benchmark::State& state) { runSphere(state, 0); }

// The field's own cost per call, to subtract from the figures above.
void BM_CheapSphereValue(benchmark::State& state) {
  CheapSphere sphere;
  varnek::ImplicitFunction& f = sphere;
  float x = 0.1f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.value(x, 0.2f, 0.3f));
    x += 1e-7f;
  }
}

BENCHMARK(BM_PolygonizeSphereCubes)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonizeSphereTetrahedra)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheapSphereValue);

}  // namespace
