#include "reconstruction/reconstruct.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <new>
#include <vector>

#include "data/parallel_for.h"
#include "data/point_set.h"
#include "data/stage_timer.h"
#include "mpu/mpu_function.h"
#include "polygonizer/dual_mesher.h"
#include "polygonizer/mesh_builder.h"
#include "polygonizer/narrow_holes.h"
#include "polygonizer/supported_pieces.h"
#include "polygonizer/thin_parts.h"
#include "polygonizer/trust_region.h"
#include "reconstruction/dual_gaps.h"
#include "reconstruction/noise_floor.h"
#include "reconstruction/surface.h"
#include "reconstruction/watertight.h"

namespace varnek {

namespace {

bool finite(float v) { return std::isfinite(v); }
bool finite3(const Float3& p) { return finite(p.x) && finite(p.y) && finite(p.z); }

}  // namespace

RunStatus copyPoints(PointArray points, PointArray normals, PointSet& set, std::string& message) {
  if (points.count != normals.count) {
    message = "There are " + std::to_string(points.count) + " points but " +
              std::to_string(normals.count) + " normals.";
    return RunStatus::badInput;
  }
  // The set counts its points in an int, so the limit has to be checked before the narrowing
  // conversion below.
  if (points.count > std::size_t(INT_MAX)) {
    message = "Too many points: at most " + std::to_string(INT_MAX) + " are taken.";
    return RunStatus::badInput;
  }
  try {
    set.allocate(int(points.count));
  } catch (const std::bad_alloc&) {
    message = "Out of memory while copying the points.";
    return RunStatus::outOfMemory;
  }
  // The set holds single precision only. This second copy keeps the buffer's full precision for
  // keepOwnOrigin, which runs once all points are in.
  std::vector<double> world;
  try {
    world.resize(3 * points.count);
  } catch (const std::bad_alloc&) {
    // Empties the set again, so that a failure here does not leave allocated but unfilled points
    // behind.
    set.allocate(0);
    message = "Out of memory while copying the points.";
    return RunStatus::outOfMemory;
  }
  // Write position in the set, which falls behind i as points are dropped. Messages use i, the
  // caller's own index.
  int kept = 0;
  for (std::size_t i = 0; i < points.count; ++i) {
    const Float3 p = points[i], n = normals[i];
    // Checked before the zero-normal test, so a non-finite point is an error even where its normal
    // would have had it dropped. If both point and normal are bad, the message names the point.
    if (!finite3(p) || !finite3(n)) {
      set.allocate(0);
      message = std::string(finite3(p) ? "Normal " : "Point ") + std::to_string(i) +
                " is not finite (NaN or infinite).";
      return RunStatus::badInput;
    }
    // Dropped as the file readers drop them: such a point orients no fit.
    if (n.x == 0 && n.y == 0 && n.z == 0) continue;
    set.points[kept] = p;
    set.normals[kept] = {-n.x, -n.y, -n.z};  // a set stores its normals pointing inwards
    const Double3 w = points.exact(i);
    world[3 * std::size_t(kept)] = w.x;
    world[3 * std::size_t(kept) + 1] = w.y;
    world[3 * std::size_t(kept) + 2] = w.z;
    ++kept;
  }
  // The three arrays run in parallel and must all shrink to the same length as count. `world` is
  // not shortened; only its first 3 x kept numbers belong to points. If every normal was zero the
  // set ends empty and the status is still ok; functionProblem reports that case.
  set.points.resize(kept);
  set.normals.resize(kept);
  set.marks.resize(kept);
  set.count = kept;
  keepOwnOrigin(set, world);
  return RunStatus::ok;
}

float objectSize(const PointSet& set) {
  if (set.count == 0) return 0;
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  return boxDiagonal(lo, hi);
}

// Returns the first problem found. The order matters: the bounding box is taken only once the set
// is known to hold points.
std::string functionProblem(const PointSet& set, const FunctionOptions& options) {
  if (set.count == 0) return "The point set holds no points: there is no surface to build.";
  const float size = options.boundingBoxSize;
  // The negated comparison also refuses NaN, for which every ordered comparison is false.
  if (!(size > 0) || !finite(size)) return "boundingBoxSize must be a positive number.";
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  // Only the largest extent counts, so a flat cloud passes. The product with size is what gets
  // tested below, because it can underflow to zero or overflow even when both factors are
  // acceptable.
  const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  // A root cube of size zero gives every cell a support ball of radius zero
  // about one centre, where an evaluation would refine without end.
  if (!(extent * size > 0) || !finite(extent * size))
    return "The points have no extent (they all lie at one place): there is no surface to build.";
  if (!(options.alpha > 0) || !finite(options.alpha)) return "alpha must be a positive number.";
  if (options.nMin > set.count)
    return "nMin (" + std::to_string(options.nMin) + ") is more than the " +
           std::to_string(set.count) + " points of the set: no fit can gather that many.";
  return {};
}

std::unique_ptr<MPUFunction> buildFunction(PointSet& set, const FunctionOptions& options) {
  // boundingBoxSize is not a fitting parameter: it shapes the root cube and is passed to
  // createMPUFunction directly.
  FittingParameters parameters;
  parameters.alpha = options.alpha;
  parameters.nMin = options.nMin;
  parameters.edgeThreshold = options.edgeThreshold;
  parameters.cornerThreshold = options.cornerThreshold;
  parameters.lambda = options.lambda;
  parameters.useSharp = options.useSharpFeatures;
  try {
    // Polygonize's root cube is not enlarged (the combining commands' is).
    return createMPUFunction(set, options.boundingBoxSize, 1.0f, parameters);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

// The dual mesher's trimmed mesh as the continuation mesher finishes its
// own: the narrow holes closed, then the gaps its surface encloses
// (`fillGaps`, returning the triangles it added), the pieces the points do
// not support left out. May throw std::bad_alloc.
void finishTrimmed(
    PolygonMesh& mesh, const TrustRegion& region,
    const std::function<int(std::vector<Float3>&, std::vector<std::array<int, 3>>&)>& fillGaps) {
  std::vector<Float3> vertices(mesh.vertices.begin(), mesh.vertices.begin() + mesh.vertexCount);
  std::vector<std::array<int, 3>> triangles(mesh.polygonCount);
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* t = mesh.polygon(p);
    triangles[p] = {t[0], t[1], t[2]};
  }
  int closed = 0;
  {
    const StageTimer timer("narrow holes");
    closed = closeNarrowHoles(vertices, triangles, region, HoleWidths{}, region.maxMargin());
  }
  int filled = 0;
  {
    const StageTimer timer("enclosed gaps");
    filled = fillGaps(vertices, triangles);
  }
  std::vector<char> supported;
  {
    const StageTimer timer("supported pieces");
    supported = supportedPieces(vertices, triangles, region, kLeastSupport);
  }
  if (closed == 0 && filled == 0 &&
      std::find(supported.begin(), supported.end(), 0) == supported.end())
    return;
  // Only the vertices of the triangles kept, in their order.
  std::vector<int> renumber(vertices.size(), -1);
  int vertexCount = 0, triangleCount = 0;
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    if (!supported[t]) continue;
    ++triangleCount;
    for (int v : triangles[t])
      if (renumber[v] < 0) renumber[v] = 0;
  }
  for (int& r : renumber)
    if (r == 0) r = vertexCount++;
  mesh.setVertexCount(vertexCount);
  for (std::size_t v = 0; v < vertices.size(); ++v)
    if (renumber[v] >= 0) mesh.vertices[renumber[v]] = vertices[v];
  mesh.setPolygonCount(triangleCount);
  for (std::size_t t = 0, p = 0; t < triangles.size(); ++t) {
    if (!supported[t]) continue;
    mesh.setPolygon(int(p), 3);
    int* index = mesh.polygon(int(p++));
    for (int m = 0; m < 3; ++m) index[m] = renumber[triangles[t][m]];
  }
}

// The dual mesher over the box grown as the continuation mesher grows it,
// walking from the cells of the points; trimmed, it keeps only the cells
// whose centre the points' trust region covers (with half a cell diagonal of
// margin, as the continuation mesher's trace); `droplets`: the noise at which
// the caller removes the noise's droplets (removeNoiseDroplets), 0 for none.
// May throw std::bad_alloc.
MeshBuildResult dualMesh(const PointSet& set, MPUFunction& function, float cellSize,
                         float bounds[6], bool trim, int threads, float droplets,
                         Progress* progress) {
  MeshBuildResult result;
  growTraceBox(bounds);
  result.mesh = std::make_unique<PolygonMesh>();
  DualMesher mesher;
  mesher.function = &function;
  mesher.progress = progress;
  mesher.threads = threads;
  mesher.seeds.assign(set.points.begin(), set.points.begin() + set.count);
  std::unique_ptr<TrustRegion> region;
  if (trim) {
    const double margin = 0.5 * std::sqrt(3.0) * cellSize;
    TrustParameters trust;
    trust.backsVertices = false;  // cells are kept by covers() alone
    trust.threads = threads;
    const StageTimer timer("trust region");
    region = std::make_unique<TrustRegion>(set.points.data(), set.count, margin, trust,
                                           set.normals.data());
    mesher.keepCell = [&region, margin](const Float3& lo, const Float3& hi) {
      return region->covers((double(lo.x) + hi.x) / 2, (double(lo.y) + hi.y) / 2,
                            (double(lo.z) + hi.z) / 2, margin);
    };
  }
  const PolygonizeResult run = mesher.polygonize(*result.mesh, cellSize, bounds);
  result.status = run.status;
  if (run.message) result.message = run.message;
  if (!region || !run.ok()) return result;
  const auto fillGaps = [&](std::vector<Float3>& vertices,
                            std::vector<std::array<int, 3>>& triangles) {
    return fillDualGaps(vertices, triangles, set, function, cellSize, bounds, *region, threads);
  };
  {
    const StageTimer timer("finish trimmed");
    finishTrimmed(*result.mesh, *region, fillGaps);
  }
  // Parts thinner than a cell the lattice missed (a slit it closed, a neck it
  // cut; thinPartCorners): meshed again with the corners of their cells of
  // the other sign, kept when that joins pieces and opens nothing.
  // Pieces counted as the caller leaves them, without the noise's droplets.
  const StageTimer timer("thin parts");
  const auto shape = [droplets](const PolygonMesh& mesh) {
    if (!(droplets > 0)) return meshShape(mesh);
    PolygonMesh copy = mesh;
    removeNoiseDroplets(copy, droplets);
    return meshShape(copy);
  };
  const MeshShape before = shape(*result.mesh);
  if (before.pieces < 2) return result;
  const double origin[3] = {bounds[1], bounds[3], bounds[5]};
  mesher.thinCorners = thinPartCorners(*result.mesh, *region, function, origin, cellSize, threads);
  if (mesher.thinCorners.empty()) return result;
  auto again = std::make_unique<PolygonMesh>();
  if (!mesher.polygonize(*again, cellSize, bounds).ok()) return result;
  finishTrimmed(*again, *region, fillGaps);
  const MeshShape after = shape(*again);
  if (after.pieces < before.pieces && after.openEdges <= before.openEdges)
    result.mesh = std::move(again);
  return result;
}

// An untrimmed trace whose extent stays below this many lattice cubes, in
// data this many times larger, is a stray speck (the trimmed trace's bound).
constexpr double kStrayTraceCubes = 2.0;

// === Fits of most of the set
// A fit gathers more than nMin points. Where that is most of the set, every
// fit reaches across the object and cannot follow the surface, so cells
// refine down to Max_Level, and each fit's sharp-feature test compares the
// normals of nearly all its pairs (normals that span the object bound none
// out): on spheres of 2,000 and 20,000 points, an nMin of 70 % of the points
// took 0.1 and 3 seconds, one of 75 % 0.7 and 43 seconds, one of 90 % 30
// seconds and minutes.
constexpr double kLargestFitShare = 0.7;
// Seconds per pair of an nMin-point fit's normals and trace evaluation, and
// the evaluations of a trace per (object size / cube edge)^2 (3.15 on a
// sphere): an estimate of the long runs within a factor of two.
constexpr double kSecondsPerPairAndEvaluation = 1.8e-10;
constexpr double kEvaluationsPerSquaredCubes = 3.2;
// Runs estimated shorter than this go ahead all the same.
constexpr double kRefusedFitSeconds = 10;

std::string durationText(double seconds) {
  if (seconds < 90) return std::to_string(int(std::ceil(seconds))) + " seconds";
  if (seconds < 5400) return std::to_string(int(std::lround(seconds / 60))) + " minutes";
  if (seconds < 3 * 86400.0) return std::to_string(int(std::lround(seconds / 3600))) + " hours";
  return "days";
}

// Empty, or the refusal of an nMin whose fits would gather most of the set
// for a long time; cubes = object size / cube edge.
std::string fitShareProblem(const MPUTree& tree, int count, double cubes) {
  const int nMin = tree.parameters.nMin;
  const int quick = int(kLargestFitShare * count);
  if (nMin <= quick) return {};
  const double seconds = kSecondsPerPairAndEvaluation * double(nMin) * nMin *
                         kEvaluationsPerSquaredCubes * cubes * cubes;
  if (!(seconds > kRefusedFitSeconds)) return {};
  return "nMin " + std::to_string(nMin) + " is more than 70 % of the " + std::to_string(count) +
         " points: every fit would gather most of them and could not follow the surface, and "
         "the fits would take about " +
         durationText(seconds) + "; an nMin of " + std::to_string(quick) + " or less is quick.";
}

// An untrimmed trace that closed within its first cells, a speck far smaller
// than the data (a sheet a lattice cube wide across a thin part, or a square
// on a face of the box): no surface of the data, which the trimmed trace
// drops as a speck. Lengths in world units.
bool isStrayTrace(const PolygonMesh& mesh, float cellSize, float diagonal) {
  if (mesh.polygonCount == 0 || mesh.vertexCount == 0) return false;
  Float3 lo = mesh.vertices[0], hi = lo;
  for (int v = 1; v < mesh.vertexCount; ++v) {
    const Float3& p = mesh.vertices[v];
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const double extent = boxDiagonal(lo, hi);
  return extent < kStrayTraceCubes * double(cellSize) && kStrayTraceCubes * extent < diagonal;
}

// polygonizeFunction without its catch: may throw std::bad_alloc.
ReconstructResult trace(const PointSet& set, MPUFunction& function,
                        const PolygonizationOptions& options, Progress* progress) {
  if (set.count == 0)
    return ReconstructResult::failure(
        RunStatus::badInput, "The point set holds no points: there is no surface to polygonize.");
  if (options.threads < 0 || options.threads > kMaxParallelWorkers)
    return ReconstructResult::failure(
        RunStatus::badInput,
        "threads must be 0 (one per core) to " + std::to_string(kMaxParallelWorkers) + ".");
  const bool dual = options.mesher == Mesher::dual;
  if (dual && options.mode != PolygonizerMode::cubes)
    return ReconstructResult::failure(
        RunStatus::badInput,
        "The dual mesher works on cubes only: tetrahedra are for the continuation "
        "mesher.");

  // === Lengths in world units, converted here only
  const float diagonal = objectSize(set);
  const bool relative = options.unit == LengthUnit::objectSize;
  auto world = [&](float v) { return relative ? diagonal * v : v; };
  float cellSize = world(options.gridSize);
  if (options.automaticGridSize) {
    try {
      cellSize = automaticGridSize(pointNoise(set, function, options.threads), diagonal, cellSize);
    } catch (const std::bad_alloc&) {
      return ReconstructResult::failure(ReconstructStatus::outOfMemory,
                                        "Out of memory while estimating the noise.");
    }
  }
  if (!(cellSize > 0) || !finite(cellSize))
    return ReconstructResult::failure(
        RunStatus::badInput,
        relative ? "gridSize must be a positive fraction of the object size (the object "
                   "size is " +
                       std::to_string(diagonal) + ")."
                 : std::string("gridSize must be a positive number."));
  if (!finite(options.maxError) || !finite(options.isovalue))
    return ReconstructResult::failure(RunStatus::badInput,
                                      "maxError and isovalue must be numbers.");

  Box box;
  if (options.box) {
    box = *options.box;
  } else {
    set.boundingBox(box.min, box.max);
  }
  const float lo[3] = {box.min.x, box.min.y, box.min.z};
  const float hi[3] = {box.max.x, box.max.y, box.max.z};
  for (int axis = 0; axis < 3; ++axis) {
    if (!finite(lo[axis]) || !finite(hi[axis]))
      return ReconstructResult::failure(RunStatus::badInput,
                                        "The polygonization box must be finite.");
    if (lo[axis] > hi[axis])
      return ReconstructResult::failure(
          RunStatus::badInput, std::string("The polygonization box is empty: ") + "xyz"[axis] +
                                   " min is above " + "xyz"[axis] + " max.");
  }
  // A flat box is grown by the mesh builder; a single point cannot be.
  if (lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2])
    return ReconstructResult::failure(
        RunStatus::badInput,
        "The polygonization box is a single point: there is nothing to trace in it.");
  {
    const float bounds[6] = {hi[0], lo[0], hi[1], lo[1], hi[2], lo[2]};
    if (std::string problem = latticeMemoryProblem(
            bounds, cellSize, relative ? diagonal : 1.0,
            relative ? "grid size (a fraction of the object size)" : "grid size");
        !problem.empty())
      return ReconstructResult::failure(RunStatus::badInput, problem);
  }

  if (function.tree)
    if (std::string problem = fitShareProblem(*function.tree, set.count, diagonal / cellSize);
        !problem.empty())
      return ReconstructResult::failure(RunStatus::badInput, problem);

  function.maxLevel = options.maxLevel;
  function.isoOffset = world(options.isovalue);
  float noise = -1;
  try {
    const StageTimer timer("noise floor");
    noise = applyNoiseFloor(set, function, world(options.maxError), options.noiseFloor,
                            options.automaticError, options.threads);
  } catch (const std::bad_alloc&) {
    return ReconstructResult::failure(ReconstructStatus::outOfMemory,
                                      "Out of memory while estimating the noise.");
  }
  if (function.tree) function.tree->minLevel = std::clamp(options.minLevel, 0, kMaxCellLevel);

  // === Start point: the first point strictly inside the box, else its centre
  Float3 start{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2,
               (box.min.z + box.max.z) / 2};
  auto inside = [&box](const Float3& p) {
    return box.min.x < p.x && p.x < box.max.x && box.min.y < p.y && p.y < box.max.y &&
           box.min.z < p.z && p.z < box.max.z;
  };
  bool found = false;
  for (int i = 0; i < options.startCandidateCount && options.startCandidates && !found; ++i)
    if (inside(options.startCandidates[i])) start = options.startCandidates[i], found = true;
  for (int i = 0; i < set.count && !found; ++i)
    if (inside(set.points[i])) start = set.points[i], found = true;

  // === Trace
  MeshBuilder builder;
  builder.function = &function;
  builder.mode = options.mode == PolygonizerMode::cubes ? 1 : 0;
  builder.threads = options.threads;
  builder.trust.threads = options.threads;
  const bool trim = options.trim || options.watertight;
  if (trim) {
    builder.trustPoints = set.points.data();
    builder.trustPointCount = set.count;
    builder.trustNormals = set.normals.data();
    if (options.noiseFloor && noise > 0) builder.reachedWithin = kReachedNoise * noise;
  }
  // The polygonizer's order: x max, x min, y max, y min, z max, z min.
  float bounds[6] = {box.max.x, box.min.x, box.max.y, box.min.y, box.max.z, box.min.z};
  function.evaluationCount = 0;
  MeshBuildResult run;
  {
    const StageTimer timer(dual ? "dual mesher" : "continuation mesher");
    run = dual ? dualMesh(set, function, cellSize, bounds, trim, options.threads,
                          options.noiseFloor ? noise : 0.0f, progress)
               : builder.buildMesh(cellSize, start, bounds, progress);
  }

  ReconstructResult result;
  result.firstCubeCrossed = run.firstCubeCrossed;
  result.statistics.evaluations = function.evaluationCount;
  result.statistics.cells = function.tree ? function.tree->cellCount.load() : 0;
  result.statistics.points = set.count;
  result.statistics.noise = noise < 0 && options.automaticGridSize ? function.pointNoise : noise;
  result.statistics.maxError = function.maxError;
  result.statistics.gridSize = cellSize;
  result.statistics.spacing = result.statistics.noise < 0 ? -1 : function.pointSpacing;
  if (run.status == RunStatus::outOfMemory || !run.mesh) throw std::bad_alloc();
  if (options.noiseFloor && run.status == RunStatus::ok) {
    const StageTimer timer("noise droplets");
    removeNoiseDroplets(*run.mesh, noise);
  }
  if (!trim && !dual && run.status == RunStatus::ok &&
      isStrayTrace(*run.mesh, cellSize, diagonal)) {
    run.mesh->setPolygonCount(0);
    run.mesh->setVertexCount(0);
    result.strayTrace = true;
  }
  if (options.watertight && run.status == RunStatus::ok && run.mesh->polygonCount > 0) {
    const StageTimer timer("watertight");
    WatertightResult closed = traceWatertight(set, function, *run.mesh, dual, builder.mode,
                                              cellSize, bounds, options.threads, progress);
    run.status = closed.status;
    run.mesh = closed.mesh ? std::move(closed.mesh) : std::make_unique<PolygonMesh>();
    result.statistics.evaluations = function.evaluationCount;
    result.statistics.cells = function.tree ? function.tree->cellCount.load() : 0;
    result.statistics.cappedArea = closed.cappedArea;
    result.statistics.wallArea = closed.wallArea;
  }
  result.mesh = std::move(run.mesh);
  result.mesh->origin = set.origin;  // traced in the set's own coordinates
  result.status = run.status;
  if (run.status == RunStatus::noSurface)
    result.message =
        dual ? "No surface found: no lattice cube near the points crosses the surface."
             : "No surface found: no lattice cube near the start point crosses the surface.";
  else if (run.status == RunStatus::stopped)
    result.message = "Polygonization stopped before it was complete.";
  return result;
}

}  // namespace

ReconstructResult polygonizeFunction(const PointSet& set, MPUFunction& function,
                                     const PolygonizationOptions& options, Progress* progress) {
  // Long fits poll the progress too, for this run only. The run may replace
  // the function's tree (applyNoiseFloor), so the function is what is held.
  struct FitProgress {
    MPUFunction& function;
    ~FitProgress() {
      if (function.tree) function.tree->progress = nullptr, function.tree->stopRequested = false;
    }
  } fitProgress{function};
  if (function.tree) function.tree->progress = progress, function.tree->stopRequested = false;
  try {
    return trace(set, function, options, progress);
  } catch (const FitStopped&) {
    ReconstructResult result;
    result.statistics.evaluations = function.evaluationCount;
    result.statistics.cells = function.tree ? function.tree->cellCount.load() : 0;
    result.statistics.points = set.count;
    try {
      result.mesh = std::make_unique<PolygonMesh>();  // empty, as after a stop in the trace
      result.status = RunStatus::stopped;
      result.message = "Polygonization stopped before it was complete.";
    } catch (const std::bad_alloc&) {
      result.status = RunStatus::outOfMemory;
      result.message = "Out of memory while polygonizing.";
    }
    return result;
  } catch (const std::bad_alloc&) {
    ReconstructResult result;
    result.statistics.evaluations = function.evaluationCount;
    result.statistics.cells = function.tree ? function.tree->cellCount.load() : 0;
    result.statistics.points = set.count;
    result.status = RunStatus::outOfMemory;
    result.message = "Out of memory while polygonizing; a larger grid size or error needs less.";
    return result;
  }
}

ReconstructResult reconstruct(PointArray points, PointArray normals,
                              const ReconstructOptions& options, Progress* progress) {
  const auto startTime = std::chrono::steady_clock::now();
  SurfaceBuild build = Surface::create(points, normals, options.function);
  if (!build.ok()) return ReconstructResult::failure(build.status, std::move(build.message));
  ReconstructResult result = build.surface->polygonize(options.polygonization, progress);
  result.statistics.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  return result;
}

}  // namespace varnek
