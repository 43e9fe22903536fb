#pragma once

#include <memory>
#include <string>

#include "data/float3.h"
#include "polygonizer/polygonizer.h"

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

  bool ok() const { return status == PolygonizeStatus::ok; }
};

// Runs the polygonizer (cube mode unless `mode` says otherwise) on `function` into a fresh mesh.
// Built on the stack of a command, used for one buildMesh.
class MeshBuilder {
 public:
  virtual ~MeshBuilder() = default;

  // The field to polygonize; not owned, must outlive buildMesh.
  ImplicitFunction* function = nullptr;
  // Threads for the polygonizer (Polygonizer::threads): 0 means all cores;
  // the mesh is the same for any count.
  int threads = 1;
  // Non-zero: cube mode (the cube polygon table); 0: six tetrahedra per cube.
  int mode = 1;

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
