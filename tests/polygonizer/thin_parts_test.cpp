#include "polygonizer/thin_parts.h"

#include <gtest/gtest.h>

#include <vector>

#include "data/polygon_mesh.h"
#include "polygonizer/dual_mesher.h"
#include "polygonizer/trust_region.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/polygonizer/test_functions.h"

namespace varnek {
namespace {

// The dual mesher's lattice closes the slit of BallWithPocket: the pocket's
// wall is a closed piece of its own. The slit's points lie on the zero set
// but far from the mesh, in cells of one sign; meshed again with those
// cells' corners of the other sign, the slit is open and the mesh is one
// closed manifold piece.
TEST(ThinParts, ASlitTheLatticeClosedIsFoundAndOpened) {
  std::vector<Float3> points, normals;
  testing::sampleBallWithPocket(points, normals);
  testing::BallWithPocket field;
  const double cell = 0.05;
  const TrustRegion region(points.data(), int(points.size()), 0.87 * cell, TrustParameters{},
                           normals.data());
  // Lattice planes at y = +-0.025, on either side of the slit.
  const float bounds[6] = {1.2f, -1.2f, 1.225f, -1.225f, 1.2f, -1.2f};
  DualMesher mesher;
  mesher.function = &field;
  mesher.seeds = points;
  PolygonMesh first;
  ASSERT_TRUE(mesher.polygonize(first, cell, bounds).ok());
  const MeshShape before = meshShape(first);
  EXPECT_EQ(before.pieces, 2);
  EXPECT_EQ(before.openEdges, 0);

  const double origin[3] = {bounds[1], bounds[3], bounds[5]};
  mesher.thinCorners = thinPartCorners(first, region, field, origin, cell);
  ASSERT_FALSE(mesher.thinCorners.empty());
  // Only about the slit: |y| < a cell and a half, x past the pocket.
  for (const std::array<int, 3>& c : mesher.thinCorners) {
    EXPECT_LT(std::fabs(origin[1] + c[1] * cell), 1.5 * cell);
    EXPECT_GT(origin[0] + c[0] * cell, 0.7);
  }
  PolygonMesh second;
  ASSERT_TRUE(mesher.polygonize(second, cell, bounds).ok());
  const fixtures::MeshDefects d = fixtures::meshDefects(second);
  EXPECT_EQ(d.openEdges, 0);
  EXPECT_EQ(d.nonManifoldEdges, 0);
  EXPECT_EQ(d.misorientedEdges, 0);
  EXPECT_EQ(meshShape(second).pieces, 1);
}

}  // namespace
}  // namespace varnek
