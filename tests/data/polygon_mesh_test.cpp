/*
 * Checks that PolygonMesh derives face normals, vertex normals and centroids from its index data,
 * and that writePoly turns a mesh into the expected text. Several cases start from squareMesh,
 * which brings an unused vertex, a zero-area triangle and an unset polygon into play together.
 * Derived values are compared within a tolerance, but written files are compared as whole strings,
 * so one changed space or digit fails. The writing cases use a temporary directory made for each
 * test.
 */
#include "data/polygon_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/data/test_files.h"

namespace varnek {
namespace {

using PolyTest = testing::TempDirTest;

void setTriangle(PolygonMesh& mesh, int i, int a, int b, int c) {
  // The corner count goes in first. A polygon given only its count is later written as -1 0 0, so
  // all three slots have to be overwritten for the -1 to go.
  mesh.setPolygon(i, 3);
  int* idx = mesh.polygon(i);
  idx[0] = a;
  idx[1] = b;
  idx[2] = c;
}

// Vertices 0..3 of the unit square in z = 0, vertex 4 unused; triangle 0 is
// the lower-right half (counter-clockwise seen from +z), triangle 1 is
// degenerate, polygon 2 is never written.
PolygonMesh squareMesh() {
  PolygonMesh mesh;
  mesh.setVertexCount(5);
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {7, 8, 9}};
  mesh.setPolygonCount(3);
  setTriangle(mesh, 0, 0, 1, 2);
  setTriangle(mesh, 1, 0, 0, 3);
  mesh.setPolygon(2, 3);
  return mesh;
}

void expectNear3(const Float3& v, float x, float y, float z, float tol = 1e-6f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

TEST(PolygonMesh, FaceNormalsFollowTheIndexOrderAndSkipUnsetPolygons) {
  PolygonMesh mesh = squareMesh();
  mesh.computeFaceNormals();
  ASSERT_TRUE(mesh.hasFaceNormals);
  expectNear3(mesh.faceNormals[0], 0, 0, 1);
  expectNear3(mesh.faceNormals[1], 0, 0, 0);  // zero area
  // A value that no normal could have is planted here, so the second run shows whether the unset
  // polygon's entry gets written at all.
  mesh.faceNormals[2] = {5, 5, 5};
  mesh.computeFaceNormals();
  expectNear3(mesh.faceNormals[2], 5, 5, 5);  // unset: keeps what it held
}

TEST(PolygonMesh, FaceNormalOfASmallTriangleFarFromTheOrigin) {
  // The Newell products are large and cancel; single precision would lose the normal.
  PolygonMesh mesh;
  mesh.setVertexCount(3);
  const float o = 10000.0f;
  // Floats near 10000 lie about 0.001 apart, so 0.01 is stored as a slightly different step and
  // 0.0001 vanishes. The expected normal is therefore worked out from the stored vertices, not
  // from these literals.
  mesh.vertices = {{o, o, o}, {o + 0.01f, o, o}, {o, o + 0.01f, o + 0.0001f}};
  mesh.setPolygonCount(1);
  setTriangle(mesh, 0, 0, 1, 2);
  mesh.computeFaceNormals();
  const Float3& a = mesh.vertices[0];
  const Float3& b = mesh.vertices[1];
  const Float3& c = mesh.vertices[2];
  // Widening before the subtraction keeps the edge vectors exact; their cross product then gives
  // the reference normal.
  const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
  const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  expectNear3(mesh.faceNormals[0], float(nx / len), float(ny / len), float(nz / len), 1e-5f);
}

TEST(PolygonMesh, VertexNormalsWeighPolygonsByAreaAndLeaveUnusedVerticesZero) {
  PolygonMesh mesh;
  mesh.setVertexCount(5);
  // A large triangle facing +z and a small one facing +x share vertex 0.
  mesh.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}};
  mesh.setPolygonCount(3);
  setTriangle(mesh, 0, 0, 1, 2);
  setTriangle(mesh, 1, 0, 3, 4);
  setTriangle(mesh, 2, 1, 1, 2);  // degenerate: adds nothing
  PolygonMesh unused = squareMesh();
  mesh.computeVertexNormals();
  unused.computeVertexNormals();
  ASSERT_TRUE(mesh.hasVertexNormals);
  // Newell vectors are twice the areas: (0, 0, 4) and (0.25, 0, 0).
  const float len = std::sqrt(16.0f + 0.0625f);
  // The sum at the shared vertex is (0.25, 0, 4), with length about 4.008, so the normal is about
  // (0.062, 0, 0.998). Equal weights would have tilted it by 45 degrees.
  expectNear3(mesh.vertexNormals[0], 0.25f / len, 0, 4 / len);
  expectNear3(mesh.vertexNormals[1], 0, 0, 1);
  expectNear3(mesh.vertexNormals[3], 1, 0, 0);
  expectNear3(unused.vertexNormals[4], 0, 0, 0);
  expectNear3(unused.vertexNormals[3], 0, 0, 0);  // only in the degenerate triangle
}

TEST(PolygonMesh, CentroidsCoverEveryPolygonWithoutReadingOutsideTheVertices) {
  PolygonMesh mesh = squareMesh();
  mesh.computeCentroids();
  ASSERT_TRUE(mesh.hasCentroids);
  expectNear3(mesh.centroids[0], 2.0f / 3, 1.0f / 3, 0);
  // A repeated corner counts each time it is listed: y is (0 + 0 + 1) / 3.
  expectNear3(mesh.centroids[1], 0, 1.0f / 3, 0);
  // The unset polygon's -1 adds nothing; its other slots point at vertex 0.
  expectNear3(mesh.centroids[2], 0, 0, 0);
}

TEST_F(PolyTest, EmptyMeshWritesTheTwoHeaderLines) {
  PolygonMesh mesh;
  EXPECT_EQ(mesh.fileExtension(), ".poly");
  ASSERT_TRUE(writePoly(mesh, path("empty.poly")));
  EXPECT_EQ(readText(path("empty.poly")), "0\n0\n");
}

TEST_F(PolyTest, WritesCountsVerticesNormalsAndPolygonsAsStored) {
  PolygonMesh mesh = squareMesh();
  mesh.computeFaceNormals();  // face normals are never written
  EXPECT_EQ(mesh.fileExtension(), ".poly");
  ASSERT_TRUE(writePoly(mesh, path("m.poly")));
  const std::string vertices =
      "0.000000 0.000000 0.000000 \n1.000000 0.000000 0.000000 \n"
      "1.000000 1.000000 0.000000 \n0.000000 1.000000 0.000000 \n"
      "7.000000 8.000000 9.000000 \n";
  const std::string polygons = "3 0 1 2 \n3 0 0 3 \n3 -1 0 0 \n";
  EXPECT_EQ(readText(path("m.poly")), "5\n3\n" + vertices + polygons);

  mesh.computeVertexNormals();
  // At six decimals -1e-7 rounds to zero but keeps its sign, so it must appear as -0.000000, just
  // like -0.0f.
  mesh.vertexNormals[4] = {-0.0f, 0.5f, -1e-7f};  // as a gradient shading would leave it
  EXPECT_EQ(mesh.fileExtension(), ".polyWithN");
  ASSERT_TRUE(writePoly(mesh, path("m.polyWithN")));
  const std::string normals =
      "0.000000 0.000000 1.000000 \n0.000000 0.000000 1.000000 \n"
      "0.000000 0.000000 1.000000 \n0.000000 0.000000 0.000000 \n"
      "-0.000000 0.500000 -0.000000 \n";
  EXPECT_EQ(readText(path("m.polyWithN")), "5\n3\n" + vertices + normals + polygons);
}

TEST_F(PolyTest, WriterIgnoresTheProcessLocale) {
  PolygonMesh mesh = squareMesh();
  // The float nearest to -1234.5678 prints as -1234.567749, which is why the text searched for
  // below differs from this literal.
  mesh.vertices[4] = {-1234.5678f, 0.125f, 3e-6f};
  mesh.computeVertexNormals();
  // The reference file has to be written before CommaLocale switches the process over.
  ASSERT_TRUE(writePoly(mesh, path("c.polyWithN")));
  testing::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  ASSERT_TRUE(writePoly(mesh, path("de.polyWithN")));
  EXPECT_EQ(readText(path("de.polyWithN")), readText(path("c.polyWithN")));
  EXPECT_NE(readText(path("de.polyWithN")).find("-1234.567749 0.125000 0.000003 \n"),
            std::string::npos);
}

TEST_F(PolyTest, UncreatableFileReportsThePathAndTheReason) {
  const std::string nowhere = path("no/such/dir/m.poly");
  // The parent directories do not exist, so creation fails with ENOENT. The message is compared
  // whole: path, fixed words, then the system's text.
  const FileStatus status = writePoly(squareMesh(), nowhere);
  EXPECT_FALSE(status);
  EXPECT_EQ(status.message, nowhere + ": cannot create: " + std::strerror(ENOENT));
}

}  // namespace
}  // namespace varnek
