/*
 * Runs the boundary, smooth-normals, level-report and raytrace commands as a user would and checks
 * their exit status, their streams and the files they leave. The tests write sampled clouds into
 * the fixture's directory, run commands there and read the results back. Later runs in a test
 * reuse its input, and some are compared with an earlier run's report. The last test feeds a table
 * of bad flags, outputs and inputs to expectFailure().
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "data/point_set.h"
#include "tests/cli/cli_test_support.h"
#include "tests/experiments/analysis_fixtures.h"

namespace varnek {
namespace {

using analysis_testing::sampleHemisphere;
using analysis_testing::sampleSphere;

// Decodes a PNG into rows of RGB bytes with libpng; empty on any fault.
std::vector<std::uint8_t> decodePng(const std::string& png, int& width, int& height) {
  png_image image{};
  // libpng's simplified reader wants the version set and the rest of the struct zeroed before the
  // first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // Set between the two read calls, this makes libpng convert to 8-bit RGB whatever the file
  // stores. PNG_IMAGE_SIZE depends on it, so it must come before the buffer is sized.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, so the bytes can be compared by one running
  // index.
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  // Written only on success; after a fault the caller's sizes keep their old values.
  width = int(image.width);
  height = int(image.height);
  return rgb;
}

class AnalysisCommandsCli : public testing::CliTest {};

TEST_F(AnalysisCommandsCli, BoundaryWritesAReadableSetAndItsMarks) {
  ASSERT_TRUE(writePwn(sampleHemisphere(1500, 1.0f), path("cap.pwn")).ok);
  auto r = run("boundary cap.pwn --level 3 --t 0.9 -o marked.pwn");
  ASSERT_EQ(r.status, 0) << r.err;
  PointSet back;
  ASSERT_TRUE(readPwn(back, path("marked.pwn")).ok);
  ASSERT_EQ(back.count, 1500);
  // Line i of the marks belongs to point i of the written set, which is why the heights come from
  // marked.pwn and not from the source cloud.
  std::stringstream marks(readText(path("marked.pwn.marks")));
  int lines = 0, rim = 0, rimMarked = 0, poleMarked = 0;
  for (std::string line; std::getline(marks, line); ++lines) {
    ASSERT_TRUE(line == "0" || line == "1") << line;
    const float z = back.points[lines].z;
    // The comma joins both updates under the one condition: a point below 0.05 counts as rim, and
    // as marked rim only if its line is 1.
    if (z < 0.05f) ++rim, rimMarked += line == "1";
    if (z > 0.9f) poleMarked += line == "1";
  }
  EXPECT_EQ(lines, 1500);
  // Without a rim point the next check would pass as 0 == 0.
  EXPECT_GT(rim, 0);
  EXPECT_EQ(rimMarked, rim);
  EXPECT_EQ(poleMarked, 0);
  EXPECT_NE(r.out.find("Marked: "), std::string::npos);

  // With this threshold every point is marked, so no 0 may appear in the marks.
  r = run("boundary cap.pwn --level 3 --t 2 -o all.pwn");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readText(path("all.pwn.marks")).find('0'), std::string::npos);
}

TEST_F(AnalysisCommandsCli, BoundaryAndSmoothNormalsPrintOneJsonObject) {
  ASSERT_TRUE(writePwn(sampleSphere(1000, 1.0f), path("ball.pwn")).ok);
  auto r = run("boundary ball.pwn --level 3 --t 2 -o marked.pwn --json");
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole text is compared, so key order, spacing and the final newline are fixed too. File
  // names appear as given on the command line, not as full paths.
  EXPECT_EQ(r.out,
            "{\"points\": 1000, \"marked\": 1000, \"output\": \"marked.pwn\", \"marks\": "
            "\"marked.pwn.marks\"}\n");
  r = run("smooth-normals ball.pwn --level 3 -o smooth.pwn --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"points\": 1000, \"output\": \"smooth.pwn\"}\n");
}

TEST_F(AnalysisCommandsCli, SmoothNormalsAndLevelReport) {
  ASSERT_TRUE(writePwn(sampleSphere(1000, 1.0f), path("ball.pwn")).ok);
  auto r = run("smooth-normals ball.pwn --level 3 -o smooth.pwn");
  ASSERT_EQ(r.status, 0) << r.err;
  PointSet back;
  ASSERT_TRUE(readPwn(back, path("smooth.pwn")).ok);
  EXPECT_EQ(back.count, 1000);

  // Without -o the report lands in test.pwnC in the working directory. At level 0 the average is
  // zero and there is one function call per point, 1000 in all.
  r = run("level-report ball.pwn --max-level 0");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = readText(path("test.pwnC"));
  EXPECT_EQ(report.compare(0, 5, "1000\n"), 0);
  EXPECT_NE(report.find("\nAVE: 0.000000\n"), std::string::npos);
  EXPECT_NE(r.out.find("# function calls: 1000\n"), std::string::npos) << r.out;

  r = run("level-report ball.pwn --max-level 0 --json -o json.pwnC");
  ASSERT_EQ(r.status, 0) << r.err;
  bool ok = false;
  auto values = testing::parseFlatJson(r.out, ok);
  EXPECT_TRUE(ok) << r.out;
  // A missing key reads as 0 from the map, so it fails here as well.
  EXPECT_EQ(values["function_calls"], 1000);
  EXPECT_EQ(values["points"], 1000);
  // --json changes what is printed, not the report: the file must equal that of the plain run.
  EXPECT_EQ(readText(path("json.pwnC")), report);

  // The directory does not exist. An output that cannot be opened gives status 1, where a bad flag
  // gives 2.
  r = run("level-report ball.pwn -o nowhere/r.pwnC");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nowhere/r.pwnC"), std::string::npos) << r.err;
}

TEST_F(AnalysisCommandsCli, RaytracePngMatchesThePpmBesideIt) {
  ASSERT_TRUE(writePwn(sampleSphere(800, 2.0f), path("ball.pwn")).ok);
  auto r = run("raytrace ball.pwn -o image.png");
  ASSERT_EQ(r.status, 0) << r.err;
  int width = 0, height = 0;
  const std::string png = readText(path("image.png"));
  const std::vector<std::uint8_t> rgb = decodePng(png, width, height);
  // Fatal checks, because the loop below indexes rgb: 550 * 800 * 3 is 1320000 bytes.
  ASSERT_EQ(width, 550);
  ASSERT_EQ(height, 800);
  ASSERT_EQ(rgb.size(), 550u * 800u * 3u);
  // Compressed: far below the 1.3 MB of the raw pixels.
  EXPECT_LT(png.size(), rgb.size() / 4);

  // The same run wrote this file next to the PNG.
  std::stringstream ppm(readText(path("image.ppm")));
  std::string magic;
  int w = 0, h = 0, maxValue = 0;
  ppm >> magic >> w >> h >> maxValue;
  ASSERT_EQ(magic, "P3");
  std::size_t k = 0;
  // P3 stores its samples as text in row order, red, green, blue, so the k-th number pairs with
  // byte k. Reading ends at the first non-number, and the count afterwards shows that none are
  // missing.
  for (int v; ppm >> v; ++k) ASSERT_EQ(int(rgb[k]), v) << "byte " << k;
  EXPECT_EQ(k, rgb.size());

  r = run("raytrace ball.pwn -o missing/dir/x.ppm");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing/dir/x.ppm"), std::string::npos) << r.err;
}

TEST_F(AnalysisCommandsCli, BadFlagsAndOutputsGiveOneLineAndNoFile) {
  ASSERT_TRUE(writePwn(sampleSphere(300, 1.0f), path("ball.pwn")).ok);
  writeText("one.pwn", "1\n0.5 0.5 0.5\n0 0 1\n");
  struct Case {
    const char* arguments;
    int status;
    const char* mentions;
  };
  // Status 2 marks a refused flag; status 1 a run that failed on its input or output.
  const Case cases[] = {
      {"boundary ball.pwn -o out.pwn --bbox-size 0", 2, "--bbox-size"},
      {"boundary ball.pwn -o out.pwn --t nan", 2, "--t"},
      {"boundary ball.pwn -o out.pwn --level 40", 2, "--level"},
      {"smooth-normals ball.pwn -o out.pwn --level x", 2, "--level"},
      {"smooth-normals ball.pwn -o out.pwn --bbox-size -1", 2, "--bbox-size"},
      {"level-report ball.pwn -o out.pwn --bbox-size nan", 2, "--bbox-size"},
      // Neither the grid size nor the box plays a part in these two.
      {"level-report ball.pwn -o out.pwn --grid-size 0.1", 2, "--grid-size"},
      {"raytrace ball.pwn -o out.pwn --box 0 1 0 1 0 1", 2, "--box"},
      {"boundary ball.pwn -o no/dir/out.pwn", 1, "no/dir/out.pwn"},
      {"smooth-normals ball.pwn -o no/dir/out.pwn", 1, "no/dir/out.pwn"},
      {"raytrace ball.pwn -o no/dir/out.png", 1, "no/dir/out.png"},
      // One point has no extent: its root cube would have size zero.
      {"level-report one.pwn -o out.pwn", 1, "no extent"},
      {"raytrace one.pwn -o out.pwn", 1, "no extent"},
      {"raytrace empty.pwn -o out.ppm", 1, "no points"},
  };
  // Needed by the last case, so it must be written before the loop starts.
  writeText("empty.pwn", "0\n");
  // out.pwn must be absent after each case, including those that name another output.
  for (const Case& c : cases) expectFailure(c.arguments, c.status, c.mentions, "out.pwn");
}

}  // namespace
}  // namespace varnek
