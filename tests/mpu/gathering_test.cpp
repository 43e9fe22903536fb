// The fit's gathering loop: the radius grows by lambda x the support radius
// per round, however many rounds it takes, and skipping the rounds that change
// nothing gives exactly what the plain loop gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "mpu/mpu_function.h"
#include "polygonizer/mesh_builder.h"
#include "tests/mpu/point_set_fixtures.h"

namespace varnek {
namespace {

using testing::sampleSphere;

void forEachCell(const OctreeCell& cell, const std::function<void(const OctreeCell&)>& visit) {
  visit(cell);
  if (!cell.isLeaf)
    for (int k = 0; k < 8; ++k) forEachCell(cell.children[k], visit);
}

struct CellRecord {
  int level, start, end;
  float fitRadius, error;
  bool fitted;
  bool operator==(const CellRecord&) const = default;
};

std::vector<CellRecord> cells(const MPUTree& tree) {
  std::vector<CellRecord> out;
  forEachCell(*tree.root, [&](const OctreeCell& c) {
    out.push_back({c.level, c.start, c.end, c.fitRadius, c.error, c.fitted});
  });
  return out;
}

// Runs the same evaluations on two copies of a set, with and without the
// skipping of idle rounds, and expects the same trees, fits and point orders.
void expectSkipMatchesPlainLoop(const PointSet& original, int maxLevel, float maxError,
                                const std::vector<Float3>& probes) {
  PointSet plain = original, skipping = original;
  auto a = createMPUFunction(plain, 1.2f, 1.0f, {});
  auto b = createMPUFunction(skipping, 1.2f, 1.0f, {});
  a->tree->skipIdleGathers = false;
  for (MPUFunction* f : {a.get(), b.get()}) f->maxLevel = maxLevel, f->maxError = maxError;
  for (const Float3& p : probes) ASSERT_EQ(a->value(p.x, p.y, p.z), b->value(p.x, p.y, p.z));
  EXPECT_EQ(a->tree->cellCount, b->tree->cellCount);
  EXPECT_TRUE(cells(*a->tree) == cells(*b->tree));
  for (int i = 0; i < plain.count; ++i) {
    ASSERT_EQ(plain.points[i].x, skipping.points[i].x) << i;
    ASSERT_EQ(plain.points[i].y, skipping.points[i].y) << i;
  }
}

TEST(Gathering, AdvancingTheRadiusIsThePlainFloatLoop) {
  struct Case {
    float r, step;
    std::int64_t rounds;
  };
  const float ulp = std::ldexp(1.0f, -24);  // of [0.5, 1)
  const Case cases[] = {
      {1.0f, 1e-4f, 100000},           // crosses binades
      {0.75f, 0.4f * ulp, 2000},       // below half an ulp: never grows
      {0.75f, 0.5f * ulp, 2000},       // exactly half an ulp: a tie, to even
      {0.5f + ulp, 0.5f * ulp, 2000},  // the same tie from an odd last bit
      {0.5f, 1.5f * ulp, 300000},      // ties on every step, then new binades
      {1e-9f, 1e-10f, 1 << 20},        // grows until the steps no longer count
      {2.0f, 0.0f, 100},
  };
  for (const Case& c : cases) {
    float plain = c.r;
    std::int64_t plainRounds = 0;
    while (plainRounds < c.rounds) {
      const float next = plain + c.step;
      if (!(next > plain)) break;
      plain = next, ++plainRounds;
    }
    float fast = c.r;
    EXPECT_EQ(advanceRadius(fast, c.step, c.rounds), plainRounds) << c.r << " + " << c.step;
    EXPECT_EQ(fast, plain) << c.r << " + " << c.step;
  }
}

TEST(Gathering, SkippingIdleRoundsMatchesThePlainLoopInSparseDeepCells) {
  // 200 points refined twelve levels deep: the deepest fits need thousands of
  // enlargements to reach 16 points.
  const PointSet set = sampleSphere(200, 1.0f);
  std::vector<Float3> probes;
  for (int i = 0; i < set.count; i += 7) probes.push_back(set.points[i]);
  probes.push_back({0.3f, -0.2f, 0.1f});
  probes.push_back({1.1f, 0.05f, -0.02f});
  expectSkipMatchesPlainLoop(set, 12, 0.0f, probes);
}

TEST(Gathering, RadiusGrowsLinearlyPastSixtyFourRounds) {
  // Every deep cell's radius is its support radius plus a whole number of
  // lambda steps, and some need far more than 64 of them.
  PointSet set = sampleSphere(200, 1.0f);
  FittingParameters parameters;
  auto f = createMPUFunction(set, 1.2f, 1.0f, parameters);
  f->maxLevel = 12;
  f->maxError = 0;
  for (int i = 0; i < set.count; i += 11)
    f->value(set.points[i].x, set.points[i].y, set.points[i].z);
  int longGathers = 0;
  forEachCell(*f->tree->root, [&](const OctreeCell& c) {
    if (!c.fitted) return;
    const float R0 = c.supportRadius(), step = parameters.lambda * R0;
    float R = R0;
    int rounds = 0;
    while (R < c.fitRadius) R = R + step, ++rounds;
    ASSERT_EQ(R, c.fitRadius) << "level " << c.level;
    if (rounds > 64) ++longGathers;
  });
  EXPECT_GT(longGathers, 0);
}

TEST(Gathering, SetOfAtMostNminPointsEndsWithEveryPoint) {
  PointSet set = sampleSphere(12, 1.0f);
  auto f = createMPUFunction(set, 1.2f, 1.0f, {});
  f->maxLevel = 6;
  f->maxError = 0;
  f->value(set.points[0].x, set.points[0].y, set.points[0].z);
  forEachCell(*f->tree->root, [&](const OctreeCell& c) {
    if (!c.fitted) return;
    int inside = 0;
    for (int i = 0; i < set.count; ++i)
      if (squaredDistance(set.points[i], c.centre) < double(c.fitRadius) * c.fitRadius) ++inside;
    EXPECT_EQ(inside, set.count);
  });
}

TEST(Gathering, BunnyAtFineSettingsMatchesThePlainLoop) {
  // The shipped bunny at grid 0.003 and error 0.001 has fits that need more
  // than 64 enlargements; the whole mesh and the cell count must come out as
  // the plain loop makes them.
  PointSet original;
  ASSERT_TRUE(readPwn(original, std::string(VARNEK_SOURCE_DIR) + "/samples/bunny.pwn"));
  Float3 lo, hi;
  original.boundingBox(lo, hi);
  const Float3 d{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  const float diagonal = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  std::vector<std::unique_ptr<PolygonMesh>> meshes;
  std::vector<int> cellCounts;
  for (bool skip : {false, true}) {
    PointSet set = original;
    auto f = createMPUFunction(set, 1.2f, 1.0f, {});
    f->tree->skipIdleGathers = skip;
    f->maxLevel = 20;
    f->maxError = 0.001f * diagonal;
    MeshBuilder builder;
    builder.function = f.get();
    float bounds[6] = {hi.x, lo.x, hi.y, lo.y, hi.z, lo.z};
    MeshBuildResult result = builder.buildMesh(0.003f * diagonal, set.points[0], bounds, nullptr);
    ASSERT_TRUE(result.mesh);
    meshes.push_back(std::move(result.mesh));
    cellCounts.push_back(f->tree->cellCount);
  }
  EXPECT_EQ(cellCounts[0], cellCounts[1]);
  ASSERT_EQ(meshes[0]->vertexCount, meshes[1]->vertexCount);
  ASSERT_EQ(meshes[0]->polygonCount, meshes[1]->polygonCount);
  EXPECT_EQ(0, std::memcmp(meshes[0]->vertices.data(), meshes[1]->vertices.data(),
                           sizeof(float) * 3 * meshes[0]->vertexCount));
}

TEST(Gathering, FitsOfManyPointsGatherAheadWhatTheRoundByRoundLoopGathers) {
  // Fits of the noise floor's size: each cell fitted by both trees has the
  // same radius, so the same points, and the function the same values up to
  // the order of its sums (the larger balls refine the tree further).
  struct Case {
    int points;
    float sigma;  // noise on the positions, world units
    int noiseMinimum, maxLevel;
  };
  const Case cases[] = {
      {2000, 0.03f, 200, 6},  // noisy: a few hundred points, radii a few rounds apart
      {200, 0.0f, 40, 10},    // sparse deep cells: thousands of rounds
      {150, 0.0f, 400, 5},    // more than the set holds: every point
  };
  for (const Case& c : cases) {
    PointSet original = sampleSphere(c.points, 1.0f);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0, c.sigma > 0 ? c.sigma : 1);
    if (c.sigma > 0)
      for (Float3& p : original.points) p = p + Float3{noise(random), noise(random), noise(random)};
    PointSet plain = original, ahead = original;
    auto a = createMPUFunction(plain, 1.2f, 1.0f, {});
    auto b = createMPUFunction(ahead, 1.2f, 1.0f, {});
    a->tree->gatherAhead = false;
    for (MPUFunction* f : {a.get(), b.get()}) {
      f->tree->noiseMinimum = c.noiseMinimum;
      f->maxLevel = c.maxLevel;
      f->maxError = 0;
    }
    for (int i = 0; i < original.count; i += 17) {
      const Float3& p = original.points[i];
      const float va = a->value(p.x, p.y, p.z), vb = b->value(p.x, p.y, p.z);
      ASSERT_NEAR(va, vb, 1e-4f) << c.points << " points, at " << i;
    }
    std::map<std::tuple<int, float, float, float>, float> radii;
    forEachCell(*a->tree->root, [&](const OctreeCell& cell) {
      if (cell.fitted)
        radii[{cell.level, cell.centre.x, cell.centre.y, cell.centre.z}] = cell.fitRadius;
    });
    int common = 0;
    forEachCell(*b->tree->root, [&](const OctreeCell& cell) {
      const auto it = radii.find({cell.level, cell.centre.x, cell.centre.y, cell.centre.z});
      if (!cell.fitted || it == radii.end()) return;
      ++common;
      EXPECT_EQ(cell.fitRadius, it->second) << c.points << " points, level " << cell.level;
    });
    EXPECT_GT(common, int(radii.size()) * 9 / 10) << c.points << " points";
  }
}

}  // namespace
}  // namespace varnek
