#pragma once

#include <memory>
#include <string>

#include "data/float3.h"
#include "polygonizer/polygonizer.h"
#include "polygonizer/trust_region.h"

namespace varnek {

class ImplicitFunction;
class PolygonMesh;
class Progress;

// What buildMesh produced.
struct MeshBuildResult {
  // The traced surface, owned by the caller; empty (no vertices, no polygons)
  // unless status is ok. Null only when even an empty mesh could not be
  // allocated (status outOfMemory).
  std::unique_ptr<PolygonMesh> mesh;
  PolygonizeStatus status = PolygonizeStatus::ok;
  // Empty on success, otherwise "can't find starting point", "aborted" or
  // "out of memory", for the host to show.
  std::string message;
  // Whether the corners of the first lattice cube had both signs; a run that
  // traced nothing although this is false may find the surface on a finer
  // lattice.
  bool firstCubeCrossed = false;

  bool ok() const { return status == PolygonizeStatus::ok; }
};

// The lattice a trace of `bounds` (x max, x min, ... as buildMesh takes them,
// before its growth) at `cellSize` (world units) may need, estimated before the
// run: about 200 bytes per surface cube, a surface as large as the grown box's
// faces. Empty when that fits in the machine's physical memory; otherwise a
// message with the estimate and the smallest cell size that fits, which is
// `cellSize` times `scale` in the message (1: world units; a host that takes
// the grid as a fraction of the object size passes that fraction's factor)
// and is named `gridName`.
std::string latticeMemoryProblem(const float bounds[6], double cellSize, double scale,
                                 const std::string& gridName);

// Grows a trace box (x max, x min, y max, ... world units) in place, as every
// mesher grows it: by a tenth of each axis's extent on each side, then an
// axis with no extent (a planar cloud's box) by a twentieth of the box's
// diagonal on each side, so that it holds cubes.
void growTraceBox(float bounds[6]);

// Runs the polygonizer (cube mode unless `mode` says otherwise) on `function` into a fresh mesh.
// Built on the stack of a command, used for one buildMesh.
class MeshBuilder {
 public:
  virtual ~MeshBuilder() = default;

  // The field to polygonize; not owned, must outlive buildMesh.
  ImplicitFunction* function = nullptr;
  // Non-zero: cube mode (the cube polygon table); 0: six tetrahedra per cube.
  int mode = 1;

  // Optional: trims the trace to where these points back it (the trust
  // region of Polygonizer::trustRegion, built for the run with a margin of
  // half a lattice cube's diagonal), and traces every piece they support.
  // Null: the untrimmed trace. Not owned; world units, as in the function.
  const Float3* trustPoints = nullptr;
  int trustPointCount = 0;
  TrustParameters trust;
  // Polygonizer::reachedWithin, world units.
  double reachedWithin = 0;
  // Polygonizer::threads (0: one per core); the mesh is the same for any number.
  int threads = 1;

  // cellSize  lattice spacing, world units
  // start     where the search for a surface point is centred
  // bounds    x max, x min, y max, y min, z max, z min; grown IN PLACE by a
  //           tenth of each axis's extent on each side before the run
  // progress  optional (may be null): triangles so far, and cancellation
  // Never throws.
  MeshBuildResult buildMesh(float cellSize, Float3 start, float bounds[6],
                            Progress* progress = nullptr);
};

}  // namespace varnek
