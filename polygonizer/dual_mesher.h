#pragma once

#include <array>
#include <cstdint>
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

  // Optional: lattice corners (indices, sorted; thinPartCorners() of a first
  // run, with corner (i, j, k) at (x min, y min, z min) + (i, j, k) size)
  // whose values take the other sign, so that a slit the lattice closed stays
  // open and a neck it cut stays whole.
  std::vector<std::array<int, 3>> thinCorners;

  // A tile of a larger run (reconstruction/tiles.h): the lattice is the
  // whole run's (the bounds given to polygonize), the walk stays inside
  // `walk` and what is kept is what the cells of `own` contribute. Cell
  // index ranges, lo <= index < hi on each axis; `walk` holds `own` grown
  // by kTileWalk cells (less at the lattice's ends).
  struct Tile {
    long long walkLo[3] = {0, 0, 0}, walkHi[3] = {0, 0, 0};
    long long ownLo[3] = {0, 0, 0}, ownHi[3] = {0, 0, 0};
    // Cells (by key, cellKey()) the walk starts from besides the seeds'
    // cells: crossed cells that neighbouring tiles reached.
    std::vector<std::int64_t> seedCells;
  };
  // The cells beyond a tile's own, on each side, that its faces and the
  // vertices of its own cells depend on: its window.
  static constexpr int kTileHalo = 2;
  // The cells beyond its own a tile walks, on each side: more than its
  // window, so that a piece of the surface that leaves the window and comes
  // back into it is followed there too (each piece missed is one more run of
  // a tile).
  static constexpr int kTileWalk = 6;
  const Tile* tile = nullptr;  // not owned; null for a whole run

  // What a tile run keeps: the vertices of its own cells, each with its key
  // (cell key x 16 + its place in the cell), and the triangles of its own
  // lattice edges and cells, three vertex keys each (vertices of
  // neighbouring cells are named by key too). `band` lists the crossed cells
  // the walk reached within kTileHalo cells of the faces of `own`, inside
  // or out (the window less the cells deeper inside): where the windows of
  // neighbouring tiles overlap this one's.
  struct TileOutput {
    std::vector<std::int64_t> vertexKeys;
    std::vector<Float3> vertices;
    std::vector<std::int64_t> triangles;
    std::vector<std::int64_t> band;
  };
  TileOutput tileOutput;

  // The key of cell (i, j, k) of the lattice of `bounds` at `size`, as
  // Tile::seedCells and TileOutput name cells; the number of cells on each
  // axis into `cells`.
  static std::int64_t cellKey(const long long cells[3], long long i, long long j, long long k);
  static void latticeCells(double size, const float bounds[6], long long cells[3]);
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
