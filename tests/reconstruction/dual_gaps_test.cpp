#include "reconstruction/dual_gaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data/point_set.h"
#include "reconstruction/reconstruct.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/fixtures/sampled_shapes.h"

namespace varnek {
namespace {

// A sampled unit sphere with normals pointing out, without the points within
// `hole` of the pole z = -1 and, when `open`, without those above z = 0.5.
void holedSphere(double hole, bool open, std::vector<Float3>& points,
                 std::vector<Float3>& normals) {
  const PointSet set = fixtures::sampleSphere(12000, 1.0f);
  for (int i = 0; i < set.count; ++i) {
    const Float3& p = set.points[i];
    if (p.z < 0 && p.x * p.x + p.y * p.y < hole * hole) continue;
    if (open && p.z > 0.5f) continue;
    points.push_back(p);
    normals.push_back({-set.normals[i].x, -set.normals[i].y, -set.normals[i].z});
  }
}

// A gap ten spacings across in a closed cloud, where no cell's centre is
// within reach of a point: the dual mesher's trimmed mesh closes it with the
// function's surface. A rim where the points end stays open with either
// mesher, and so does a hole of the data 24 spacings across.
TEST(DualGaps, AGapOfAFewSpacingsIsClosedAndTheDataRimsStayOpen) {
  const double spacing = std::sqrt(4 * 3.14159265 / 12000);
  ReconstructOptions options;
  options.polygonization.gridSize = 0.01f;
  options.polygonization.maxError = 0.0025f;
  struct Case {
    double hole;
    bool open, closed;
  } cases[] = {
      {5 * spacing, false, true}, {2 * spacing, true, false}, {12 * spacing, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hole / spacing << " spacings, open " << c.open);
    std::vector<Float3> points, normals;
    holedSphere(c.hole, c.open, points, normals);
    for (Mesher mesher : {Mesher::continuation, Mesher::dual}) {
      if (c.closed && mesher == Mesher::continuation) continue;  // its trace ends short of it
      SCOPED_TRACE(mesher == Mesher::dual ? "dual" : "continuation");
      options.polygonization.mesher = mesher;
      const ReconstructResult result = reconstruct(points, normals, options);
      ASSERT_TRUE(result.ok()) << result.message;
      const fixtures::MeshDefects d = fixtures::meshDefects(*result.mesh);
      EXPECT_EQ(d.nonManifoldEdges, 0);
      EXPECT_EQ(d.misorientedEdges, 0);
      if (c.closed)
        EXPECT_EQ(d.openEdges, 0);
      else
        EXPECT_GT(d.openEdges, 0);
      for (const Float3& v : result.mesh->vertices)
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0, 0.05);
    }
  }
}

}  // namespace
}  // namespace varnek
