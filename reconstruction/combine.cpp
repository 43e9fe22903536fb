/*
 * Turns two point clouds with normals into one mesh. The two public functions differ only in the
 * field they ask for: each hands a callable to `combine`, which copies and checks the clouds,
 * builds one implicit function per cloud, calls the callable to join them and polygonizes the
 * result. Both clouds must share the first one's coordinates before any function is built, because
 * the joined field evaluates both at the same position. Bad input ends the run early with a status
 * and message, while later outcomes also carry statistics.
 */
#include "reconstruction/combine.h"

#include <chrono>
#include <cmath>
#include <new>
#include <string>
#include <tuple>
#include <utility>

#include "data/parallel_for.h"
#include "data/point_set.h"
#include "experiments/boolean_function.h"
#include "experiments/morph_function.h"
#include "mpu/mpu_function.h"
#include "polygonizer/mesh_builder.h"
#include "reconstruction/noise_floor.h"

namespace varnek {

namespace {

ReconstructResult failed(RunStatus status, std::string message) {
  ReconstructResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

// Both clouds copied and checked, both functions built and set up for
// evaluation, then the field of `makeField` traced as the combining commands
// trace it.
template <class MakeField>
ReconstructResult combine(PointArray pointsA, PointArray normalsA, PointArray pointsB,
                          PointArray normalsB, const CombineOptions& options, Progress* progress,
                          MakeField makeField) {
  const auto startTime = std::chrono::steady_clock::now();
  // Written as `!(x > 0)` rather than `x <= 0` so that NaN is rejected too; the second test is
  // then needed only for infinity.
  if (!(options.gridSize > 0) || !std::isfinite(options.gridSize))
    return failed(RunStatus::badInput,
                  "gridSize must be a positive length (world units for the combinations).");
  if (!std::isfinite(options.maxError) || !std::isfinite(options.isovalue))
    return failed(RunStatus::badInput, "maxError and isovalue must be numbers.");
  if (options.threads < 0 || options.threads > kMaxParallelWorkers)
    return failed(RunStatus::badInput, "threads must be 0 (one per core) to " +
                                           std::to_string(kMaxParallelWorkers) + ".");

  PointSet a, b;
  std::string message;
  // `set` is a pointer, so although the tuple is unpacked by value, the copy lands in `a` or `b`
  // themselves. The first cloud is checked first, so if both are bad only its problem is reported.
  for (auto [points, normals, set, name] :
       {std::tuple{pointsA, normalsA, &a, "first"}, std::tuple{pointsB, normalsB, &b, "second"}}) {
    if (RunStatus status = copyPoints(points, normals, *set, message); status != RunStatus::ok)
      return failed(status, std::string("The ") + name + " cloud: " + message);
    FunctionOptions function;
    function.boundingBoxSize = options.boundingBoxSize;
    if (std::string problem = functionProblem(*set, function); !problem.empty())
      return failed(RunStatus::badInput, std::string("The ") + name + " cloud: " + problem);
  }

  // The second cloud in the first one's coordinates, as the workbench keeps
  // its set B.
  rebase(b, a.origin);

  ReconstructResult result;
  // Declared outside the `try` so that the handler can record the failure and the code after it
  // can read the outcome.
  MeshBuildResult run;
  try {
    std::unique_ptr<MPUFunction> functionA = createCombiningFunction(a, options.boundingBoxSize);
    std::unique_ptr<MPUFunction> functionB = createCombiningFunction(b, options.boundingBoxSize);
    setCombiningEvaluation(*functionA, a, options.maxLevel, options.maxError, options.isovalue);
    setCombiningEvaluation(*functionB, b, options.maxLevel, options.maxError, options.isovalue);
    // Must follow the evaluation setup, since it passes on each function's `maxError` as it stands
    // at this point.
    if (options.noiseFloor)
      for (auto [set, function] : {std::pair{&a, functionA.get()}, std::pair{&b, functionB.get()}})
        applyNoiseFloor(*set, *function, function->maxError, true, false);
    auto field = makeField(*functionA, *functionB);
    float bounds[6];
    combinedBounds(a, b, options.boundingBoxSize, bounds);
    const Float3 start = combiningStartPoint(a);
    // Zeroed just before tracing, so evaluations made during setup don't enter the statistics.
    functionA->evaluationCount = 0;
    MeshBuilder builder;
    // The builder holds a plain pointer, so `field` and the two functions have to live until
    // `buildMesh` returns.
    builder.function = &field;
    builder.threads = options.threads;
    run = builder.buildMesh(options.gridSize, start, bounds, progress);
    // Evaluations and cells are read from the first function, whereas `points` below sums both
    // clouds. A function without a tree reports 0 cells.
    result.statistics.evaluations = functionA->evaluationCount;
    result.statistics.cells = functionA->tree ? functionA->tree->cellCount.load() : 0;
  } catch (const std::bad_alloc&) {
    run.mesh.reset();
    run.status = RunStatus::outOfMemory;
  }
  result.statistics.points = a.count + b.count;
  result.statistics.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  // A missing mesh is reported as out of memory whatever the run's status says, which also guards
  // the dereference of `result.mesh` below.
  if (run.status == RunStatus::outOfMemory || !run.mesh) {
    result.status = RunStatus::outOfMemory;
    result.message = "Out of memory while polygonizing; a larger grid size or error needs less.";
    return result;
  }
  result.mesh = std::move(run.mesh);
  // The second cloud was rebased to this origin, so one offset serves the whole mesh.
  result.mesh->origin = a.origin;
  // Both this outcome and a stopped run still return the mesh they were given, so callers must
  // look at the status and not just at whether a mesh is present.
  if (run.status == RunStatus::noSurface) {
    result.status = RunStatus::noSurface;
    result.message =
        "No surface found: no lattice cube near the start point (the middle point of the first "
        "cloud) crosses the combined surface.";
  } else if (run.status == RunStatus::stopped) {
    result.status = RunStatus::stopped;
    result.message = "Polygonization stopped before it was complete.";
  }
  return result;
}

}  // namespace

ReconstructResult booleanCombination(PointArray pointsA, PointArray normalsA, PointArray pointsB,
                                     PointArray normalsB, BooleanOperation operation,
                                     std::optional<Blending> blending,
                                     const CombineOptions& options, Progress* progress) {
  // Maps the enum to the integer code `BooleanFunction` takes: intersection 1, difference 2, and
  // any other value 0.
  const int op = operation == BooleanOperation::intersection ? 1
                 : operation == BooleanOperation::difference ? 2
                                                             : 0;
  // Without blending the default terms are just fillers for the constructor; the `has_value()`
  // flag passed beside them tells the two cases apart.
  const Blending terms = blending.value_or(Blending{});
  return combine(pointsA, normalsA, pointsB, normalsB, options, progress,
                 [&](ImplicitFunction& fa, ImplicitFunction& fb) {
                   return BooleanFunction(fa, fb, op, blending.has_value(), terms.a0, terms.a1,
                                          terms.a2);
                 });
}

ReconstructResult morph(PointArray pointsA, PointArray normalsA, PointArray pointsB,
                        PointArray normalsB, float time, const CombineOptions& options,
                        Progress* progress) {
  // Only NaN and infinity are refused; a time such as 1.5 or -0.2 goes on to `MorphFunction`
  // unclamped.
  if (!std::isfinite(time)) return failed(RunStatus::badInput, "time must be a number.");
  return combine(
      pointsA, normalsA, pointsB, normalsB, options, progress,
      [time](ImplicitFunction& fa, ImplicitFunction& fb) { return MorphFunction(fa, fb, time); });
}

}  // namespace varnek
