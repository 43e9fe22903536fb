#include "mpu/corner_function.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "mpu/edge_function.h"
#include "mpu/mpu_function.h"
#include "mpu/octree_cell.h"
#include "tests/fixtures/sampled_shapes.h"
#include "tests/mpu/fit_scene.h"

namespace varnek {
namespace {

using testing::isFinite;

// The shared scene, with the corner fit.
struct Scene : testing::FitScene {
  std::unique_ptr<CornerFunction> fit(int s, int m, bool& success, float R = 1,
                                      float edgeThreshold = 0.9f) {
    std::vector<float> scratch;
    LocalFit made = CornerFunction::fit(set, R, R, *cell, indices.data(), int(indices.size()), s, m,
                                        edgeThreshold, scratch);
    success = made.function != nullptr;
    if (!success) return nullptr;
    cell->error = made.error;
    return std::unique_ptr<CornerFunction>(static_cast<CornerFunction*>(made.function.release()));
  }
};

Float3 normalised(Float3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

// Points on the faces x = 1, y = 1 and z = 1 of a box near their corner, in
// that order, 9 per face; `sign` +1 gives normals out of the box, -1 into it.
constexpr int kFaceSize = 9;
void addBoxCorner(Scene& scene, float sign) {
  for (int face = 0; face < 3; ++face)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const float a = 0.7f + 0.1f * i, b = 0.7f + 0.1f * j;
        Float3 p, n;
        if (face == 0) p = {1, a, b}, n = {sign, 0, 0};
        if (face == 1) p = {a, 1, b}, n = {0, sign, 0};
        if (face == 2) p = {a, b, 1}, n = {0, 0, sign};
        scene.add(p, n);
      }
}

Float3 gradientOf(const Quadric& q, Float3 at) {
  Float3 g;
  q.gradient(g, at.x, at.y, at.z);
  return g;
}

void expectNear(Float3 v, Float3 expected, float tolerance, const char* what) {
  EXPECT_NEAR(v.x, expected.x, tolerance) << what;
  EXPECT_NEAR(v.y, expected.y, tolerance) << what;
  EXPECT_NEAR(v.z, expected.z, tolerance) << what;
}

const Float3 kProbes[] = {{0.5f, 0.5f, 0.5f}, {1.2f, 0.8f, 0.7f}, {0.8f, 1.3f, 0.9f},
                          {0.6f, 0.9f, 1.1f}, {1.1f, 1.2f, 1.3f}, {0.95f, 0.9f, 0.97f}};

TEST(CornerFunctionTest, OutwardBoxCornerIsTheMaxOfThreeFaces) {
  Scene scene;
  addBoxCorner(scene, 1);
  scene.build({0.9f, 0.9f, 0.9f}, 0.4f);
  scene.cell->error = 1e10f;
  bool success = false;
  auto f = scene.fit(0, kFaceSize, success);

  ASSERT_TRUE(success);
  EXPECT_EQ(f->pieceCount, 3);
  EXPECT_EQ(f->combineMax[0], 1);
  EXPECT_EQ(f->combineMax[1], 1);
  // Labels 0, 1, 2 are the x, y and z faces: the list is already grouped.
  for (int k = 0; k < 3 * kFaceSize; ++k) EXPECT_EQ(scene.indices[k], k);
  expectNear(gradientOf(f->pieces[0], {1, 0.8f, 0.8f}), {1, 0, 0}, 1e-4f, "piece 0");
  expectNear(gradientOf(f->pieces[1], {0.8f, 1, 0.8f}), {0, 1, 0}, 1e-4f, "piece 1");
  expectNear(gradientOf(f->pieces[2], {0.8f, 0.8f, 1}), {0, 0, 1}, 1e-4f, "piece 2");
  for (const Float3& p : kProbes)
    EXPECT_NEAR(f->value(p.x, p.y, p.z), std::max({p.x - 1, p.y - 1, p.z - 1}), 1e-4f);
  EXPECT_NEAR(scene.cell->error, 0, 1e-5f);
}

TEST(CornerFunctionTest, InwardBoxCornerIsTheMinOfThreeFaces) {
  Scene scene;
  addBoxCorner(scene, -1);
  scene.build({0.9f, 0.9f, 0.9f}, 0.4f);
  bool success = false;
  auto f = scene.fit(0, kFaceSize, success);

  ASSERT_TRUE(success);
  EXPECT_EQ(f->pieceCount, 3);
  EXPECT_EQ(f->combineMax[0], 0);
  EXPECT_EQ(f->combineMax[1], 0);
  for (const Float3& p : kProbes)
    EXPECT_NEAR(f->value(p.x, p.y, p.z), std::min({1 - p.x, 1 - p.y, 1 - p.z}), 1e-4f);
}

// Three one-point pieces with normals x, y, z at (p, 0, 0), (0, q, 0),
// (0, 0, r): pair (a, b) is convex exactly when (o_a - o_b) . (n_a - n_b) > 0,
// here p + q, q + r and r + p for the pairs (0,1), (1,2), (2,0).
TEST(CornerFunctionTest, ThreePiecesFollowTheJoinTable) {
  struct Case {
    float p, q, r;
    int order[3];  // original piece at each position after reordering
    unsigned char combineMax[2];
  };
  const Case cases[] = {
      {1, 1, 1, {0, 1, 2}, {1, 1}},     // 1 1 1
      {-1, -1, -1, {0, 1, 2}, {0, 0}},  // 0 0 0
      {1, 1, -2, {0, 1, 2}, {1, 0}},    // 1 0 0
      {-1, -1, 2, {0, 1, 2}, {0, 1}},   // 0 1 1
      {1, -2, 1, {0, 2, 1}, {1, 0}},    // 0 0 1: pieces 1 and 2 swap
      {-2, 1, 1, {2, 1, 0}, {1, 0}},    // 0 1 0: pieces 0 and 2 swap
      {-1, 2, -1, {0, 2, 1}, {0, 1}},   // 1 1 0: pieces 1 and 2 swap
      {2, -1, -1, {2, 1, 0}, {0, 1}},   // 1 0 1: pieces 0 and 2 swap
  };
  const Float3 normals[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p " << c.p << " q " << c.q << " r " << c.r);
    Scene scene;
    const Float3 o[3] = {{c.p, 0, 0}, {0, c.q, 0}, {0, 0, c.r}};
    for (int i = 0; i < 3; ++i) scene.add(o[i], normals[i]);
    scene.build({0, 0, 0}, 2);
    bool success = false;
    auto f = scene.fit(0, 1, success, 4);
    ASSERT_TRUE(success);
    ASSERT_EQ(f->pieceCount, 3);
    EXPECT_EQ(f->combineMax[0], c.combineMax[0]);
    EXPECT_EQ(f->combineMax[1], c.combineMax[1]);
    for (int i = 0; i < 3; ++i)
      expectNear(gradientOf(f->pieces[i], {0, 0, 0}), normals[c.order[i]], 0, "piece");

    // The chain over the reordered pieces, evaluated by hand.
    for (const Float3& x : kProbes) {
      float plane[3];
      for (int i = 0; i < 3; ++i) {
        const Float3& n = normals[c.order[i]];
        const Float3& at = o[c.order[i]];
        plane[i] = n.x * (x.x - at.x) + n.y * (x.y - at.y) + n.z * (x.z - at.z);
      }
      float r = plane[0];
      for (int i = 1; i < 3; ++i)
        r = c.combineMax[i - 1] ? std::max(r, plane[i]) : std::min(r, plane[i]);
      EXPECT_NEAR(f->value(x.x, x.y, x.z), r, 1e-5f);
    }
  }
}

// Four one-point pieces: normals x and y, and two normals leaning to z that
// the relabelling separates. Each point sits at its own normal, so the planes
// touch the unit sphere and every pair is convex.
struct FourPieces {
  Scene scene;
  Float3 n[4] = {{1, 0, 0}, {0, 1, 0}, normalised({0.6f, 0, 0.8f}), normalised({0, 0.6f, 0.8f})};
  Float3 o[4];
  explicit FourPieces(Float3 lastCentroid) {
    for (int i = 0; i < 3; ++i) o[i] = n[i];
    o[3] = lastCentroid;
    for (int i = 0; i < 4; ++i) scene.add(o[i], n[i]);
    scene.build({0.3f, 0.3f, 0.3f}, 2);
    scene.cell->error = 123;
  }
};

TEST(CornerFunctionTest, FourConvexPiecesAreJoinedByMax) {
  FourPieces four(normalised({0, 0.6f, 0.8f}));
  bool success = false;
  auto f = four.scene.fit(0, 1, success, 4);

  ASSERT_TRUE(success);
  ASSERT_EQ(f->pieceCount, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f->combineMax[i], 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(four.scene.indices[i], i);
  for (const Float3& x : kProbes) {
    float r = -1e30f;
    for (int i = 0; i < 4; ++i) {
      const Float3 &n = four.n[i], &o = four.o[i];
      r = std::max(r, n.x * (x.x - o.x) + n.y * (x.y - o.y) + n.z * (x.z - o.z));
    }
    EXPECT_NEAR(f->value(x.x, x.y, x.z), r, 1e-5f);
  }
  EXPECT_NEAR(four.scene.cell->error, 0, 1e-6f);
}

TEST(CornerFunctionTest, FourPiecesThatDisagreeFail) {
  // Moving the last piece to 2 n2 - n3 makes pair (2, 3) concave and keeps
  // the other five convex.
  const Float3 n2 = normalised({0.6f, 0, 0.8f}), n3 = normalised({0, 0.6f, 0.8f});
  FourPieces four({2 * n2.x - n3.x, 2 * n2.y - n3.y, 2 * n2.z - n3.z});
  bool success = true;
  auto f = four.scene.fit(0, 1, success, 4);
  EXPECT_FALSE(success);
  EXPECT_EQ(f, nullptr);
}

TEST(CornerFunctionTest, EqualDotProductsWithTheExtremesGoToTheLabelOneTest) {
  Scene scene;
  // k first: grouping label 0 moves s to the front unless k is label 0 too.
  const int k = scene.add({0.7f, 0.7f, 0.2f}, normalised({1, 1, 0.2f}));  // a = b
  const int s = scene.add({1, 0, 0}, {1, 0, 0});
  const int m = scene.add({0, 1, 0}, {0, 1, 0});
  const int z = scene.add({0, 0, 1}, {0, 0, 1});
  scene.build({0.3f, 0.3f, 0.3f}, 2);
  bool success = false;
  auto f = scene.fit(s, m, success, 4);

  ASSERT_TRUE(success);
  EXPECT_EQ(f->pieceCount, 3);
  EXPECT_EQ(scene.indices[0], s);
  EXPECT_EQ(std::min(scene.indices[1], scene.indices[2]), k);  // grouped with m
  EXPECT_EQ(std::max(scene.indices[1], scene.indices[2]), m);
  EXPECT_EQ(scene.indices[3], z);
}

TEST(CornerFunctionTest, EqualPieceValuesKeepTheEarlierPiece) {
  Scene scene;
  addBoxCorner(scene, 1);
  scene.build({0.9f, 0.9f, 0.9f}, 0.4f);
  bool success = false;
  auto f = scene.fit(0, kFaceSize, success);
  ASSERT_TRUE(success);
  for (int i = 0; i < 3; ++i) f->pieces[i] = Quadric{};
  f->pieces[0].cx = 1;  // x
  f->pieces[1].cy = 1;  // y
  f->pieces[2].cz = 1;  // z

  struct Case {
    unsigned char join;  // both joins
    Float3 at;
    Float3 gradient;
  };
  const Case cases[] = {
      {1, {0.5f, 0.5f, 0.5f}, {1, 0, 0}},  // all equal: piece 0
      {0, {0.5f, 0.5f, 0.5f}, {1, 0, 0}},
      {1, {0.2f, 0.5f, 0.5f}, {0, 1, 0}},  // pieces 1 and 2 tie above piece 0
      {0, {0.7f, 0.5f, 0.5f}, {0, 1, 0}},  // pieces 1 and 2 tie below piece 0
      {1, {0.2f, 0.4f, 0.5f}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    f->combineMax[0] = f->combineMax[1] = c.join;
    Float3 g{9, 9, 9}, h{9, 9, 9};
    f->gradient(g, c.at.x, c.at.y, c.at.z);
    const float v = f->valueAndGradient(h, c.at.x, c.at.y, c.at.z);
    EXPECT_EQ(v, f->value(c.at.x, c.at.y, c.at.z));
    expectNear(g, c.gradient, 0, "gradient");
    expectNear(h, c.gradient, 0, "valueAndGradient");
  }
}

void countSharpCells(const OctreeCell& c, int& edges, int& corners) {
  if (dynamic_cast<const EdgeFunction*>(c.local.get())) ++edges;
  if (dynamic_cast<const CornerFunction*>(c.local.get())) ++corners;
  if (!c.isLeaf)
    for (int i = 0; i < 8; ++i) countSharpCells(c.children[i], edges, corners);
}

TEST(CornerFunctionTest, SampledCubeKeepsItsEdgesAndCornersSharp) {
  // The surface of [-1, 1]^3 on a 13 x 13 grid per face, normals into the cube.
  PointSet set = fixtures::sampledCube(13);
  auto f = createMPUFunction(set, 1.2f, 1, FittingParameters{});
  f->maxLevel = 8;
  f->maxError = 1e-3f;

  // Across the top face near its edges and corners the function is the depth
  // below the nearest face: planes meeting sharply, positive inside.
  for (int i = 0; i <= 20; ++i)
    for (int j = 0; j <= 20; ++j) {
      const float x = -1.1f + 2.2f * i / 20, y = -1.1f + 2.2f * j / 20, z = 0.96f;
      const float depth = std::min({1 - std::fabs(x), 1 - std::fabs(y), 1 - z});
      EXPECT_NEAR(f->value(x, y, z), depth, 1e-4f) << x << " " << y;
    }
  int edges = 0, corners = 0;
  countSharpCells(*f->tree->root, edges, corners);
  EXPECT_GT(edges, 0);
  EXPECT_GT(corners, 0);
}

TEST(CornerFunctionTest, DegenerateGroupsGiveFiniteValues) {
  // No normal leans towards the third direction: the label-2 group is empty
  // and the two faces alone make the corner.
  {
    Scene scene;
    addBoxCorner(scene, 1);
    scene.points.resize(2 * kFaceSize);
    scene.normals.resize(2 * kFaceSize);
    scene.build({0.9f, 0.9f, 0.9f}, 0.4f);
    bool success = false;
    auto f = scene.fit(0, kFaceSize, success);
    EXPECT_TRUE(success);
    for (const Float3& p : kProbes) {
      EXPECT_TRUE(isFinite(*f, p.x, p.y, p.z));
      EXPECT_NEAR(f->value(p.x, p.y, p.z), std::max(p.x - 1, p.y - 1), 1e-4f);
    }
    EXPECT_TRUE(std::isfinite(scene.cell->error));
  }
  // An "Edge" threshold above 1 with identical label-2 normals: no pair to
  // split a fourth group by, the box corner stays three pieces.
  {
    Scene scene;
    addBoxCorner(scene, 1);
    scene.build({0.9f, 0.9f, 0.9f}, 0.4f);
    bool success = false;
    auto f = scene.fit(0, kFaceSize, success, 1, 1.5f);
    EXPECT_TRUE(success);
    for (const Float3& p : kProbes)
      EXPECT_NEAR(f->value(p.x, p.y, p.z), std::max({p.x - 1, p.y - 1, p.z - 1}), 1e-4f);
  }
  // No point within the fit radius: nothing to fit, a failure.
  {
    Scene scene;
    addBoxCorner(scene, 1);
    scene.build({-5, -5, -5}, 0.4f);
    scene.cell->error = 77;
    bool success = true;
    auto f = scene.fit(0, kFaceSize, success, 0.5f);
    EXPECT_FALSE(success);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(scene.cell->error, 77);
  }
  // Pieces with one shared centroid.
  {
    Scene scene;
    for (Float3 n : {Float3{1, 0, 0}, Float3{0, 1, 0}, Float3{0, 0, 1}})
      for (Float3 p :
           {Float3{0.1f, 0, 0}, Float3{-0.1f, 0, 0}, Float3{0, 0.1f, 0}, Float3{0, -0.1f, 0}})
        scene.add(p, n);
    scene.build({0, 0, 0}, 0.5f);
    bool success = false;
    auto f = scene.fit(0, 4, success);
    EXPECT_TRUE(success);
    EXPECT_TRUE(isFinite(*f, 0.3f, -0.2f, 0.1f));
    EXPECT_TRUE(std::isfinite(scene.cell->error));
  }
}

}  // namespace
}  // namespace varnek
