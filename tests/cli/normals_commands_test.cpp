/*
 * Tests the normals command and the --estimate-normals option of polygonize, mainly on sampled
 * unit spheres. The fixture writes mixed.pwn with half its normals reversed, so the directions are
 * usable but the signs are not. Orientation is judged by inwardCount on the file read back,
 * surfaces by the mesh polygonize writes. The bare cloud test also takes the longer path:
 * positions, then a file with normals, then a mesh that must equal the one made in a single
 * command.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "data/point_set.h"
#include "tests/cli/cli_test_support.h"
#include "tests/experiments/analysis_fixtures.h"

namespace varnek {
namespace {

using analysis_testing::sampleSphere;

// Stored normals that point inward, for a sphere about the origin.
int inwardCount(const PointSet& set) {
  int n = 0;
  for (int i = 0; i < set.count; ++i) {
    const Float3 &p = set.points[i], &q = set.normals[i];
    // A PointSet holds normals opposite to the file's, so a negative product means the file's
    // normal points out: 2000 of 2000 is a fully outward file, 0 one whose normals face the
    // centre. A product of exactly 0 is not counted.
    n += p.x * q.x + p.y * q.y + p.z * q.z < 0;
  }
  return n;
}

class NormalsCli : public testing::CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // Every other normal reversed: a file with normals of unknown sign.
    PointSet set = sampleSphere(2000, 1.0f);
    for (int i = 0; i < set.count; i += 2) {
      Float3& n = set.normals[i];
      n = {-n.x, -n.y, -n.z};
    }
    ASSERT_TRUE(writePwn(set, path("mixed.pwn")).ok);
  }
  PointSet read(const std::string& name) const {
    PointSet set;
    EXPECT_TRUE(readPwn(set, path(name)).ok) << name;
    return set;
  }
};

TEST_F(NormalsCli, EstimatesOrKeepsDirectionsAndOrientsOutward) {
  for (const char* flags :
       {"", "--keep-directions", "--radius 0.04", "--orient outward --k 12", "--plane-fit"}) {
    SCOPED_TRACE(flags);
    auto r = run(std::string("normals mixed.pwn -o out.pwn ") + flags);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Normals: 2000 points"), std::string::npos) << r.out;
    EXPECT_EQ(inwardCount(read("out.pwn")), 2000);
  }
  auto r = run("normals mixed.pwn -o in.pwn --orient towards 0 0 0 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, so this asks that the output begins with
  // time_s.
  EXPECT_EQ(r.out.rfind("{\"time_s\": ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\"points\": 2000, \"k\": 20"), std::string::npos) << r.out;
  EXPECT_EQ(inwardCount(read("in.pwn")), 0);
  // --towards must act as --orient towards does, and the number of threads must not change a byte
  // of the file.
  r = run("normals mixed.pwn -o in2.pwn --towards 0 0 0 --threads 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readText(path("in.pwn")), readText(path("in2.pwn")));
  r = run("normals mixed.pwn -o in1.pwn --towards 0 0 0 --threads 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readText(path("in.pwn")), readText(path("in1.pwn")));
}

TEST_F(NormalsCli, PolygonizeFromEstimatedNormals) {
  auto r = run("polygonize mixed.pwn -o mixed.poly --grid-size 0.03 --estimate-normals --k 16");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Normals: 2000 points, 16 neighbours"), std::string::npos) << r.out;
  const testing::PolyFile mesh = readPoly(path("mixed.poly"), false);
  ASSERT_TRUE(mesh.ok);
  // The sphere of radius 1 comes out whole: its vertices lie on it.
  ASSERT_GT(mesh.triangles.size(), 1000u);
  // The triangle count above matters here: a small fragment, or no vertices, would pass this
  // radius check as well.
  for (const Float3& v : mesh.vertices)
    ASSERT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1, 0.02);
}

// A bare cloud (positions only) to a surface: in one command, or through a
// file with normals in another format.
TEST_F(NormalsCli, BareCloudBecomesASurface) {
  const PointSet sphere = sampleSphere(2000, 1.0f);
  std::string xyz;
  for (int i = 0; i < sphere.count; ++i) {
    const Float3& p = sphere.points[i];
    xyz += std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
  }
  writeText("bare.xyz", xyz);
  expectFailure("polygonize bare.xyz -o bare.poly --grid-size 0.05", 1, "--estimate-normals",
                "bare.poly");
  expectFailure("boundary bare.xyz -o marked.pwn", 1, "has no normals", "marked.pwn");
  auto r = run("polygonize bare.xyz -o bare.poly --grid-size 0.05 --estimate-normals");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(readPoly(path("bare.poly"), false).triangles.size(), 500u);

  r = run("normals bare.xyz -o oriented.ply");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("normals bare.xyz -o oriented.xyzn");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("polygonize oriented.ply -o from_ply.poly --grid-size 0.05");
  ASSERT_EQ(r.status, 0) << r.err;
  // The PLY file must carry positions and normals with no loss that shows in the mesh, since both
  // routes have to give the same bytes.
  EXPECT_EQ(readText(path("from_ply.poly")), readText(path("bare.poly")));
  r = run("normals oriented.xyzn -o back.pwn --keep-directions");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(inwardCount(read("back.pwn")), 2000);
}

TEST_F(NormalsCli, BadChoicesGiveOneLineAndNoFile) {
  PointSet line;
  line.allocate(40);
  // Points on one axis leave the plane through a neighbourhood undetermined, so it gives no single
  // normal. That shows only in the data, hence status 1 below, where refused arguments give 2. The
  // comma joins both calls into the loop body.
  for (int i = 0; i < 40; ++i) line.setPoint(i, float(i), 0, 0), line.setNormal(i, 0, 0, 1);
  ASSERT_TRUE(writePwn(line, path("line.pwn")).ok);
  expectFailure("normals mixed.pwn -o out.pwn --orient sideways", 2, "--orient", "out.pwn");
  expectFailure("normals mixed.pwn -o out.pwn --orient towards 1 2", 2, "three numbers", "out.pwn");
  expectFailure("normals mixed.pwn -o out.pwn --k 2", 2, "--k", "out.pwn");
  expectFailure("normals mixed.pwn -o out.pwn --towards 1 2 3 --orient mst", 2, "one of them",
                "out.pwn");
  expectFailure("normals mixed.pwn -o out.xyz", 2, "out.xyz", "out.xyz");
  expectFailure("normals line.pwn -o out.pwn", 1, "one line", "out.pwn");
  expectFailure("polygonize mixed.pwn -o out.poly --k 12", 2, "--estimate-normals", "out.poly");
}

}  // namespace
}  // namespace varnek
