/*
 * Keeps one implicit function of a point cloud and answers traces, values and gradients from it.
 * Both ways of creating a surface end in the one that takes a PointSet, which validates it, takes
 * it over and has the function built. Settings are not fixed at that point: an evaluation writes
 * its own into the function just before it starts. Positions and boxes arrive in world coordinates
 * and are moved to the set's own before they reach the function. After an allocation failure in a
 * trace or an evaluation the function is dropped, and the next call that needs it builds it again
 * from the kept points and options.
 */
#include "reconstruction/surface.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <new>

#include "data/parallel_for.h"
#include "mpu/mpu_function.h"
#include "reconstruction/noise_floor.h"

namespace varnek {

namespace {

// Points between two polls of the Progress in the batch evaluations.
constexpr std::size_t kEvaluationPollInterval = 4096;
// Points a thread evaluates at a time.
constexpr std::int64_t kPointsPerBlock = 64;

SurfaceBuild failedBuild(RunStatus status, std::string message) {
  SurfaceBuild build;
  build.status = status;
  build.message = std::move(message);
  return build;
}

// The text is copied into the caller's string, so a c_str() of a temporary may be passed here. A
// null message is allowed.
RunStatus fail(RunStatus status, const char* text, std::string* message) {
  if (message) *message = text;
  return status;
}

}  // namespace

// Defined here because the header only declares MPUFunction, and deleting it through the
// unique_ptr needs the complete type.
Surface::~Surface() = default;

SurfaceBuild Surface::create(PointArray points, PointArray normals,
                             const FunctionOptions& options) {
  PointSet set;
  std::string message;
  if (RunStatus status = copyPoints(points, normals, set, message); status != RunStatus::ok)
    return failedBuild(status, std::move(message));
  return create(std::move(set), options);
}

SurfaceBuild Surface::create(PointSet set, const FunctionOptions& options) {
  // Checked before the set is moved from, so a refused set costs no tree.
  if (std::string problem = functionProblem(set, options); !problem.empty())
    return failedBuild(RunStatus::badInput, std::move(problem));
  SurfaceBuild build;
  try {
    // The constructor is private, which rules out make_unique.
    build.surface.reset(new Surface);
    Surface& surface = *build.surface;
    surface.set_ = std::move(set);
    // Whatever tree the incoming set points to is not this surface's own; rebuild() makes that
    // from the points.
    surface.set_.tree = nullptr;
    surface.options_ = options;
    // Qualified because the member function objectSize() hides the free one. The value later
    // scales relative lengths in applyEvaluation().
    surface.objectSize_ = varnek::objectSize(surface.set_);
  } catch (const std::bad_alloc&) {
    return failedBuild(RunStatus::outOfMemory, "Out of memory while building the surface.");
  }
  if (!build.surface->rebuild())
    return failedBuild(RunStatus::outOfMemory, "Out of memory while building the surface.");
  return build;
}

// Releases the old function before building the next, so two trees are not held at once. The cells
// fitted so far are lost, the points and options are not.
bool Surface::rebuild() {
  function_.reset();
  function_ = buildFunction(set_, options_);
  return function_ != nullptr;
}

namespace {

// A world position in the set's own coordinates, rounded to single precision
// once (the point itself for a set whose origin is zero).
Float3 local(const Double3& p, const Double3& origin) {
  // Subtracting before rounding keeps the small digits of a far cloud. With an origin of 5000000,
  // x = 5000000.1 gives 0.1, while rounding it first would give 5000000, as floats there are 0.5
  // apart.
  return {float(p.x - origin.x), float(p.y - origin.y), float(p.z - origin.z)};
}

Float3 world(const Float3& p, const Double3& origin) {
  return {float(p.x + origin.x), float(p.y + origin.y), float(p.z + origin.z)};
}

}  // namespace

Box Surface::boundingBox() const {
  Box box;
  set_.boundingBox(box.min, box.max);
  return {world(box.min, set_.origin), world(box.max, set_.origin)};
}

// Gives 0 while the function is dropped after an allocation failure.
int Surface::cellCount() const {
  return function_ && function_->tree ? function_->tree->cellCount.load() : 0;
}

ReconstructResult Surface::polygonize(const PolygonizationOptions& options, Progress* progress) {
  const auto startTime = std::chrono::steady_clock::now();
  ReconstructResult result;
  if (!function_ && !rebuild()) {
    result.status = RunStatus::outOfMemory;
    result.message = "Out of memory while building the surface.";
    return result;
  }
  // A copy, since the caller's options are const and the box has to be moved by the origin.
  PolygonizationOptions own = options;  // the box in the set's own coordinates
  if (own.box) {
    const Box& b = *own.box;
    own.box = Box{local({b.min.x, b.min.y, b.min.z}, set_.origin),
                  local({b.max.x, b.max.y, b.max.z}, set_.origin)};
  }
  result = polygonizeFunction(set_, *function_, own, progress);
  // A refinement cut short by lack of memory leaves a tree that must not be used again.
  if (result.status == ReconstructStatus::outOfMemory) function_.reset();  // rebuilt next time
  // A trace that found nothing is no result, not an empty success.
  if (result.ok() && result.mesh && result.mesh->polygonCount == 0) {
    // The message is chosen in order: trim first, then a stray trace, then whether the first cube
    // was crossed. The later hints speak of a start point or first cell, so they are given only
    // for an untrimmed trace.
    result.status = ReconstructStatus::noSurface;
    result.message =
        options.trim ? "No surface found near the points inside the box (a smaller grid size may "
                       "find a surface the lattice missed)."
        : result.strayTrace
            ? "The trace from the start point closed within its first cells, far smaller than "
              "the data; a smaller grid size may find the surface."
        : result.firstCubeCrossed
            ? "No surface traced from the start point."
            : "No surface crossed the first cell; a smaller grid size may find it.";
  }
  // Replaces the trace's own time, so that a rebuild at the top of this call is counted too.
  result.statistics.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  return result;
}

// Returns an empty string on success. It dereferences function_, so the caller must have built it
// first, and what it writes stays in the function after the call.
std::string Surface::applyEvaluation(const EvaluationOptions& options) {
  if (!std::isfinite(options.maxError) || !std::isfinite(options.isovalue))
    return "maxError and isovalue must be numbers.";
  // With objectSize, lengths are fractions of the box diagonal: for a diagonal of 200, a maxError
  // of 0.001 becomes 0.2.
  const bool relative = options.unit == LengthUnit::objectSize;
  function_->maxLevel = options.maxLevel;
  function_->isoOffset = relative ? objectSize_ * options.isovalue : options.isovalue;
  try {
    applyNoiseFloor(set_, *function_, relative ? objectSize_ * options.maxError : options.maxError,
                    options.noiseFloor, options.automaticError, options.threads);
  } catch (const std::bad_alloc&) {
    return "Out of memory while estimating the noise.";
  }
  return {};
}

NoiseEstimate Surface::noise() {
  // Throws because a NoiseEstimate has no place for a status.
  if (!function_ && !rebuild()) throw std::bad_alloc();
  return pointNoise(set_, *function_);
}

template <class PerPoint>
RunStatus Surface::forEachPoint(PointArray at, const EvaluationOptions& options, Progress* progress,
                                std::string* message, PerPoint perPoint) {
  if (options.threads < 0 || options.threads > kMaxParallelWorkers)
    return fail(RunStatus::badInput,
                ("threads must be 0 (one per core) to " + std::to_string(kMaxParallelWorkers) + ".")
                    .c_str(),
                message);
  // Must come before applyEvaluation(), which writes into the function.
  if (!function_ && !rebuild())
    return fail(RunStatus::outOfMemory, "Out of memory while building the surface.", message);
  if (std::string problem = applyEvaluation(options); !problem.empty())
    return fail(RunStatus::badInput, problem.c_str(), message);
  // The function is positive inside, a signed distance negative there: an inside value of 0.3 is
  // handed out as -0.3.
  const float sign = options.sign == SignConvention::signedDistance ? -1.0f : 1.0f;
  auto evaluate = [&](std::size_t i) {
    // May run on several threads at once, so perPoint must write only to entry i of its outputs.
    // With a zero origin the float position is used directly; otherwise the exact one is shifted,
    // then rounded.
    perPoint(i, isZero(set_.origin) ? at[i] : local(at.exact(i), set_.origin), sign);
  };
  try {
    // Readied whatever the thread count, so that the set's order afterwards
    // (and so a later trace's start point) does not depend on it.
    const bool concurrent = function_->prepareConcurrentEvaluation(options.threads);
    // One thread is used when the function could not be readied for several, when one was asked
    // for, or when there are at most 64 points, a single block.
    if (!concurrent || threadCount(options.threads) == 1 || at.count <= kPointsPerBlock) {
      for (std::size_t i = 0; i < at.count; ++i) {
        if (progress && i % kEvaluationPollInterval == 0 &&
            !progress->update((long long)i, (long long)at.count, "points"))
          return fail(RunStatus::stopped, "Evaluation stopped before it was complete.", message);
        evaluate(i);
      }
      return RunStatus::ok;
    }
    // A value depends only on the cells around its point, each fitted once
    // by the first thread that needs it: blocks of points on the threads,
    // each point's entry written by its own block. The progress is asked
    // between runs of kEvaluationPollInterval points, as on one thread, and
    // during a run too, for a long fit.
    bool stopped = false;
    // Start of the current run. It changes only between runs, so keepGoing reports the points
    // finished before this run.
    std::size_t first = 0;
    ThreadPool pool(options.threads);
    const auto keepGoing = [&] {
      if (progress && !progress->update((long long)first, (long long)at.count, "points")) {
        stopped = true;
        function_->stopConcurrentEvaluation();  // a long fit elsewhere ends too
      }
      return !stopped;
    };
    try {
      // For 10000 points the runs hold 4096, 4096 and 1808 points.
      for (; first < at.count && !stopped; first += kEvaluationPollInterval) {
        if (progress && !progress->update((long long)first, (long long)at.count, "points")) {
          stopped = true;
          break;
        }
        const std::size_t count = std::min(kEvaluationPollInterval, at.count - first);
        pool.run(
            std::int64_t(count), kPointsPerBlock,
            [&](std::int64_t b, std::int64_t e) {
              for (std::int64_t i = b; i < e; ++i) evaluate(first + std::size_t(i));
            },
            keepGoing);
      }
    } catch (const FitStopped&) {
      // A fit interrupted by the stop request ends in this exception; it is reported like any
      // other stop.
      stopped = true;
    }
    // Needed after a stop too: the function is kept, and the next call must be able to fit cells
    // again.
    function_->resumeEvaluation();
    if (stopped)
      return fail(RunStatus::stopped, "Evaluation stopped before it was complete.", message);
  } catch (const std::bad_alloc&) {
    // The tree may be half refined, so it is dropped and the next call builds a new one.
    function_.reset();
    return fail(RunStatus::outOfMemory, "Out of memory while evaluating.", message);
  }
  return RunStatus::ok;
}

RunStatus Surface::values(PointArray at, std::span<float> out, const EvaluationOptions& options,
                          Progress* progress, std::string* message) {
  // A longer output is accepted; entries past at.count are left untouched.
  if (out.size() < at.count)
    return fail(RunStatus::badInput, "The output holds fewer values than points.", message);
  return forEachPoint(at, options, progress, message, [&](std::size_t i, Float3 p, float sign) {
    out[i] = sign * function_->value(p.x, p.y, p.z);
  });
}

RunStatus Surface::gradients(PointArray at, std::span<Float3> out, const EvaluationOptions& options,
                             std::span<float> valuesOut, Progress* progress, std::string* message) {
  // An empty valuesOut means that the values are not wanted; one that is given must hold every
  // point.
  if (out.size() < at.count || (!valuesOut.empty() && valuesOut.size() < at.count))
    return fail(RunStatus::badInput, "The output holds fewer entries than points.", message);
  return forEachPoint(at, options, progress, message, [&](std::size_t i, Float3 p, float sign) {
    Float3 g;
    const float v = function_->valueAndGradient(g, p.x, p.y, p.z);
    // The gradient takes the same sign as the value, so it stays the gradient of what is returned.
    out[i] = {sign * g.x, sign * g.y, sign * g.z};
    if (!valuesOut.empty()) valuesOut[i] = sign * v;
  });
}

}  // namespace varnek
