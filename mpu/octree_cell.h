#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/float3.h"
#include "data/parallel_for.h"
#include "data/point_set.h"
#include "data/progress.h"
#include "mpu/local_function.h"

namespace varnek {

class MPUTree;

// How a tree fits its cells.
struct FittingParameters {
  float alpha = 0.75f;           // support radius = alpha x cube diagonal
  int nMin = 15;                 // a fit gathers strictly more than nMin points
  float edgeThreshold = 0.9f;    // smallest normal dot product below this: sharp feature
  float cornerThreshold = 0.7f;  // normal component along the edge direction at least this: corner
  float lambda = 0.1f;           // each radius enlargement adds lambda x support radius
  bool useSharp = true;          // edge and corner fits allowed
};

// Fits of at least this many points (nMin) gather ahead rather than round by
// round: a deep cell's ball grows by thousands of rounds to hold them, each
// round a walk over the points it holds.
constexpr int kGatherAheadNMin = 64;

// Deepest level a cell is refined to, whatever the evaluation's maximum level:
// at 30 levels below the root a cube's edge is about 1e-9 of the root's, below
// single-precision resolution of its coordinates, and the recursion stays
// shallow for any "Max_Level".
constexpr int kMaxCellLevel = 30;

// Squared distance from p to c in double precision, from single-precision
// coordinates: the distances the weights and the fits compare.
inline double squaredDistance(const Float3& p, const Float3& c) {
  const double dx = double(p.x) - c.x, dy = double(p.y) - c.y, dz = double(p.z) - c.z;
  return dx * dx + dy * dy + dz * dz;
}

// Quadratic B-spline weight of a point at distance d from a cell centre for
// support radius R (world units): 0.75 at d = 0, 0 at d >= R.
double weight(double d, float R);

// The weighted sums over indices[first, end) of a set, each point weighted by
// weight(distance from centre, R): positions and normals in single precision
// (sumP, sumN), the weights in double (S). The centroid is sumP / S, the
// average normal sumN normalised. With `weights`, weights[k] receives the
// weight of indices[k].
void weightedSums(const PointSet& set, const int* indices, int first, int end, Float3 centre,
                  float R, Float3& sumP, Float3& sumN, double& S, double* weights = nullptr);

// Runs up to `rounds` rounds of r = r + step in single precision, stopping
// early where r stops growing; returns the rounds run. Exact, and fast over
// millions of rounds.
std::int64_t advanceRadius(float& r, float step, std::int64_t rounds);

// A cube of the lazily refined octree. It covers entries [start, end) of the
// tree's point set; subdividing reorders that range so each child's entries
// are contiguous. Children are numbered by octant: bit 0 upper x, bit 1 upper y,
// bit 2 upper z.
class alignas(64) OctreeCell {
 public:
  OctreeCell() = default;  // only for the children array; init() sets it up
  OctreeCell(MPUTree& tree, int level, int start, int end, Float3 centre, float halfSize);
  ~OctreeCell();
  OctreeCell(const OctreeCell&) = delete;
  OctreeCell& operator=(const OctreeCell&) = delete;

  // Gives a default-constructed cell its place in the tree (counts it).
  void init(MPUTree& tree, int level, int start, int end, Float3 centre, float halfSize);

  MPUTree* tree = nullptr;
  int start = 0;
  int end = 0;
  std::unique_ptr<LocalFunction> local;
  // Set once the fit is made (local, error and fitRadius then hold it), and
  // once the children are (isLeaf false): an evaluation on another thread
  // that sees them reads the cell as made.
  std::atomic<bool> fitted{false};
  std::atomic<bool> isLeaf{true};
  // Taken by the one thread that fits or subdivides the cell while it does.
  std::atomic<bool> fitting{false};
  std::atomic<bool> subdividing{false};
  float error = kUnmeasuredError;
  std::unique_ptr<OctreeCell[]> children;  // eight, once subdivided
  float fitRadius = 0;                     // the radius the fit gathered its points in, once fitted
  int level = 0;
  Float3 centre;
  float halfSize = 0;

  // alpha x halfSize x 2 sqrt(3): alpha times the cube diagonal, world units.
  float supportRadius() const;
  // Reorders entries [start, end) of the point set (points, normals, marks
  // together) and returns the first index whose coordinate on `axis` (0, 1, 2)
  // is not below `split`.
  int partition(int start, int end, int axis, float split);
  // Makes the eight children, once; concurrent callers wait for them. Once
  // the tree's points are ordered (MPUTree::orderPoints) it moves no point.
  void subdivide();
  // Appends to buffer[count...] the indices of the entries strictly inside the
  // box (lo, hi) and advances count. Refines cells of 9 or more entries that
  // the box cuts; the indices stay valid until the next subdivision.
  void collectInBox(int* buffer, int& count, Float3 lo, Float3 hi);
  // As collectInBox, keeping only the entries strictly inside the ball about
  // c of squared radius RR (squaredDistance < RR), in the same order.
  void collectInBall(int* buffer, int& count, Float3 lo, Float3 hi, Float3 c, double RR);

  // Adds this cell's (or its descendants') weighted local values at p to V and
  // their weights to W; fits and subdivides lazily.
  void accumulateValue(float x, float y, float z, int maxLevel, float maxError, double& V,
                       double& W);
  // As accumulateValue, and also the gradients of the weighted values (GV) and
  // of the weights (GW).
  void accumulateGradient(float x, float y, float z, int maxLevel, float maxError, double& V,
                          double& W, double GV[3], double GW[3]);
  // Builds `local` from the points around the cell; runs once per cell.
  // Concurrent evaluations may call it together: one fits, the others wait.
  void fit();

 private:
  // The walks below a cell whose support reaches the point: d is the point's
  // distance from the centre, R the support radius.
  void accumulateValueWithin(float x, float y, float z, double d, float R, int maxLevel,
                             float maxError, double& V, double& W);
  void accumulateGradientWithin(float x, float y, float z, double d, float R, int maxLevel,
                                float maxError, double& V, double& W, double GV[3], double GW[3]);
  // Subdivides a leaf, then calls visit(child, d, R) for each child whose
  // support reaches the point, with the distance and the child's radius.
  template <class Visit>
  void forChildrenInReach(float x, float y, float z, const Visit& visit);
  template <bool Ball>
  void collect(int* buffer, int& count, Float3 lo, Float3 hi, Float3 c, double RR);

  // The fit's gathering: the points strictly inside the ball of radius R
  // about the centre, into list; returns their number.
  int gather(float R, int* list);
  // The points gather(r) finds and gather(R) does not (R < r), appended to
  // buffer[count...]: cells inside the smaller ball are not entered.
  void collectShell(int* buffer, int& count, float R, float r);
  // A gather of radius r, tried without touching the tree, against the last
  // one (box lastLo..lastHi, `gathered` points).
  struct GatherProbe {
    Float3 lo, hi, centre;
    double RR = 0;
    Float3 lastLo, lastHi;
    int gathered = 0;
    bool touchedBefore = true;  // this cell's cube touches the last box
  };
  // Whether the gather would subdivide a cell or find more points.
  bool gatherWouldChange(const GatherProbe& probe, int& count) const;
  // The radius of the first round after radius R (enlarging by step) whose
  // gather changes anything, or of the last round if none does.
  float firstChangingRadius(float R, float step, int gathered) const;
  // The gathering of a fit of many points (MPUTree::noiseMinimum, or an nMin
  // of kGatherAheadNMin or more), from the gather of radius R (n points in
  // list) that holds too few: the radius and the points of the first round
  // that holds enough, as the round-by-round loop finds them, from a few
  // shells (collectShell) out to radii predicted from the points found so
  // far, and a bisection over the points gathered. Its larger balls refine
  // the tree further, and the points come in another order.
  float gatherAhead(float R, float step, int nMin, int& n, int* list, double* distances);
  // The fit itself, by the thread that took `fitting`.
  void fitCell();
  void makeChildren();

 public:
  // Whether an evaluation with these parameters hands the point to the
  // children instead of using this cell: error above maxError, level below
  // both maxLevel and kMaxCellLevel, and children apart from this cell.
  bool refines(int maxLevel, float maxError) const {
    return error > maxError && level < maxLevel && level < kMaxCellLevel && childrenApart();
  }
  // Whether an evaluation hands the point to the children without fitting
  // this cell: above the tree's minLevel, and refinable by the rules above.
  bool aboveMinimum(int maxLevel) const;
  // False when all eight children would have this cell's centre: in a cube of
  // size 0, or far below the float spacing of the centre. A walk would then
  // visit eight copies of one subtree on every level.
  bool childrenApart() const {
    const float q = halfSize / 2;
    return centre.x + q != centre.x || centre.x - q != centre.x || centre.y + q != centre.y ||
           centre.y - q != centre.y || centre.z + q != centre.z || centre.z - q != centre.z;
  }
};

// The two normals of a fit's points least alike, for the sharp-feature test.
struct NormalPair {
  float minDot = 1;    // their dot product; below 1 when a and b are set
  int a = -1, b = -1;  // positions in the list, a < b
};

// The smallest dot product below 1 of two of the n normals of `list` (indices
// into set), and the first pair in list order (by a, then b) that has it: what
// the plain double loop over the pairs finds with a strict comparison (NaN
// products never win), at a fraction of its cost. n is at most 2 nMin, so
// this is the cost of every fit with a large nMin (a fit under the noise
// floor): of 64 normals and more, only the rows that can hold the least pair
// by the angles of the normals, and that do not repeat an earlier row's
// normal, are searched. `scratch` is grown to 4n floats.
NormalPair leastAlikePair(const PointSet& set, const int* list, int n, std::vector<float>& scratch);

// Puts the n indices of `list` (into set) in the order of set.readOrder: the
// order the entries had when the set was made, whatever subdivisions did to
// it since. `scratch` is grown to n entries where the list is long.
void sortByReadOrder(const PointSet& set, int* list, int n, std::vector<std::uint64_t>& scratch);

// Thrown out of an evaluation when the tree's progress asked a fit to stop
// (MPUTree::progress); the fit's cell is left unfitted and the tree whole.
struct FitStopped {};

// Thrown out of an evaluation when a fit's ball reaches past the region
// whose points the tree holds (MPUTree::completeLower .. completeUpper): the
// fit would differ from the one over every point. `reach` is how far past
// the region the ball went (world units); the fit's cell is left unfitted.
struct FitOutsideRegion {
  double reach = 0;
};

// The buffers of one thread's fits, for a tree of `count` points.
struct FitScratch {
  explicit FitScratch(int count);
  std::unique_ptr<int[]> list;        // the gathered indices; one slot per point
  std::unique_ptr<double[]> weights;  // their weights; one slot per point
  std::vector<float> normals;
  std::vector<std::uint64_t> order;
};

// The index of the calling thread among the workers of a parallel loop
// (parallelWorker), 0 on any other thread: worker 0 polls the tree's
// progress and uses the tree's own buffers.
int fitWorker();

// The adaptive octree over one point set, with the fitting parameters.
//
// Evaluations may run on several threads at once once orderPoints() has run
// (and until the tree is changed otherwise): cells are fitted and subdivided
// once, by whichever thread needs them first, and a fit depends only on its
// cell and its points, so the values do not depend on the schedule.
class MPUTree {
 public:
  // lower and upper are the corners of the root cube; sets set.tree to this.
  MPUTree(PointSet& set, Float3 lower, Float3 upper, const FittingParameters& parameters);
  ~MPUTree();
  MPUTree(const MPUTree&) = delete;
  MPUTree& operator=(const MPUTree&) = delete;

  PointSet* pointSet = nullptr;   // not owned
  std::atomic<int> cellCount{0};  // live cells, root included
  std::unique_ptr<OctreeCell> root;
  // Worker 0's fit buffers (fitWorker); the other workers' are their own
  // (scratchOfWorker), and a fit uses only its thread's.
  std::vector<int> scratch;     // one slot per point; receives collectInBox results
  std::vector<double> weights;  // one slot per point; the weights of a fit's points
  // The normals of a fit's points, x, y and z apart, for the sharp-feature
  // pair test; grown as fits need it.
  std::vector<float> normalScratch;
  std::vector<std::uint64_t> orderScratch;  // the keys of a long list's sort (sortByReadOrder)
  int finitePointCount = 0;  // points with finite coordinates: a ball can hold no more
  // Whether fits skip the gathering rounds that change nothing; off only to
  // check the skip against the plain loop.
  bool skipIdleGathers = true;
  // Whether fits of many points (more than parameters.nMin under noiseMinimum,
  // or an nMin of kGatherAheadNMin or more) find their radius by gathering
  // ahead (OctreeCell::gatherAhead) instead of round by round; off only to
  // check the two against each other.
  bool gatherAhead = true;
  // Polled by a fit every kFitPollRounds gathering rounds, when set: a fit
  // that must gather much of a large set (a large nMin) takes seconds to
  // minutes, and shows its gathered points as they grow. When it says stop,
  // the evaluation throws FitStopped. Set only by a run that catches it
  // (polygonizeFunction), for the run's length; not owned.
  Progress* progress = nullptr;

  FittingParameters parameters;
  // Fits gather more than this many points too, where it is above
  // parameters.nMin: set for noisy points (reconstruction/noise_floor.h),
  // whose fits follow the noise when they rest on a few of them.
  int noiseMinimum = 0;
  // The error the noise floor raised the cells' to (world units), 0 where it does not bind.
  float noiseFloor = 0;
  Float3 lower, upper;  // the root cube's corners, as given

  // Cells above this level are never used nor fitted: an evaluation always
  // hands the point to their children (within maxLevel). A tile of a larger
  // cloud holds the points near its block only, and the fits of coarse cells
  // would gather far beyond it.
  int minLevel = 0;
  // Where the tree holds every point of the cloud it was cut from (a tile's
  // points), world units; a fit whose ball leaves it throws
  // FitOutsideRegion. Unset (infinite) for a tree of a whole cloud.
  Double3 completeLower{-INFINITY, -INFINITY, -INFINITY};
  Double3 completeUpper{INFINITY, INFINITY, INFINITY};

  // The fewest points a fit gathers, less one.
  int fitMinimum() const { return noiseMinimum > parameters.nMin ? noiseMinimum : parameters.nMin; }

  // Puts the set's entries in the order full subdivision would leave them
  // in (every cell of two entries or more split, down to kMaxCellLevel), on
  // `threads` threads (0: one per core); the cells made so far keep their
  // ranges. From then on subdividing only finds the children's ranges, so
  // that evaluations may run concurrently. Not concurrently with anything
  // else; once per tree (later calls return at once). Throws std::bad_alloc.
  void orderPoints(int threads);
  bool pointsOrdered = false;

  // Set by worker 0 when the progress asked to stop: the other workers' fits
  // stop too (FitStopped). Cleared by the run that sets `progress`.
  std::atomic<bool> stopRequested{false};
  // Worker 0 polls the progress (when set) and raises stopRequested; every
  // worker throws FitStopped once it is raised. pollFit shows a fit's
  // gathered points of those it wants.
  void pollStop();
  void pollFit(std::int64_t gathered, std::int64_t wanted);

  // Fits, on the pool's threads, every cell an evaluation at (x, y, z) with
  // these parameters would fit, level by level, as the evaluation's walk
  // finds them (subdividing the cells it refines): the evaluation then fits
  // nothing. The first evaluation of a run fits the large cells near the
  // root, each gathering much of the set, which one thread would do alone.
  // Points ordered first (orderPoints).
  void fitAhead(float x, float y, float z, int maxLevel, float maxError, ThreadPool& pool);

  // The buffers of the calling thread's fits (fitWorker()).
  FitScratch& scratchOfWorker(int worker);

 private:
  static constexpr int kMaxWorkers = kMaxParallelWorkers;
  std::unique_ptr<std::unique_ptr<FitScratch>[]> workerScratch_;
};

inline bool OctreeCell::aboveMinimum(int maxLevel) const {
  return level < tree->minLevel && level < maxLevel && level < kMaxCellLevel && childrenApart();
}

}  // namespace varnek
