#include "mpu/edge_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "mpu/octree_cell.h"
#include "tests/mpu/fit_scene.h"

namespace varnek {
namespace {

using Scene = testing::FitScene;
using testing::isFinite;

// Points on the faces x = 1 and y = 1 of a cube near the edge x = y = 1; the
// x face first. `sign` +1 gives normals out of the cube, -1 into it.
void addQuarterSpaceEdge(Scene& scene, float sign) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) scene.add({1, 0.6f + 0.1f * i, -0.1f + 0.1f * j}, {sign, 0, 0});
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) scene.add({0.6f + 0.1f * i, 1, -0.1f + 0.1f * j}, {0, sign, 0});
}

constexpr int kFaceSize = 12;

void expectGradient(const Quadric& q, Float3 at, Float3 expected, float tolerance) {
  Float3 g;
  q.gradient(g, at.x, at.y, at.z);
  EXPECT_NEAR(g.x, expected.x, tolerance);
  EXPECT_NEAR(g.y, expected.y, tolerance);
  EXPECT_NEAR(g.z, expected.z, tolerance);
}

TEST(EdgeFunctionTest, OutwardNormalsJoinTheFacesByMaxAroundTheQuarterSpace) {
  Scene scene;
  addQuarterSpaceEdge(scene, 1);
  scene.build({0.9f, 0.9f, 0}, 0.5f);
  const float R = 0.8f;
  const EdgeFunction f = testing::fitted<EdgeFunction>(
      *scene.cell, EdgeFunction::fit(scene.set, R, R, *scene.cell, scene.indices.data(),
                                     int(scene.indices.size()), 0, kFaceSize));

  for (int k = 0; k < 2 * kFaceSize; ++k) {
    const Float3 n = scene.set.normals[scene.indices[k]];
    EXPECT_EQ(n.x, k < kFaceSize ? 1.f : 0.f) << "position " << k;
  }
  EXPECT_EQ(f.useMax, 1);
  expectGradient(f.pieceA, {1, 0.8f, 0}, {1, 0, 0}, 1e-4f);
  expectGradient(f.pieceB, {0.8f, 1, 0}, {0, 1, 0}, 1e-4f);
  EXPECT_NEAR(scene.cell->error, 0, 1e-5);

  // f = max(x - 1, y - 1): negative exactly in the quarter-space x < 1, y < 1.
  const Float3 probes[] = {{0.5f, 0.5f, 0}, {1.2f, 0.5f, 0.1f}, {0.5f, 1.3f, 0},
                           {1.1f, 1.2f, 0}, {1, 0.7f, 0},       {0.95f, 0.9f, -0.1f}};
  for (const Float3& p : probes)
    EXPECT_NEAR(f.value(p.x, p.y, p.z), std::max(p.x - 1, p.y - 1), 1e-4f)
        << p.x << " " << p.y << " " << p.z;
}

TEST(EdgeFunctionTest, InwardNormalsJoinTheFacesByMinWithTheQuarterSpacePositive) {
  Scene scene;
  addQuarterSpaceEdge(scene, -1);
  scene.build({0.9f, 0.9f, 0}, 0.5f);
  const EdgeFunction f = testing::fitted<EdgeFunction>(
      *scene.cell, EdgeFunction::fit(scene.set, 0.8f, 0.8f, *scene.cell, scene.indices.data(),
                                     int(scene.indices.size()), 0, kFaceSize));

  EXPECT_EQ(f.useMax, 0);
  const Float3 probes[] = {{0.5f, 0.5f, 0}, {1.2f, 0.5f, 0.1f}, {0.5f, 1.3f, 0}, {1.1f, 1.2f, 0}};
  for (const Float3& p : probes)
    EXPECT_NEAR(f.value(p.x, p.y, p.z), std::min(1 - p.x, 1 - p.y), 1e-4f);
  EXPECT_GT(f.value(0.9f, 0.9f, 0), 0);
  EXPECT_LT(f.value(1.05f, 0.9f, 0), 0);
}

TEST(EdgeFunctionTest, ConvexPairComparesTheAnglesSumWithPi) {
  struct Case {
    const char* name;
    Float3 oA, nA, oB, nB;
    bool convex;
  };
  const Case cases[] = {
      // 45 + 45 degrees.
      {"leaning apart", {1, 0.5f, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0, 1, 0}, true},
      // 135 + 135 degrees.
      {"leaning together", {1, 0.5f, 0}, {-1, 0, 0}, {0.5f, 1, 0}, {0, -1, 0}, false},
      // Two halves of one plane: 90 + 90 is not below pi.
      {"coplanar", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, false},
      // Normals along the centroid line: the clamps keep acos defined.
      {"facing away", {2, 0, 0}, {1, 0, 0}, {0, 0, 0}, {-1, 0, 0}, true},
      {"coinciding centroids", {0.5f, 0.5f, 0.5f}, {1, 0, 0}, {0.5f, 0.5f, 0.5f}, {0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convexPair(c.oA, c.nA, c.oB, c.nB), c.convex) << c.name;
    EXPECT_EQ(convexPair(c.oB, c.nB, c.oA, c.nA), c.convex) << c.name << ", swapped";
  }
}

// Points on z = 0.5 (x^2 + y^2) around the origin, normals (0, 0, 1).
Scene paraboloid(int count) {
  const float uv[6][2] = {{0, 0}, {0.5f, 0}, {-0.5f, 0}, {0, 0.5f}, {0, -0.5f}, {0.5f, 0.5f}};
  Scene scene;
  for (int i = 0; i < count; ++i) {
    const float x = uv[i][0], y = uv[i][1];
    scene.add({x, y, 0.5f * (x * x + y * y)}, {0, 0, 1});
  }
  scene.build({0, 0, 0}, 0.5f);
  return scene;
}

TEST(FitPieceTest, FivePointsGiveThePlaneThroughTheirWeightedCentroid) {
  Scene scene = paraboloid(5);
  Quadric q;
  Float3 o, n;
  const float R = 2;
  fitPiece(scene.set, R, *scene.cell, scene.indices.data(), 0, 5, q, o, n);

  double S = 0, oz = 0;
  for (int i = 0; i < 5; ++i) {
    const Float3 p = scene.set.points[i];
    const double w =
        weight(std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z), R);
    S += w;
    oz += w * p.z;
  }
  EXPECT_NEAR(o.x, 0, 1e-7);
  EXPECT_NEAR(o.y, 0, 1e-7);
  EXPECT_NEAR(o.z, oz / S, 1e-7);
  EXPECT_EQ(n.z, 1);
  EXPECT_EQ(q.cxx, 0);
  EXPECT_EQ(q.cyy, 0);
  EXPECT_EQ(q.czz, 0);
  EXPECT_EQ(q.cxy, 0);
  EXPECT_EQ(q.cyz, 0);
  EXPECT_EQ(q.cxz, 0);
  EXPECT_EQ(q.cz, 1);
  EXPECT_FLOAT_EQ(q.c0, -o.z);
}

TEST(FitPieceTest, SixPointsGetTheHeightFit) {
  Scene scene = paraboloid(6);
  Quadric q;
  Float3 o, n;
  fitPiece(scene.set, 2, *scene.cell, scene.indices.data(), 0, 6, q, o, n);
  // f = z - 0.5 (x^2 + y^2) up to the fit's rounding.
  EXPECT_NEAR(q.cxx, -0.5f, 1e-3f);
  EXPECT_NEAR(q.cyy, -0.5f, 1e-3f);
  EXPECT_NEAR(q.cz, 1, 1e-4f);
  for (int i = 0; i < 6; ++i) {
    const Float3 p = scene.set.points[i];
    EXPECT_NEAR(q.value(p.x, p.y, p.z), 0, 1e-5f);
  }
}

TEST(FitPieceTest, AnEmptyOrWeightlessRangeHasNoOrientation) {
  Scene scene = paraboloid(6);
  Quadric q;
  q.c0 = 7;
  Float3 o{1, 1, 1}, n{1, 1, 1};
  fitPiece(scene.set, 2, *scene.cell, scene.indices.data(), 3, 3, q, o, n);
  EXPECT_EQ(n.x, 0);
  EXPECT_EQ(n.y, 0);
  EXPECT_EQ(n.z, 0);
  EXPECT_EQ(q.c0, 0);
  EXPECT_EQ(q.cz, 0);

  // Every point at or beyond the fit radius weighs nothing.
  fitPiece(scene.set, 0.1f, *scene.cell, scene.indices.data(), 1, 6, q, o, n);
  EXPECT_EQ(n.z, 0);
  EXPECT_TRUE(std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z));
}

TEST(EdgeFunctionTest, ANormalAsCloseToBothExtremesGoesToPieceB) {
  Scene scene;
  const float h = std::sqrt(0.5f);
  scene.add({1, 0.5f, 0}, {1, 0, 0});     // s
  scene.add({0.9f, 0.9f, 0}, {h, h, 0});  // equal dot products with ns and nm
  scene.add({0.5f, 1, 0}, {0, 1, 0});     // m
  scene.build({0.8f, 0.8f, 0}, 0.5f);
  const EdgeFunction f = testing::fitted<EdgeFunction>(
      *scene.cell, EdgeFunction::fit(scene.set, 1, 1, *scene.cell, scene.indices.data(), 3, 0, 2));

  EXPECT_EQ(scene.indices[0], 0);
  // Piece A is the plane of s alone; piece B leans towards the middle normal.
  expectGradient(f.pieceA, {0, 0, 0}, {1, 0, 0}, 0);
  Float3 g;
  f.pieceB.gradient(g, 0, 0, 0);
  EXPECT_GT(g.x, 0.1f);
  EXPECT_GT(g.y, 0.5f);
}

TEST(EdgeFunctionTest, EqualPieceValuesSelectPieceB) {
  Scene scene;
  addQuarterSpaceEdge(scene, 1);
  scene.build({0.9f, 0.9f, 0}, 0.5f);
  EdgeFunction f = testing::fitted<EdgeFunction>(
      *scene.cell, EdgeFunction::fit(scene.set, 0.8f, 0.8f, *scene.cell, scene.indices.data(),
                                     int(scene.indices.size()), 0, kFaceSize));
  f.pieceA = Quadric{};
  f.pieceA.cx = 1;  // f_A = x
  f.pieceB = Quadric{};
  f.pieceB.cy = 1;  // f_B = y

  struct Case {
    unsigned char useMax;
    Float3 at;
    float value;
    Float3 gradient;
  };
  const Case cases[] = {
      {1, {0.3f, 0.3f, 0}, 0.3f, {0, 1, 0}},  // tie
      {0, {0.3f, 0.3f, 0}, 0.3f, {0, 1, 0}},  // tie
      {1, {0.5f, 0.2f, 0}, 0.5f, {1, 0, 0}}, {0, {0.5f, 0.2f, 0}, 0.2f, {0, 1, 0}},
      {1, {0.2f, 0.5f, 0}, 0.5f, {0, 1, 0}}, {0, {0.2f, 0.5f, 0}, 0.2f, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    f.useMax = c.useMax;
    EXPECT_EQ(f.value(c.at.x, c.at.y, c.at.z), c.value);
    Float3 g{9, 9, 9}, h{9, 9, 9};
    f.gradient(g, c.at.x, c.at.y, c.at.z);
    EXPECT_EQ(f.valueAndGradient(h, c.at.x, c.at.y, c.at.z), c.value);
    for (const Float3& v : {g, h}) {
      EXPECT_EQ(v.x, c.gradient.x) << int(c.useMax) << " at " << c.at.x << " " << c.at.y;
      EXPECT_EQ(v.y, c.gradient.y);
      EXPECT_EQ(v.z, c.gradient.z);
    }
  }
}

// The error measure evaluated independently of the fit: the largest distance
// estimate over the listed points that are unmarked and within R0.
float expectedError(const Scene& scene, const LocalFunction& f, float R0) {
  double E = 0;
  const Float3 c = scene.cell->centre;
  for (int i : scene.indices) {
    const Float3 p = scene.set.points[i];
    const double dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
    if (scene.set.marks[i] != 0 || dx * dx + dy * dy + dz * dz > double(R0) * R0) continue;
    Float3 g;
    const double v = std::fabs(f.valueAndGradient(g, p.x, p.y, p.z));
    const double length = std::sqrt(double(g.x) * g.x + double(g.y) * g.y + double(g.z) * g.z);
    E = std::max(E, length > 0 ? v / length : v);
  }
  return float(E);
}

TEST(EdgeFunctionTest, ErrorCoversBothGroupsAndSkipsMarkedAndFarPoints) {
  Scene scene;
  addQuarterSpaceEdge(scene, 1);
  // Off-face points, one per group: the farthest in the y face's group, near
  // the cell centre; a smaller one in the x face's group.
  scene.add({1.01f, 0.85f, 0.05f}, {1, 0, 0});
  const int nearBump = int(scene.points.size());
  scene.add({0.85f, 1.04f, 0.05f}, {0, 1, 0});
  // Far out on the x face, 0.71 from the centre: used by the fit, counted
  // only while R0 reaches it.
  scene.add({1.02f, 0.2f, 0}, {1, 0, 0});
  scene.build({0.9f, 0.9f, 0}, 0.5f);
  const float R = 0.8f;
  const int n = int(scene.indices.size());

  const auto fitError = [&](float R0) {
    std::iota(scene.indices.begin(), scene.indices.end(), 0);
    scene.cell->error = 1e10f;
    const EdgeFunction f = testing::fitted<EdgeFunction>(
        *scene.cell,
        EdgeFunction::fit(scene.set, R0, R, *scene.cell, scene.indices.data(), n, 0, kFaceSize));
    EXPECT_FLOAT_EQ(scene.cell->error, expectedError(scene, f, R0)) << "R0 " << R0;
    return scene.cell->error;
  };

  const float all = fitError(R);
  EXPECT_GT(all, 0.02f);  // the bump in piece B's group dominates
  scene.set.marks[nearBump] = 1;
  const float unmarked = fitError(R);
  EXPECT_LT(unmarked, all);
  EXPECT_LT(fitError(0.7f), unmarked);  // without the far bump
  EXPECT_GT(fitError(0.7f), 0.003f);    // the x face's near bump still counts
  EXPECT_EQ(fitError(0), 0);
}

TEST(EdgeFunctionTest, DegenerateGroupsGiveFiniteValues) {
  // Every normal equal: both extremes are the same, everything goes to piece
  // B and piece A is left without points.
  Scene same;
  for (int i = 0; i < 8; ++i) same.add({0.1f * i, 0.05f * i, 0}, {0, 0, 1});
  same.build({0.3f, 0.2f, 0}, 0.5f);
  const EdgeFunction f = testing::fitted<EdgeFunction>(
      *same.cell, EdgeFunction::fit(same.set, 1, 1, *same.cell, same.indices.data(), 8, 0, 7));
  for (float t : {-1.f, 0.f, 0.3f, 2.f}) {
    EXPECT_TRUE(isFinite(f, t, 0.5f * t, t));
    EXPECT_NEAR(f.value(t, 0.5f * t, t), t, 1e-4f);  // the plane z = 0 alone
  }
  EXPECT_NEAR(same.cell->error, 0, 1e-6);

  // No point within the fit radius: no piece at all, and the cell keeps its
  // error so the tree looks deeper.
  Scene far;
  addQuarterSpaceEdge(far, 1);
  far.build({-5, -5, 0}, 0.5f);
  far.cell->error = 1e10f;
  const EdgeFunction g = testing::fitted<EdgeFunction>(
      *far.cell, EdgeFunction::fit(far.set, 0.5f, 0.5f, *far.cell, far.indices.data(),
                                   int(far.indices.size()), 0, kFaceSize));
  EXPECT_TRUE(isFinite(g, 1, 1, 0));
  EXPECT_EQ(far.cell->error, 1e10f);

  // Two groups with the same centroid: defined, finite.
  Scene stacked;
  for (Float3 n : {Float3{1, 0, 0}, Float3{0, 1, 0}})
    for (Float3 p :
         {Float3{0.1f, 0, 0}, Float3{-0.1f, 0, 0}, Float3{0, 0.1f, 0}, Float3{0, -0.1f, 0}})
      stacked.add(p, n);
  stacked.build({0, 0, 0}, 0.5f);
  const EdgeFunction h = testing::fitted<EdgeFunction>(
      *stacked.cell,
      EdgeFunction::fit(stacked.set, 1, 1, *stacked.cell, stacked.indices.data(), 8, 0, 4));
  EXPECT_EQ(h.useMax, 0);
  EXPECT_TRUE(isFinite(h, 0.2f, -0.3f, 0.1f));
  EXPECT_TRUE(std::isfinite(stacked.cell->error));
}

}  // namespace
}  // namespace varnek
