// End to end: every shipped sample becomes a closed mesh close to its shape,
// at the default parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <unordered_map>

#include "data/point_set.h"
#include "tests/cli/cli_test_support.h"

namespace varnek {
namespace {

using testing::CliTest;
using testing::sample;
using SamplesTest = CliTest;

// The bounding box diagonal, taken in double. The test derives its cell size, and with it its
// tolerances, from this length.
double diagonalOf(const PointSet& set) {
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  return std::sqrt(double(hi.x - lo.x) * (hi.x - lo.x) + double(hi.y - lo.y) * (hi.y - lo.y) +
                   double(hi.z - lo.z) * (hi.z - lo.z));
}

// Nearest-point distances through a uniform grid of the given spacing.
class PointGrid {
 public:
  // The spacing must be above zero, since coord() divides by it. The points are copied into their
  // cells, so the vector may go away afterwards.
  PointGrid(const std::vector<Float3>& points, double spacing) : spacing_(spacing) {
    for (size_t i = 0; i < points.size(); ++i) cells_[key(points[i])].push_back(points[i]);
  }
  // Distance to the nearest point, or `limit` when none is nearer than about `limit`.
  double nearest(const Float3& p, double limit) const {
    // Rounding up keeps the search complete: a limit of 2.5 spacings looks 3 cells each way, 7 x 7
    // x 7 cells in all. A larger limit costs its cube in lookups.
    const int reach = int(std::ceil(limit / spacing_));
    const long long cx = coord(p.x), cy = coord(p.y), cz = coord(p.z);
    double best = limit;
    for (long long i = cx - reach; i <= cx + reach; ++i)
      for (long long j = cy - reach; j <= cy + reach; ++j)
        for (long long k = cz - reach; k <= cz + reach; ++k) {
          auto it = cells_.find(pack(i, j, k));
          if (it == cells_.end()) continue;
          for (const Float3& q : it->second)
            best = std::min(
                best, std::sqrt(double(p.x - q.x) * (p.x - q.x) + double(p.y - q.y) * (p.y - q.y) +
                                double(p.z - q.z) * (p.z - q.z)));
        }
    return best;
  }

 private:
  // Floor, not truncation: -0.5 and 0.5 spacings go to cells -1 and 0, where truncation would make
  // cell 0 twice as wide.
  long long coord(float v) const { return (long long)std::floor(v / spacing_); }
  static long long pack(long long i, long long j, long long k) {
    // 21 bits an axis, so -1 becomes 0x1fffff and the sign bit stays clear. Cells 2^21 apart share
    // a key, which costs time but no accuracy, as nearest() measures the real distance.
    return ((i & 0x1fffff) << 42) | ((j & 0x1fffff) << 21) | (k & 0x1fffff);
  }
  long long key(const Float3& p) const { return pack(coord(p.x), coord(p.y), coord(p.z)); }
  double spacing_;
  std::unordered_map<long long, std::vector<Float3>> cells_;
};

struct Shape {
  const char* file;
  // Distance of a point to the true surface; null when there is none to compare with.
  std::function<double(const Float3&)> distance;
};

double sphereDistance(const Float3& p) {
  return std::abs(std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z) - 1);
}
// The ring has radius 1 in the xy plane and the tube radius 0.35; (1.35, 0, 0) gives 0.
double torusDistance(const Float3& p) {
  double ring = std::hypot(double(p.x), double(p.y)) - 1;
  return std::abs(std::hypot(ring, double(p.z)) - 0.35);
}
double boxDistance(const Float3& p) {
  // Signed excess over the half sizes 1, 0.7 and 0.4. Outside, the positive parts give the
  // distance; inside, the largest (least negative) one does. For (0.9, 0, 0) they are -0.1, -0.7
  // and -0.4, so the distance is 0.1.
  const double q[3] = {std::abs(p.x) - 1.0, std::abs(p.y) - 0.7, std::abs(p.z) - 0.4};
  double outside = 0;
  for (double c : q) outside += std::max(c, 0.0) * std::max(c, 0.0);
  return std::abs(std::sqrt(outside) + std::min(std::max({q[0], q[1], q[2]}), 0.0));
}

// GoogleTest finds this by argument lookup and prints the file name for the parameter.
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.file; }

class SampleShapes : public SamplesTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(SampleShapes, BecomesAClosedMeshCloseToItsShape) {
  const Shape& shape = GetParam();
  PointSet points;
  ASSERT_TRUE(readPwn(points, sample(shape.file)).ok);
  const double cell = 0.01 * diagonalOf(points);  // the default grid size

  auto r = run("polygonize '" + sample(shape.file) + "' -o out.poly");
  ASSERT_EQ(r.status, 0) << r.err;
  auto mesh = readPoly(path("out.poly"), false);
  ASSERT_TRUE(mesh.ok);
  EXPECT_TRUE(isClosed(mesh));

  // Only vertices are measured, not the interiors of the triangles.
  if (shape.distance) {
    double worst = 0;
    for (const Float3& v : mesh.vertices) worst = std::max(worst, shape.distance(v));
    EXPECT_LE(worst, cell) << "farthest vertex, in cells: " << worst / cell;
  }
  // The mesh leaves no sample uncovered, and where there is no exact shape to
  // compare with, it stays near the samples (whose spacing is about a cell).
  PointGrid samples(
      std::vector<Float3>(points.points.begin(), points.points.begin() + points.count), cell);
  PointGrid vertices(mesh.vertices, cell);
  // Both figures are capped at 5 cells by the search limit, so a reported 5 means "5 or more".
  double meshToSamples = 0, samplesToMesh = 0;
  for (const Float3& v : mesh.vertices)
    meshToSamples = std::max(meshToSamples, samples.nearest(v, 5 * cell));
  for (int i = 0; i < points.count; ++i)
    samplesToMesh = std::max(samplesToMesh, vertices.nearest(points.points[i], 5 * cell));
  if (!shape.distance) {
    EXPECT_LE(meshToSamples, 2 * cell) << "in cells: " << meshToSamples / cell;
  }
  // This also catches an empty mesh: with no vertex to find, each sample counts as 5 cells away.
  EXPECT_LE(samplesToMesh, 1 * cell) << "in cells: " << samplesToMesh / cell;
  std::cout << shape.file << ": " << mesh.triangles.size() << " triangles, mesh to samples "
            << meshToSamples / cell << " cells, samples to mesh " << samplesToMesh / cell << "\n";
}

INSTANTIATE_TEST_SUITE_P(Shipped, SampleShapes,
                         ::testing::Values(Shape{"sphere.pwn", sphereDistance},
                                           Shape{"torus.pwn", torusDistance},
                                           Shape{"box.pwn", boxDistance},
                                           Shape{"bunny.pwn", nullptr}),
                         [](const auto& info) {
                           // Test names may not hold a dot, so "sphere.pwn" becomes "sphere".
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace varnek
