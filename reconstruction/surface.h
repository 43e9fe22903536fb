#pragma once

#include <memory>
#include <span>
#include <string>

#include "data/point_set.h"
#include "normals/noise_estimate.h"
#include "reconstruction/reconstruct.h"

namespace varnek {

class MPUFunction;
class Surface;

// What Surface::create made.
struct SurfaceBuild {
  RunStatus status = RunStatus::ok;  // ok, badInput or outOfMemory
  std::string message;
  std::unique_ptr<Surface> surface;  // null unless ok

  bool ok() const { return status == RunStatus::ok; }
};

// The MPU implicit function of one point cloud, built once and used many
// times: evaluated at many points in one call, traced at several grid sizes
// and error thresholds. Cells fitted by one call are kept for the next, so a
// second polygonization or evaluation near the same places fits nothing new;
// that reuse is what the multi-level partition of unity is for.
//
// Values are positive inside the object and negative outside (the MPU
// convention) unless the options ask for SignConvention::signedDistance.
// Beyond the root cube (the points' box grown by FunctionOptions::
// boundingBoxSize) the value is isovalue - 100000 (positive-inside) with a
// zero gradient. Gradients are of the value as returned, so in the MPU
// convention they point inwards.
//
// A Surface is used from one thread at a time; it keeps its own copy of the
// points (evaluation reorders them).
class Surface {
 public:
  // points, normals: as for reconstruct() (normals point out of the object;
  // points with a zero normal are dropped). Never throws.
  static SurfaceBuild create(PointArray points, PointArray normals,
                             const FunctionOptions& options = {});
  // A set as the file readers give it (normals stored negated); taken over.
  static SurfaceBuild create(PointSet set, const FunctionOptions& options = {});

  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // Traces the zero set. The statistics count this call's evaluations (and
  // time); the cells are all the tree holds after it. The first call gives
  // reconstruct()'s mesh; later ones may anchor the lattice elsewhere (the
  // start point is the first point inside the box in the current order, which
  // evaluation changes); a fit depends only on its cell and its points, so
  // the function's values are the same whatever was evaluated before. Never
  // throws.
  ReconstructResult polygonize(const PolygonizationOptions& options = {},
                               Progress* progress = nullptr);

  // Values at `at`, written to out[0 .. at.count), on options.threads
  // threads: the same values for any number. Progress counts points
  // (polled every few thousand). Returns ok, stopped (out partly written),
  // badInput (out too short, a bad option) or outOfMemory, with `message`
  // saying why when not ok. Never throws.
  RunStatus values(PointArray at, std::span<float> out, const EvaluationOptions& options = {},
                   Progress* progress = nullptr, std::string* message = nullptr);
  // Gradients at `at`, and the values too when `valuesOut` is not empty.
  RunStatus gradients(PointArray at, std::span<Float3> out, const EvaluationOptions& options = {},
                      std::span<float> valuesOut = {}, Progress* progress = nullptr,
                      std::string* message = nullptr);

  int pointCount() const { return set_.count; }
  // The diagonal of the points' bounding box, the unit of LengthUnit::objectSize.
  float objectSize() const { return objectSize_; }
  // The points' bounding box, in their own (world) coordinates.
  Box boundingBox() const;
  // Where the set's own coordinates have their zero, in world coordinates:
  // zero unless the cloud lies far from zero for its size (keepOwnOrigin).
  // The function and the meshes are in those coordinates (a mesh's vertex i
  // lies at mesh.origin + vertices[i]); the positions given to values() and
  // gradients() and the polygonization box are world positions.
  const Double3& origin() const { return set_.origin; }
  // Cells of the octree so far.
  int cellCount() const;
  // The points' estimated noise and spacing, world units (estimated once).
  // Throws std::bad_alloc when out of memory.
  NoiseEstimate noise();
  // The function and its points, for work beyond this interface. The set's
  // normals are stored negated (pointing inwards). The function is null
  // after an allocation failure, until the next call builds it again.
  MPUFunction* function() { return function_.get(); }
  const PointSet& pointSet() const { return set_; }

 private:
  Surface() = default;
  // Builds the function again after an allocation failure left the tree
  // half refined; false when that fails too.
  bool rebuild();
  std::string applyEvaluation(const EvaluationOptions& options);
  // Builds the function if needed, applies `options`, then runs
  // perPoint(i, point, sign) for each point, polling `progress`.
  template <class PerPoint>
  RunStatus forEachPoint(PointArray at, const EvaluationOptions& options, Progress* progress,
                         std::string* message, PerPoint perPoint);

  PointSet set_;
  FunctionOptions options_;
  float objectSize_ = 0;
  std::unique_ptr<MPUFunction> function_;
};

}  // namespace varnek
