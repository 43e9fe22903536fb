#include "mpu/octree_cell.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data/parallel_for.h"
#include "mpu/bivariate_quadratic_function.h"
#include "mpu/corner_function.h"
#include "mpu/edge_function.h"
#include "mpu/quadric_function.h"

namespace varnek {

namespace {

bool isFinite(const Float3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Gathering rounds done as they come before the rest are skipped ahead: most
// fits need none or a few, where probing ahead would only add work.
constexpr int kPlainGatherRounds = 8;

// Gathering rounds between two polls of the tree's progress: each round is a
// walk over the points near the ball, so a poll costs next to nothing.
constexpr int kFitPollRounds = 16;

// Lists of fewer points than this are put in read order by insertion: a
// fit's typical 16 to 30.
constexpr int kInsertionSortMaximum = 48;
// Lists of this many points and more are sorted by radix: the lists of the
// coarse cells, of up to the whole set.
constexpr int kRadixSortMinimum = 1024;

// Fewer points than this predict nothing: a gather ahead then doubles the
// area of its ball.
constexpr int kGatherAheadModelPoints = 16;

}  // namespace

double weight(double d, float R) {
  // Written as a negated comparison so that d = R = 0 and a NaN radius weigh 0
  // instead of dividing by zero.
  if (!(d < R)) return 0;
  const double t = 1.5 * d / R;
  if (t < 0.5) return 0.75 - t * t;
  const double s = 1.5 - t;
  return 0.5 * s * s;
}

void weightedSums(const PointSet& set, const int* indices, int first, int end, Float3 centre,
                  float R, Float3& sumP, Float3& sumN, double& S, double* weights) {
  sumP = sumN = Float3{};
  S = 0;
  for (int k = first; k < end; ++k) {
    const Float3& p = set.points[indices[k]];
    const Float3& q = set.normals[indices[k]];
    const double w = weight(std::sqrt(squaredDistance(p, centre)), R);
    if (weights) weights[k] = w;
    sumP.x += float(w * p.x), sumP.y += float(w * p.y), sumP.z += float(w * p.z);
    sumN.x += float(w * q.x), sumN.y += float(w * q.y), sumN.z += float(w * q.z);
    S += w;
  }
}

// === Cells

OctreeCell::OctreeCell(MPUTree& tree, int level, int start, int end, Float3 centre,
                       float halfSize) {
  init(tree, level, start, end, centre, halfSize);
}

void OctreeCell::init(MPUTree& owner, int cellLevel, int first, int last, Float3 cubeCentre,
                      float cubeHalfSize) {
  tree = &owner;
  level = cellLevel;
  start = first;
  end = last;
  centre = cubeCentre;
  halfSize = cubeHalfSize;
  ++owner.cellCount;
}

OctreeCell::~OctreeCell() {
  children.reset();  // children first, each recursively
  local.reset();
  if (tree) --tree->cellCount;
}

float OctreeCell::supportRadius() const { return tree->parameters.alpha * halfSize * 3.4641016f; }

namespace {

// The coordinate on `axis` (0, 1, 2).
inline float coordinate(const Float3& p, int axis) {
  return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

int partitionEntries(PointSet& set, int first, int last, int axis, float split) {
  int lo = first, hi = last - 1;
  while (lo <= hi) {
    const Float3& p = set.points[lo];
    const float v = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    if (v < split) {
      ++lo;
    } else {
      std::swap(set.points[lo], set.points[hi]);
      std::swap(set.normals[lo], set.normals[hi]);
      std::swap(set.marks[lo], set.marks[hi]);
      std::swap(set.readOrder[lo], set.readOrder[hi]);
      --hi;
    }
  }
  return lo;
}

// Where a partitioned range's upper part starts: what partitionEntries
// returns for it, found without moving anything.
int upperStart(PointSet& set, int first, int last, int axis, float split) {
  const Float3* p = set.points.data();
  return int(std::partition_point(p + first, p + last,
                                  [&](const Float3& q) { return coordinate(q, axis) < split; }) -
             p);
}

// Waits while another thread holds `busy` (fits or subdivides a cell). A
// long wait (a fit of many points elsewhere) polls the tree's stop, so that
// a run stops in time; short ones, the usual, show nothing.
void waitWhile(const std::atomic<bool>& busy, MPUTree& tree) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kQuiet = std::chrono::milliseconds(20);
  const Clock::time_point start = Clock::now();
  for (int spin = 0; busy.load(std::memory_order_acquire); ++spin) {
    if (spin < 64) continue;
    if (spin % 64 == 0 && Clock::now() - start > kQuiet) tree.pollStop();
    std::this_thread::yield();
  }
}

// The nine bounds of the eight octants of entries [first, last) about
// centre, from split(set, first, last, axis, value), in octant order.
template <class Split>
void octantBounds(const Split& split, PointSet& set, int first, int last, Float3 centre, int m[9]) {
  m[0] = first;
  m[8] = last;
  m[4] = split(set, first, last, 2, centre.z);
  m[2] = split(set, first, m[4], 1, centre.y);
  m[6] = split(set, m[4], last, 1, centre.y);
  m[1] = split(set, first, m[2], 0, centre.x);
  m[3] = split(set, m[2], m[4], 0, centre.x);
  m[5] = split(set, m[4], m[6], 0, centre.x);
  m[7] = split(set, m[6], last, 0, centre.x);
}

// The centre of octant k of a cube about centre whose children's half size is q.
Float3 octantCentre(Float3 centre, float q, int k) {
  return {centre.x + ((k & 1) ? q : -q), centre.y + ((k & 2) ? q : -q),
          centre.z + ((k & 4) ? q : -q)};
}

}  // namespace

int OctreeCell::partition(int first, int last, int axis, float split) {
  return partitionEntries(*tree->pointSet, first, last, axis, split);
}

void OctreeCell::subdivide() {
  for (;;) {
    if (!isLeaf.load(std::memory_order_acquire)) return;
    bool expected = false;
    if (subdividing.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      if (isLeaf.load(std::memory_order_acquire)) {
        try {
          makeChildren();
        } catch (...) {
          subdividing.store(false, std::memory_order_release);
          throw;
        }
      }
      subdividing.store(false, std::memory_order_release);
      return;
    }
    waitWhile(subdividing, *tree);
  }
}

void OctreeCell::makeChildren() {
  auto made = std::make_unique<OctreeCell[]>(8);
  PointSet& set = *tree->pointSet;
  // Points in order: the ranges are there to be found (concurrent readers
  // see no point move). Otherwise the partition step.
  const auto split = tree->pointsOrdered ? upperStart : partitionEntries;
  int m[9];
  octantBounds(split, set, start, end, centre, m);
  const float q = halfSize / 2;
  for (int k = 0; k < 8; ++k)
    made[k].init(*tree, level + 1, m[k], m[k + 1], octantCentre(centre, q, k), q);
  children = std::move(made);
  isLeaf.store(false, std::memory_order_release);
}

void OctreeCell::collectInBox(int* buffer, int& count, Float3 lo, Float3 hi) {
  collect<false>(buffer, count, lo, hi, Float3{}, 0);
}

void OctreeCell::collectInBall(int* buffer, int& count, Float3 lo, Float3 hi, Float3 c, double RR) {
  collect<true>(buffer, count, lo, hi, c, RR);
}

template <bool Ball>
void OctreeCell::collect(int* buffer, int& count, Float3 lo, Float3 hi, Float3 c, double RR) {
  const std::vector<Float3>& points = tree->pointSet->points;
  // Small cells are scanned directly. So are leaves at the deepest level: a
  // cluster of 9 or more coincident points on the box's boundary would
  // otherwise be subdivided without end.
  if (end - start < 9 || (isLeaf && level >= kMaxCellLevel)) {
    for (int i = start; i < end; ++i) {
      const Float3& p = points[i];
      if (lo.x < p.x && p.x < hi.x && lo.y < p.y && p.y < hi.y && lo.z < p.z && p.z < hi.z &&
          (!Ball || squaredDistance(p, c) < RR))
        buffer[count++] = i;
    }
    return;
  }
  if (centre.x - halfSize > lo.x && centre.x + halfSize < hi.x && centre.y - halfSize > lo.y &&
      centre.y + halfSize < hi.y && centre.z - halfSize > lo.z && centre.z + halfSize < hi.z) {
    for (int i = start; i < end; ++i)
      if (!Ball || squaredDistance(points[i], c) < RR) buffer[count++] = i;
    return;
  }
  if (isLeaf) subdivide();
  // The closed test of each child's cube against the box, axis by axis: the
  // children's centres and half sizes are the very floats subdivide() gave
  // them, and the children the box misses are never touched in memory.
  const float q = halfSize / 2;
  const auto overlaps = [q](float centreCoordinate, float l, float h, bool out[2]) {
    const float lower = centreCoordinate - q, upper = centreCoordinate + q;
    out[0] = lower - q <= h && lower + q >= l;
    out[1] = upper - q <= h && upper + q >= l;
  };
  bool ox[2], oy[2], oz[2];
  overlaps(centre.x, lo.x, hi.x, ox);
  overlaps(centre.y, lo.y, hi.y, oy);
  overlaps(centre.z, lo.z, hi.z, oz);
  for (int k = 0; k < 8; ++k)
    if (ox[k & 1] && oy[(k >> 1) & 1] && oz[k >> 2])
      children[k].collect<Ball>(buffer, count, lo, hi, c, RR);
}

// === Evaluation walks
// Hot path: a walk over cells already fitted and refined allocates nothing
// (bench/mpu_function_bench, warm pass).

namespace {

// Whether a point at squared distance dd from a cell centre is out of reach of
// support radius R, the test R < sqrt(dd); otherwise d receives sqrt(dd). The
// square root is skipped where dd is clearly beyond R^2 (the margin covers its
// rounding).
inline bool outsideSupport(double dd, float R, double& d) {
  if (dd > double(R) * R * (1 + 1e-9)) return true;
  d = std::sqrt(dd);
  return R < d;
}

}  // namespace

template <class Visit>
[[gnu::always_inline]] inline void OctreeCell::forChildrenInReach(float x, float y, float z,
                                                                  const Visit& visit) {
  if (isLeaf) subdivide();
  // The children's centres and support radius as subdivide() and
  // supportRadius() compute them; children out of reach stay untouched in
  // memory.
  const float q = halfSize / 2;
  const float r = tree->parameters.alpha * q * 3.4641016f;
  for (int k = 0; k < 8; ++k) {
    const Float3 c{centre.x + ((k & 1) ? q : -q), centre.y + ((k & 2) ? q : -q),
                   centre.z + ((k & 4) ? q : -q)};
    double dc;
    if (!outsideSupport(squaredDistance({x, y, z}, c), r, dc)) visit(children[k], dc, r);
  }
}

void OctreeCell::accumulateValue(float x, float y, float z, int maxLevel, float maxError, double& V,
                                 double& W) {
  const float R = supportRadius();
  double d;
  if (outsideSupport(squaredDistance({x, y, z}, centre), R, d)) return;
  accumulateValueWithin(x, y, z, d, R, maxLevel, maxError, V, W);
}

void OctreeCell::accumulateValueWithin(float x, float y, float z, double d, float R, int maxLevel,
                                       float maxError, double& V, double& W) {
  if (aboveMinimum(maxLevel)) {
    forChildrenInReach(x, y, z, [&](OctreeCell& child, double dc, float r) {
      child.accumulateValueWithin(x, y, z, dc, r, maxLevel, maxError, V, W);
    });
    return;
  }
  if (!fitted) fit();
  if (refines(maxLevel, maxError)) {
    forChildrenInReach(x, y, z, [&](OctreeCell& child, double dc, float r) {
      child.accumulateValueWithin(x, y, z, dc, r, maxLevel, maxError, V, W);
    });
    return;
  }
  // A used cell without an approximation (its neighbourhood's normals cancel)
  // has nothing to offer: it adds to neither sum.
  if (!local) return;
  const double w = weight(d, R);
  V += w * local->value(x, y, z);
  W += w;
}

void OctreeCell::accumulateGradient(float x, float y, float z, int maxLevel, float maxError,
                                    double& V, double& W, double GV[3], double GW[3]) {
  const float R = supportRadius();
  double d;
  if (outsideSupport(squaredDistance({x, y, z}, centre), R, d)) return;
  accumulateGradientWithin(x, y, z, d, R, maxLevel, maxError, V, W, GV, GW);
}

void OctreeCell::accumulateGradientWithin(float x, float y, float z, double d, float R,
                                          int maxLevel, float maxError, double& V, double& W,
                                          double GV[3], double GW[3]) {
  if (aboveMinimum(maxLevel)) {
    forChildrenInReach(x, y, z, [&](OctreeCell& child, double dc, float r) {
      child.accumulateGradientWithin(x, y, z, dc, r, maxLevel, maxError, V, W, GV, GW);
    });
    return;
  }
  if (!fitted) fit();
  if (refines(maxLevel, maxError)) {
    forChildrenInReach(x, y, z, [&](OctreeCell& child, double dc, float r) {
      child.accumulateGradientWithin(x, y, z, dc, r, maxLevel, maxError, V, W, GV, GW);
    });
    return;
  }
  if (!local) return;
  const double w = weight(d, R);
  // g is the weight's derivative divided by the distance, so grad w = g (p - c).
  double g = 0;
  if (d < R) {
    const double RR = double(R) * R;
    const double t = 1.5 * d / R;
    g = t < 0.5 ? -4.5 / RR : -2.25 * (1.5 - t) / (t * RR);
  }
  const double gw[3] = {g * (double(x) - centre.x), g * (double(y) - centre.y),
                        g * (double(z) - centre.z)};
  Float3 gf;
  const double f = local->valueAndGradient(gf, x, y, z);
  const double gfv[3] = {gf.x, gf.y, gf.z};
  V += w * f;
  W += w;
  for (int i = 0; i < 3; ++i) {
    GV[i] += f * gw[i] + w * gfv[i];
    GW[i] += gw[i];
  }
}

// === Fitting

int OctreeCell::gather(float R, int* list) {
  int count = 0;
  const Float3 lo{centre.x - R, centre.y - R, centre.z - R};
  const Float3 hi{centre.x + R, centre.y + R, centre.z + R};
  if (tree->root) tree->root->collectInBall(list, count, lo, hi, centre, double(R) * R);
  return count;
}

void OctreeCell::collectShell(int* buffer, int& count, float R, float r) {
  // Walks from the root, as gather() does.
  struct Walk {
    const std::vector<Float3>& points;
    Float3 c, lo, hi, innerLo, innerHi;
    double RR, innerRR, outerSkip, innerSkip, innerClear;
    int* buffer;
    int& count;
    static bool within(const Float3& p, Float3 l, Float3 h) {
      return l.x < p.x && p.x < h.x && l.y < p.y && p.y < h.y && l.z < p.z && p.z < h.z;
    }
    // The tests of collect(): the box but for cells inside it, and the ball.
    void scan(const OctreeCell& cell, bool boxed) {
      for (int i = cell.start; i < cell.end; ++i) {
        const Float3& p = points[i];
        const double d = squaredDistance(p, c);
        if (d < RR && (!boxed || within(p, lo, hi)) &&
            !(d < innerRR && within(p, innerLo, innerHi)))
          buffer[count++] = i;
      }
    }
    void visit(OctreeCell& cell) {
      // Where the cube lies against the two balls, with a slack above the
      // rounding of its bounds: past the larger one, nothing to gather;
      // within the smaller one, all its points were gathered before.
      const double h = cell.halfSize;
      const double ax = std::fabs(double(cell.centre.x) - c.x),
                   ay = std::fabs(double(cell.centre.y) - c.y),
                   az = std::fabs(double(cell.centre.z) - c.z);
      const double nx = std::max(0.0, ax - h), ny = std::max(0.0, ay - h),
                   nz = std::max(0.0, az - h);
      const double nearest = nx * nx + ny * ny + nz * nz;
      if (nearest > outerSkip) return;
      const double farthest = (ax + h) * (ax + h) + (ay + h) * (ay + h) + (az + h) * (az + h);
      if (farthest < innerSkip) return;
      if (cell.end - cell.start < 9 || (cell.isLeaf && cell.level >= kMaxCellLevel))
        return scan(cell, true);
      if (nearest > innerClear && cell.centre.x - cell.halfSize > lo.x &&
          cell.centre.x + cell.halfSize < hi.x && cell.centre.y - cell.halfSize > lo.y &&
          cell.centre.y + cell.halfSize < hi.y && cell.centre.z - cell.halfSize > lo.z &&
          cell.centre.z + cell.halfSize < hi.z)
        return scan(cell, false);
      if (cell.isLeaf) cell.subdivide();
      const float q = cell.halfSize / 2;
      for (int k = 0; k < 8; ++k) {
        bool o[3];
        const float cc[3] = {cell.centre.x, cell.centre.y, cell.centre.z};
        const float l[3] = {lo.x, lo.y, lo.z}, u[3] = {hi.x, hi.y, hi.z};
        for (int a = 0; a < 3; ++a) {
          const float middle = cc[a] + (((k >> a) & 1) ? q : -q);
          o[a] = middle - q <= u[a] && middle + q >= l[a];
        }
        if (o[0] && o[1] && o[2]) visit(cell.children[k]);
      }
    }
  };
  const double slack =
      1e-6 * (std::fabs(centre.x) + std::fabs(centre.y) + std::fabs(centre.z) + double(r));
  Walk walk{tree->pointSet->points,
            centre,
            {centre.x - r, centre.y - r, centre.z - r},
            {centre.x + r, centre.y + r, centre.z + r},
            {centre.x - R, centre.y - R, centre.z - R},
            {centre.x + R, centre.y + R, centre.z + R},
            double(r) * r,
            double(R) * R,
            (r + slack) * (r + slack),
            R > slack ? (R - slack) * (R - slack) : 0.0,
            (R + slack) * (R + slack),
            buffer,
            count};
  if (tree->root) walk.visit(*tree->root);
}

namespace {

// Closed overlap of the two halves of a cube on one axis (centre coordinate,
// half size 2q) with [l, h], computed as collect() computes it.
inline void halvesOverlap(float centreCoordinate, float q, float l, float h, bool out[2]) {
  const float lower = centreCoordinate - q, upper = centreCoordinate + q;
  out[0] = lower - q <= h && lower + q >= l;
  out[1] = upper - q <= h && upper + q >= l;
}

}  // namespace

bool OctreeCell::gatherWouldChange(const GatherProbe& probe, int& count) const {
  const std::vector<Float3>& points = tree->pointSet->points;
  const auto scan = [&] {
    for (int i = start; i < end; ++i) {
      const Float3& p = points[i];
      if (probe.lo.x < p.x && p.x < probe.hi.x && probe.lo.y < p.y && p.y < probe.hi.y &&
          probe.lo.z < p.z && p.z < probe.hi.z && squaredDistance(p, probe.centre) < probe.RR)
        ++count;
    }
    return count > probe.gathered;
  };
  if (end - start < 9 || (isLeaf && level >= kMaxCellLevel)) return scan();
  // A leaf that collect() would subdivide. The last gather refined every such
  // leaf its box cut, so one that box touched is strictly inside it, and so
  // inside this larger box too; one it did not touch is new.
  if (isLeaf) return !probe.touchedBefore || scan();
  // Every child the box touches, also those inside it (collect() would not
  // enter them): the test stays monotone in the radius.
  const float q = halfSize / 2;
  bool ox[2], oy[2], oz[2], px[2], py[2], pz[2];
  halvesOverlap(centre.x, q, probe.lo.x, probe.hi.x, ox);
  halvesOverlap(centre.y, q, probe.lo.y, probe.hi.y, oy);
  halvesOverlap(centre.z, q, probe.lo.z, probe.hi.z, oz);
  halvesOverlap(centre.x, q, probe.lastLo.x, probe.lastHi.x, px);
  halvesOverlap(centre.y, q, probe.lastLo.y, probe.lastHi.y, py);
  halvesOverlap(centre.z, q, probe.lastLo.z, probe.lastHi.z, pz);
  for (int k = 0; k < 8; ++k) {
    if (!(ox[k & 1] && oy[(k >> 1) & 1] && oz[k >> 2])) continue;
    GatherProbe inner = probe;
    inner.touchedBefore = probe.touchedBefore && px[k & 1] && py[(k >> 1) & 1] && pz[k >> 2];
    if (children[k].gatherWouldChange(inner, count)) return true;
  }
  return false;
}

std::int64_t advanceRadius(float& r, float step, std::int64_t rounds) {
  std::int64_t done = 0;
  while (done < rounds) {
    // Within one binade of r, every sum r + step rounds by the same amount
    // (but for an exact tie, which depends on r's last bit): take all the
    // rounds that stay in it at once. Elsewhere, one float addition.
    int e = 0;
    std::frexp(r, &e);  // r in [2^(e-1), 2^e)
    const double ulp = std::ldexp(1.0, e - 24), top = std::ldexp(1.0, e);
    const double q = double(step) / ulp, whole = std::floor(q);
    const double delta = (q - whole > 0.5 ? whole + 1 : whole) * ulp;
    std::int64_t inBinade = 0;
    if (rounds - done >= 64 && r > 0 && step > 0 && std::isfinite(r) && q - whole != 0.5 &&
        delta > 0)
      inBinade = std::int64_t(std::ceil((top - r) / delta)) - 1;  // r + j delta < top
    if (inBinade > 1) {
      const std::int64_t j = std::min(inBinade, rounds - done);
      r = float(double(r) + double(j) * delta);
      done += j;
      continue;
    }
    const float next = r + step;
    if (!(next > r)) break;
    r = next, ++done;
  }
  return done;
}

float OctreeCell::firstChangingRadius(float R, float step, int gathered) const {
  GatherProbe probe;
  probe.centre = centre;
  probe.lastLo = {centre.x - R, centre.y - R, centre.z - R};
  probe.lastHi = {centre.x + R, centre.y + R, centre.z + R};
  probe.gathered = gathered;
  const auto changes = [&](float r) {
    probe.lo = {centre.x - r, centre.y - r, centre.z - r};
    probe.hi = {centre.x + r, centre.y + r, centre.z + r};
    probe.RR = double(r) * r;
    probe.touchedBefore = true;  // the root is always entered
    int count = 0;
    return tree->root->gatherWouldChange(probe, count);
  };
  // Whether a round changes anything only grows with the radius: gallop
  // ahead in doubling strides, then bisect. `unchanged` counts the rounds
  // after R known to change nothing (ending at radius unchangedR), `changed`
  // the first one known to change something.
  std::int64_t unchanged = 0, changed = 0, stride = 1;
  float unchangedR = R;
  for (;;) {
    float r = unchangedR;
    const std::int64_t done = advanceRadius(r, step, stride);
    if (done == 0) return unchangedR;  // cannot grow: the loop ends here
    if (changes(r)) {
      changed = unchanged + done;
      break;
    }
    if (done < stride) return r;  // the last round, and it changes nothing
    unchanged += done, unchangedR = r, stride *= 2;
  }
  while (changed - unchanged > 1) {
    const std::int64_t mid = unchanged + (changed - unchanged) / 2;
    float m = unchangedR;
    advanceRadius(m, step, mid - unchanged);
    if (changes(m))
      changed = mid;
    else
      unchanged = mid, unchangedR = m;
  }
  advanceRadius(unchangedR, step, 1);
  return unchangedR;
}

float OctreeCell::gatherAhead(float R, float step, int nMin, int& n, int* list, double* distances) {
  MPUTree& t = *tree;
  const auto enough = [&](int count) { return count > nMin || count >= t.finitePointCount; };
  // What the gather of radius r finds among the points of a larger one: the
  // tests collect() makes.
  const auto inside = [&](const Float3& p, float r) {
    return centre.x - r < p.x && p.x < centre.x + r && centre.y - r < p.y && p.y < centre.y + r &&
           centre.z - r < p.z && p.z < centre.z + r && squaredDistance(p, centre) < double(r) * r;
  };
  const std::vector<Float3>& points = t.pointSet->points;
  for (;;) {
    // The points of a ball about a centre at distance h from a surface grow
    // as r^2 - h^2: the slope from the points within R and within 3/4 of it
    // gives the squared radius that would hold nMin + 1 of them. Aim there,
    // at most twice as far: a gather that falls short adds only the shell
    // it reaches.
    double aim = std::sqrt(2.0);
    if (n >= kGatherAheadModelPoints) {
      const double RR = double(R) * R, inner = 0.5625 * RR;
      int m = 0;
      for (int k = 0; k < n; ++k) m += squaredDistance(points[list[k]], centre) < inner;
      const double slope = (n - m) / (RR - inner);  // points per squared radius
      if (slope > 0) aim = std::min(2.0, std::sqrt(1 + (nMin + 1.0 - n) / (slope * RR)));
    }
    const double rounds = std::ceil((aim - 1) * R / step);
    const std::int64_t stride =
        rounds >= 1 ? std::int64_t(std::min(rounds, 1e15)) : 1;  // NaN and below 1: one round
    float r = R;
    const std::int64_t done = advanceRadius(r, step, stride);
    if (done == 0) return R;  // cannot grow
    collectShell(list, n, R, r);
    t.pollFit(n, std::int64_t(nMin) + 1);
    if (!enough(n)) {
      if (done < stride) return r;  // the last radius there is
      R = r;
      continue;
    }
    // The first round between R and r that gathers enough: the first whose
    // squared radius is above the distance of the point that makes it enough.
    double* d = distances;  // free until the fit weighs its points
    for (int k = 0; k < n; ++k) d[k] = squaredDistance(points[list[k]], centre);
    const int wanted = int(std::min(std::int64_t(nMin) + 1, std::int64_t(t.finitePointCount)));
    std::nth_element(d, d + (wanted - 1), d + n);
    const double last = d[wanted - 1];
    std::int64_t low = 0, high = done;
    float highR = r;
    while (high - low > 1) {
      const std::int64_t mid = low + (high - low) / 2;
      float m = R;
      advanceRadius(m, step, mid);
      if (double(m) * m > last)
        high = mid, highR = m;
      else
        low = mid;
    }
    int kept = 0;
    for (int k = 0; k < n; ++k)
      if (inside(points[list[k]], highR)) list[kept++] = list[k];
    n = kept;
    return highR;
  }
}

namespace {

// Lists of at least this many normals have their rows bounded first.
constexpr int kBoundedRowsMinimum = 64;

// Marks in walk[i] (1, else 0) the rows of the pair search that can hold the
// least alike pair, for unit normals: a normal at angle a from their mean
// direction is at most a + A from any other, A the largest such angle, so
// its dot products are at least cos(a + A); where that is above the dot
// product of some pair (one found by a few sweeps, each taking the normal
// least like the last), the row holds no least pair. The bound has margins
// for the float arithmetic of the normals (within 1e-3 of unit length) and of
// their products. Returns false, marking nothing, where it does not hold: a
// normal not of unit length or not finite, or normals that cancel.
bool markRowsInReach(const float* X, const float* Y, const float* Z, int n, float* walk) {
  double rx = 0, ry = 0, rz = 0;
  for (int k = 0; k < n; ++k) {
    const double l2 = double(X[k]) * X[k] + double(Y[k]) * Y[k] + double(Z[k]) * Z[k];
    if (!(std::fabs(l2 - 1) <= 2e-3)) return false;
    rx += X[k], ry += Y[k], rz += Z[k];
  }
  const double rl = std::sqrt(rx * rx + ry * ry + rz * rz);
  if (!(rl > 1e-3 * n)) return false;
  rx /= rl, ry /= rl, rz /= rl;
  const auto cosine = [&](int k) {
    const double l = std::sqrt(double(X[k]) * X[k] + double(Y[k]) * Y[k] + double(Z[k]) * Z[k]);
    return std::clamp((X[k] * rx + Y[k] * ry + Z[k] * rz) / l, -1.0, 1.0);
  };
  int far = 0;
  double farCosine = 1;
  for (int k = 0; k < n; ++k) {
    const double c = cosine(k);
    if (c < farCosine) farCosine = c, far = k;
  }
  // Some pair's dot product, as the search computes it: the least pair's is
  // at most this.
  float found = 1;
  int from = far;
  for (int sweep = 0; sweep < 3; ++sweep) {
    int next = from;
    for (int k = 0; k < n; ++k) {
      const int a = std::min(from, k), b = std::max(from, k);
      const float d = X[a] * X[b] + Y[a] * Y[b] + Z[a] * Z[b];
      if (k != from && d < found) found = d, next = k;
    }
    if (next == from) break;
    from = next;
  }
  const double farSine = std::sqrt(1 - farCosine * farCosine);
  for (int k = 0; k < n; ++k) {
    const double c = cosine(k);
    walk[k] = 1;
    if (!(c > 1e-9 - farCosine)) continue;  // a + A past pi: no bound
    const double bound = c * farCosine - std::sqrt(1 - c * c) * farSine - 1e-6;
    if ((bound >= 0 ? 0.998 : 1.002) * bound - 1e-5 > found) walk[k] = 0;
  }
  return true;
}

// Clears walk[i] where an earlier row has the very same normal (bit for bit):
// its dot products with the normals after it are among the earlier row's, so
// it cannot lower the least one. The normals of a scan of flat faces repeat.
void passOverRepeatedRows(const float* X, const float* Y, const float* Z, int n, float* walk) {
  // Rows in order into an open-addressed table of their normals' bits.
  std::size_t size = 1;
  while (size < 2 * std::size_t(n)) size *= 2;
  std::vector<int> table(size, -1);
  const auto bits = [&](int k, std::uint32_t b[3]) {
    std::memcpy(&b[0], &X[k], 4), std::memcpy(&b[1], &Y[k], 4), std::memcpy(&b[2], &Z[k], 4);
  };
  for (int k = 0; k < n; ++k) {
    std::uint32_t b[3];
    bits(k, b);
    std::uint64_t h = b[0] * 0x9E3779B97F4A7C15ull;
    h = (h ^ b[1]) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ b[2]) * 0x165667B19E3779F9ull;
    for (std::size_t slot = (h >> 32) & (size - 1);; slot = (slot + 1) & (size - 1)) {
      const int earlier = table[slot];
      if (earlier < 0) {
        table[slot] = k;
        break;
      }
      std::uint32_t e[3];
      bits(earlier, e);
      if (e[0] == b[0] && e[1] == b[1] && e[2] == b[2]) {
        walk[k] = 0;
        break;
      }
    }
  }
}

}  // namespace

// Row minima first (four lanes of the same float products and sums where
// SSE2 is there; the lanes' order does not matter to a minimum), then only a
// row that lowers the minimum is walked for its first pair. Where there are
// many normals, rows that cannot hold the least pair are passed over.
NormalPair leastAlikePair(const PointSet& set, const int* list, int n,
                          std::vector<float>& scratch) {
  if (scratch.size() < 4 * size_t(n)) scratch.resize(4 * size_t(n));
  float* X = scratch.data();
  float* Y = X + n;
  float* Z = Y + n;
  float* walk = Z + n;
  for (int k = 0; k < n; ++k) {
    const Float3& q = set.normals[list[k]];
    X[k] = q.x, Y[k] = q.y, Z[k] = q.z;
  }
  bool bounded = false;
  if (n >= kBoundedRowsMinimum) {
    if (!markRowsInReach(X, Y, Z, n, walk)) std::fill(walk, walk + n, 1.0f);
    passOverRepeatedRows(X, Y, Z, n, walk);
    bounded = true;
  }
  NormalPair pair;
  for (int i = 0; i < n; ++i) {
    if (bounded && walk[i] == 0) continue;
    const float xi = X[i], yi = Y[i], zi = Z[i];
    // dot(ni, nj) as Float3's dot adds it: (x + y) + z.
    const auto dotWith = [&](int j) { return xi * X[j] + yi * Y[j] + zi * Z[j]; };
    float rowMin = pair.minDot;
    int j = i + 1;
#if defined(__SSE2__)
    __m128 lanes = _mm_set1_ps(rowMin);
    const __m128 vx = _mm_set1_ps(xi), vy = _mm_set1_ps(yi), vz = _mm_set1_ps(zi);
    for (; j + 4 <= n; j += 4) {
      const __m128 d = _mm_add_ps(
          _mm_add_ps(_mm_mul_ps(vx, _mm_loadu_ps(X + j)), _mm_mul_ps(vy, _mm_loadu_ps(Y + j))),
          _mm_mul_ps(vz, _mm_loadu_ps(Z + j)));
      lanes = _mm_min_ps(d, lanes);  // d < lanes ? d : lanes, a NaN d passes over
    }
    alignas(16) float lane[4];
    _mm_store_ps(lane, lanes);
    for (float v : lane) rowMin = v < rowMin ? v : rowMin;
#endif
    for (; j < n; ++j) {
      const float d = dotWith(j);
      rowMin = d < rowMin ? d : rowMin;
    }
    if (!(rowMin < pair.minDot)) continue;
    for (j = i + 1; j < n; ++j) {
      const float d = dotWith(j);
      if (d < pair.minDot && d == rowMin) {
        pair = {d, i, j};
        break;
      }
    }
  }
  return pair;
}

void sortByReadOrder(const PointSet& set, int* list, int n, std::vector<std::uint64_t>& scratch) {
  // Keys and indices packed into one word, readOrder above: a sort of plain
  // integers, without a look-up per comparison.
  const int* order = set.readOrder.data();
  const auto packed = [&](int k) {
    return std::uint64_t(std::uint32_t(order[list[k]])) << 32 | std::uint32_t(list[k]);
  };
  if (n < kInsertionSortMaximum) {
    std::uint64_t keys[kInsertionSortMaximum];
    for (int k = 0; k < n; ++k) {
      const std::uint64_t v = packed(k);
      int j = k;
      for (; j > 0 && keys[j - 1] > v; --j) keys[j] = keys[j - 1];
      keys[j] = v;
    }
    for (int k = 0; k < n; ++k) list[k] = int(std::uint32_t(keys[k]));
    return;
  }
  if (scratch.size() < 2 * std::size_t(n)) scratch.resize(2 * std::size_t(n));
  std::uint64_t* from = scratch.data();
  std::uint64_t* to = from + n;
  for (int k = 0; k < n; ++k) from[k] = packed(k);
  if (n < kRadixSortMinimum || set.readOrder.empty()) {
    std::sort(from, from + n);
  } else {
    // The keys are distinct: a few counting passes over digits of up to 11
    // bits, each O(n), for the long lists of the coarse cells, which hold
    // most of the points that fits gather. The digits cover the largest key,
    // which may be above the set's count (a tile's points keep their read
    // order in the whole cloud).
    std::uint32_t largest = 0;
    for (int k = 0; k < n; ++k) largest = std::max(largest, std::uint32_t(from[k] >> 32));
    const int bits = std::bit_width(largest);
    const int passes = std::max(1, (bits + 10) / 11);
    const int digit = (bits + passes - 1) / passes;
    std::vector<int> counts(std::size_t(1) << digit);
    for (int pass = 0, shift = 32; pass < passes; ++pass, shift += digit) {
      const std::uint64_t mask = (std::uint64_t(1) << digit) - 1;
      std::fill(counts.begin(), counts.end(), 0);
      for (int k = 0; k < n; ++k) ++counts[std::size_t((from[k] >> shift) & mask)];
      int sum = 0;
      for (int& c : counts) {
        const int here = c;
        c = sum, sum += here;
      }
      for (int k = 0; k < n; ++k) to[counts[std::size_t((from[k] >> shift) & mask)]++] = from[k];
      std::swap(from, to);
    }
  }
  for (int k = 0; k < n; ++k) list[k] = int(std::uint32_t(from[k]));
}

void OctreeCell::fit() {
  for (;;) {
    if (fitted.load(std::memory_order_acquire)) return;
    bool expected = false;
    if (fitting.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      if (!fitted.load(std::memory_order_acquire)) {
        try {
          fitCell();
        } catch (...) {
          // Unfitted: fitted again by the next evaluation that needs it.
          fitting.store(false, std::memory_order_release);
          throw;
        }
        fitted.store(true, std::memory_order_release);
      }
      fitting.store(false, std::memory_order_release);
      return;
    }
    waitWhile(fitting, *tree);
  }
}

void OctreeCell::fitCell() {
  MPUTree& t = *tree;
  const PointSet& set = *t.pointSet;
  // The buffers of this thread's fits: the tree's own on worker 0.
  const int worker = fitWorker();
  FitScratch* own = worker == 0 ? nullptr : &t.scratchOfWorker(worker);
  int* list = own ? own->list.get() : t.scratch.data();
  double* w = own ? own->weights.get() : t.weights.data();
  std::vector<float>& normalScratch = own ? own->normals : t.normalScratch;
  std::vector<std::uint64_t>& orderScratch = own ? own->order : t.orderScratch;

  // --- Gather more than nMin (the tree's fitMinimum) points strictly inside a ball about the
  // centre, enlarging it by lambda x R0 at a time. A set of nMin points or fewer never gets there:
  // stop once the ball holds every finite point, or cannot grow.
  const float R0 = supportRadius();
  const float step = t.parameters.lambda * R0;
  float R = R0;
  int n = gather(R, list);
  const int nMin = t.fitMinimum();
  const bool ahead =
      t.gatherAhead && (t.noiseMinimum > t.parameters.nMin || nMin >= kGatherAheadNMin);
  if (ahead && !(n > nMin || n >= t.finitePointCount)) R = gatherAhead(R, step, nMin, n, list, w);
  for (int round = 1; !ahead && !(n > nMin || n >= t.finitePointCount); ++round) {
    float next = R + step;
    if (!(next > R)) break;  // lambda <= 0, a vanishing support or a radius past float steps
    // A deep cell in a sparse region may need millions of enlargements. Past
    // the first few, skip the rounds that would gather what the last one did
    // and refine nothing: they change neither the tree nor the result.
    if (t.skipIdleGathers && round > kPlainGatherRounds) next = firstChangingRadius(R, step, n);
    R = next;
    n = gather(R, list);
    // A stop asked of the other threads' fits is seen at once: a round over
    // a large ball takes milliseconds.
    if (round % kFitPollRounds == 0 || t.stopRequested.load(std::memory_order_relaxed))
      t.pollFit(n, std::int64_t(nMin) + 1);
  }
  fitRadius = R;
  // --- A tile's tree holds the points of its region only: a ball past it
  // would miss points of the cloud.
  {
    const double c[3] = {centre.x, centre.y, centre.z};
    const double lo[3] = {t.completeLower.x, t.completeLower.y, t.completeLower.z};
    const double hi[3] = {t.completeUpper.x, t.completeUpper.y, t.completeUpper.z};
    double past = 0;
    for (int a = 0; a < 3; ++a)
      past = std::max({past, lo[a] - (c[a] - double(R)), (c[a] + double(R)) - hi[a]});
    if (past > 0) {
      fitted = false;
      throw FitOutsideRegion{past};
    }
  }
  // The gathered points in the order the set was made: which points a ball
  // holds does not depend on the tree's subdivisions, but the order the walk
  // finds them in does, and every sum and tie below follows the list's order.
  // So a fit depends only on its cell and its points, whatever was evaluated
  // before and on whichever thread.
  sortByReadOrder(set, list, n, orderScratch);

  // --- Weighted centroid and average normal.
  Float3 sumP, sumN;
  double S;
  // The smooth fits weigh the same points by the same radius: they take
  // these weights instead of computing them again.
  weightedSums(set, list, 0, n, centre, R, sumP, sumN, S, w);
  const float length = std::sqrt(dot(sumN, sumN));
  if (!(S > 0) || !(length > 0) || !std::isfinite(length)) return;  // no LocalFunction
  const Float3 o{float(sumP.x / S), float(sumP.y / S), float(sumP.z / S)};
  const Float3 nAvg{sumN.x / length, sumN.y / length, sumN.z / length};

  // --- Choose the approximation.
  const auto smoothFit = [&]() -> LocalFit {
    for (int k = 0; k < n; ++k)
      if (dot(nAvg, set.normals[list[k]]) < 0)
        return QuadricFunction::fit(set, R0, R, *this, list, n, o, w);
    return BivariateQuadraticFunction::fit(set, R0, R, *this, list, n, o, nAvg, w);
  };

  LocalFit made;
  const FittingParameters& p = t.parameters;
  if (p.useSharp && std::int64_t(n) <= 2 * std::int64_t(nMin)) {
    const auto [minDot, a, b] = leastAlikePair(set, list, n, normalScratch);
    if (minDot >= p.edgeThreshold) {
      made = BivariateQuadraticFunction::fit(set, R0, R, *this, list, n, o, nAvg, w);
    } else if (a < 0) {
      // An "Edge" threshold above 1 with every pair of normals equal: no pair
      // to split by, so the neighbourhood is smooth.
      made = smoothFit();
    } else {
      const int s = list[a], m = list[b];
      const Float3 e = cross(set.normals[s], set.normals[m]);
      float spread = 0;
      for (int k = 0; k < n; ++k) {
        const float v = std::fabs(dot(e, set.normals[list[k]]));
        if (v > spread) spread = v;
      }
      if (spread < p.cornerThreshold) {
        made = EdgeFunction::fit(set, R0, R, *this, list, n, s, m);
      } else {
        made =
            CornerFunction::fit(set, R0, R, *this, list, n, s, m, p.edgeThreshold, normalScratch);
        if (!made.function) made = QuadricFunction::fit(set, R0, R, *this, list, n, o);
      }
      // Under the noise floor the normals of a large cell can spread past the
      // thresholds on a smooth, curved surface, and the pieces of a sharp fit
      // of nMin points follow the noise. A smooth fit that meets the floor is
      // taken there, and a sharp one only where it is closer than the smooth
      // one. (Fits of many noisy points, noiseMinimum, keep the sharp fit:
      // its pieces are well determined, and measured closer.)
      if (t.noiseFloor > 0 && t.noiseMinimum == 0) {
        LocalFit smooth = smoothFit();
        if (smooth.function &&
            (smooth.error <= t.noiseFloor || !(made.function && made.error <= smooth.error)))
          made = std::move(smooth);
      }
    }
  } else {
    made = smoothFit();
  }
  local = std::move(made.function);
  error = made.error;
}

// === Tree

MPUTree::MPUTree(PointSet& set, Float3 lower, Float3 upper, const FittingParameters& parameters)
    : pointSet(&set), parameters(parameters), lower(lower), upper(upper) {
  set.tree = this;
  float extent = upper.x - lower.x;
  if (upper.y - lower.y > extent) extent = upper.y - lower.y;
  if (upper.z - lower.z > extent) extent = upper.z - lower.z;
  const Float3 c{(lower.x + upper.x) / 2, (lower.y + upper.y) / 2, (lower.z + upper.z) / 2};
  const int count = set.count > 0 ? set.count : 0;
  // Subdivision reorders the set; readOrder follows, so that the set can be
  // put back as it was made.
  if (set.readOrder.size() != size_t(count)) {
    set.readOrder.resize(size_t(count));
    std::iota(set.readOrder.begin(), set.readOrder.end(), 0);
  }
  scratch.assign(count, 0);
  weights.assign(count, 0);
  workerScratch_ = std::make_unique<std::unique_ptr<FitScratch>[]>(kMaxWorkers);
  for (int i = 0; i < count; ++i)
    if (isFinite(set.points[i])) ++finitePointCount;
  root = std::make_unique<OctreeCell>(*this, 0, 0, count, c, extent / 2);
}

FitScratch::FitScratch(int count)
    : list(std::make_unique_for_overwrite<int[]>(std::size_t(count))),
      weights(std::make_unique_for_overwrite<double[]>(std::size_t(count))) {}

namespace {

// Full subdivision's order of the entries of one cell's range, as the
// partition step leaves them: each part split again down to single entries
// or kMaxCellLevel.
void orderRange(PointSet& set, int first, int last, int level, Float3 centre, float halfSize) {
  if (last - first < 2 || level >= kMaxCellLevel) return;
  int m[9];
  octantBounds(partitionEntries, set, first, last, centre, m);
  const float q = halfSize / 2;
  for (int k = 0; k < 8; ++k)
    orderRange(set, m[k], m[k + 1], level + 1, octantCentre(centre, q, k), q);
}

// Ranges above this many entries are split here before the parts are
// ordered in parallel.
constexpr int kOrderTaskEntries = 4096;

struct OrderTask {
  int first, last, level;
  Float3 centre;
  float halfSize;
};

}  // namespace

void MPUTree::orderPoints(int threads) {
  if (pointsOrdered || !root) return;
  PointSet& set = *pointSet;
  // The first levels breadth first, down to parts small enough to share out.
  std::vector<OrderTask> tasks{{root->start, root->end, 0, root->centre, root->halfSize}};
  std::vector<OrderTask> small;
  while (!tasks.empty()) {
    const OrderTask task = tasks.back();
    tasks.pop_back();
    if (task.last - task.first <= kOrderTaskEntries || task.level >= kMaxCellLevel) {
      small.push_back(task);
      continue;
    }
    int m[9];
    m[0] = task.first;
    m[8] = task.last;
    const Float3 c = task.centre;
    m[4] = partitionEntries(set, task.first, task.last, 2, c.z);
    m[2] = partitionEntries(set, task.first, m[4], 1, c.y);
    m[6] = partitionEntries(set, m[4], task.last, 1, c.y);
    m[1] = partitionEntries(set, task.first, m[2], 0, c.x);
    m[3] = partitionEntries(set, m[2], m[4], 0, c.x);
    m[5] = partitionEntries(set, m[4], m[6], 0, c.x);
    m[7] = partitionEntries(set, m[6], task.last, 0, c.x);
    const float q = task.halfSize / 2;
    for (int k = 0; k < 8; ++k)
      tasks.push_back(
          {m[k], m[k + 1], task.level + 1,
           Float3{c.x + ((k & 1) ? q : -q), c.y + ((k & 2) ? q : -q), c.z + ((k & 4) ? q : -q)},
           q});
  }
  // Disjoint ranges: any schedule leaves the same order.
  parallelFor(std::int64_t(small.size()), 1, threads, [&](std::int64_t b, std::int64_t e) {
    for (std::int64_t n = b; n < e; ++n) {
      const OrderTask& task = small[std::size_t(n)];
      orderRange(set, task.first, task.last, task.level, task.centre, task.halfSize);
    }
  });
  pointsOrdered = true;
}

void MPUTree::fitAhead(float x, float y, float z, int maxLevel, float maxError, ThreadPool& pool) {
  if (!root) return;
  double d;
  if (outsideSupport(squaredDistance({x, y, z}, root->centre), root->supportRadius(), d)) return;
  std::vector<OctreeCell*> level{root.get()}, next;
  while (!level.empty()) {
    pool.run(std::int64_t(level.size()), 1, [&](std::int64_t b, std::int64_t e) {
      for (std::int64_t n = b; n < e; ++n)
        if (!level[std::size_t(n)]->fitted) level[std::size_t(n)]->fit();
    });
    // The children in reach, as forChildrenInReach finds them.
    next.clear();
    for (OctreeCell* cell : level) {
      if (!cell->refines(maxLevel, maxError)) continue;
      cell->subdivide();
      const float q = cell->halfSize / 2;
      const float r = parameters.alpha * q * 3.4641016f;
      for (int k = 0; k < 8; ++k) {
        const Float3 c{cell->centre.x + ((k & 1) ? q : -q), cell->centre.y + ((k & 2) ? q : -q),
                       cell->centre.z + ((k & 4) ? q : -q)};
        if (!outsideSupport(squaredDistance({x, y, z}, c), r, d))
          next.push_back(&cell->children[k]);
      }
    }
    level.swap(next);
  }
}

void MPUTree::pollStop() {
  if (progress && fitWorker() == 0 && !progress->update(0, 0, "points gathered by a fit"))
    stopRequested.store(true, std::memory_order_relaxed);
  if (stopRequested.load(std::memory_order_relaxed)) throw FitStopped{};
}

void MPUTree::pollFit(std::int64_t gathered, std::int64_t wanted) {
  if (progress && fitWorker() == 0 &&
      !progress->update(gathered, wanted, "points gathered by a fit"))
    stopRequested.store(true, std::memory_order_relaxed);
  if (stopRequested.load(std::memory_order_relaxed)) throw FitStopped{};
}

FitScratch& MPUTree::scratchOfWorker(int worker) {
  std::unique_ptr<FitScratch>& slot = workerScratch_[std::size_t(worker)];
  if (!slot) slot = std::make_unique<FitScratch>(int(scratch.size()));
  return *slot;
}

int fitWorker() { return parallelWorker(); }

MPUTree::~MPUTree() {
  root.reset();
  if (pointSet && pointSet->tree == this) pointSet->tree = nullptr;
}

}  // namespace varnek
