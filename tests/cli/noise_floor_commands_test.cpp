/*
 * Checks how the noise estimated in a cloud raises the error bound of a run, and how the automatic
 * grid size and error follow from it. Each test writes a seeded noisy sphere, runs the
 * command-line tool on it and judges the printed figures or the bytes of the meshes. Two tests
 * also drive a CVarnekDoc through a ScriptedPlatform, whose file names and dialog answers are
 * queued before the command that asks for them. The reported noise is a fraction of the box
 * diagonal, not a length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "document/varnek_doc.h"
#include "reconstruction/noise_floor.h"
#include "tests/cli/cli_test_support.h"
#include "tests/document/scripted_platform.h"
#include "tests/fixtures/sampled_shapes.h"

namespace varnek {
namespace {

using NoiseFloorCommandTest = testing::CliTest;

// A unit sphere with Gaussian noise of 0.01 (0.29 % of its diagonal) on the
// positions, exact outward normals, as an .xyzn file.
std::string writeNoisySphere(const std::string& file, int count = 8000) {
  const PointSet set = fixtures::sampleSphere(count, 1.0f);
  // The fixed seed gives the same points for the same count on each call, so the checked figures
  // do not vary between runs.
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0, 0.01f);
  std::ofstream out(file);
  for (int i = 0; i < set.count; ++i) {
    // Braces evaluate their elements from left to right, so x, y and z draw from the generator in
    // a fixed order.
    const Float3 p = set.points[i] + Float3{noise(random), noise(random), noise(random)};
    const Float3& n = set.normals[i];
    // The fixture's normals point into the sphere, hence the minus signs.
    out << p.x << ' ' << p.y << ' ' << p.z << ' ' << -n.x << ' ' << -n.y << ' ' << -n.z << '\n';
  }
  return file;
}

TEST_F(NoiseFloorCommandTest, StatisticsShowTheNoiseAndTheErrorUsed) {
  const std::string cloud = writeNoisySphere(path("noisy.xyzn"));
  auto r = run("polygonize '" + cloud + "' -o out.poly --grid-size 0.03 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  bool ok = false;
  auto values = testing::parseFlatJson(r.out, ok);
  ASSERT_TRUE(ok) << r.out;
  // The unit sphere's box has sides of 2 and so a diagonal of about 3.464. Noise of 0.01 is
  // reported as about 0.01 / 3.464 = 0.0029, and multiplying by the diagonal turns it back into a
  // length.
  const double diagonal = 2 * std::sqrt(3.0);
  EXPECT_NEAR(values["noise"] * diagonal, 0.01, 0.0025);
  EXPECT_NEAR(values["max_error"], kNoiseFloorFactor * values["noise"],
              1e-6);  // above the 0.005 asked for

  r = run("polygonize '" + cloud + "' -o out.poly --grid-size 0.03");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Noise: "), std::string::npos) << r.out;

  // Without the floor nothing is estimated.
  r = run("polygonize '" + cloud + "' -o out.poly --grid-size 0.03 --no-noise-floor --json");
  ASSERT_EQ(r.status, 0) << r.err;
  values = testing::parseFlatJson(r.out, ok);
  // count looks the key up without adding it, which indexing the map would do.
  EXPECT_EQ(values.count("noise"), 0u) << r.out;
}

// The command line and the document's commands (Edit > Noise floor off or
// left on) write the same bytes; on noisy points the floor changes them.
TEST_F(NoiseFloorCommandTest, FlagAndCheckItemGiveTheSameBytes) {
  const std::string cloud = writeNoisySphere(path("noisy.xyzn"));
  for (bool floor : {true, false}) {
    const std::string name = floor ? "on" : "off";
    ASSERT_EQ(run("polygonize '" + cloud + "' --grid-size 0.03 -o cli_" + name + ".poly" +
                  (floor ? "" : " --no-noise-floor"))
                  .status,
              0);
    // Each round needs a new document: kNoiseFloor flips a setting that starts on, so sending it
    // once turns it off.
    ScriptedPlatform host;
    CVarnekDoc doc(host);
    host.openNames.push_back(cloud);
    doc.onCommand(command::kOpenPwnFile);
    if (!floor) doc.onCommand(command::kNoiseFloor);
    EXPECT_EQ(doc.m_noiseFloor, floor);
    // Only the grid size is set; the dialog's other values have to equal the tool's defaults for
    // the bytes to match.
    host.answerOk<CPolygonizationDlg>([](CPolygonizationDlg& d) { d.m_gridSize = 0.03f; });
    doc.onCommand(command::kPolygonize);
    host.saveNames.push_back(path("doc_" + name));
    doc.onCommand(command::kSaveMesh);
    ASSERT_EQ(doc.lastOutcome(), CommandOutcome::done) << doc.lastError();
    EXPECT_EQ(readText(path("cli_" + name + ".poly")), readText(path("doc_" + name + ".poly")))
        << name;
  }
  // Without this check, a floor that did nothing on either side would still pass the comparisons
  // above.
  EXPECT_NE(readText(path("cli_on.poly")), readText(path("cli_off.poly")));
}

// The commands that take Max_Error beside polygonize: the floor keeps their
// cells from multiplying below the noise; --no-noise-floor lets them.
TEST_F(NoiseFloorCommandTest, FunctionCommandsKeepTheFloorUnlessAskedNot) {
  const std::string cloud = writeNoisySphere(path("noisy.xyzn"), 3000);
  const std::string shifted = path("shifted.xyzn");
  {
    // The enclosing block closes both streams, so the shifted cloud is flushed before a command
    // reads it. A shift of 0.8 leaves the two unit spheres overlapping, since their centres are
    // less than 2 apart.
    std::ifstream in(cloud);
    std::ofstream out(shifted);
    float x, y, z, nx, ny, nz;
    while (in >> x >> y >> z >> nx >> ny >> nz)
      out << x + 0.8f << ' ' << y << ' ' << z << ' ' << nx << ' ' << ny << ' ' << nz << '\n';
  }
  // The commands on one cloud print its noise; those on two print none, though the floor still
  // acts on their cells.
  const struct {
    std::string command;
    bool reportsNoise;
  } cases[] = {
      {"level-report '" + cloud + "' -o report.pwnC", true},
      {"raytrace '" + cloud + "' -o image.ppm", true},
      {"boolean --op union '" + cloud + "' '" + shifted + "' -o union.poly --grid-size 0.1", false},
      {"morph --time 0.5 '" + cloud + "' '" + shifted + "' -o morph.poly --grid-size 0.1", false},
  };
  for (const auto& c : cases) {
    std::map<std::string, double> on, off;
    for (bool floor : {true, false}) {
      auto r = run(c.command + " --max-error 0.004 --json" + (floor ? "" : " --no-noise-floor"));
      ASSERT_EQ(r.status, 0) << c.command << ": " << r.err;
      bool ok = false;
      (floor ? on : off) = testing::parseFlatJson(r.out, ok);
      ASSERT_TRUE(ok) << r.out;
    }
    // The floor has to save more than half of the cells: 1000 with it call for at least 2001
    // without it.
    EXPECT_LT(2 * on["cells"], off["cells"]) << c.command;
    EXPECT_EQ(on.count("noise"), c.reportsNoise ? 1u : 0u) << c.command;
    if (c.reportsNoise) {
      EXPECT_NEAR(on["max_error"], kNoiseFloorFactor * on["noise"], 1e-6) << c.command;
    }
    EXPECT_EQ(off.count("noise"), 0u) << c.command;
  }
}

TEST_F(NoiseFloorCommandTest, AutomaticMaxErrorIsAcceptedAndOtherWordsAreNot) {
  const std::string cloud = writeNoisySphere(path("noisy.xyzn"));
  auto r = run("polygonize '" + cloud + "' -o auto.poly --grid-size 0.03 --max-error auto --json");
  ASSERT_EQ(r.status, 0) << r.err;
  bool ok = false;
  auto values = testing::parseFlatJson(r.out, ok);
  ASSERT_TRUE(ok) << r.out;
  // The floor is above the spacing's share on these points.
  EXPECT_NEAR(values["max_error"], kNoiseFloorFactor * values["noise"], 1e-6);
  // The word autox begins like the accepted one, so it shows that the whole argument has to match.
  for (const char* bad : {"fast", "-1", "autox"})
    expectFailure("polygonize '" + cloud + "' -o bad.poly --max-error " + bad, 2, "--max-error",
                  "bad.poly");
}

// --grid-size auto chooses the lattice and, unless an error is given, the
// error; it says both, and the workbench's check item writes the same bytes.
TEST_F(NoiseFloorCommandTest, AutomaticGridSizeIsReportedAndMatchesTheCheckItem) {
  const std::string cloud = writeNoisySphere(path("noisy.xyzn"));
  auto r = run("polygonize '" + cloud + "' -o cli.poly --grid-size auto --json");
  ASSERT_EQ(r.status, 0) << r.err;
  bool ok = false;
  auto values = testing::parseFlatJson(r.out, ok);
  ASSERT_TRUE(ok) << r.out;
  // The larger of the two shares wins, so closely spaced but noisy points do not get a lattice
  // finer than their noise warrants: shares of 0.004 from spacing and 0.006 from noise give 0.006.
  EXPECT_FLOAT_EQ(values["grid_size"], std::max(kAutoGridPerSpacing * values["spacing"],
                                                kAutoGridPerNoise * values["noise"]));
  EXPECT_NEAR(
      values["max_error"],
      std::max(kAutoErrorPerSpacing * values["spacing"], kNoiseFloorFactor * values["noise"]),
      1e-6);
  // The given 0.3 is reported unchanged: it replaces the automatic error and lies above the floor,
  // which only raises smaller values.
  r = run("polygonize '" + cloud + "' -o given.poly --grid-size auto --max-error 0.3 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_DOUBLE_EQ(testing::parseFlatJson(r.out, ok)["max_error"], 0.3);
  r = run("polygonize '" + cloud + "' -o cli.poly --grid-size auto");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(grid size "), std::string::npos) << r.out;

  ScriptedPlatform host;
  CVarnekDoc doc(host);
  host.openNames.push_back(cloud);
  doc.onCommand(command::kOpenPwnFile);
  doc.onCommand(command::kAutomaticResolution);
  // The dialog is confirmed with nothing edited, so the grid size and error have to come from the
  // automatic setting.
  host.answerOk<CPolygonizationDlg>([](CPolygonizationDlg&) {});
  doc.onCommand(command::kPolygonize);
  host.saveNames.push_back(path("doc"));
  doc.onCommand(command::kSaveMesh);
  ASSERT_EQ(doc.lastOutcome(), CommandOutcome::done) << doc.lastError();
  EXPECT_EQ(readText(path("cli.poly")), readText(path("doc.poly")));
  EXPECT_NE(readText(path("cli.poly")), readText(path("given.poly")));
  for (const char* bad : {"fast", "0", "autox"})
    expectFailure("polygonize '" + cloud + "' -o bad.poly --grid-size " + bad, 2, "--grid-size",
                  "bad.poly");
}

}  // namespace
}  // namespace varnek
