#include "normals/normal_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "tests/fixtures/progress.h"
#include "tests/normals/oriented_shapes.h"

namespace varnek {
namespace {

using fixtures::OrientedCloud;

double dotDouble(const Float3& a, const Float3& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// Fraction of normals facing against the true ones.
double flippedFraction(const std::vector<Float3>& normals, const OrientedCloud& truth) {
  int flipped = 0;
  for (size_t i = 0; i < normals.size(); ++i)
    if (dotDouble(normals[i], truth.normals[i]) < 0) ++flipped;
  return double(flipped) / double(normals.size());
}

// Mean angle between the unsigned normals, degrees.
double meanAngleError(const std::vector<Float3>& normals, const OrientedCloud& truth) {
  double sum = 0;
  for (size_t i = 0; i < normals.size(); ++i)
    sum += std::acos(std::min(1.0, std::abs(dotDouble(normals[i], truth.normals[i]))));
  return sum / double(normals.size()) * 180 / std::numbers::pi;
}

NormalEstimationResult estimate(const OrientedCloud& cloud, NormalEstimationParameters p = {}) {
  return estimateNormals(cloud.points.data(), int(cloud.points.size()), p);
}

// === Sign propagation on shapes where a wrong step shows

struct ShapeCase {
  const char* name;
  OrientedCloud cloud;
  double maxFlipped;
  double maxAngleDegrees;
  int components;
};

OrientedCloud twoSpheres() {
  OrientedCloud cloud = fixtures::sphereCloud(3000, 1, {-2, 0, 0});
  cloud.append(fixtures::sphereCloud(1500, 0.5f, {2, 0.3f, 0}));
  return cloud;
}

TEST(EstimateNormals, SpanningTreeOrientsEveryShapeOutward) {
  const ShapeCase cases[] = {
      {"sphere", fixtures::sphereCloud(4000, 1), 0, 1, 1},
      {"torus", fixtures::torusCloud(160, 40, 1, 0.25f), 0, 1, 1},
      {"two separate spheres", twoSpheres(), 0, 1, 2},
      // Faces 2 grid steps apart: the 20 nearest points of a face point
      // include points of the other face.
      {"thin plate", fixtures::thinPlateCloud(1, 0.04f, 0.02f), 0, 10, 1},
      {"noisy sphere", fixtures::withNoise(fixtures::sphereCloud(20000, 1), 0.004f), 0.001, 12, 1},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    NormalEstimationResult result = estimate(c.cloud);
    ASSERT_TRUE(result.ok()) << result.message;
    ASSERT_EQ(result.normals.size(), c.cloud.points.size());
    EXPECT_LE(flippedFraction(result.normals, c.cloud), c.maxFlipped);
    EXPECT_LT(meanAngleError(result.normals, c.cloud), c.maxAngleDegrees);
    EXPECT_EQ(result.components, c.components);
    EXPECT_EQ(result.withoutNormal, 0);
  }
}

TEST(EstimateNormals, NoisyCloudGetsSmoothedNormals) {
  // Noise of 3 % of the radius: the fitted normals scatter by tens of degrees.
  const OrientedCloud noisy = fixtures::withNoise(fixtures::sphereCloud(20000, 1), 0.03f);
  NormalEstimationParameters p;
  p.smoothNoisyClouds = false;
  const NormalEstimationResult fitted = estimate(noisy, p);
  const NormalEstimationResult smoothed = estimate(noisy);
  ASSERT_TRUE(fitted.ok() && smoothed.ok());
  EXPECT_FALSE(fitted.smoothed);
  EXPECT_TRUE(smoothed.smoothed);
  EXPECT_LT(meanAngleError(smoothed.normals, noisy), 0.6 * meanAngleError(fitted.normals, noisy));
  EXPECT_LT(flippedFraction(smoothed.normals, noisy), 0.01);
  EXPECT_FALSE(estimate(fixtures::sphereCloud(4000, 1)).smoothed);
}

// === The fit: curvature and sharp edges

NormalEstimationParameters planeFit() {
  NormalEstimationParameters p;
  p.fit = NormalFit::plane;
  return p;
}

TEST(EstimateNormals, JetFollowsTheCurvatureWhereThePlaneTilts) {
  // Random samples: most neighbourhoods lean to one side of their point, and
  // the plane through them takes the tilt of their chord (0.9 degrees on
  // average here, against under 0.01 for the jets).
  const OrientedCloud sphere = fixtures::randomSphereCloud(3000, 1);
  const NormalEstimationResult jet = estimate(sphere);
  const NormalEstimationResult plane = estimate(sphere, planeFit());
  ASSERT_TRUE(jet.ok() && plane.ok());
  EXPECT_EQ(flippedFraction(jet.normals, sphere), 0);
  EXPECT_LT(meanAngleError(jet.normals, sphere), 0.5 * meanAngleError(plane.normals, sphere));
}

TEST(EstimateNormals, ClearSharpEdgesAreKept) {
  // A cube: near its edges the neighbourhoods straddle two faces at right
  // angles.
  const float a = 1;
  const OrientedCloud cube = fixtures::randomCubeCloud(12000, a);
  OrientedCloud nearEdges;
  std::vector<size_t> picked;
  for (size_t i = 0; i < cube.points.size(); ++i) {
    const Float3& p = cube.points[i];
    const int onFaces =
        (std::abs(p.x) > a - 0.1f) + (std::abs(p.y) > a - 0.1f) + (std::abs(p.z) > a - 0.1f);
    if (onFaces >= 2) picked.push_back(i), nearEdges.add(p, cube.normals[i]);
  }
  auto errorNearEdges = [&](const NormalEstimationResult& r) {
    std::vector<Float3> n;
    for (size_t i : picked) n.push_back(r.normals[i]);
    return meanAngleError(n, nearEdges);
  };
  const NormalEstimationResult jet = estimate(cube);
  const NormalEstimationResult plane = estimate(cube, planeFit());
  ASSERT_TRUE(jet.ok() && plane.ok());
  // 21 degrees for the planes across the edges, under 5 kept.
  EXPECT_LT(errorNearEdges(jet), 0.3 * errorNearEdges(plane));
  EXPECT_LT(meanAngleError(jet.normals, cube), 0.3 * meanAngleError(plane.normals, cube));
  // None points in; a point on an edge itself may take the other face's
  // plane, at right angles to its own.
  for (size_t i = 0; i < cube.points.size(); ++i)
    ASSERT_GT(dotDouble(jet.normals[i], cube.normals[i]), -0.2) << "point " << i;
}

TEST(EstimateNormals, NoisyCloudKeepsThePlaneFit) {
  // The jets would follow the noise: a noisy cloud gets the same normals as
  // with the plane fit.
  const OrientedCloud noisy = fixtures::withNoise(fixtures::sphereCloud(20000, 1), 0.03f);
  const NormalEstimationResult jet = estimate(noisy);
  const NormalEstimationResult plane = estimate(noisy, planeFit());
  ASSERT_TRUE(jet.ok() && plane.ok());
  ASSERT_TRUE(jet.smoothed);
  for (size_t i = 0; i < noisy.points.size(); ++i) {
    ASSERT_EQ(jet.normals[i].x, plane.normals[i].x);
    ASSERT_EQ(jet.normals[i].y, plane.normals[i].y);
    ASSERT_EQ(jet.normals[i].z, plane.normals[i].z);
  }
}

TEST(EstimateNormals, ThinPlateSidesPointApart) {
  // The neighbourhoods reach across the plate; an edge across costs nothing
  // by the normals alone, as both faces have the same unsigned normal.
  struct Case {
    float thickness;
    int k;
  };
  for (const Case c : {Case{0.04f, 20}, Case{0.04f, 30}, Case{0.06f, 30}}) {
    SCOPED_TRACE("thickness " + std::to_string(c.thickness) + ", k " + std::to_string(c.k));
    const OrientedCloud plate = fixtures::thinPlateCloud(1, c.thickness, 0.02f);
    NormalEstimationParameters p;
    p.k = c.k;
    NormalEstimationResult result = estimate(plate, p);
    ASSERT_TRUE(result.ok()) << result.message;
    int wrong = 0;
    for (size_t i = 0; i < plate.points.size(); ++i) {
      const Float3& p = plate.points[i];
      if (std::abs(p.x) > 0.8f || std::abs(p.y) > 0.8f || plate.normals[i].z == 0) continue;
      if (dotDouble(result.normals[i], plate.normals[i]) <= 0) ++wrong;
    }
    EXPECT_EQ(wrong, 0);  // away from the rim every face point faces its own side
  }
}

TEST(EstimateNormals, SameResultForAnyThreadCount) {
  const OrientedCloud cloud = fixtures::withNoise(fixtures::torusCloud(200, 50, 1, 0.3f), 0.003f);
  NormalEstimationParameters p;
  p.threads = 1;
  const NormalEstimationResult one = estimate(cloud, p);
  p.threads = 5;
  const NormalEstimationResult five = estimate(cloud, p);
  ASSERT_TRUE(one.ok() && five.ok());
  ASSERT_EQ(one.normals.size(), five.normals.size());
  for (size_t i = 0; i < one.normals.size(); ++i) {
    ASSERT_EQ(one.normals[i].x, five.normals[i].x) << i;
    ASSERT_EQ(one.normals[i].y, five.normals[i].y) << i;
    ASSERT_EQ(one.normals[i].z, five.normals[i].z) << i;
  }
}

TEST(EstimateNormals, RadiusNeighbourhoodsFitTheSameSphere) {
  const OrientedCloud cloud = fixtures::sphereCloud(4000, 1);
  NormalEstimationParameters p;
  p.radius = 0.12f;  // about 18 points per ball
  NormalEstimationResult result = estimate(cloud, p);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(flippedFraction(result.normals, cloud), 0);
  EXPECT_LT(meanAngleError(result.normals, cloud), 1);
}

// === The simple orientations

TEST(EstimateNormals, TowardsViewpointAndAwayFromCentroid) {
  const OrientedCloud sphere = fixtures::sphereCloud(2000, 1, {3, 0, 0});
  NormalEstimationParameters p;
  p.orientation = NormalOrientation::awayFromCentroid;
  NormalEstimationResult outward = estimate(sphere, p);
  ASSERT_TRUE(outward.ok());
  EXPECT_EQ(flippedFraction(outward.normals, sphere), 0);

  // The sphere's centre as the viewpoint turns every normal inward.
  p.orientation = NormalOrientation::towardsViewpoint;
  p.viewpoint = {3, 0, 0};
  NormalEstimationResult inward = estimate(sphere, p);
  ASSERT_TRUE(inward.ok());
  EXPECT_EQ(flippedFraction(inward.normals, sphere), 1);
}

TEST(EstimateNormals, FlatCloudFacesTheViewpointOrItsLargestAxis) {
  OrientedCloud plane;
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 30; ++j) plane.add({i * 0.1f, j * 0.1f, 2}, {0, 0, 1});
  NormalEstimationResult tree = estimate(plane);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(flippedFraction(tree.normals, plane), 0);  // no outside: +z by convention

  NormalEstimationParameters p;
  p.orientation = NormalOrientation::towardsViewpoint;
  p.viewpoint = {1, 1, -5};
  NormalEstimationResult below = estimate(plane, p);
  ASSERT_TRUE(below.ok());
  EXPECT_EQ(flippedFraction(below.normals, plane), 1);
}

// === Given directions, unknown signs

TEST(OrientNormals, KeepsDirectionsAndFixesSigns) {
  OrientedCloud truth = fixtures::torusCloud(120, 30, 1, 0.3f);
  std::vector<Float3> given = truth.normals;
  for (size_t i = 0; i < given.size(); ++i) {
    // Slightly off the true direction, every third one reversed, scaled.
    Float3 n = {given[i].x + 0.05f * float(i % 5) / 5, given[i].y, given[i].z};
    const float scale = i % 3 == 0 ? -2.0f : 0.5f;
    given[i] = {scale * n.x, scale * n.y, scale * n.z};
  }
  given[10] = {0, 0, 0};  // unknown: borrowed from a neighbour
  NormalEstimationResult result =
      orientNormals(truth.points.data(), given.data(), int(given.size()), {});
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(flippedFraction(result.normals, truth), 0);
  EXPECT_EQ(result.borrowed, 1);
  for (size_t i = 0; i < given.size(); ++i) {
    if (i == 10) continue;
    const double length = std::sqrt(dotDouble(given[i], given[i]));
    EXPECT_NEAR(std::abs(dotDouble(result.normals[i], given[i])) / length, 1, 1e-6) << i;
  }
}

// === Bad inputs

TEST(EstimateNormals, DuplicatePointsShareOneNormal) {
  // More copies at each place than k: the k nearest of a point would all be
  // copies of it, spanning nothing.
  const OrientedCloud sphere = fixtures::sphereCloud(600, 1);
  OrientedCloud copies;
  for (int c = 0; c < 25; ++c) copies.append(sphere);
  NormalEstimationResult result = estimate(copies);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(result.duplicates, 24 * 600);
  EXPECT_EQ(flippedFraction(result.normals, copies), 0);
  EXPECT_LT(meanAngleError(result.normals, copies), 2);
  for (size_t i = 0; i < copies.points.size(); ++i) {
    ASSERT_EQ(result.normals[i].x, result.normals[i % 600].x);
    ASSERT_EQ(result.normals[i].z, result.normals[i % 600].z);
  }
}

TEST(EstimateNormals, FewerPointsThanKUseThemAll) {
  const OrientedCloud sphere = fixtures::sphereCloud(12, 1);
  NormalEstimationResult result = estimate(sphere);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(result.k, 12);
  EXPECT_EQ(result.normals.size(), 12u);
  EXPECT_EQ(result.withoutNormal, 0);
}

TEST(EstimateNormals, PointsOnALineBorrowTheNormalOfAPlaneNearby) {
  OrientedCloud cloud;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) cloud.add({i * 0.1f, j * 0.1f, 0}, {0, 0, 1});
  // A straight run of points off the corner of the patch: its own
  // neighbourhoods are collinear.
  for (int i = 1; i <= 30; ++i) cloud.add({-0.1f * i, -0.1f * i, 0}, {0, 0, 1});
  NormalEstimationResult result = estimate(cloud);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_GT(result.borrowed, 0);
  EXPECT_EQ(result.withoutNormal, 0);
  EXPECT_EQ(flippedFraction(result.normals, cloud), 0);
}

TEST(EstimateNormals, RefusesInputsWithoutAnAnswer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  OrientedCloud line;
  for (int i = 0; i < 50; ++i) line.add({float(i), 2.0f * i, 0}, {});
  OrientedCloud oneSpot;
  for (int i = 0; i < 50; ++i) oneSpot.add({1, 2, 3}, {});
  OrientedCloud withNaN = fixtures::sphereCloud(100, 1);
  withNaN.points[41].y = nan;
  const OrientedCloud sphere = fixtures::sphereCloud(100, 1);
  const OrientedCloud empty;
  NormalEstimationParameters smallK, badRadius, badView;
  smallK.k = 2;
  badRadius.radius = -1;
  badView.orientation = NormalOrientation::towardsViewpoint;
  badView.viewpoint = {0, nan, 0};
  NormalEstimationParameters tinyRadius;
  tinyRadius.radius = 1e-6f;

  struct Case {
    const char* name;
    const OrientedCloud& cloud;
    NormalEstimationParameters parameters;
    NormalEstimationStatus status;
    const char* words;
  };
  const Case cases[] = {
      {"empty", empty, {}, NormalEstimationStatus::tooFewPoints, "at least 3"},
      {"all at one place", oneSpot, {}, NormalEstimationStatus::tooFewPoints, "has 1"},
      {"on a line", line, {}, NormalEstimationStatus::noPlane, "one line"},
      {"NaN coordinate", withNaN, {}, NormalEstimationStatus::notANumber, "Point 42 of 100"},
      {"k of 2", sphere, smallK, NormalEstimationStatus::badParameter, "k must be at least 3"},
      {"negative radius", sphere, badRadius, NormalEstimationStatus::badParameter, "radius"},
      {"viewpoint NaN", sphere, badView, NormalEstimationStatus::badParameter, "viewpoint"},
      {"radius too small", sphere, tinyRadius, NormalEstimationStatus::noPlane, "too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NormalEstimationResult result = estimate(c.cloud, c.parameters);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.message.find(c.words), std::string::npos) << result.message;
    EXPECT_TRUE(result.normals.empty());
  }
}

TEST(OrientNormals, RefusesNaNAndAllZeroNormals) {
  const OrientedCloud sphere = fixtures::sphereCloud(100, 1);
  std::vector<Float3> normals = sphere.normals;
  normals[5].x = std::numeric_limits<float>::infinity();
  EXPECT_EQ(orientNormals(sphere.points.data(), normals.data(), 100, {}).status,
            NormalEstimationStatus::notANumber);
  std::vector<Float3> zeros(100);
  EXPECT_EQ(orientNormals(sphere.points.data(), zeros.data(), 100, {}).status,
            NormalEstimationStatus::noPlane);
}

TEST(EstimateNormals, StopsWhenAsked) {
  const OrientedCloud sphere = fixtures::sphereCloud(10000, 1);
  fixtures::StopAfter stop(0);
  NormalEstimationResult result =
      estimateNormals(sphere.points.data(), int(sphere.points.size()), {}, &stop);
  EXPECT_EQ(result.status, NormalEstimationStatus::cancelled);
  EXPECT_TRUE(result.normals.empty());
}

}  // namespace
}  // namespace varnek
