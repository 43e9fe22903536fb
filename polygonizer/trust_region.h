#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "data/float3.h"

namespace varnek {

class PointGrid;
class ReachGrid;

// The points within their own reach of a location, and sums over them (in
// a fixed order of the points, so that the same points give the same bits).
struct Backing {
  int count = 0;
  // Sums of their positions and of their reaches, world units.
  double x = 0, y = 0, z = 0, reach = 0;
  // The least squared distance from the location to one of them.
  double nearest = INFINITY;
};

// How far from its data a traced surface is trusted.
struct TrustParameters {
  // A point's reach is `factor` times the distance to its `neighbours`-th
  // nearest neighbour: the local point spacing, so that sparse regions reach
  // as far as their gaps and dense ones keep close to the points.
  int neighbours = 8;
  float factor = 1.5f;
  // Where the points end (an open rim, a hole in a scan), the points that
  // reach a location lie to one side of it: a vertex whose offset from their
  // centroid, along the surface, is above `rim` times their mean reach lies
  // past the rim and is not kept. Inside the data the centroid stays within
  // about a tenth of the reach (at a rim, 0.42 of it). 0 turns the test off.
  float rim = 0.8f;
  // Threads for building the region, 0 for one per core; the region is the
  // same for any number.
  int threads = 0;
  // Whether backs() and backing() will be asked: their search of the points in
  // reach is built only then (about 6 bytes a point). Without it they still
  // give the same answers, from the level grids' walk.
  bool backsVertices = true;
  // The cell of the grid the spacing is searched in (world units), which
  // also caps the spacing of a point far from the others; 0: chosen from the
  // points' box and count. A tile of a larger cloud passes the whole
  // cloud's (spacingCell()), so that its points reach as far as there.
  double spacingCell = 0;
};

// The cell TrustParameters::spacingCell is for `count` points whose
// bounding box has this diagonal (world units).
double spacingCell(double diagonal, std::int64_t count);

// The region where the data backs a traced surface: every location within
// reach of some input point, a point's reach being a multiple of the local
// point spacing, plus a margin the query gives. The polygonizer traces only
// cubes whose centre lies within reach plus half a cube's diagonal, keeps only
// the triangles whose vertices it backs (within reach, and not past the rim of
// the points), and restarts its trace from
// the points it has not reached, so every supported piece of the surface
// comes out and nothing far from the points does.
class TrustRegion {
 public:
  TrustRegion();
  ~TrustRegion();
  TrustRegion(TrustRegion&&) noexcept;
  TrustRegion& operator=(TrustRegion&&) noexcept;
  // points     positions, world units (copied; points with a coordinate that
  //            is not finite are left out)
  // maxMargin  the largest margin covers() will be asked for, world units
  // normals    optional: one per point (any length, either sign, as long as
  //            all point the same way), kept for normal(); null: none
  TrustRegion(const Float3* points, int count, double maxMargin, const TrustParameters& parameters,
              const Float3* normals = nullptr);

  // Whether (x, y, z) is within reach + margin of some point; margin (world
  // units) is at most maxMargin() (a larger one is taken as maxMargin()).
  bool covers(double x, double y, double z, double margin = 0) const;
  double maxMargin() const { return maxMargin_; }

  // Whether the points back a surface vertex at (x, y, z) with surface normal
  // `normal` (any length, either sign; zero: none known): it is covered
  // (margin 0) and does not lie past the rim of the points that reach it
  // (TrustParameters::rim).
  bool backs(double x, double y, double z, Float3 normal) const;
  // The points within their own reach of (x, y, z) (margin 0), what backs()
  // weighs.
  Backing backing(double x, double y, double z) const;

  // Calls visit(index, squared distance) for every point within its reach
  // plus `margin` (world units, at most maxMargin()) of (x, y, z), in no
  // particular order.
  void forEachReaching(double x, double y, double z, double margin,
                       const std::function<void(int, double)>& visit) const;
  // The mean reach of the points that reach (x, y, z) or, where none does,
  // of those within their reach plus `margin`; 0 where none does either
  // (reaches are positive). What the rim passes weigh a hole's width by.
  double meanReachAbout(double x, double y, double z, double margin) const;

  // The points the region was built from (finite ones, in input order): where
  // the polygonizer looks for parts of the surface its trace has not reached.
  const std::vector<Float3>& points() const { return points_; }
  // The reach of points()[i], world units.
  float reach(int i) const { return reach_[i]; }
  // Whether the region was given normals, and that of points()[i].
  bool hasNormals() const { return !normals_.empty(); }
  const Float3& normal(int i) const { return normals_[i]; }

 private:
  std::vector<Float3> points_;
  std::vector<float> reach_;
  std::vector<Float3> normals_;
  float rim_ = 0;
  double maxMargin_ = 0;
  // The points by reach: level l holds those whose reach + maxMargin_ is at most its grid
  // spacing, which doubles from level to level; finest first, empty levels
  // left out.
  std::vector<std::unique_ptr<PointGrid>> levels_;
  // The same points in cells about as wide as their reach, for backing().
  std::unique_ptr<ReachGrid> near_;
};

}  // namespace varnek
