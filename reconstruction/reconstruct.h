#pragma once

// The library's entry point: from an oriented point cloud to a triangle mesh
// in one call. `Surface` (reconstruction/surface.h) is the stateful form for
// repeated work on one cloud.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/float3.h"
#include "data/polygon_mesh.h"
#include "data/progress.h"
#include "data/run_status.h"

namespace varnek {

class MPUFunction;
class PointSet;

// === Inputs

// n points read in place from a caller's buffer of floats or doubles: point
// i, coordinate k (0 x, 1 y, 2 z) is at data + i x rowStride + k x
// columnStride, strides in bytes. Describes C-ordered (n, 3) arrays, Fortran-
// ordered ones and interleaved records alike, so nothing is copied to read them.
struct PointArray {
  const void* data = nullptr;
  std::size_t count = 0;
  std::ptrdiff_t rowStride = 0;
  std::ptrdiff_t columnStride = 0;
  bool isDouble = false;

  PointArray() = default;
  PointArray(std::span<const Float3> points)
      : data(points.data()),
        count(points.size()),
        rowStride(sizeof(Float3)),
        columnStride(sizeof(float)) {}
  PointArray(const std::vector<Float3>& points)
      : PointArray(std::span<const Float3>(points.data(), points.size())) {}
  // `count` rows of three values, x y z next to each other.
  PointArray(const float* xyz, std::size_t count)
      : data(xyz), count(count), rowStride(3 * sizeof(float)), columnStride(sizeof(float)) {}
  PointArray(const double* xyz, std::size_t count)
      : data(xyz),
        count(count),
        rowStride(3 * sizeof(double)),
        columnStride(sizeof(double)),
        isDouble(true) {}

  // Point i, as the buffer holds it, in double precision.
  Double3 exact(std::size_t i) const {
    const char* row = static_cast<const char*>(data) + std::ptrdiff_t(i) * rowStride;
    auto at = [&](int k) {
      const char* value = row + k * columnStride;
      return isDouble ? *reinterpret_cast<const double*>(value)
                      : double(*reinterpret_cast<const float*>(value));
    };
    return {at(0), at(1), at(2)};
  }

  // Point i, rounded to single precision when the buffer holds doubles.
  Float3 operator[](std::size_t i) const {
    const char* row = static_cast<const char*>(data) + std::ptrdiff_t(i) * rowStride;
    if (isDouble) {
      auto at = [&](int k) {
        return float(*reinterpret_cast<const double*>(row + k * columnStride));
      };
      return {at(0), at(1), at(2)};
    }
    auto at = [&](int k) { return *reinterpret_cast<const float*>(row + k * columnStride); };
    return {at(0), at(1), at(2)};
  }
};

// How lengths in the options are given.
enum class LengthUnit {
  objectSize,  // fractions of the object size, the diagonal of the points' bounding
               // box: the command line's and the workbench's unit
  world,       // the points' own units
};

// How the polygonizer cuts the lattice cubes.
enum class PolygonizerMode {
  cubes,       // the cube polygon table, as the command line and the workbench trace
  tetrahedra,  // six tetrahedra per cube: more, smaller triangles, no ambiguous cubes
};

// Which mesher turns the function into triangles.
enum class Mesher {
  continuation,  // traces the component at the start point; vertices on lattice edges
  dual,          // every component near the points; one vertex per sheet of a crossed
                 // cell where its tangent planes meet, so creases and corners stay sharp;
                 // closed and manifold by construction. Cube mode only.
};

// Which side of the surface the values are positive on.
enum class SignConvention {
  positiveInside,  // the MPU function's own: positive inside, negative outside
  signedDistance,  // negated, the convention of signed distance fields: negative
                   // inside; the magnitude approaches the distance near the surface
};

// An axis-aligned box, world units; min <= max on every axis.
struct Box {
  Float3 min, max;
};

// How the function of a point set is built: the "MPU settings" of the
// workbench, the --alpha ... --no-sharp flags of the command line. The
// function is built lazily: these only choose how its cells will be fitted.
struct FunctionOptions {
  float alpha = 0.75f;           // support radius = alpha x cell diagonal; above 0
  float boundingBoxSize = 1.2f;  // root cube edge = largest extent of the points x this; above 0
  float lambda = 0.1f;           // a sparse cell's support grows by lambda x its radius a step
  int nMin = 15;                 // a fit gathers more than nMin points
  float edgeThreshold = 0.9f;    // smallest normal dot product below this: a sharp edge
  float cornerThreshold = 0.7f;  // normal component along the edge direction: a corner
  bool useSharpFeatures = true;  // edge and corner fits allowed
};

// How the function is evaluated. Lengths are in `unit`; the object size is
// the diagonal of the bounding box of the points the function was built from.
struct EvaluationOptions {
  LengthUnit unit = LengthUnit::objectSize;  // of maxError and isovalue (and gridSize)
  float maxError = 0.005f;  // a cell is used when its fitting error is at most this
  int maxLevel = 20;        // cells this deep are used whatever their error
  // Cells above this level are never used: every point is evaluated on cells
  // at least this deep (up to maxLevel). A tiled run (reconstruction/tiles.h)
  // refines at least this far, and gives the mesh of an untiled run with the
  // same minimum level.
  int minLevel = 0;
  float isovalue = 0;  // added to every value: the surface moves outwards
  SignConvention sign = SignConvention::positiveInside;  // of values and gradients
  // The error a cell must meet is at least kNoiseFloorFactor x the points'
  // estimated noise (reconstruction/noise_floor.h): far below any usual
  // maxError on clean data, where the results are those without the floor.
  bool noiseFloor = true;
  // maxError is ignored and chosen from the points' noise and spacing
  // (automaticMaxError).
  bool automaticError = false;
  // Threads for the fits and the evaluations (and, tracing, the trust region
  // and the meshers): 0 for one per core, at most 1024. The values and the
  // mesh are the same, byte for byte, for any number.
  int threads = 0;
};

// How the surface is traced. The defaults are the command line's.
struct PolygonizationOptions : EvaluationOptions {
  float gridSize = 0.01f;  // edge of a lattice cube, in `unit`; above 0
  // gridSize is ignored and chosen from the points' spacing and noise
  // (automaticGridSize), except for a cloud too small to estimate. Set
  // automaticError too for the command line's `--grid-size auto`.
  bool automaticGridSize = false;
  // Where cubes are visited, world units, grown by a tenth of its extent on
  // each side; unset: the bounding box of the points.
  std::optional<Box> box;
  PolygonizerMode mode = PolygonizerMode::cubes;
  Mesher mesher = Mesher::continuation;
  // Trace only where the points back the surface, and every piece they back
  // (the command line's default); false: the untrimmed trace of the one piece
  // through the start point, as the workbench's Polygonize makes it with
  // "Trim to data" off.
  bool trim = true;
  // One closed manifold mesh per object: the components of the zero set the
  // trimmed trace reaches, traced whole, so the holes the data leaves are
  // capped by the function's own surface (for printing and volumes); `trim`
  // is then not used. The statistics give the capped area.
  bool watertight = false;
  // Where to look for the start point (the first of these strictly inside the
  // box) before the set's current order, which evaluating the function
  // changes: a host that keeps the order the set had when its function was
  // built traces the same surface as a fresh run. Null: the set's order.
  const Float3* startCandidates = nullptr;
  int startCandidateCount = 0;
};

struct ReconstructOptions {
  FunctionOptions function;
  PolygonizationOptions polygonization;
};

// === Outputs

// How a call ended (data/run_status.h): ok; stopped (the Progress asked to
// stop, or a triangle was refused: the mesh is empty); outOfMemory (nothing
// was produced); noSurface (no lattice cube near the start point crosses the
// surface: the mesh is empty); badInput (an input or option is unusable: the
// message says which). ReconstructStatus is the library's earlier name for it.
using ReconstructStatus = RunStatus;

struct ReconstructStatistics {
  double seconds = 0;         // wall time of the call
  long long evaluations = 0;  // function evaluations
  int cells = 0;              // cells of the octree after the call
  int points = 0;             // points used (those with a zero normal are dropped)
  // The points' estimated noise, world units; -1 when neither the noise
  // floor nor the automatic error asked for it.
  float noise = -1;
  float maxError = 0;  // the error cells had to meet, world units, after floor and automatic choice
  int tiles = 0;       // a tiled run (reconstruction/tiles.h): the tiles with lattice cells
  int tilesRun = 0;    // and the tile runs it took (a tile run again counts again)
  // A mesh written as it was welded (TileMeshFile): its vertices and
  // triangles, as a mesh in memory would count them; -1 otherwise.
  long long vertices = -1, triangles = -1;
  float gridSize = 0;  // edge of the lattice cubes, world units, as asked for or chosen
  float spacing = -1;  // the points' estimated spacing, world units; -1 when not estimated
  // With watertight, world units squared: the area not within reach of the
  // data (capped), and the part of it on the walls of the tracing box, where
  // the surface would run out of the box (data that encloses no solid there);
  // -1 without.
  double cappedArea = -1;
  double wallArea = -1;
};

struct ReconstructResult {
  RunStatus status = RunStatus::ok;
  std::string message;  // empty when ok, otherwise one sentence for the user
  // The mesh: triangles over shared vertices, each ordered so that its
  // right-hand normal points out of the object. Vertex i lies at
  // mesh->origin + vertices[i] (the origin is zero for a cloud near zero for
  // its size; see PointSet::origin). Empty after noSurface or
  // stopped, null after outOfMemory or badInput.
  std::unique_ptr<PolygonMesh> mesh;
  ReconstructStatistics statistics;
  // Whether the first lattice cube's corners had both signs; an empty trace
  // where they did not may find the surface on a finer lattice.
  bool firstCubeCrossed = false;
  // Whether an untrimmed trace closed within its first cells, a speck far
  // smaller than the data; its mesh is then left empty.
  bool strayTrace = false;

  bool ok() const { return status == RunStatus::ok; }
  // A result of `status` with `message` and no mesh.
  static ReconstructResult failure(RunStatus status, std::string message) {
    ReconstructResult result;
    result.status = status;
    result.message = std::move(message);
    return result;
  }
};

// === The entry point

// Builds the MPU function of `points` and traces its zero set.
//   points   the samples, any units; doubles are kept in double precision
//            where the cloud lies far from zero for its size (survey and
//            georeferenced coordinates): see the mesh's origin
//   normals  one per point, pointing out of the object; need not be unit
//            length. A point with a zero normal is dropped, as the file
//            readers drop it.
//   progress optional: triangles so far, and cancellation (polled every few
//            hundred cubes)
// The same points and options give the same mesh, vertex for vertex, as
// `varnek-cli polygonize` on a file of them. Never throws; failures are in
// the status.
ReconstructResult reconstruct(PointArray points, PointArray normals,
                              const ReconstructOptions& options = {}, Progress* progress = nullptr);

// === The step every host shares

// Traces the zero set of `function`, built over `set` (whose current order
// picks the start point: the first point strictly inside the box, else the
// box's centre). Sets the function's evaluation parameters from `options`
// and leaves them so; counts evaluations from 0. After outOfMemory the
// function's tree may be half refined: build it again before further use.
// Statistics hold the evaluations and cells, not the time. The box and the
// start candidates are in the set's own coordinates (world less set.origin).
ReconstructResult polygonizeFunction(const PointSet& set, MPUFunction& function,
                                     const PolygonizationOptions& options,
                                     Progress* progress = nullptr);

// Why `options` cannot build a function over `set`, or nothing.
std::string functionProblem(const PointSet& set, const FunctionOptions& options);

// Builds the function of `set` (sets set.tree); null only when out of
// memory. The options must have passed functionProblem.
std::unique_ptr<MPUFunction> buildFunction(PointSet& set, const FunctionOptions& options);

// Copies n points and outward normals into `set` (normals stored negated, as
// the readers store them), dropping points with a zero normal. A cloud far
// from zero for its size gets an origin of its own, as the file readers give
// it (keepOwnOrigin, from the points in the buffer's precision). badInput when
// the counts differ or a value is not finite, outOfMemory; ok otherwise, with
// `message` untouched.
RunStatus copyPoints(PointArray points, PointArray normals, PointSet& set, std::string& message);

// The diagonal of the set's bounding box, in single precision as every host
// computes it; 0 for an empty set.
float objectSize(const PointSet& set);

}  // namespace varnek
