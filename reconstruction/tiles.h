#pragma once

// Tiled reconstruction: the root cube cut into blocks, each block traced on
// its own from the points near it, and the pieces welded into the mesh one
// process makes of the whole cloud with the dual mesher and the same minimum
// level. A tile holds the points of its block grown by a margin; a fit whose
// ball would reach past them (MPUTree::completeLower) stops the tile, which
// is run again with a wider margin, so that every fit it makes is the fit
// over the whole cloud. The dual mesher's lattice is the whole run's, so the
// cells a tile owns give the same vertices and faces as there; the walks of
// neighbouring tiles are matched on the cells along their shared faces, and a
// tile is run again from the cells its neighbours reached that it did not.
// Each step is a function of plain data, so that any engine can run the
// tiles (python: varnek.distributed).

#include <cstdint>
#include <string>
#include <vector>

#include "data/file_formats.h"
#include "data/float3.h"
#include "data/progress.h"
#include "data/run_status.h"
#include "normals/noise_estimate.h"
#include "reconstruction/reconstruct.h"

namespace varnek {

class PolygonMesh;

// A tiled run's minimum level, when not given: this many levels below the
// tile level. Its cells' support balls, and so the margin each tile reads
// beyond its block, are a sixteenth of the block or so: at 10^7 points of
// bench/make_scene, a depth of 4 ran in half the time of 3, and 5 took longer.
constexpr int kTileMinLevelDepth = 4;

struct TileOptions {
  // Blocks of 2^-level of the root cube's edge, about (the points' box cut
  // into as many such lengths as it holds along each axis); below 0: from the count.
  int level = -1;
  int minLevel = -1;  // below 0: level + kTileMinLevelDepth (at most the maximum level)
  int jobs = 0;       // tiles run at a time; 0: one per core
  double memory = 0;  // bytes the tiles may take at a time (about); 0: no bound
};

// What a tiled run knows of the whole cloud before any tile runs.
struct TileCloud {
  Float3 lower{0, 0, 0}, upper{0, 0, 0};  // the points' bounding box (the set's coordinates)
  std::int64_t count = 0;                 // points (those with a zero normal dropped)
  Double3 origin;                         // PointSet::origin
  // The points' noise and spacing; read only when tileNeedsNoise() says so.
  NoiseEstimate noise;
};

// Whether the plan needs TileCloud::noise (the noise floor or the automatic error).
bool tileNeedsNoise(const ReconstructOptions& options);

// Everything a tile needs besides its points: plain numbers, the same bytes
// in every process of a run (copy it with memcpy). Lengths in world units,
// positions in the set's coordinates.
struct TilePlan {
  // === The function
  float alpha = 0, lambda = 0, edgeThreshold = 0, cornerThreshold = 0;
  int nMin = 0;
  bool useSharp = true;
  Float3 rootLower, rootUpper;
  std::int64_t pointCount = 0;
  Float3 pointsLower, pointsUpper;
  Double3 origin;
  int maxLevel = 0, minLevel = 0;
  float maxError = 0;      // after the floor and the automatic error
  int noiseMinimum = 0;    // MPUTree::noiseMinimum
  float noiseBinding = 0;  // MPUTree::noiseFloor
  float noise = -1;        // the estimate; -1 when not asked for
  float isoOffset = 0;
  bool negate = false;  // signedDistance
  // === The trace
  bool trim = true;
  bool removeDroplets = false;
  float cellSize = 0;
  float trace[6] = {};  // the grown trace box: x max, x min, y max, ...
  long long cells[3] = {};
  double spacingCell = 0;  // TrustParameters::spacingCell
  // === The tiles
  int level = 0;               // blocks of about 2^-level of the root cube
  int columns[3] = {1, 1, 1};  // blocks along each axis of the points' box
  double margin = 0;           // the first margin a tile is gathered with
};

// The plan of a run of `options` over `cloud`; badInput with a message when
// the options cannot be traced in tiles.
RunStatus makeTilePlan(const TileCloud& cloud, const ReconstructOptions& options,
                       const TileOptions& tiles, TilePlan& plan, std::string& message);

// Tiles are numbered x + nx (y + ny z) by block, n the columns per axis.
int tileCount(const TilePlan& plan);
// The lattice cells tile `tile` owns, lo <= index < hi per axis; false when none.
bool tileCells(const TilePlan& plan, int tile, long long lo[3], long long hi[3]);
// The box whose points tile `tile` reads with `margin` (world units beyond
// the cells it walks): every point p with lo <= p <= hi on each axis.
void tileBox(const TilePlan& plan, int tile, double margin, Double3& lo, Double3& hi);
// The tiles whose box of margin 0 holds the point, into `out` (cleared); a
// point near a block's face is in several.
void tilesNear(const TilePlan& plan, const Float3& p, double margin, std::vector<int>& out);

class PointSet;

// A tile's points: positions and inward normals as a PointSet holds them,
// and each point's index in the whole cloud (its read order).
struct TilePoints {
  std::vector<Float3> points, normals;
  std::vector<int> readOrder;
};

// What a tile makes (DualMesher::TileOutput), or why it could not.
struct TilePiece {
  RunStatus status = RunStatus::ok;
  std::string message;
  // Above 0: a fit reached past the points given; gather them again with
  // this margin and run the tile again.
  double neededMargin = 0;
  std::vector<std::int64_t> vertexKeys;
  std::vector<Float3> vertices;
  std::vector<std::int64_t> triangles;  // three vertex keys each
  std::vector<std::int64_t> band;       // crossed cells near the block's faces, sorted
  long long evaluations = 0;
  int cells = 0;
};

// Runs tile `tile` over `points`, which must be every point of the cloud in
// tileBox(plan, tile, margin); walks also from `seedCells` (cells its
// neighbours reached: incomingSeeds). Never throws.
TilePiece runTile(const TilePlan& plan, int tile, TilePoints points, double margin,
                  const std::vector<std::int64_t>& seedCells, Progress* progress = nullptr);

// The cells each tile must walk from that it has not reached: cells in the
// band of a neighbour that lie in its window and not in its band. `bands[t]`
// is tile t's band (empty for a tile not run); `seeds[t]` receives the cells
// to add (sorted). Returns whether any tile has cells to add.
bool incomingSeeds(const TilePlan& plan, const std::vector<std::vector<std::int64_t>>& bands,
                   std::vector<std::vector<std::int64_t>>& seeds);

// Welds the pieces (indexed by tile; tiles not run have empty pieces) into
// one mesh: vertices in key order, each triangle rotated to start at its
// least vertex and the triangles sorted, so that the mesh is the same for any
// tile level. Droplets of noise are removed as an untiled run removes them.
// badInput (with a message) when a triangle names a vertex no piece has.
RunStatus weldTiles(const TilePlan& plan, const std::vector<const TilePiece*>& pieces,
                    PolygonMesh& mesh, std::string& message);

// Where a tiled run takes its points from: a set in memory, spill files of
// a file read once (reconstruction/tiles_file.h).
class TileSource {
 public:
  virtual ~TileSource() = default;
  // Sorts the points to the listed tiles, each with its margin (margins[tile]),
  // replacing what those tiles had; false on failure (problem() says why).
  virtual bool gather(const std::vector<int>& tiles, const std::vector<double>& margins) = 0;
  // The points tile `tile` holds.
  virtual std::int64_t size(int tile) = 0;
  // Its points; false on failure. May be called from several threads at once.
  virtual bool load(int tile, TilePoints& out) = 0;
  virtual std::string problem() const { return {}; }
};

// A mesh file the weld writes as it welds (MeshStreamWriter::streams), in
// place of a mesh in memory: the pieces wait on disk in a directory under
// `spillDirectory` (empty: the system's temporary directory), and the weld
// holds a few bytes a vertex and a share of the triangles at a time. The
// file is writeMesh's for the mesh the run would return; where writeMesh's
// weld would join vertices at one place, the mesh is made in memory and
// written so. Nothing is put at `path` unless the run succeeds.
struct TileMeshFile {
  std::string path;
  FileFormat format = FileFormat::ply;
  WriteOptions options;
  std::string spillDirectory;
};

// Runs the tiles of `plan` over `source` (jobs and memory from `tiles`),
// matches their walks and welds them; with `file`, the mesh goes to the
// file (the result's mesh is null; statistics.vertices and .triangles count
// it). Throws std::bad_alloc when out of memory.
ReconstructResult runTilePlan(const TilePlan& plan, TileSource& source, const TileOptions& tiles,
                              Progress* progress, const TileMeshFile* file = nullptr);

// The whole tiled run over points in memory: the same mesh (after a
// canonical ordering) as reconstruct() with Mesher::dual and the same
// minimum level. Tiles run `tiles.jobs` at a time; progress counts tiles
// ("tiles" done of all) and cancels. Never throws.
ReconstructResult reconstructTiled(PointArray points, PointArray normals,
                                   const ReconstructOptions& options, const TileOptions& tiles,
                                   Progress* progress = nullptr);

// The same over a point set (as the file readers give it); the set is not changed.
ReconstructResult reconstructTiled(const PointSet& set, const ReconstructOptions& options,
                                   const TileOptions& tiles, Progress* progress = nullptr,
                                   const TileMeshFile* file = nullptr);

}  // namespace varnek
