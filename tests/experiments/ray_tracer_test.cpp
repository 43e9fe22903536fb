#include "experiments/ray_tracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "experiments/level_report.h"
#include "tests/experiments/analysis_fixtures.h"

namespace varnek {
namespace {

using analysis_testing::analysisFunction;
using analysis_testing::readText;
using analysis_testing::sampleSphere;
using analysis_testing::tempPath;

bool same(Float3 a, Float3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
float brightness(Float3 c) { return c.x + c.y + c.z; }

// A ball of radius 2 about the origin, as the command would set it up.
class RayTracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set = sampleSphere(1200, 2.0f);
    function = analysisFunction(set);
    function->maxLevel = 20;
    function->maxError = 0.005f * 4 * std::sqrt(3.0f);
    tracer.function = function.get();
    tracer.setThresholds(function->maxError);
  }
  // The pixel whose ray passes the screen plane z = 0 nearest (x, y).
  Float3 pixelAt(float x, float y) {
    const float s = tracer.pixelSize;
    const int j = int(std::lround((x + 550 * s / 2) / s));
    const int i = int(std::lround((y + 800 * s / 2) / s));
    return tracer.tracePixel(i, j);
  }

  PointSet set;
  std::unique_ptr<MPUFunction> function;
  RayTracer tracer;
};

TEST(RayTracerPieces, ThresholdsGrowFivefold) {
  RayTracer tracer;
  tracer.setThresholds(0.01f);
  float e = 0.01f;
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(tracer.instanceThresholds[k], e);
    e = e * 5.0f;
  }
}

TEST(RayTracerPieces, ColourRamp) {
  struct Case {
    float v;
    Float3 colour;
  };
  const Case cases[] = {
      {-0.5f, {1, 0.5f, 0.5f}},   {0, {1, 0.5f, 0.5f}},       {0.125f, {1, 0.75f, 0.5f}},
      {0.25f, {1, 1, 0.5f}},      {0.375f, {0.75f, 1, 0.5f}}, {0.5f, {0.5f, 1, 0.5f}},
      {0.625f, {0.5f, 1, 0.75f}}, {0.75f, {0.5f, 1, 1}},      {0.875f, {0.5f, 0.75f, 1}},
      {1, {0.5f, 0.5f, 1}},       {7, {0.5f, 0.5f, 1}}};
  for (const Case& c : cases) {
    const Float3 got = RayTracer::rampColour(c.v);
    EXPECT_FLOAT_EQ(got.x, c.colour.x) << c.v;
    EXPECT_FLOAT_EQ(got.y, c.colour.y) << c.v;
    EXPECT_FLOAT_EQ(got.z, c.colour.z) << c.v;
  }
}

TEST(RayTracerPieces, ChannelsTruncateAndNothingBadReachesTheFile) {
  EXPECT_EQ(RayTracer::channelByte(1), 255);
  EXPECT_EQ(RayTracer::channelByte(0.5f), 127);
  EXPECT_EQ(RayTracer::channelByte(0.999f), 254);
  EXPECT_EQ(RayTracer::channelByte(0), 0);
  EXPECT_EQ(RayTracer::channelByte(std::nanf("")), 0);
  EXPECT_EQ(RayTracer::channelByte(-0.2f), 0);
}

TEST(RayTracerPieces, PpmLayoutTopRowFirstColumnsFromTheRight) {
  RayTracer tracer;
  tracer.imageHeight = 2;
  tracer.imageWidth = 3;
  // row 0 (bottom): columns 0, 1, 2; row 1 (top)
  tracer.image = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}};
  const std::string path = tempPath("layout.ppm");
  ASSERT_TRUE(tracer.writePpm(path).ok);
  EXPECT_EQ(readText(path),
            "P3\n3 2\n255\n"
            "127 127 127 255 255 255 0 0 255 \n"
            "0 255 0 255 0 0 0 0 0 \n");
  const FileStatus bad = tracer.writePpm(tempPath("missing/dir/x.ppm"));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.message.find("missing/dir/x.ppm"), std::string::npos);
}

TEST(RayTracerPieces, MarchFarFromTheOriginEndsAtTheSurface) {
  // A million units out a float ray parameter steps by 1/16: a march step
  // of a few thousandths no longer moves the point, and the march must end
  // there, at the surface, instead of evaluating the same point for ever.
  PointSet set = sampleSphere(2000, 5000.0f, {0, 0, -1.0e6f});
  auto function = analysisFunction(set);
  function->maxLevel = 20;
  function->maxError = 0.001f;
  RayTracer tracer;
  tracer.function = function.get();
  Float3 hit, gradient;
  ASSERT_TRUE(tracer.intersect(tracer.eye, {0, 0, -1}, hit, gradient));
  EXPECT_LT(std::fabs(function->value(hit.x, hit.y, hit.z)), 0.0625f);
  EXPECT_NEAR(hit.z, -1.0e6f + 5000, 50);  // the fit of a coarse sampling
  EXPECT_LT(gradient.z, -0.9f);
}

TEST_F(RayTracerTest, GroundPlaneMissesParallelAndUpwardRays) {
  Float3 p;
  EXPECT_FALSE(tracer.intersectPlane({1, 0.000009f, 0}, p));
  EXPECT_FALSE(tracer.intersectPlane({0, 0.6f, -0.8f}, p));
  ASSERT_TRUE(tracer.intersectPlane({0, -0.6f, -0.8f}, p));
  EXPECT_FLOAT_EQ(p.y, -10);
  EXPECT_FLOAT_EQ(p.z, 40 - 10 / 0.6f * 0.8f);
}

TEST_F(RayTracerTest, RayThroughTheBallHitsItsSurface) {
  Float3 hit, g;
  ASSERT_TRUE(tracer.intersect({0, 0, 40}, {0, 0, -1}, hit, g));
  EXPECT_NEAR(hit.z, 2, 0.02);
  EXPECT_NEAR(std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z), 1, 1e-5);
  EXPECT_LT(g.z, -0.99f);  // values grow inwards: at the top the gradient points down
  // A ray that passes beside the ball, inside its bounding sphere, misses.
  EXPECT_FALSE(tracer.intersect({2.3f, 0, 40}, {0, 0, -1}, hit, g));
  // From below the ball, straight up, the ball is in the way; sideways it is not.
  EXPECT_TRUE(tracer.shadowed({0, -2.4f, 0}, {0, 1, 0}, 0, 0));
  EXPECT_FALSE(tracer.shadowed({0, -2.4f, 0}, {1, 0, 0}, 0, 0));
}

TEST_F(RayTracerTest, BackgroundLitSideShadowSideAndLevelColours) {
  // Top of the image: the ray misses every copy and rises, so it sees nothing.
  EXPECT_TRUE(same(tracer.tracePixel(799, 275), tracer.backgroundColor));

  // Right half of copy 0: light green before lighting. The side facing both
  // lights is brighter than the side turned away from them.
  const Float3 lit = pixelAt(0.8f, 0.8f);
  EXPECT_TRUE(same(tracer.surfaceColor, {0.5f, 1, 0.5f}));
  const Float3 dark = pixelAt(0.5f, -1.7f);
  EXPECT_TRUE(same(tracer.surfaceColor, {0.5f, 1, 0.5f}));
  EXPECT_GT(brightness(lit), brightness(dark) + 0.5f);

  // Left half: the level ramp at the hit point, one more evaluation.
  const int before = function->evaluationCount;
  pixelAt(-0.8f, 0.8f);
  const Float3 left = tracer.surfaceColor;
  EXPECT_FALSE(same(left, {0.5f, 1, 0.5f}));
  EXPECT_GT(function->evaluationCount, before);
}

TEST_F(RayTracerTest, FullImageOfASmallBall) {
  ASSERT_EQ(tracer.render(), RunStatus::ok);
  const std::string path = tempPath("ball.ppm");
  ASSERT_TRUE(tracer.writePpm(path).ok);
  const std::string text = readText(path);
  ASSERT_EQ(text.compare(0, 15, "P3\n550 800\n255\n"), 0);
  std::stringstream s(text.substr(15));
  std::string row;
  int rows = 0;
  while (std::getline(s, row)) {
    ++rows;
    ASSERT_EQ(row.back(), ' ');
    int numbers = 0;
    std::stringstream r(row);
    for (int v; r >> v;) {
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 255);
      ++numbers;
    }
    ASSERT_EQ(numbers, 550 * 3);
  }
  EXPECT_EQ(rows, 800);
  // The top row sees only the sky.
  EXPECT_EQ(text.compare(15, 12, "255 255 255 "), 0);
  EXPECT_GT(function->evaluationCount, 1000);
}

TEST_F(RayTracerTest, RenderStopsWhenProgressAsksTo) {
  analysis_testing::StopAfter stop(3);  // the rows 0, 1 and 2
  EXPECT_EQ(tracer.render(&stop), RunStatus::stopped);
}

// Rows on 2 and 7 threads, each fitting what it meets first: the image of
// one thread, the same evaluations, and the state the last pixel leaves.
using ThreadsRayTracer = RayTracerTest;
TEST_F(ThreadsRayTracer, EveryThreadCountGivesTheOneThreadImage) {
  tracer.imageHeight = 160;
  tracer.imageWidth = 110;
  tracer.pixelSize *= 5;
  ASSERT_EQ(tracer.render(), RunStatus::ok);
  const std::vector<Float3> one = tracer.image;
  const long long evaluations = function->evaluationCount;
  const float maxError = function->maxError;
  const Float3 colour = tracer.surfaceColor;
  for (int threads : {2, 7}) {
    PointSet fresh = sampleSphere(1200, 2.0f);
    auto f = analysisFunction(fresh);
    f->maxLevel = 20;
    f->maxError = 0.005f * 4 * std::sqrt(3.0f);
    RayTracer many = tracer;
    many.function = f.get();
    many.threads = threads;
    ASSERT_EQ(many.render(), RunStatus::ok);
    ASSERT_EQ(many.image.size(), one.size());
    bool sameImage = true;
    for (std::size_t n = 0; n < one.size(); ++n)
      sameImage = sameImage && same(many.image[n], one[n]);
    EXPECT_TRUE(sameImage) << threads << " threads";
    EXPECT_EQ(f->evaluationCount, evaluations) << threads;
    EXPECT_EQ(f->maxError, maxError) << threads;
    EXPECT_TRUE(same(many.surfaceColor, colour)) << threads;
  }
}

}  // namespace
}  // namespace varnek
