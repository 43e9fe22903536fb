#pragma once

namespace varnek {

class ImplicitFunction;
class PolygonMesh;
class Progress;

// How a polygonization ended.
enum class PolygonizeStatus {
  ok,            // the traced surface is in the mesh (possibly zero triangles)
  noStartPoint,  // "can't find starting point"
  aborted,       // cancelled through the Progress, or a triangle was refused
  outOfMemory,   // the working tables could not grow; nothing was written
};

struct PolygonizeResult {
  PolygonizeStatus status = PolygonizeStatus::ok;
  // Null on success, otherwise a constant text: "can't find starting point",
  // "aborted" or "out of memory". Never freed by the caller.
  const char* message = nullptr;

  bool ok() const { return status == PolygonizeStatus::ok; }
};

// Continuation (surface-tracking) polygonizer over a cubic lattice: finds one
// point on the zero set of `function`, anchors the lattice there and visits
// only the cubes the surface passes through, so the work grows with the
// traced area, not with the volume of the bounds. Only the surface component
// containing the start point is traced. One object per run; a run touches no
// process-wide state apart from the shared cube polygon table.
class Polygonizer {
 public:
  virtual ~Polygonizer();

  // The field to polygonize (positive inside), set before the run; not owned.
  // Evaluated at single-precision coordinates, at most once per lattice
  // point.
  ImplicitFunction* function = nullptr;

  // Optional: polled every kProgressInterval cubes (and every few thousand
  // start-search probes) with the triangles so far; returning false ends the
  // run with "aborted". Not owned; may be null.
  Progress* progress = nullptr;
  static constexpr int kProgressInterval = 256;

  // Threads that evaluate the lattice corners: 0 means all cores. The mesh is
  // the same for every count: the cubes are found front by front, each
  // front's new corners evaluated together (ImplicitFunction::values), and
  // then traced depth first, in one order, from the stored values.
  int threads = 1;

  // Counters of the current or last run.
  int triangleCount = 0;            // triangles emitted
  long long cubeCount = 0;          // cubes polygonized
  long long cornerEvaluations = 0;  // lattice points evaluated (not the search)
  // Lattice origin: the surface point the start search and bisection found;
  // the centre of cube (0, 0, 0).
  double originX = 0, originY = 0, originZ = 0;

  // Traces the surface into `mesh`, which the caller creates empty and owns.
  //   size    edge length of a lattice cube, world units
  //   bounds  six values: x max, x min, y max, y min, z max, z min; a cube is
  //           visited only when its centre lies inside them (inclusive). The
  //           first cube is exempt.
  //   startX, startY, startZ  centre of the search for a surface point
  //   mode    non-zero: cube mode (cube polygon table); 0: six tetrahedra per
  //           cube
  // The function is evaluated through value() for the start search and
  // through values() for the lattice corners.
  // On success the mesh holds `triangleCount` triangles over shared vertices,
  // each ordered so that its right-hand normal points from the positive to
  // the non-positive side; polygon 0 is the last triangle emitted. On any
  // failure the mesh is left empty (as the caller gave it). Never throws.
  PolygonizeResult polygonize(PolygonMesh& mesh, double size, const float bounds[6], double startX,
                              double startY, double startZ, int mode);
};

}  // namespace varnek
