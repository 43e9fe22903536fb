/*
 * Holds formatFixed6 to the text that printf's %f gives in the C locale, and runs TextFileWriter
 * and readWholeFile against real files. Two helpers format the same value both ways, first for a
 * table of awkward values and then for random ones. The file cases cover long output, paths that
 * cannot be opened, a full device and a directory read as a file. A failure has to show in the
 * returned FileStatus.
 */
#include "data/text_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/data/test_files.h"

namespace varnek {
namespace {

std::string withFormatter(double v) {
  char buf[kFixed6Room];
  // The result of formatFixed6 marks where the text ends, so the string does not depend on a
  // terminating zero.
  return std::string(buf, formatFixed6(buf, v));
}

std::string withPrintf(double v) {
  char buf[kFixed6Room];
  // %f prints six decimals but takes its separator from the process locale, so this is a valid
  // reference only while the "C" locale is set.
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

TEST(FormatFixed6, MatchesPrintfInTheCLocale) {
  const std::vector<float> table = {0.0f,
                                    -0.0f,
                                    1.0f,
                                    -1.0f,
                                    0.5f,
                                    1e-7f,
                                    -1e-7f,
                                    -4e-7f,
                                    -5e-7f,
                                    5e-7f,
                                    4.9999e-7f,
                                    0.0000015f,
                                    2.5e-6f,
                                    -2.5e-6f,
                                    0.1f,
                                    0.3333333f,
                                    123456.789f,
                                    -98765.4321f,
                                    16777216.0f,
                                    1e10f,
                                    -1e10f,
                                    1e20f,
                                    3.4028235e38f,
                                    -3.4028235e38f,
                                    std::numeric_limits<float>::denorm_min(),
                                    -std::numeric_limits<float>::min(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity()};
  for (float v : table) EXPECT_EQ(withFormatter(v), withPrintf(v)) << "value " << v;
  // Doubles (the level report's shifted levels are computed in double).
  const double doubles[] = {0.999999949, 9.9999995, 4294967296.5, 1.0 / 3.0, 1e300, -1e-300};
  // 0.999999949 has to become 1.000000, so the carry must run through all six decimals into the
  // whole part. 1e300 needs 301 digits before the point, which kFixed6Room must hold.
  for (double v : doubles) EXPECT_EQ(withFormatter(v), withPrintf(v)) << "value " << v;

  // The fixed seed repeats the same sequence from run to run, so a failing value can be found
  // again.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    // Scaling by a random power of two spreads the values over many magnitudes up to 2^30; a plain
    // uniform range would hardly ever give tiny ones.
    const float v = std::ldexp(unit(rng), exponent(rng));
    ASSERT_EQ(withFormatter(v), withPrintf(v)) << "value " << v;
  }
}

TEST(FormatFixed6, IgnoresTheProcessLocale) {
  testing::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", 1.5f);
  ASSERT_STREQ(buf, "1,500000");  // the C library does switch
  EXPECT_EQ(withFormatter(1.5f), "1.500000");
}

using TextFileWriterTest = testing::TempDirTest;

TEST_F(TextFileWriterTest, WritesLinesAcrossManyBlocks) {
  TextFileWriter out;
  ASSERT_TRUE(out.open(path("big.txt")));
  std::string expected;
  // Lines grow to 39 characters, nearly 4 MB in all, so numbers fall across buffer ends at many
  // offsets. Each i is below 2^24 and thus exact as a float.
  for (int i = 0; i < 100000; ++i) {
    out.writeInt(i, ' ');
    out.writeFloat3Line({float(i), -0.25f, 1e-7f});
    expected += std::to_string(i) + " " + withPrintf(float(i)) + " -0.250000 0.000000 \n";
  }
  ASSERT_TRUE(out.close());
  EXPECT_EQ(readText(path("big.txt")), expected);
}

TEST_F(TextFileWriterTest, FailuresNameThePathAndTheReason) {
  TextFileWriter out;
  const std::string missing = path("no/such/dir/out.txt");
  FileStatus status = out.open(missing);
  EXPECT_FALSE(status);
  EXPECT_NE(status.message.find(missing), std::string::npos) << status.message;
  EXPECT_NE(status.message.find(std::strerror(ENOENT)), std::string::npos) << status.message;

  std::string contents;
  status = readWholeFile(missing, contents);
  EXPECT_FALSE(status);
  EXPECT_NE(status.message.find(std::strerror(ENOENT)), std::string::npos) << status.message;
}

TEST_F(TextFileWriterTest, FullDiskIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TextFileWriter out;
  ASSERT_TRUE(out.open("/dev/full"));
  // Opening /dev/full succeeds but writing to it gives ENOSPC. Whether that happens during these
  // 28000 bytes or in the last flush, close has to report it.
  for (int i = 0; i < 1000; ++i) out.writeFloat3Line({1, 2, 3});
  const FileStatus status = out.close();
  EXPECT_FALSE(status);
  EXPECT_NE(status.message.find(std::strerror(ENOSPC)), std::string::npos) << status.message;
}

TEST_F(TextFileWriterTest, ReadsAWholeFileAndReportsADirectory) {
  std::string big(3'000'000, 'x');
  big[1'234'567] = '\n';
  writeText("big.txt", big);
  std::string contents;
  ASSERT_TRUE(readWholeFile(path("big.txt"), contents));
  EXPECT_EQ(contents, big);

  // path("") is the test's directory itself. contents still holds the big text here, so the check
  // below shows that a failed read empties it.
  const FileStatus status = readWholeFile(path(""), contents);
  EXPECT_FALSE(status);
  EXPECT_TRUE(contents.empty());
}

}  // namespace
}  // namespace varnek
