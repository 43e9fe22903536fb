/*
 * Checks the octree over a point set against slow, plain reference code: the weight function,
 * splitting cells, box and ball queries, the search for the least alike pair of normals, and
 * sorting by read order. Splitting a cell reorders the set's arrays in place, and a query may
 * split cells, so an index into the set holds only for the order left by the latest split. The
 * tests therefore compare coordinates, tags carried along with the points, or two trees driven
 * through the same calls. A tree links itself into its set and unlinks when destroyed, so the set
 * is declared first and outlives it.
 */
#include "mpu/octree_cell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

namespace varnek {
namespace {

// Points with a recognisable normal (twice the point) and mark (index mod 256),
// so a test can tell that the three arrays moved together.
PointSet tagged(const std::vector<Float3>& points) {
  // Doubling a float is exact, so tests may compare a normal with twice its point by equality.
  // Marks repeat after 256 points and identify a point only together with its coordinates.
  PointSet set;
  set.allocate(int(points.size()));
  for (int i = 0; i < set.count; ++i) {
    set.points[i] = points[i];
    set.normals[i] = {2 * points[i].x, 2 * points[i].y, 2 * points[i].z};
    set.marks[i] = static_cast<unsigned char>(i % 256);
  }
  return set;
}

std::vector<Float3> randomPoints(int n, float spread, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-spread, spread);
  std::vector<Float3> points(n);
  for (auto& p : points) p = {u(rng), u(rng), u(rng)};
  return points;
}

// Recounts by walking the tree, as an independent check on the count that the tree keeps while
// cells come and go.
int countCells(const OctreeCell& cell) {
  int n = 1;
  if (!cell.isLeaf)
    for (int k = 0; k < 8; ++k) n += countCells(cell.children[k]);
  return n;
}

// Every cell's range is split into its children's in child order, and every
// entry lies on the side of each ancestor's centre that its octant names.
void checkInvariants(const OctreeCell& cell, const PointSet& set,
                     std::vector<std::pair<const OctreeCell*, int>>& ancestors) {
  // The ancestors vector is the path from the root, each cell paired with the octant taken from
  // it. Testing against the whole path, not just the parent, shows that later splits deeper down
  // left the earlier partitions intact. A failed ASSERT returns from this call only; the caller
  // still pops its entry and goes on.
  for (int i = cell.start; i < cell.end; ++i) {
    const Float3& p = set.points[i];
    for (const auto& [a, octant] : ancestors) {
      const float coordinate[3] = {p.x, p.y, p.z};
      const float centre[3] = {a->centre.x, a->centre.y, a->centre.z};
      for (int axis = 0; axis < 3; ++axis) {
        // Bit 0 of the octant stands for x, bit 1 for y and bit 2 for z. Octant 5 is binary 101:
        // upper half in x and z, lower in y. A coordinate equal to the centre counts as upper.
        if (octant & (1 << axis))
          ASSERT_GE(coordinate[axis], centre[axis]);
        else
          ASSERT_LT(coordinate[axis], centre[axis]);
      }
    }
  }
  if (cell.isLeaf) return;
  // Each child must start where the previous one ended, and the last must end at the parent's end,
  // so the eight ranges cover the parent's without gap or overlap. Empty children pass with start
  // equal to end.
  int next = cell.start;
  for (int k = 0; k < 8; ++k) {
    const OctreeCell& child = cell.children[k];
    ASSERT_EQ(child.start, next);
    ASSERT_LE(child.start, child.end);
    ASSERT_EQ(child.level, cell.level + 1);
    // Exact comparison works because halving a float is exact here, and with a root cube from -1
    // to 1 the centres are short sums of powers of two.
    ASSERT_EQ(child.halfSize, cell.halfSize / 2);
    ASSERT_EQ(child.centre.x, cell.centre.x + ((k & 1) ? 1 : -1) * cell.halfSize / 2);
    ASSERT_EQ(child.centre.z, cell.centre.z + ((k & 4) ? 1 : -1) * cell.halfSize / 2);
    next = child.end;
    ancestors.push_back({&cell, k});
    checkInvariants(child, set, ancestors);
    ancestors.pop_back();
  }
  ASSERT_EQ(next, cell.end);
}

TEST(WeightTest, QuadraticBSplineInThreeHalvesDOverR) {
  struct Case {
    double d;
    float R;
    double expected;
  };
  // With t = 1.5 d / R the weight is 0.75 - t² up to t = 0.5 and 0.5 (1.5 - t)² from there to 1.5.
  // For d = 1.5 and R = 2, t is 1.125 and the weight 0.5 * 0.375² = 0.0703125. At d = 2/3 both
  // pieces meet at 0.5. From d = R on it is 0, and a radius of 0 must give 0 although d / R is
  // then 0 / 0.
  const Case cases[] = {
      {0, 2, 0.75},
      {2.0 / 3, 2, 0.5},
      {0.5, 2, 0.75 - 0.375 * 0.375},
      {1.5, 2, 0.5 * 0.375 * 0.375},
      {2, 2, 0},
      {2.5, 2, 0},
      {0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(weight(c.d, c.R), c.expected) << c.d << " " << c.R;
}

TEST(OctreeCellTest, SupportRadiusIsAlphaTimesTheCubeDiagonal) {
  PointSet set;
  FittingParameters parameters;
  parameters.alpha = 0.5f;
  MPUTree tree(set, {0, 0, 0}, {4, 4, 4}, parameters);
  // The factor 3.4641016 is twice the square root of 3, the diagonal of a cube in units of its
  // half size. Here that gives 0.5 * 2 * 3.4641016, about 3.46.
  EXPECT_FLOAT_EQ(tree.root->supportRadius(), 0.5f * 2 * 3.4641016f);
  EXPECT_EQ(tree.root->centre.y, 2);
  EXPECT_EQ(tree.root->halfSize, 2);
}

TEST(OctreeCellTest, PartitionMovesPointsNormalsAndMarksTogether) {
  PointSet set = tagged({{3, 0, 0}, {-1, 0, 0}, {0.5f, 0, 0}, {2, 0, 0}, {0.5f, 1, 1}, {-4, 0, 0}});
  MPUTree tree(set, {-8, -8, -8}, {8, 8, 8}, FittingParameters{});
  // The result is the index of the first entry that is not below the split value. Only -1 and -4
  // lie below 0.5, so it is 2; the two points at exactly 0.5 belong to the upper part.
  const int split = tree.root->partition(0, set.count, 0, 0.5f);
  EXPECT_EQ(split, 2);
  for (int i = 0; i < set.count; ++i) {
    EXPECT_EQ(i < split, set.points[i].x < 0.5f);
    EXPECT_EQ(set.normals[i].x, 2 * set.points[i].x);
    EXPECT_EQ(set.normals[i].y, 2 * set.points[i].y);
  }
}

TEST(OctreeCellTest, PartitionSendsNaNUp) {
  PointSet set = tagged({{NAN, 0, 0}, {-1, 0, 0}, {1, 0, 0}});
  MPUTree tree(set, {-8, -8, -8}, {8, 8, 8}, FittingParameters{});
  EXPECT_EQ(tree.finitePointCount, 2);
  // NaN < 0 is false, so the NaN point lands with the upper ones and only -1 is left below. Such a
  // point stays in the set's ranges although finitePointCount leaves it out.
  EXPECT_EQ(tree.root->partition(0, set.count, 0, 0), 1);
  EXPECT_EQ(set.points[0].x, -1);
}

TEST(OctreeCellTest, CoordinateOnTheCentreGoesUp) {
  PointSet set = tagged({{0, 0, 0}, {-0.5f, 0, 0}, {0, -0.5f, 0.5f}});
  MPUTree tree(set, {-1, -1, -1}, {1, 1, 1}, FittingParameters{});
  tree.root->subdivide();
  const OctreeCell* children = tree.root->children.get();
  // (0, 0, 0) is up on every axis, (-0.5, 0, 0) only in y and z, (0, -0.5, 0.5)
  // in x and z.
  const int expected[8] = {0, 0, 0, 0, 0, 1, 1, 1};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(children[k].end - children[k].start, expected[k]) << k;
  EXPECT_EQ(set.points[children[7].start].x, 0);
  EXPECT_EQ(set.points[children[6].start].x, -0.5f);
}

TEST(OctreeCellTest, RandomSubdivisionsKeepTheInvariants) {
  // Points beyond the cube are not dropped: a split only compares with the centre, so they end up
  // in the outer cells on their side.
  std::vector<Float3> points = randomPoints(3000, 1.3f, 7);  // some outside the root cube
  points.push_back({0, 0, 0});
  points.push_back({0.5f, -0.5f, 0.25f});  // on the centres of several cells
  PointSet set = tagged(points);
  std::vector<std::tuple<float, float, float, unsigned char>> before;
  for (int i = 0; i < set.count; ++i)
    before.emplace_back(set.points[i].x, set.points[i].y, set.points[i].z, set.marks[i]);
  std::map<std::tuple<float, float, float>, unsigned char> markOf;
  for (int i = 0; i < set.count; ++i)
    markOf[{set.points[i].x, set.points[i].y, set.points[i].z}] = set.marks[i];

  MPUTree tree(set, {-1, -1, -1}, {1, 1, 1}, FittingParameters{});
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    // Walks down to a random leaf and splits it. The limit keeps cells at level 8 or above, and a
    // round that reaches a leaf at level 8 changes nothing.
    OctreeCell* cell = tree.root.get();
    while (!cell->isLeaf) cell = &cell->children[rng() % 8];
    if (cell->level < 8) cell->subdivide();
  }
  EXPECT_EQ(tree.cellCount, countCells(*tree.root));
  std::vector<std::pair<const OctreeCell*, int>> ancestors;
  checkInvariants(*tree.root, set, ancestors);

  std::vector<std::tuple<float, float, float, unsigned char>> after;
  for (int i = 0; i < set.count; ++i) {
    after.emplace_back(set.points[i].x, set.points[i].y, set.points[i].z, set.marks[i]);
    EXPECT_EQ(set.normals[i].z, 2 * set.points[i].z);
  }
  // Splitting may only permute the points, so the sorted lists must match. The mark inside each
  // tuple also shows that it travelled with its own point.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

TEST(OctreeCellTest, CellCountFollowsSubdivisionAndDestruction) {
  PointSet set = tagged(randomPoints(100, 1, 3));
  MPUTree tree(set, {-1, -1, -1}, {1, 1, 1}, FittingParameters{});
  EXPECT_EQ(tree.cellCount, 1);
  tree.root->subdivide();
  EXPECT_EQ(tree.cellCount, 9);
  tree.root->subdivide();  // at most once
  EXPECT_EQ(tree.cellCount, 9);
  tree.root->children[2].subdivide();
  EXPECT_EQ(tree.cellCount, 17);
  // Frees the eight children and the eight cells below children[2], and each must take itself off
  // the count: 17 - 16 = 1.
  tree.root->children.reset();
  EXPECT_EQ(tree.cellCount, 1);
  // Resetting the children does not touch this flag, and code such as countCells reads the
  // children whenever it is false.
  tree.root->isLeaf = true;
}

TEST(OctreeCellTest, EmptyCellCanBeSubdivided) {
  PointSet set = tagged({{0.5f, 0.5f, 0.5f}});
  MPUTree tree(set, {-1, -1, -1}, {1, 1, 1}, FittingParameters{});
  tree.root->subdivide();
  // The only point is above the centre on all three axes and goes to child 7, so child 0 has an
  // empty range.
  OctreeCell& empty = tree.root->children[0];
  empty.subdivide();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(empty.children[k].start, empty.children[k].end);
}

TEST(OctreeCellTest, TreeLinksTheSetAndUnlinksOnDestruction) {
  PointSet set = tagged({{0, 0, 0}});
  {
    MPUTree tree(set, {-1, -1, -1}, {1, 1, 1}, FittingParameters{});
    EXPECT_EQ(set.tree, &tree);
    // The scratch buffer has room for one index per point, which is what a query that finds the
    // whole set needs.
    EXPECT_EQ(tree.scratch.size(), 1u);
  }
  EXPECT_EQ(set.tree, nullptr);
}

std::vector<int> collect(MPUTree& tree, Float3 lo, Float3 hi) {
  // The query appends at count and advances it, so it has to start at 0. The indices are copied
  // out because the next query writes over the same buffer.
  int count = 0;
  tree.root->collectInBox(tree.scratch.data(), count, lo, hi);
  std::vector<int> found(tree.scratch.begin(), tree.scratch.begin() + count);
  return found;
}

TEST(CollectInBoxTest, EqualsABruteForceFilter) {
  PointSet set = tagged(randomPoints(5000, 1, 5));
  MPUTree tree(set, {-1, -1, -1}, {1, 1, 1}, FittingParameters{});
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1.2f, 1.2f), size(0, 0.8f);
  for (int round = 0; round < 200; ++round) {
    Float3 lo{u(rng), u(rng), u(rng)};
    Float3 hi{lo.x + size(rng), lo.y + size(rng), lo.z + size(rng)};
    // Every tenth box has its lower corner exactly on a point, which random corners would hardly
    // ever hit. That point must be left out, since the box is open.
    if (round % 10 == 0) lo = set.points[round], hi = {lo.x + 0.3f, lo.y + 0.3f, lo.z + 0.3f};
    // Run the query before reading any point: it may split cells and so reorder the set, and the
    // indices refer to the order it leaves.
    std::vector<int> found = collect(tree, lo, hi);
    std::vector<Float3> got;
    for (int i : found) got.push_back(set.points[i]);
    std::vector<Float3> expected;
    for (int i = 0; i < set.count; ++i) {
      const Float3& p = set.points[i];
      if (lo.x < p.x && p.x < hi.x && lo.y < p.y && p.y < hi.y && lo.z < p.z && p.z < hi.z)
        expected.push_back(p);
    }
    auto less = [](const Float3& a, const Float3& b) {
      return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    };
    std::sort(got.begin(), got.end(), less);
    std::sort(expected.begin(), expected.end(), less);
    ASSERT_EQ(got.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_FALSE(less(got[i], expected[i]) || less(expected[i], got[i]));
    // Sorting brings equal indices together, so this finds a point that was reported twice.
    std::sort(found.begin(), found.end());
    EXPECT_TRUE(std::adjacent_find(found.begin(), found.end()) == found.end());
  }
  EXPECT_EQ(tree.cellCount, countCells(*tree.root));
}

// The fits gather with collectInBall; it must give what the box query and a
// separate ball test give, in the same order, and refine the tree alike.
TEST(CollectInBoxTest, BallQueryEqualsBoxQueryThenBallTest) {
  // The same seed gives two equal sets. Each query needs its own tree because it changes the one
  // it runs on, and index lists are comparable only while both trees have split alike.
  PointSet a = tagged(randomPoints(5000, 1, 6)), b = tagged(randomPoints(5000, 1, 6));
  MPUTree treeA(a, {-1, -1, -1}, {1, 1, 1}, FittingParameters{});
  MPUTree treeB(b, {-1, -1, -1}, {1, 1, 1}, FittingParameters{});
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.1f, 1.1f), radius(0.001f, 0.6f);
  for (int round = 0; round < 300; ++round) {
    const Float3 c{u(rng), u(rng), u(rng)};
    const float R = radius(rng);
    const Float3 lo{c.x - R, c.y - R, c.z - R}, hi{c.x + R, c.y + R, c.z + R};
    // The product of two floats is exact in double, so both sides use the same unrounded limit. A
    // point at exactly distance R is outside.
    const double RR = double(R) * R;
    std::vector<int> expected;
    for (int i : collect(treeA, lo, hi))
      if (squaredDistance(a.points[i], c) < RR) expected.push_back(i);
    int count = 0;
    treeB.root->collectInBall(treeB.scratch.data(), count, lo, hi, c, RR);
    ASSERT_EQ(std::vector<int>(treeB.scratch.begin(), treeB.scratch.begin() + count), expected)
        << "round " << round;
  }
  // Equal cell counts and the same sequence of marks show that the two queries split and reordered
  // alike over all the rounds.
  EXPECT_EQ(treeA.cellCount, treeB.cellCount);
  for (int i = 0; i < a.count; ++i) ASSERT_EQ(a.marks[i], b.marks[i]) << i;
}

TEST(CollectInBoxTest, QueriesRefineOnlyCellsOfNineOrMore) {
  for (int n : {8, 9}) {
    PointSet set = tagged(randomPoints(n, 0.9f, 1));
    MPUTree tree(set, {-1, -1, -1}, {1, 1, 1}, FittingParameters{});
    // The box cuts through the root cube. With 8 points the root is searched as it is, with 9 it
    // is split first.
    collect(tree, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(tree.root->isLeaf, n == 8) << n;
  }
}

TEST(CollectInBoxTest, CoincidentPointsOnTheBoxBoundaryStopAtTheDeepestLevel) {
  std::vector<Float3> points(12, Float3{0.3f, 0.2f, 0.1f});
  PointSet set = tagged(points);
  MPUTree tree(set, {-1, -1, -1}, {1, 1, 1}, FittingParameters{});
  // Twelve coincident points can't be separated by splitting, so the cell holding them always has
  // more than 8. Only the level limit ends the refinement.
  EXPECT_TRUE(collect(tree, {0.3f, 0, 0}, {1, 1, 1}).empty());  // strictly inside only
  EXPECT_EQ(collect(tree, {0.2f, 0, 0}, {1, 1, 1}).size(), 12u);
  int deepest = 0;
  std::function<void(const OctreeCell&)> walk = [&](const OctreeCell& c) {
    deepest = std::max(deepest, c.level);
    if (!c.isLeaf)
      for (int k = 0; k < 8; ++k) walk(c.children[k]);
  };
  walk(*tree.root);
  EXPECT_LE(deepest, kMaxCellLevel);
}

// The least alike pair of the normals of `list` by the plain double loop:
// the smallest dot product, first in row order.
NormalPair plainLeastAlikePair(const PointSet& set, const std::vector<int>& list) {
  NormalPair plain;
  const int n = int(list.size());
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const float d =
          dot(set.normals[size_t(list[size_t(i)])], set.normals[size_t(list[size_t(j)])]);
      // The strict comparison keeps the first pair on ties and skips NaN, which compares false.
      // The stored i and j are positions in the list, not indices into the set. With fewer than
      // two entries the default pair is returned.
      if (d < plain.minDot) plain = {d, i, j};
    }
  return plain;
}

// The pair test against the plain double loop over the pairs, on normals with
// ties, both zeros, NaN and lengths that are not a multiple of the lanes.
TEST(LeastAlikePairTest, FindsThePlainLoopsMinimumAndFirstPair) {
  std::mt19937 rng(7);
  // Halves of these integers make components from -1 to 1 in steps of 0.5. Their products and sums
  // are exact in float, so ties are real ties whatever the order of adding.
  std::uniform_int_distribution<int> level(-2, 2);  // few values: many exact ties
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One buffer serves all the sizes and variants, so a result must not depend on what an earlier
  // call left in it.
  std::vector<float> scratch;
  for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 203}) {
    for (int variant = 0; variant < 4; ++variant) {
      PointSet set;
      set.allocate(n + 3);
      for (int i = 0; i < n + 3; ++i)
        set.normals[size_t(i)] = {0.5f * float(level(rng)), 0.5f * float(level(rng)),
                                  0.5f * float(level(rng))};
      if (variant == 1 && n > 2) set.normals[size_t(n / 2)] = {nan, 0, 1};
      if (variant == 2)  // every normal alike: no pair below 1
        for (Float3& q : set.normals) q = {0, 0, 1};
      if (variant == 3 && n > 1)
        set.normals[0] = {-0.0f, 0, -1}, set.normals[size_t(n - 1)] = {0.0f, 0, 1};
      std::vector<int> list(static_cast<size_t>(n));
      // For n = 4 this gives 3, 1, 6, 4. For n = 7 the modulus is 10 and the list alternates
      // between 3 and 8, so one normal can stand at several positions, which the result must tell
      // apart.
      for (int k = 0; k < n; ++k) list[size_t(k)] = (k * 5 + 3) % (n + 3);  // scattered
      const NormalPair plain = plainLeastAlikePair(set, list);
      const NormalPair fast = leastAlikePair(set, list.data(), n, scratch);
      EXPECT_EQ(fast.minDot, plain.minDot) << n << " " << variant;
      EXPECT_EQ(fast.a, plain.a) << n << " " << variant;
      EXPECT_EQ(fast.b, plain.b) << n << " " << variant;
    }
  }
}

// Many unit normals, whose rows are bounded by their angles first: the same
// minimum and first pair as the plain loop, where they spread over a cap,
// gather on the two sides of an edge (exact ties across it), point every way,
// or include one normal of another length (no bound then).
TEST(LeastAlikePairTest, BoundedRowsOfManyUnitNormalsKeepThePlainLoopsPair) {
  std::mt19937 rng(3);
  std::normal_distribution<float> gauss(0, 1);
  const auto unit = [](Float3 v) {
    const float l = std::sqrt(dot(v, v));
    return Float3{v.x / l, v.y / l, v.z / l};
  };
  enum Shape { cap, edge, sphere, oneLong };
  std::vector<float> scratch;
  for (int n : {64, 65, 300, 900}) {
    for (Shape shape : {cap, edge, sphere, oneLong}) {
      PointSet set;
      set.allocate(n);
      for (int i = 0; i < n; ++i) {
        // On the edge shape two thirds of the normals point along z and the rest lean away, with a
        // dot product of about 0.6 across the edge and 1 within a side. Each pair across ties for
        // the minimum, so the order of the rows decides.
        Float3 v;
        if (shape == edge)
          v = i % 3 ? Float3{0, 0, 1} : Float3{0, 0.8f, 0.6f};
        else if (shape == sphere)
          v = {gauss(rng), gauss(rng), gauss(rng)};
        else
          v = {0.3f * gauss(rng), 0.3f * gauss(rng), 1};
        set.normals[size_t(i)] = unit(v);
      }
      // Set after the loop so that unit() does not shorten it. Its dot product with a unit normal
      // is 1.5 times the cosine, so the angle alone no longer gives the value.
      if (shape == oneLong) set.normals[size_t(n / 3)] = {0, 0, 1.5f};
      std::vector<int> list(static_cast<size_t>(n));
      std::iota(list.begin(), list.end(), 0);
      std::shuffle(list.begin(), list.end(), rng);
      const NormalPair plain = plainLeastAlikePair(set, list);
      const NormalPair fast = leastAlikePair(set, list.data(), n, scratch);
      // These products are rounded, so exact equality also requires the fast search to round its
      // minimum just as dot() does.
      EXPECT_EQ(fast.minDot, plain.minDot) << n << " " << shape;
      EXPECT_EQ(fast.a, plain.a) << n << " " << shape;
      EXPECT_EQ(fast.b, plain.b) << n << " " << shape;
    }
  }
}

TEST(SortByReadOrder, OrdersLongListsByReadOrdersAboveTheSetsCount) {
  // A tile's points keep their read order in the whole cloud: keys far above
  // the set's count, and the long lists take the radix sort.
  PointSet set;
  set.allocate(3000);
  set.readOrder.resize(3000);
  // The keys fall from 1000000 to 979007 as the index rises, so the sorted list must run from
  // index 2999 down to 0.
  for (int i = 0; i < 3000; ++i) set.readOrder[std::size_t(i)] = 1000000 - 7 * i;
  std::vector<int> list(3000);
  // 1237 shares no factor with 3000, so the list holds each index once. No key repeats, and the
  // strict comparison below would also catch a doubled entry.
  for (int i = 0; i < 3000; ++i) list[std::size_t(i)] = (i * 1237) % 3000;
  std::vector<std::uint64_t> scratch;
  sortByReadOrder(set, list.data(), int(list.size()), scratch);
  for (std::size_t k = 1; k < list.size(); ++k)
    ASSERT_LT(set.readOrder[std::size_t(list[k - 1])], set.readOrder[std::size_t(list[k])]) << k;
}

}  // namespace
}  // namespace varnek
