#pragma once

#include "data/run_status.h"

namespace varnek {

class ImplicitFunction;
class PolygonMesh;
class Progress;
class TrustRegion;

// How a polygonization ended: noSurface is "can't find starting point",
// stopped is a cancel through the Progress or a refused triangle, outOfMemory
// means the working tables could not grow (nothing was written).
using PolygonizeStatus = RunStatus;

// The texts of PolygonizeResult::message, the same from every mesher.
inline constexpr char kNoStartPointText[] = "can't find starting point";
inline constexpr char kAbortedText[] = "aborted";
inline constexpr char kOutOfMemoryText[] = "out of memory";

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
// traced area, not with the volume of the bounds. Without a trust region only
// the surface component containing the start point is traced; with one, only
// cubes the region covers are traced, from the start point and again from
// every point of the region the trace has not reached. One object per run; a
// run touches no process-wide state apart from the shared cube polygon table.
class Polygonizer {
 public:
  virtual ~Polygonizer();

  // The field to polygonize (positive inside), set before the run; not owned.
  // Evaluated only through value(), at single-precision coordinates, at most
  // once per lattice point.
  ImplicitFunction* function = nullptr;

  // Optional: polled every kProgressInterval cubes (and every few thousand
  // start-search probes) with the triangles so far; returning false ends the
  // run with "aborted". Not owned; may be null.
  Progress* progress = nullptr;
  static constexpr int kProgressInterval = 256;

  // Optional: where the data backs the surface. When set, a cube is traced
  // only if the region covers its centre, the first cube too, and the first
  // cube must lie within the bounds like any other; once the trace from the
  // start point ends, it starts again from the cube of each point of the
  // region when that cube has not been traced and the surface crosses it
  // (with reachedWithin above a cube, only when none of the 27 cubes around
  // that point has been traced). At the end only the triangles whose
  // vertices the region backs are kept, with the dropped ones across gaps
  // the kept surface encloses (enclosedGaps); the narrow holes left are
  // closed (closeNarrowHoles); pieces smaller than two cubes across (specks
  // of the zero set the lattice cannot resolve) and pieces the points do not
  // support (supportedPieces) are left out. So no sheet runs on past the
  // data, closed data stays closed, and every piece the data supports comes
  // out. When that leaves several pieces where the lattice missed parts
  // thinner than a cube (points on the zero set far from the mesh, in cubes
  // of one sign: a slit it closed, a neck it cut; thinPartCorners()) near a
  // smaller piece, the trace is run again with those cubes' corners of the
  // other sign, and that mesh is kept when it has fewer pieces and no more
  // open edges. Null: the untrimmed trace. Not owned.
  const TrustRegion* trustRegion = nullptr;
  // With a trust region: a point within this distance (world units) of a
  // traced cube counts as reached too, and starts no trace. Points of a noisy
  // cloud lie off the surface by a few noise deviations, and each cube they
  // reach beyond the 27 around the traced ones costs eight evaluations to find
  // at most a droplet of the noise. Up to a cube: only the point's own cube.
  double reachedWithin = 0;

  // Threads for the evaluations and the trust tests (0: one per core), where
  // the function takes concurrent evaluations (prepareConcurrentEvaluation);
  // the mesh is the same for any number.
  int threads = 1;

  // Counters of the current or last run.
  int triangleCount = 0;            // triangles emitted (at the end: those kept in the mesh)
  long long cubeCount = 0;          // cubes polygonized
  long long cornerEvaluations = 0;  // lattice points evaluated (not the search)
  bool firstCubeCrossed = false;    // the first cube's corners are not all of one sign
  int pieceStarts = 0;              // traces started: the first cube, then each restart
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
  // On success the mesh holds `triangleCount` triangles over shared vertices,
  // each ordered so that its right-hand normal points from the positive to
  // the non-positive side; polygon 0 is the last triangle emitted. Every
  // vertex lies on a lattice edge, except where the cubes on both sides of a
  // face would fan their polygons over the same diagonal of it (an edge on
  // four triangles): those two polygons are fanned around a vertex at their
  // centroid, added after the others, so that no edge has more than two
  // triangles. On any failure the mesh is left empty (as the caller gave
  // it). Never throws.
  PolygonizeResult polygonize(PolygonMesh& mesh, double size, const float bounds[6], double startX,
                              double startY, double startZ, int mode);
};

}  // namespace varnek
