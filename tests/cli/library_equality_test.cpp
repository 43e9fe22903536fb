// The library's entry point against `varnek-cli polygonize`: the same points
// and settings give the same file, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "reconstruction/combine.h"
#include "reconstruction/reconstruct.h"
#include "tests/cli/cli_test_support.h"

namespace varnek::testing {
namespace {

class LibraryEqualityTest : public CliTest {};

// One configuration stated twice, as the tool's flags and as the library's options; a change to
// one has to be made to the other, or the files differ.
struct Setting {
  const char* sample;
  const char* flags;
  const char* output;  // the extension chooses the format
  ReconstructOptions options;
};

std::vector<Setting> settings() {
  std::vector<Setting> list;
  // No flags beside untouched options: this row ties the defaults of the two entry points
  // together.
  list.push_back({"sphere.pwn", "", "mesh.poly", {}});
  {
    ReconstructOptions o;
    o.polygonization.gridSize = 0.02f;
    o.polygonization.maxError = 0.002f;
    o.polygonization.isovalue = 0.01f;
    list.push_back(
        {"torus.pwn", "--grid-size 0.02 --max-error 0.002 --isovalue 0.01", "mesh.polyWithN", o});
  }
  {
    ReconstructOptions o;
    o.polygonization.gridSize = 0.015f;
    o.polygonization.maxLevel = 6;
    // The flag gives each axis as low and high, while Box takes its low corner and then its high
    // one: -0.5 1.5 -1.5 0.5 -2 2 becomes {-0.5, -1.5, -2} and {1.5, 0.5, 2}.
    o.polygonization.box = Box{{-0.5f, -1.5f, -2}, {1.5f, 0.5f, 2}};
    o.function.useSharpFeatures = false;
    o.function.alpha = 0.9f;
    o.function.nMin = 20;
    list.push_back({"box.pwn",
                    "--grid-size 0.015 --max-level 6 --box -0.5 1.5 -1.5 0.5 -2 2 --no-sharp "
                    "--alpha 0.9 --nmin 20",
                    "mesh.poly", o});
  }
  {
    ReconstructOptions o;
    o.polygonization.gridSize = 0.02f;
    o.polygonization.mesher = Mesher::dual;
    list.push_back({"box.pwn", "--grid-size 0.02 --mesher dual", "mesh.poly", o});
  }
  // The continuation row passes no --mesher, so it also relies on that mesher being the tool's
  // default.
  for (Mesher mesher : {Mesher::continuation, Mesher::dual}) {
    ReconstructOptions o;
    o.polygonization.gridSize = 0.03f;
    o.polygonization.mesher = mesher;
    o.polygonization.watertight = true;
    list.push_back({"bunny.pwn",
                    mesher == Mesher::dual ? "--grid-size 0.03 --watertight --mesher dual"
                                           : "--grid-size 0.03 --watertight",
                    "mesh.poly", o});
  }
  {
    ReconstructOptions o;
    o.polygonization.automaticGridSize = true;
    o.polygonization.automaticError = true;
    list.push_back({"torus.pwn", "--grid-size auto", "mesh.poly", o});
    // The list holds a copy of o, so the row above stays automatic in both. Here the given error
    // must win, although --grid-size auto comes after it.
    o.polygonization.automaticError = false;
    o.polygonization.maxError = 0.002f;
    list.push_back({"torus.pwn", "--max-error 0.002 --grid-size auto", "mesh.poly", o});
  }
  return list;
}

TEST_F(LibraryEqualityTest, ReconstructWritesTheCommandLinesBytes) {
  for (const Setting& s : settings()) {
    SCOPED_TRACE(std::string(s.sample) + " " + s.flags);
    const CliResult cli =
        run("polygonize '" + sample(s.sample) + "' -o cli_" + s.output + " " + s.flags);
    ASSERT_EQ(cli.status, 0) << cli.err;

    // The file's points with their normals as written (pointing out).
    PointSet set;
    ASSERT_TRUE(readPwn(set, sample(s.sample)));
    std::vector<Float3> normals;
    // readPwn hands the normals over reversed and reconstruct takes them pointing out, so they are
    // negated back.
    for (const Float3& n : set.normals) normals.push_back({-n.x, -n.y, -n.z});
    const ReconstructResult result = reconstruct(set.points, normals, s.options);
    ASSERT_TRUE(result.ok()) << result.message;
    // The result is const, but the mesh it points to is not: computeVertexNormals fills in the
    // normals before a .polyWithN file is written.
    PolygonMesh& mesh = *result.mesh;
    const std::string output = s.output;
    if (output.ends_with(".polyWithN")) mesh.computeVertexNormals();
    ASSERT_TRUE(writePoly(mesh, path("library_" + output)));

    const std::string expected = readText(path("cli_" + output));
    // Two empty texts would compare equal, so this keeps the next check from passing on nothing.
    EXPECT_FALSE(expected.empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both meshes whole, as EXPECT_EQ
    // would.
    EXPECT_TRUE(readText(path("library_" + output)) == expected);
  }
}

struct Cloud {
  std::vector<Float3> points, normals;  // normals as the file has them, pointing out
};

Cloud readCloud(const std::string& file) {
  PointSet set;
  // An ASSERT macro returns without a value, which the return type rules out; after a failed read
  // the test is marked failed but carries on.
  EXPECT_TRUE(readPwn(set, file));
  Cloud cloud{set.points, {}};
  for (const Float3& n : set.normals) cloud.normals.push_back({-n.x, -n.y, -n.z});
  return cloud;
}

TEST_F(LibraryEqualityTest, BooleanAndMorphWriteTheCommandLinesBytes) {
  const Cloud a = readCloud(sample("sphere.pwn")), b = readCloud(sample("torus.pwn"));
  CombineOptions options;
  options.gridSize = 0.06f;
  options.maxError = 0.01f;
  struct Case {
    const char* flags;
    ReconstructResult result;
  };
  // The library calls run while this array is built, before the tool is first started; the loop
  // then compares their results.
  Case cases[] = {
      {"boolean A B --op difference --grid-size 0.06 --max-error 0.01",
       booleanCombination(a.points, a.normals, b.points, b.normals, BooleanOperation::difference,
                          std::nullopt, options)},
      {"boolean A B --op union --blend 0.1 1 2 --grid-size 0.06 --max-error 0.01",
       booleanCombination(a.points, a.normals, b.points, b.normals, BooleanOperation::unionOf,
                          Blending{0.1f, 1, 2}, options)},
      {"morph A B --time 0.3 --grid-size 0.06 --max-error 0.01",
       morph(a.points, a.normals, b.points, b.normals, 0.3f, options)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::string arguments = c.flags;
    // Replaces the five characters " A B ", spaces included, with the quoted sample paths. The
    // sphere stays first, as in the library calls, because a difference depends on the order of
    // its operands.
    arguments.replace(arguments.find(" A B "), 5,
                      " '" + sample("sphere.pwn") + "' '" + sample("torus.pwn") + "' ");
    const CliResult cli = run(arguments + " -o cli.poly");
    ASSERT_EQ(cli.status, 0) << cli.err;
    ASSERT_TRUE(c.result.ok()) << c.result.message;
    ASSERT_TRUE(writePoly(*c.result.mesh, path("library.poly")));
    const std::string expected = readText(path("cli.poly"));
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(readText(path("library.poly")) == expected);
  }
}

}  // namespace
}  // namespace varnek::testing
