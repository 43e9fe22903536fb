#pragma once

// Closed solids from a trimmed trace: the components of the zero set that
// the trimmed mesh lies on, traced whole, so that the holes the data leaves
// are capped by the function's own surface.

#include <memory>

#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "data/run_status.h"

namespace varnek {

class ImplicitFunction;
class Progress;

struct WatertightResult {
  RunStatus status = RunStatus::ok;
  std::unique_ptr<PolygonMesh> mesh;  // null unless ok
  // World units squared: the area of the mesh not within reach of the data
  // (its triangles the trimmed trace would not keep), and the part of it
  // that lies on the walls of the tracing box, where a zero set that runs
  // out of the box is closed (a cloud that encloses no solid there).
  double cappedArea = 0;
  double wallArea = 0;
};

// The area of the mesh's triangles (polygons fanned), world units squared.
double meshArea(const PolygonMesh& mesh);

// Traces whole, into one mesh, every component of the zero set of `function`
// that `trimmed` (the trimmed trace of the same function over `set`, in the
// set's coordinates) has a piece on. The zero set is closed at walls a
// twelfth of the box's extent outside `grownBounds` (x max, x min, ... the
// box the trimmed trace used, after its growth): outside them the function is
// taken as negative, so the mesh is closed even where the surface would run
// on out of the box. Pieces less than four lattice cubes across (bubbles of
// the zero set) and voids less than eight across (its cavities) are left out,
// unless nothing larger is there.
//   dual      the dual mesher, else the continuation mesher in `cubeMode`
//             (non-zero: the cube table; 0: tetrahedra)
//   cellSize  lattice spacing, world units, as for the trimmed trace
//   threads   for the traces and the trust region (0: one per core); the
//             mesh is the same for any number
// May throw std::bad_alloc.
WatertightResult traceWatertight(const PointSet& set, ImplicitFunction& function,
                                 const PolygonMesh& trimmed, bool dual, int cubeMode,
                                 float cellSize, const float grownBounds[6], int threads = 1,
                                 Progress* progress = nullptr);

}  // namespace varnek
