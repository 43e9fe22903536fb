#pragma once

#include <functional>
#include <vector>

#include "data/float3.h"
#include "polygonizer/polygonizer.h"

namespace varnek {

class ImplicitFunction;
class PolygonMesh;
class Progress;

// Feature-preserving dual mesher over a cubic lattice. Each lattice cell the
// surface crosses gets one vertex per surface sheet in it (per polygon of the
// cube polygon table's entry for its corner signs), placed where the tangent
// planes at the sheet's edge crossings meet, so vertices land on creases and
// corners. Each crossed lattice edge gives the quad of the four cells around
// it, split in two triangles. Because the vertices and faces are the duals of
// the polygons and vertices of a face-consistent cube table, the mesh is
// closed and manifold wherever the surface stays inside the lattice, and no
// vertex leaves its cell. The one case where that duality would join two
// vertices twice (a sheet of a cell and a sheet of the cell across a face
// both crossing that face twice) is split apart.
//
// Unlike the continuation Polygonizer it finds every component: the walk
// starts from the cell of every seed point (the data), or scans the whole box
// when there are none. One object per run.
class DualMesher {
 public:
  virtual ~DualMesher();

  // The field (positive inside), evaluated through value() at lattice
  // corners and edge crossings and gradient() at the crossings; not owned.
  ImplicitFunction* function = nullptr;

  // Optional: polled every kProgressInterval cells with the cells done so
  // far; returning false ends the run with "aborted". Not owned.
  Progress* progress = nullptr;
  static constexpr int kProgressInterval = 256;

  // Optional: cells for which this returns false (given their lower and
  // upper corner, world units) are neither meshed nor walked through; the
  // mesh then has open borders where they were. Unset: every cell of the box.
  std::function<bool(const Float3& lo, const Float3& hi)> keepCell;

  // Where the walk starts: the cells holding these points (world units) and,
  // when such a cell is not crossed, its 26 neighbours. Empty: every cell of
  // the box is visited.
  std::vector<Float3> seeds;

  // Threads for the evaluations (0: one per core), where the function takes
  // concurrent evaluations (prepareConcurrentEvaluation); the mesh is the
  // same for any number.
  int threads = 1;

  // Counters of the current or last run.
  int triangleCount = 0;
  int vertexCount = 0;
  long long cellCount = 0;        // cells visited
  long long evaluations = 0;      // value() calls
  long long clampedVertices = 0;  // vertices whose tangent-plane point left the cell
  long long splitVertices = 0;    // sheets given a second vertex where a tunnel about a cell
                                  // wide would make an edge non-manifold

  // Meshes the zero set inside `bounds` into `mesh`, which the caller
  // creates empty and owns.
  //   size    lattice cell edge, world units; above 0
  //   bounds  x max, x min, y max, y min, z max, z min (world units), the
  //           Polygonizer's order; the lattice starts at the minimum corner
  // On success the mesh holds triangles over shared vertices, each ordered so
  // that its right-hand normal points from the positive to the non-positive
  // side. On failure the mesh is left empty. Never throws.
  PolygonizeResult polygonize(PolygonMesh& mesh, double size, const float bounds[6]);
};

}  // namespace varnek
