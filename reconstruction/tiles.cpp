/*
 * Polygonizes a point cloud in tiles and joins their pieces into one mesh. A plan first fixes
 * everything the tiles must agree on: root cube, lattice, lengths in world units, and the margin
 * of points around a tile. The layout derived from it says which lattice cells a tile owns and
 * walks and which points it needs. Tiles then run on several threads; one whose fits reach past
 * its points is run again with a wider margin, and cells at the tiles' borders are passed on as
 * seeds until no tile gains any. Only then are the pieces welded by lattice-wide vertex keys, in
 * memory or into a file.
 */
#include "reconstruction/tiles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "data/parallel_for.h"
#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "mpu/mpu_function.h"
#include "polygonizer/dual_mesher.h"
#include "polygonizer/mesh_builder.h"
#include "polygonizer/trust_region.h"
#include "reconstruction/noise_floor.h"
#include "reconstruction/tiles_layout.h"
#include "reconstruction/tiles_weld.h"

namespace varnek {

namespace {

// Points per tile `--tiles auto` aims at: a tile of a scan then takes a few
// hundred megabytes.
constexpr double kAutoTilePoints = 5e5;
// A tile's memory per point it holds, about (tree, fits, lattice, trust
// region, and the pieces it leaves), measured at 10^7 points of
// bench/make_scene: what the bound divides by.
constexpr double kTileBytesPerPoint = 800;
// A fit's ball grows from its support radius by lambda x that radius a
// round; the first margin leaves room for this many rounds at the minimum
// level before a tile is run again wider.
constexpr double kMarginRounds = 4;
// The reach of a trust region's point is at most its factor times the
// distance to the corner of the 9 x 9 x 9 spacing cells around it, and the
// points within 13 cells decide it: in spacing cells.
constexpr double kTrustReachCells = 9 * 1.7320508075688772;
constexpr double kTrustNeighbourCells = 13;

double axisOf(const Float3& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }

}  // namespace

// === Layout

TileLayout::TileLayout(const TilePlan& plan) : plan_(plan) {
  // The axes are divided independently, so a tile's range is the product of three column ranges
  // and only the columns of each axis are stored.
  const double size = plan.cellSize;
  for (int a = 0; a < 3; ++a) {
    const int n = n_[a] = std::max(1, plan.columns[a]);
    // The trace box stores the upper bound at 2a and the lower at 2a + 1, so this is the lattice's
    // low corner.
    origin_[a] = plan.trace[2 * a + 1];
    const long long cells = plan.cells[a];
    const double low = axisOf(plan.pointsLower, a);
    const double block = (axisOf(plan.pointsUpper, a) - low) / n;
    // The column of a cell: the block its centre lies in.
    const auto column = [&](long long i) {
      // A cloud without extent on this axis puts all cells in column 0. Written as a negation so
      // that a NaN block ends here too.
      if (!(block > 0)) return 0;
      // With origin and low at 0, cells of size 1 and blocks of 4, cell 3 has its centre at 3.5
      // and falls in column 0, cell 4 at 4.5 in column 1. The clamp gives cells outside the
      // points' box to the end columns.
      const double c = origin_[a] + (double(i) + 0.5) * size;
      const double t = std::floor((c - low) / block);
      return int(std::clamp(t, 0.0, double(n - 1)));
    };
    own_[a].assign(n, {0, 0});
    // The first cell of each column, by bisection: the column grows with the index.
    for (int t = 0; t <= n; ++t) {
      // Finds the least cell whose column is at least t. That cell ends column t - 1 and begins
      // column t, so the owned ranges cover the lattice without gap or overlap: 12 cells in blocks
      // of 4 give 0-4, 4-8 and 8-12, the ends excluded. A block narrower than a cell may own
      // nothing and gets equal bounds.
      long long lo = 0, hi = cells;
      while (lo < hi) {
        const long long mid = lo + (hi - lo) / 2;
        if (column(mid) >= t)
          hi = mid;
        else
          lo = mid + 1;
      }
      if (t < n) own_[a][t].first = lo;
      if (t > 0) own_[a][t - 1].second = lo;
    }
    own_[a][n - 1].second = cells;
    walk_[a].resize(n);
    window_[a].resize(n);
    for (int t = 0; t < n; ++t) {
      // Both ranges extend the owned one by a fixed number of cells and are cut off at the
      // lattice's ends, so neighbouring tiles overlap here although they never own the same cell.
      walk_[a][t] = {std::max(0LL, own_[a][t].first - DualMesher::kTileWalk),
                     std::min(cells, own_[a][t].second + DualMesher::kTileWalk)};
      window_[a][t] = {std::max(0LL, own_[a][t].first - DualMesher::kTileHalo),
                       std::min(cells, own_[a][t].second + DualMesher::kTileHalo)};
    }
  }
}

// Returns false for a tile that owns no cell along some axis; lo and hi are then only partly
// written and must not be used.
bool TileLayout::cells(int tile, long long lo[3], long long hi[3]) const {
  int t[3];
  split(tile, t);
  for (int a = 0; a < 3; ++a) {
    lo[a] = own_[a][t[a]].first;
    hi[a] = own_[a][t[a]].second;
    if (lo[a] >= hi[a]) return false;
  }
  return true;
}

void TileLayout::walk(int tile, long long lo[3], long long hi[3]) const {
  int t[3];
  split(tile, t);
  for (int a = 0; a < 3; ++a) lo[a] = walk_[a][t[a]].first, hi[a] = walk_[a][t[a]].second;
}

// The margin is added around the walked range, not the owned one, since the fits of all walked
// cells need their points.
void TileLayout::box(int tile, double margin, double lo[3], double hi[3]) const {
  long long wl[3], wh[3];
  walk(tile, wl, wh);
  for (int a = 0; a < 3; ++a) {
    lo[a] = origin_[a] + double(wl[a]) * plan_.cellSize - margin;
    hi[a] = origin_[a] + double(wh[a]) * plan_.cellSize + margin;
  }
}

// Lists, in ascending order, tiles whose box holds p. Margins differ between tiles once some have
// been widened, hence a rough pass by columns and then an exact test.
void TileLayout::near(const Float3& p, const std::vector<double>& margins,
                      std::vector<int>& out) const {
  out.clear();
  // Columns along each axis whose box (with the largest margin) holds p;
  // then each tile is tested with its own margin.
  double most = 0;
  for (double m : margins) most = std::max(most, m);
  int from[3], to[3];
  for (int a = 0; a < 3; ++a) {
    const double v = axisOf(p, a);
    // An inverted range stands for no column found yet; if it stays so on one axis, no tile can
    // hold p.
    from[a] = n_[a], to[a] = -1;
    for (int t = 0; t < n_[a]; ++t) {
      const double lo = origin_[a] + double(walk_[a][t].first) * plan_.cellSize - most;
      const double hi = origin_[a] + double(walk_[a][t].second) * plan_.cellSize + most;
      if (lo <= v && v <= hi && own_[a][t].first < own_[a][t].second)
        from[a] = std::min(from[a], t), to[a] = std::max(to[a], t);
    }
    if (from[a] > to[a]) return;
  }
  for (int z = from[2]; z <= to[2]; ++z)
    for (int y = from[1]; y <= to[1]; ++y)
      for (int x = from[0]; x <= to[0]; ++x) {
        const int tile = x + n_[0] * (y + n_[1] * z);
        // The tile number runs fastest along x. With 4 x 3 x 2 columns, column (1, 2, 1) is tile 1
        // + 4 * (2 + 3 * 1) = 21.
        double lo[3], hi[3];
        box(tile, margins[std::size_t(tile)], lo, hi);
        if (lo[0] <= p.x && p.x <= hi[0] && lo[1] <= p.y && p.y <= hi[1] && lo[2] <= p.z &&
            p.z <= hi[2])
          out.push_back(tile);
      }
}

// Goes by window_, the owned range grown by the halo, and not by walk_. The upper bounds are
// exclusive.
void TileLayout::tilesWalking(long long i, long long j, long long k, std::vector<int>& out) const {
  out.clear();
  const long long c[3] = {i, j, k};
  int from[3], to[3];
  for (int a = 0; a < 3; ++a) {
    from[a] = n_[a], to[a] = -1;
    for (int t = 0; t < n_[a]; ++t)
      if (window_[a][t].first <= c[a] && c[a] < window_[a][t].second &&
          own_[a][t].first < own_[a][t].second)
        from[a] = std::min(from[a], t), to[a] = std::max(to[a], t);
    if (from[a] > to[a]) return;
  }
  for (int z = from[2]; z <= to[2]; ++z)
    for (int y = from[1]; y <= to[1]; ++y)
      for (int x = from[0]; x <= to[0]; ++x) out.push_back(x + n_[0] * (y + n_[1] * z));
}

// === Plan

bool tileNeedsNoise(const ReconstructOptions& options) {
  // When this is false the plan is made without reading cloud.noise, so a caller can save the
  // estimate.
  return options.polygonization.noiseFloor || options.polygonization.automaticError;
}

// Checks the options and fills the plan. On failure the message is set and the plan may be partly
// filled, so it must not be used.
RunStatus makeTilePlan(const TileCloud& cloud, const ReconstructOptions& options,
                       const TileOptions& tiles, TilePlan& plan, std::string& message) {
  const FunctionOptions& f = options.function;
  const PolygonizationOptions& p = options.polygonization;
  const auto bad = [&](std::string text) {
    message = std::move(text);
    return RunStatus::badInput;
  };
  if (cloud.count <= 0) return bad("The point set holds no points: there is no surface to build.");
  if (p.mesher != Mesher::dual)
    return bad(
        "Tiles trace with the dual mesher: the continuation mesher's trace runs from "
        "one start point across the whole surface.");
  if (p.mode != PolygonizerMode::cubes) return bad("The dual mesher works on cubes only.");
  if (p.automaticGridSize)
    return bad(
        "Tiles take a grid size given in numbers: the automatic grid size is not chosen "
        "in tiles.");
  if (p.watertight) return bad("Tiles do not close solids (watertight): the trace is trimmed.");
  // A PointSet counts its points in an int, and the plan's count is later cast to one.
  if (cloud.count > std::numeric_limits<int>::max())
    return bad("Too many points: at most " + std::to_string(std::numeric_limits<int>::max()) +
               " are taken.");
  plan = TilePlan{};
  plan.alpha = f.alpha;
  plan.lambda = f.lambda;
  plan.edgeThreshold = f.edgeThreshold;
  plan.cornerThreshold = f.cornerThreshold;
  plan.nMin = f.nMin;
  plan.useSharp = f.useSharpFeatures;
  plan.pointCount = cloud.count;
  plan.pointsLower = cloud.lower;
  plan.pointsUpper = cloud.upper;
  plan.origin = cloud.origin;
  // The negated comparison also refuses NaN, which a test for <= 0 would let through.
  if (!(f.boundingBoxSize > 0) || !std::isfinite(f.boundingBoxSize))
    return bad("boundingBoxSize must be a positive number.");
  if (!(f.alpha > 0) || !std::isfinite(f.alpha)) return bad("alpha must be a positive number.");
  if (f.nMin > cloud.count)
    return bad("nMin (" + std::to_string(f.nMin) + ") is more than the " +
               std::to_string(cloud.count) + " points of the set: no fit can gather that many.");
  // Taken from the whole cloud's box: each tile builds its tree on this same cube, so the octree
  // cells of different tiles coincide.
  rootCube(cloud.lower, cloud.upper, f.boundingBoxSize, 1.0f, plan.rootLower, plan.rootUpper);

  // === Lengths in world units, as an untiled trace converts them
  const float diagonal = boxDiagonal(cloud.lower, cloud.upper);
  const bool relative = p.unit == LengthUnit::objectSize;
  // With relative units and a diagonal of 50, a gridSize of 0.01 becomes 0.5 world units.
  const auto world = [&](float v) { return relative ? diagonal * v : v; };
  plan.cellSize = world(p.gridSize);
  if (!(plan.cellSize > 0) || !std::isfinite(plan.cellSize))
    return bad("gridSize must be a positive number.");
  if (!std::isfinite(p.maxError) || !std::isfinite(p.isovalue))
    return bad("maxError and isovalue must be numbers.");
  plan.isoOffset = world(p.isovalue);
  plan.maxLevel = p.maxLevel;
  // Stays -1 when no noise was estimated; weldTiles() removes droplets only for a noise above 0.
  plan.noise = -1;
  if (tileNeedsNoise(options)) {
    plan.noise = cloud.noise.noise;
    const NoiseSettings settings =
        noiseSettings(cloud.noise, world(p.maxError), p.noiseFloor, p.automaticError);
    plan.maxError = settings.maxError;
    // The noise minimum is stored only where it asks for more points than nMin does; otherwise it
    // is 0.
    plan.noiseMinimum = settings.fitMinimum > f.nMin ? settings.fitMinimum : 0;
    plan.noiseBinding = settings.binding;
  } else {
    plan.maxError = world(p.maxError);
  }
  plan.removeDroplets = p.noiseFloor;
  plan.trim = p.trim;

  Box box;
  if (p.box) {
    box = *p.box;
  } else {
    box.min = cloud.lower, box.max = cloud.upper;
  }
  // Upper bound first, then lower, for x, y and z in turn; the layout and the mesher read the
  // array in this order.
  plan.trace[0] = box.max.x, plan.trace[1] = box.min.x;
  plan.trace[2] = box.max.y, plan.trace[3] = box.min.y;
  plan.trace[4] = box.max.z, plan.trace[5] = box.min.z;
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(plan.trace[2 * a]) || !std::isfinite(plan.trace[2 * a + 1]) ||
        plan.trace[2 * a + 1] > plan.trace[2 * a])
      return bad("The polygonization box must be finite and not empty.");
  // Refuses a lattice too large for memory before any cell is counted or tile laid out.
  if (std::string problem =
          latticeMemoryProblem(plan.trace, plan.cellSize, relative ? diagonal : 1.0,
                               relative ? "grid size (a fraction of the object "
                                          "size)"
                                        : "grid size");
      !problem.empty())
    return bad(problem);
  // The box must be grown before the cells are counted. The layout takes its origin from the grown
  // box too, so both describe the same lattice.
  growTraceBox(plan.trace);
  DualMesher::latticeCells(plan.cellSize, plan.trace, plan.cells);
  {
    // Worked out from the whole cloud's diagonal and count. Taken from a tile's own points it
    // would differ between neighbours, and so would their trust regions.
    const double dx = cloud.upper.x - cloud.lower.x, dy = cloud.upper.y - cloud.lower.y,
                 dz = cloud.upper.z - cloud.lower.z;
    plan.spacingCell = spacingCell(std::sqrt(dx * dx + dy * dy + dz * dz), cloud.count);
  }

  // === Tiles
  int level = tiles.level;
  if (level < 0) {
    // Each level is reckoned to quarter a tile's points, as for points lying on a surface. 10^7
    // points give 2500000 at level 1, 625000 at level 2 and 156250 at level 3, the first within
    // the aim of 500000. The search ends at level 8.
    level = 1;
    while (level < 8 && double(cloud.count) / std::pow(4.0, level) > kAutoTilePoints) ++level;
  }
  if (level > 10) return bad("The tile level is at most 10.");
  plan.level = level;
  // A negative value asks for the default, a fixed number of levels below the tile level.
  const int minLevel = tiles.minLevel >= 0 ? tiles.minLevel : level + kTileMinLevelDepth;
  if (minLevel < level)
    return bad("The minimum level (" + std::to_string(minLevel) + ") is above the tile level (" +
               std::to_string(level) +
               "): cells coarser than a tile would gather points of other tiles.");
  // The caps come after the check, so a low maxLevel can bring this under the tile level. The
  // margin below is worked out from the capped value and widens accordingly.
  plan.minLevel = std::min({minLevel, p.maxLevel, kMaxCellLevel});
  // Blocks of about the root cube's 2^-level along each axis of the points'
  // box: a flat cloud is not cut across its thickness (which would sort most
  // of its points to two tiles).
  {
    const double root = std::max({double(plan.rootUpper.x) - plan.rootLower.x,
                                  double(plan.rootUpper.y) - plan.rootLower.y,
                                  double(plan.rootUpper.z) - plan.rootLower.z});
    // With a root of 80 and level 3 a block is 10 wide. Extents of 78, 42 and 3 then give 8, 4 and
    // 1 columns: 32 tiles instead of 512.
    const double block = root / std::ldexp(1.0, level);
    for (int a = 0; a < 3; ++a) {
      const double extent = axisOf(cloud.upper, a) - axisOf(cloud.lower, a);
      plan.columns[a] = int(std::clamp(std::round(extent / block), 1.0, 1024.0));
    }
  }
  const double extent = std::max({double(plan.rootUpper.x) - plan.rootLower.x,
                                  double(plan.rootUpper.y) - plan.rootLower.y,
                                  double(plan.rootUpper.z) - plan.rootLower.z});
  // Half a cell's side at the minimum level times 2 * sqrt(3) is the cell's diagonal, and alpha
  // times that is the support radius. For an extent of 64, level 5 and alpha 0.75 the side is 2
  // and the radius about 2.6.
  const double support = plan.alpha * (extent / 2 / std::ldexp(1.0, plan.minLevel)) * 3.4641016;
  // Continuing with lambda 0.1, the margin is 2.598 * 2.4 * 1.01, about 6.3. It is a first guess:
  // runTile() reports when a fit needed more.
  plan.margin = support * (2 + kMarginRounds * plan.lambda) * 1.01;
  if (plan.trim) {
    const TrustParameters trust;
    const double reach = trust.factor * kTrustReachCells * plan.spacingCell;
    // Trimming needs the points that decide whether a walked cube is covered: the reach of a
    // point, the neighbours that set this reach, and half a cube's diagonal. The larger margin
    // serves both needs.
    plan.margin = std::max(plan.margin, reach + kTrustNeighbourCells * plan.spacingCell +
                                            0.8660254037844386 * plan.cellSize);
  }
  return RunStatus::ok;
}

// Counts a column number below 1 as 1, as the layout's constructor does, so tile numbers and
// layout agree.
int tileCount(const TilePlan& plan) {
  return std::max(1, plan.columns[0]) * std::max(1, plan.columns[1]) * std::max(1, plan.columns[2]);
}

// This and the two functions below build a whole layout on each call. A loop over tiles or points
// should keep one TileLayout, as runTilePlan() and SetSource do.
bool tileCells(const TilePlan& plan, int tile, long long lo[3], long long hi[3]) {
  return TileLayout(plan).cells(tile, lo, hi);
}

void tileBox(const TilePlan& plan, int tile, double margin, Double3& lo, Double3& hi) {
  double l[3], h[3];
  TileLayout(plan).box(tile, margin, l, h);
  lo = {l[0], l[1], l[2]};
  hi = {h[0], h[1], h[2]};
}

void tilesNear(const TilePlan& plan, const Float3& p, double margin, std::vector<int>& out) {
  TileLayout(plan).near(p, std::vector<double>(std::size_t(tileCount(plan)), margin), out);
}

// === One tile

TilePiece runTile(const TilePlan& plan, int tile, TilePoints points, double margin,
                  const std::vector<std::int64_t>& seedCells, Progress* progress) {
  // There are three outcomes: a finished piece, an error status with its message, or a
  // neededMargin above 0, which asks the caller to gather more points and run the tile again. A
  // tile number out of range, or a tile that owns no cell, gives back an untouched piece.
  TilePiece piece;
  try {
    const TileLayout layout(plan);
    DualMesher::Tile cells;
    if (tile < 0 || tile >= tileCount(plan) || !layout.cells(tile, cells.ownLo, cells.ownHi))
      return piece;
    layout.walk(tile, cells.walkLo, cells.walkHi);
    cells.seedCells = seedCells;
    const std::size_t n = points.points.size();
    // Checked before the arrays are moved into the set, where one index serves all three.
    if (points.normals.size() != n || points.readOrder.size() != n) {
      piece.status = RunStatus::badInput;
      piece.message = "A tile's points, normals and read order differ in number.";
      return piece;
    }

    PointSet set;
    set.count = int(n);
    set.points = std::move(points.points);
    set.normals = std::move(points.normals);
    set.readOrder = std::move(points.readOrder);
    set.marks.assign(n, 0);
    set.origin = plan.origin;

    FittingParameters parameters;
    parameters.alpha = plan.alpha;
    parameters.nMin = plan.nMin;
    parameters.edgeThreshold = plan.edgeThreshold;
    parameters.cornerThreshold = plan.cornerThreshold;
    parameters.lambda = plan.lambda;
    parameters.useSharp = plan.useSharp;
    auto tree = std::make_unique<MPUTree>(set, plan.rootLower, plan.rootUpper, parameters);
    // The whole cloud's count, not the number of points in this tile.
    tree->finitePointCount = int(plan.pointCount);
    tree->minLevel = plan.minLevel;
    tree->noiseMinimum = plan.noiseMinimum;
    tree->noiseFloor = plan.noiseBinding;
    double lo[3], hi[3];
    layout.box(tile, margin, lo, hi);
    // Past the cloud's own box the tile holds every point there is.
    double completeLo[3] = {}, completeHi[3] = {};
    for (int a = 0; a < 3; ++a) {
      // Where the tile's box passes the cloud's, the bound becomes infinite, so a fit reaching out
      // there is not taken for one short of points. With the cloud beginning at 5, a box from 2 is
      // complete to minus infinity, one from 7 only from 7 on.
      completeLo[a] = lo[a] <= axisOf(plan.pointsLower, a) ? -INFINITY : lo[a];
      completeHi[a] = hi[a] >= axisOf(plan.pointsUpper, a) ? INFINITY : hi[a];
    }
    tree->completeLower = {completeLo[0], completeLo[1], completeLo[2]};
    tree->completeUpper = {completeHi[0], completeHi[1], completeHi[2]};
    tree->progress = progress;
    // Takes over the tree, so its fields are set above while the local pointer still holds it.
    MPUFunction function(std::move(tree));
    function.maxLevel = plan.maxLevel;
    function.maxError = plan.maxError;
    function.isoOffset = plan.isoOffset;

    DualMesher mesher;
    mesher.function = &function;
    mesher.progress = progress;
    mesher.tile = &cells;
    // A copy made before the first fit, since evaluating the function reorders the set's points.
    mesher.seeds.assign(set.points.begin(), set.points.end());
    std::unique_ptr<TrustRegion> region;
    // Half the diagonal of a lattice cube: about 1.73 for cells of size 2.
    const double cubeMargin = 0.5 * std::sqrt(3.0) * plan.cellSize;
    if (plan.trim) {
      TrustParameters trust;
      trust.backsVertices = false;
      // The tiles themselves already run in parallel, so the region stays on this thread.
      trust.threads = 1;
      trust.spacingCell = plan.spacingCell;
      region = std::make_unique<TrustRegion>(set.points.data(), set.count, cubeMargin, trust);
      // Tests the cube's centre with half its diagonal as allowance, so a cube is not dropped just
      // because its centre lies slightly outside the region.
      mesher.keepCell = [&region, cubeMargin](const Float3& l, const Float3& h) {
        return region->covers((double(l.x) + h.x) / 2, (double(l.y) + h.y) / 2,
                              (double(l.z) + h.z) / 2, cubeMargin);
      };
    }
    // A mesh is required by the call, but for a tile the result is read from tileOutput.
    PolygonMesh unused;
    PolygonizeResult run;
    try {
      run = mesher.polygonize(unused, plan.cellSize, plan.trace);
    } catch (const FitOutsideRegion& outside) {
      // Grows by half at least: margin 10 with reach 3 gives 16, with reach 1 it gives 15.
      // Repeated widening therefore ends, at the latest when the box encloses the whole cloud and
      // all its bounds are infinite.
      piece.neededMargin = std::max(1.5 * margin, margin + 2 * outside.reach);
      return piece;
    } catch (const FitStopped&) {
      // A stop raised inside a fit is turned into the status the mesher itself gives, so both take
      // the path below.
      run = {RunStatus::stopped, "aborted"};
    }
    piece.evaluations = mesher.evaluations;
    piece.cells = function.tree ? int(function.tree->cellCount) : 0;
    if (run.status == RunStatus::stopped || run.status == RunStatus::outOfMemory) {
      piece.status = run.status;
      piece.message = run.status == RunStatus::stopped
                          ? "Polygonization stopped before it was complete."
                          : "Out of memory while polygonizing a tile.";
      return piece;
    }
    DualMesher::TileOutput& out = mesher.tileOutput;
    piece.vertexKeys = std::move(out.vertexKeys);
    piece.vertices = std::move(out.vertices);
    piece.triangles = std::move(out.triangles);
    piece.band = std::move(out.band);
  } catch (const std::bad_alloc&) {
    // Discards arrays that may be half filled, so a failed piece carries no output.
    piece = TilePiece{};
    piece.status = RunStatus::outOfMemory;
    piece.message = "Out of memory while polygonizing a tile.";
  }
  return piece;
}

// === Between tiles

bool incomingSeeds(const TilePlan& plan, const std::vector<std::vector<std::int64_t>>& bands,
                   std::vector<std::vector<std::int64_t>>& seeds) {
  // Hands every band cell to the other tiles whose window holds it, unless their own band or seeds
  // have it already. Bands must arrive sorted, since they are searched by bisection. A return of
  // false means that nothing was added and the exchange is over.
  const TileLayout layout(plan);
  const std::size_t count = std::size_t(tileCount(plan));
  // Seeds of earlier rounds are kept; only missing tiles get an empty list.
  seeds.resize(count);
  const long long* cells = plan.cells;
  bool any = false;
  std::vector<int> walking;
  std::vector<std::vector<std::int64_t>> added(count);
  for (std::size_t t = 0; t < bands.size() && t < count; ++t)
    for (std::int64_t key : bands[t]) {
      // Undoes key = k + (nz + 1) * (j + (ny + 1) * i), with ny and nz the cell counts along y and
      // z. For 9 cells on each axis, key 234 is i = 2, j = 3, k = 4.
      const long long k = key % (cells[2] + 1);
      const long long j = (key / (cells[2] + 1)) % (cells[1] + 1);
      const long long i = key / ((cells[2] + 1) * (cells[1] + 1));
      layout.tilesWalking(i, j, k, walking);
      for (int u : walking) {
        if (std::size_t(u) == t) continue;
        const std::vector<std::int64_t>& theirs =
            std::size_t(u) < bands.size() ? bands[std::size_t(u)] : std::vector<std::int64_t>{};
        if (std::binary_search(theirs.begin(), theirs.end(), key)) continue;
        if (std::binary_search(seeds[u].begin(), seeds[u].end(), key)) continue;
        // Collected apart so that seeds[u] stays sorted for the searches above. Several tiles may
        // offer the same cell; the repeats are removed after the merge.
        added[u].push_back(key);
      }
    }
  for (std::size_t u = 0; u < count; ++u) {
    if (added[u].empty()) continue;
    any = true;
    seeds[u].insert(seeds[u].end(), added[u].begin(), added[u].end());
    std::sort(seeds[u].begin(), seeds[u].end());
    seeds[u].erase(std::unique(seeds[u].begin(), seeds[u].end()), seeds[u].end());
  }
  return any;
}

RunStatus weldTiles(const TilePlan& plan, const std::vector<const TilePiece*>& pieces,
                    PolygonMesh& mesh, std::string& message) {
  // Null pieces are skipped. The totals are taken first, because the mesh indexes vertices and
  // polygons with ints and the arrays below are reserved once.
  std::size_t vertexCount = 0, triangleCount = 0;
  for (const TilePiece* piece : pieces)
    if (piece)
      vertexCount += piece->vertexKeys.size(), triangleCount += piece->triangles.size() / 3;
  if (vertexCount > std::size_t(std::numeric_limits<int>::max()) ||
      triangleCount > std::size_t(std::numeric_limits<int>::max())) {
    message = "The mesh has more than " + std::to_string(std::numeric_limits<int>::max()) +
              " vertices or triangles.";
    return RunStatus::badInput;
  }
  std::vector<std::pair<std::int64_t, Float3>> vertices;
  vertices.reserve(vertexCount);
  for (const TilePiece* piece : pieces)
    if (piece)
      for (std::size_t v = 0; v < piece->vertexKeys.size(); ++v)
        vertices.push_back({piece->vertexKeys[v], piece->vertices[v]});
  // Ordering by key makes the vertex numbers independent of which tile made a vertex.
  std::sort(vertices.begin(), vertices.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::int64_t> keys(vertices.size());
  for (std::size_t v = 0; v < vertices.size(); ++v) keys[v] = vertices[v].first;
  // A repeated key is an error and is not merged: a vertex comes from one tile, and others name it
  // by its key.
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
    message = "Two tiles made the same vertex.";
    return RunStatus::badInput;
  }
  std::vector<std::array<int, 3>> triangles;
  triangles.reserve(triangleCount);
  for (const TilePiece* piece : pieces) {
    if (!piece) continue;
    for (std::size_t t = 0; t + 2 < piece->triangles.size(); t += 3) {
      std::array<int, 3> index;
      for (int m = 0; m < 3; ++m) {
        // The position in the sorted keys is the vertex's index. With keys 10, 25 and 40, the
        // triangle (40, 10, 25) becomes (2, 0, 1) and, rotated, (0, 1, 2).
        const auto at = std::lower_bound(keys.begin(), keys.end(), piece->triangles[t + m]);
        if (at == keys.end() || *at != piece->triangles[t + m]) {
          message = "A tile's triangle names a vertex no tile made.";
          return RunStatus::badInput;
        }
        index[m] = int(at - keys.begin());
      }
      // Rotated to start at the least index: the orientation is kept.
      const int first = int(std::min_element(index.begin(), index.end()) - index.begin());
      std::rotate(index.begin(), index.begin() + first, index.end());
      triangles.push_back(index);
    }
  }
  // Puts the triangles in an order that does not depend on how the cloud was cut or on the order
  // of the pieces.
  std::sort(triangles.begin(), triangles.end());
  mesh.setVertexCount(int(vertices.size()));
  for (std::size_t v = 0; v < vertices.size(); ++v) mesh.vertices[v] = vertices[v].second;
  mesh.setPolygonCount(int(triangles.size()));
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    mesh.setPolygon(int(t), 3);
    int* index = mesh.polygon(int(t));
    for (int m = 0; m < 3; ++m) index[m] = triangles[t][m];
  }
  // The vertices are in the set's own coordinates; adding this origin gives world positions.
  mesh.origin = plan.origin;
  // Done on the welded mesh, because a large part cut by a tile's face could look like a droplet
  // in a single piece.
  if (plan.removeDroplets && plan.noise > 0) removeNoiseDroplets(mesh, plan.noise);
  return RunStatus::ok;
}

// === The run in one process

namespace {

// Polled by every tile: false once the run's progress said stop.
class SharedStop : public Progress {
 public:
  // Set by the thread that called runTilePlan() and read by the workers, hence atomic. The
  // caller's own Progress is thus not called from the workers.
  std::atomic<bool> stop{false};
  bool update(long long, long long, const char*) override { return !stop.load(); }
};

}  // namespace

ReconstructResult runTilePlan(const TilePlan& plan, TileSource& source, const TileOptions& tiles,
                              Progress* progress, const TileMeshFile* file) {
  const auto startTime = std::chrono::steady_clock::now();
  const TileLayout layout(plan);
  const std::size_t count = std::size_t(tileCount(plan));
  // Pieces wait on disk when the mesh goes to a file as it is welded.
  std::unique_ptr<PieceStore> store;
  // The format and the spill directory are checked before any points are gathered, so a bad target
  // fails early.
  if (file) {
    if (!MeshStreamWriter::streams(file->format, false))
      return ReconstructResult::failure(RunStatus::badInput,
                                        file->path + ": ." + std::string(formatName(file->format)) +
                                            " is not written as the tiles are welded");
    store = std::make_unique<PieceStore>(int(count));
    std::string problem;
    if (!store->open(file->spillDirectory, problem))
      return ReconstructResult::failure(RunStatus::badInput, std::move(problem));
  }
  // One margin per tile, since only the tiles that need it are widened later.
  std::vector<double> margins(count, plan.margin);
  std::vector<int> all;
  for (std::size_t t = 0; t < count; ++t) {
    long long lo[3], hi[3];
    if (layout.cells(int(t), lo, hi)) all.push_back(int(t));
  }
  if (!source.gather(all, margins))
    return ReconstructResult::failure(RunStatus::badInput, source.problem());

  // Tiles at a time: all cores, fewer where the memory bound says so.
  int jobs = threadCount(tiles.jobs);
  if (tiles.memory > 0) {
    std::vector<double> sizes;
    for (int t : all) sizes.push_back(kTileBytesPerPoint * double(source.size(t)));
    // Largest first, so the count below holds for whichever tiles happen to run together. With a
    // bound of 1000 MB and tiles of 400, 400 and 300 MB, the third would make 1100, so two run at
    // a time.
    std::sort(sizes.rbegin(), sizes.rend());
    if (!sizes.empty() && sizes[0] > tiles.memory)
      return ReconstructResult::failure(
          RunStatus::badInput,
          "A tile of " + std::to_string(std::int64_t(sizes[0] / kTileBytesPerPoint)) +
              " points needs about " + std::to_string(std::int64_t(sizes[0] / 1e6)) +
              " MB, more than the memory bound of " +
              std::to_string(std::int64_t(tiles.memory / 1e6)) +
              " MB: a deeper tile level makes smaller tiles.");
    double sum = 0;
    int fit = 0;
    for (double s : sizes) {
      if (sum + s > tiles.memory) break;
      sum += s, ++fit;
    }
    // At least one job remains, even when there is no tile to count.
    jobs = std::max(1, std::min(jobs, fit));
  }

  std::vector<TilePiece> pieces(count);
  std::vector<std::vector<std::int64_t>> seeds(count);
  SharedStop stop;
  long long tilesDone = 0, tilesTotal = 0;
  // Runs the listed tiles, `jobs` at a time; those whose fits reached past
  // their points are gathered again wider and run again.
  const auto runTiles = [&](std::vector<int> which) -> RunStatus {
    while (!which.empty()) {
      std::atomic<std::size_t> next{0};
      std::mutex lock;
      std::condition_variable finished;
      std::size_t done = 0;
      std::vector<int> wider;
      tilesTotal += std::int64_t(which.size());
      if (progress && !progress->update(tilesDone, tilesTotal, "tiles")) stop.stop = true;
      const auto work = [&] {
        for (;;) {
          // Each worker claims the next unclaimed position, so no tile is run twice in a round.
          // That is why margins[t] and seeds[t] can be read without the lock.
          const std::size_t n = next.fetch_add(1);
          if (n >= which.size()) return;
          const std::size_t t = std::size_t(which[n]);
          TilePiece piece;
          TilePoints points;
          // Called from several workers at once, so a TileSource must allow loads of different
          // tiles in parallel.
          if (!source.load(int(t), points)) {
            piece.status = RunStatus::badInput;
            piece.message = source.problem();
          } else {
            piece = runTile(plan, int(t), std::move(points), margins[t], seeds[t], &stop);
            std::string problem;
            // A piece that is to be run again with a wider margin is not written to disk.
            if (store && piece.status == RunStatus::ok && !(piece.neededMargin > 0) &&
                !store->put(int(t), piece, problem)) {
              piece.status = RunStatus::badInput;
              piece.message = std::move(problem);
            }
          }
          // Taken only after the long work; it guards done, wider and the writes to margins and
          // pieces.
          std::lock_guard<std::mutex> hold(lock);
          if (piece.neededMargin > 0 && piece.status == RunStatus::ok) {
            margins[t] = piece.neededMargin;
            wider.push_back(int(t));
          } else {
            pieces[t] = std::move(piece);
          }
          ++done;
          finished.notify_all();
        }
      };
      std::vector<std::thread> threads;
      for (int k = 0; k < jobs && k < int(which.size()); ++k) threads.emplace_back(work);
      {
        std::unique_lock<std::mutex> hold(lock);
        while (done < which.size()) {
          // Wakes for each finished tile, and every 100 ms otherwise, so that a stop is noticed
          // while long tiles are still running.
          finished.wait_for(hold, std::chrono::milliseconds(100));
          if (progress && !stop.stop &&
              !progress->update(tilesDone + std::int64_t(done), tilesTotal, "tiles"))
            stop.stop = true;
        }
      }
      // The workers use this round's locals by reference, so they must end before these go out of
      // scope or are read without the lock.
      for (std::thread& thread : threads) thread.join();
      // Widened tiles are taken out of both numbers and enter the total again in the next round.
      // Of 10 tiles with 2 widened, 8 are done of 8, then 8 of 10.
      tilesDone += std::int64_t(which.size() - wider.size());
      tilesTotal -= std::int64_t(wider.size());
      if (stop.stop) return RunStatus::stopped;
      for (int t : which)
        if (pieces[std::size_t(t)].status != RunStatus::ok) return pieces[std::size_t(t)].status;
      // Workers finish in varying order; sorting makes the next round's list independent of it.
      std::sort(wider.begin(), wider.end());
      if (!wider.empty() && !source.gather(wider, margins)) return RunStatus::badInput;
      which = std::move(wider);
    }
    return RunStatus::ok;
  };

  std::vector<int> first;
  // Tiles without points are left out at first. They can still be run later if a neighbour hands
  // them seeds.
  for (int t : all)
    if (source.size(t) > 0) first.push_back(t);
  RunStatus status = runTiles(first);
  // The walks matched across the tiles' faces, until no tile has cells to add.
  while (status == RunStatus::ok) {
    std::vector<std::vector<std::int64_t>> bands(count);
    for (std::size_t t = 0; t < count; ++t) bands[t] = pieces[t].band;
    const std::vector<std::vector<std::int64_t>> before = seeds;
    if (!incomingSeeds(plan, bands, seeds)) break;
    std::vector<int> again;
    // Only tiles with new seeds are run again, from the start and with all their seeds, and the
    // new piece replaces the old. Seeds are only ever added and the lattice is finite, so the loop
    // ends.
    for (std::size_t t = 0; t < count; ++t)
      if (seeds[t] != before[t]) again.push_back(int(t));
    status = runTiles(again);
  }
  if (status != RunStatus::ok) {
    ReconstructResult result;
    result.status = status;
    result.message = source.problem();
    // A tile's own message with the final status is preferred to the source's; if several have
    // one, the last counts.
    for (int t : all)
      if (pieces[std::size_t(t)].status == status && !pieces[std::size_t(t)].message.empty())
        result.message = pieces[std::size_t(t)].message;
    if (status == RunStatus::stopped) {
      result.message = "Polygonization stopped before it was complete.";
      // A stopped run returns an empty mesh and not a null one.
      result.mesh = std::make_unique<PolygonMesh>();
    }
    return result;
  }

  ReconstructResult result;
  bool empty = false;
  std::string message;
  if (store) {
    RunStatus weld = weldTilesToFile(plan, *store, *file, progress, result.statistics.vertices,
                                     result.statistics.triangles, message);
    if (weld == RunStatus::stopped)
      return ReconstructResult::failure(weld, "Polygonization stopped before it was complete.");
    if (weld != RunStatus::ok && weld != RunStatus::noSurface)
      return ReconstructResult::failure(weld, std::move(message));
    // An empty surface is not a failure here: the statistics are still filled in before noSurface
    // is reported.
    empty = weld == RunStatus::noSurface;
  } else {
    result.mesh = std::make_unique<PolygonMesh>();
    std::vector<const TilePiece*> welded;
    for (const TilePiece& piece : pieces) welded.push_back(&piece);
    if (RunStatus weld = weldTiles(plan, welded, *result.mesh, message); weld != RunStatus::ok)
      return ReconstructResult::failure(weld, std::move(message));
    empty = result.mesh->polygonCount == 0;
  }
  // A tile that was run again has replaced its piece, so only its last run is counted here.
  for (const TilePiece& piece : pieces) {
    result.statistics.evaluations += piece.evaluations;
    result.statistics.cells += piece.cells;
  }
  result.statistics.points = int(plan.pointCount);
  result.statistics.noise = plan.noise;
  result.statistics.maxError = plan.maxError;
  result.statistics.tiles = int(all.size());
  // Includes repeats caused by new seeds and can exceed the number of tiles; runs given up for a
  // wider margin are not included.
  result.statistics.tilesRun = int(tilesDone);
  if (empty) {
    result.status = RunStatus::noSurface;
    result.message = "No surface found: no lattice cube near the points crosses the surface.";
  }
  result.statistics.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  return result;
}

namespace {

// The points of a set in memory, sorted to tiles by index.
class SetSource : public TileSource {
 public:
  // Keeps references only, so the plan and the set must outlive the source.
  SetSource(const TilePlan& plan, const PointSet& set) : plan_(plan), set_(set), layout_(plan) {
    members_.resize(std::size_t(tileCount(plan)));
  }
  bool gather(const std::vector<int>& tiles, const std::vector<double>& margins) override {
    // A margin of -1 marks tiles that were not asked for. Their lists are kept as they are, while
    // the listed ones are emptied and refilled in one pass over the points.
    std::vector<double> only(margins.size(), -1);
    for (int t : tiles)
      only[std::size_t(t)] = margins[std::size_t(t)], members_[std::size_t(t)].clear();
    std::vector<int> near;
    for (int i = 0; i < set_.count; ++i) {
      layout_.near(set_.points[std::size_t(i)], margins, near);
      for (int t : near)
        if (only[std::size_t(t)] >= 0) members_[std::size_t(t)].push_back(i);
    }
    return true;
  }
  std::int64_t size(int tile) override { return std::int64_t(members_[std::size_t(tile)].size()); }
  bool load(int tile, TilePoints& out) override {
    // Copies the points and leaves set and lists unchanged, so a tile can be loaded again for a
    // rerun and several workers can load at once.
    const std::vector<int>& m = members_[std::size_t(tile)];
    out.points.resize(m.size());
    out.normals.resize(m.size());
    out.readOrder.resize(m.size());
    // Without a complete read order in the set, a point's index in the set takes its place.
    const bool ordered = set_.readOrder.size() == std::size_t(set_.count);
    for (std::size_t k = 0; k < m.size(); ++k) {
      const std::size_t i = std::size_t(m[k]);
      out.points[k] = set_.points[i];
      out.normals[k] = set_.normals[i];
      out.readOrder[k] = ordered ? set_.readOrder[i] : int(i);
    }
    return true;
  }

 private:
  const TilePlan& plan_;
  const PointSet& set_;
  TileLayout layout_;
  std::vector<std::vector<int>> members_;
};

}  // namespace

ReconstructResult reconstructTiled(const PointSet& set, const ReconstructOptions& options,
                                   const TileOptions& tiles, Progress* progress,
                                   const TileMeshFile* file) {
  const auto startTime = std::chrono::steady_clock::now();
  try {
    if (std::string problem = functionProblem(set, options.function); !problem.empty())
      return ReconstructResult::failure(RunStatus::badInput, std::move(problem));
    TileCloud cloud;
    set.boundingBox(cloud.lower, cloud.upper);
    cloud.count = set.count;
    cloud.origin = set.origin;
    // With the normals, as an untiled run estimates it (the two sides of a
    // thin part are not noise).
    if (tileNeedsNoise(options))
      cloud.noise = estimateNoise(set.points.data(), set.count, 0, set.normals.data());
    TilePlan plan;
    std::string message;
    if (RunStatus status = makeTilePlan(cloud, options, tiles, plan, message);
        status != RunStatus::ok)
      return ReconstructResult::failure(status, std::move(message));
    SetSource source(plan, set);
    ReconstructResult result = runTilePlan(plan, source, tiles, progress, file);
    // Replaces the time of the tile run alone, so the noise estimate and the planning are counted
    // too.
    result.statistics.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    return result;
  } catch (const std::bad_alloc&) {
    return ReconstructResult::failure(RunStatus::outOfMemory,
                                      "Out of memory while polygonizing in tiles.");
  }
}

// Copies the arrays into a set first, and always returns the mesh in memory, as no file is passed
// on.
ReconstructResult reconstructTiled(PointArray points, PointArray normals,
                                   const ReconstructOptions& options, const TileOptions& tiles,
                                   Progress* progress) {
  PointSet set;
  std::string message;
  if (RunStatus status = copyPoints(points, normals, set, message); status != RunStatus::ok)
    return ReconstructResult::failure(status, std::move(message));
  return reconstructTiled(set, options, tiles, progress);
}

}  // namespace varnek
