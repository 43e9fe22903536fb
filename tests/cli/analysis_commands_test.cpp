#include <gtest/gtest.h>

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

std::uint32_t bitwiseCrc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::uint32_t bigEndian(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) |
         (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Decodes a PNG made of stored deflate blocks into rows of RGB bytes, checking
// every checksum on the way; empty on any fault.
std::vector<std::uint8_t> decodeStoredPng(const std::string& png, int& width, int& height) {
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  std::string idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = bigEndian(png, at);
    const std::string typeAndData = png.substr(at + 4, 4 + length);
    if (bitwiseCrc(typeAndData) != bigEndian(png, at + 8 + length)) return {};
    const std::string type = typeAndData.substr(0, 4);
    if (type == "IHDR") {
      width = int(bigEndian(typeAndData, 4));
      height = int(bigEndian(typeAndData, 8));
    } else if (type == "IDAT") {
      idat += typeAndData.substr(4);
    }
    at += 12 + length;
  }
  if (idat.size() < 6 || (std::uint8_t(idat[0]) * 256 + std::uint8_t(idat[1])) % 31 != 0) return {};
  std::string raw;
  std::size_t at = 2;
  for (bool last = false; !last;) {
    const std::uint8_t header = std::uint8_t(idat[at]);
    last = header & 1;
    if ((header >> 1) != 0) return {};  // only stored blocks expected
    const unsigned n = std::uint8_t(idat[at + 1]) | (std::uint8_t(idat[at + 2]) << 8);
    const unsigned complement = std::uint8_t(idat[at + 3]) | (std::uint8_t(idat[at + 4]) << 8);
    if ((n ^ 0xFFFFu) != complement) return {};
    raw += idat.substr(at + 5, n);
    at += 5 + n;
  }
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  if (bigEndian(idat, at) != ((b << 16) | a)) return {};
  std::vector<std::uint8_t> rgb;
  const std::size_t stride = std::size_t(width) * 3 + 1;
  if (raw.size() != stride * height) return {};
  for (int y = 0; y < height; ++y) {
    if (raw[y * stride] != 0) return {};
    rgb.insert(rgb.end(), raw.begin() + y * stride + 1, raw.begin() + (y + 1) * stride);
  }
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
  std::stringstream marks(readText(path("marked.pwn.marks")));
  int lines = 0, rim = 0, rimMarked = 0, poleMarked = 0;
  for (std::string line; std::getline(marks, line); ++lines) {
    ASSERT_TRUE(line == "0" || line == "1") << line;
    const float z = back.points[lines].z;
    if (z < 0.05f) ++rim, rimMarked += line == "1";
    if (z > 0.9f) poleMarked += line == "1";
  }
  EXPECT_EQ(lines, 1500);
  EXPECT_GT(rim, 0);
  EXPECT_EQ(rimMarked, rim);
  EXPECT_EQ(poleMarked, 0);
  EXPECT_NE(r.out.find("Marked: "), std::string::npos);

  r = run("boundary cap.pwn --level 3 --t 2 -o all.pwn");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readText(path("all.pwn.marks")).find('0'), std::string::npos);
}

TEST_F(AnalysisCommandsCli, BoundaryAndSmoothNormalsPrintOneJsonObject) {
  ASSERT_TRUE(writePwn(sampleSphere(1000, 1.0f), path("ball.pwn")).ok);
  auto r = run("boundary ball.pwn --level 3 --t 2 -o marked.pwn --json");
  ASSERT_EQ(r.status, 0) << r.err;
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
  EXPECT_EQ(values["function_calls"], 1000);
  EXPECT_EQ(values["points"], 1000);
  EXPECT_EQ(readText(path("json.pwnC")), report);

  r = run("level-report ball.pwn -o nowhere/r.pwnC");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nowhere/r.pwnC"), std::string::npos) << r.err;
}

TEST_F(AnalysisCommandsCli, RaytracePngMatchesThePpmBesideIt) {
  ASSERT_TRUE(writePwn(sampleSphere(800, 2.0f), path("ball.pwn")).ok);
  auto r = run("raytrace ball.pwn -o image.png");
  ASSERT_EQ(r.status, 0) << r.err;
  int width = 0, height = 0;
  const std::vector<std::uint8_t> rgb = decodeStoredPng(readText(path("image.png")), width, height);
  ASSERT_EQ(width, 550);
  ASSERT_EQ(height, 800);
  ASSERT_EQ(rgb.size(), 550u * 800u * 3u);

  std::stringstream ppm(readText(path("image.ppm")));
  std::string magic;
  int w = 0, h = 0, maxValue = 0;
  ppm >> magic >> w >> h >> maxValue;
  ASSERT_EQ(magic, "P3");
  std::size_t k = 0;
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
  writeText("empty.pwn", "0\n");
  for (const Case& c : cases) expectFailure(c.arguments, c.status, c.mentions, "out.pwn");
}

}  // namespace
}  // namespace varnek
