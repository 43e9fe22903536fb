/*
 * Checks how a PointSet is read from and written to .pwn text: a count, then that many positions,
 * then as many normals. Most tests write a text into a directory of their own, read it back and
 * compare the set or the message of the FileStatus. The reader turns the sign of the normals and
 * the writer turns it back, so 0 0 1 in a file is stored as 0 0 -1. The vectors may be longer than
 * `count`, which alone says how many entries are in use. The last tests cover the origin a cloud
 * far from zero keeps beside its coordinates.
 */
#include "data/point_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/data/test_files.h"

namespace varnek {
namespace {

using PwnTest = testing::TempDirTest;

// Compares with ==, so 0 and -0 pass as equal while a value off by one float step fails. Tests
// that care about the sign of a zero compare the written bytes instead.
void expectFloat3(const Float3& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

// The values probe the six decimals of the writer: 1e-7 prints as 0.000000, 123456.789f as
// 123456.789062, and -0 keeps its sign in the text. The normals have at most one decimal, so they
// survive a round trip unchanged.
PointSet threePoints() {
  PointSet set;
  set.allocate(3);
  set.setPoint(0, 1.5f, -2.25f, 0.0f);
  set.setPoint(1, 1e-7f, 123456.789f, -0.0f);
  set.setPoint(2, 0.1f, 0.2f, 0.3f);
  set.setNormal(0, 0, 0, -1);
  set.setNormal(1, 0.6f, -0.8f, 0);
  set.setNormal(2, -0.0f, 1, 0);
  return set;
}

// The C library's own "%f" output, in the "C" locale.
std::string printfPwn(const PointSet& set) {
  std::string text = std::to_string(set.count) + "\n";
  // The longest "%f" of a float takes 47 characters with its sign, so three of them with blanks,
  // newline and terminator need 146 bytes.
  char line[256];
  for (int i = 0; i < set.count; ++i) {
    const Float3& p = set.points[i];
    std::snprintf(line, sizeof line, "%f %f %f \n", p.x, p.y, p.z);
    text += line;
  }
  // Normals form a second block after all the positions. Negation reaches zeros too: the stored
  // normal 0 0 -1 is written as -0.000000 -0.000000 1.000000.
  for (int i = 0; i < set.count; ++i) {
    const Float3& n = set.normals[i];
    std::snprintf(line, sizeof line, "%f %f %f \n", -n.x, -n.y, -n.z);
    text += line;
  }
  return text;
}

// Records 1 and 3 have zero normals and go; records 0, 2 and 4 move up to indices 0, 1 and 2, each
// position together with its own normal.
TEST_F(PwnTest, ZeroNormalsDropTheirPointsAndTheRestKeepTheirOrder) {
  // -0 counts as 0; one non-zero component keeps the point.
  const std::string file = writeText("drop.pwn",
                                     "5\n"
                                     "0 0 0\n1 1 1\n2 2 2\n3 3 3\n4 4 4\n"
                                     "0 0 1\n0 0 0\n1 0 0\n-0 0 -0.0\n0 -0 1e-30\n");
  PointSet set;
  ASSERT_TRUE(readPwn(set, file));
  // Must be fatal, since the checks below index by this count.
  ASSERT_EQ(set.count, 3);
  EXPECT_EQ(set.points.size(), 5u);  // capacity stays the file's count
  EXPECT_EQ(set.normals.size(), 5u);
  EXPECT_EQ(set.marks, std::vector<unsigned char>(5, 0));
  expectFloat3(set.points[0], 0, 0, 0);
  expectFloat3(set.points[1], 2, 2, 2);
  expectFloat3(set.points[2], 4, 4, 4);
  expectFloat3(set.normals[0], 0, 0, -1);
  expectFloat3(set.normals[1], -1, 0, 0);
  expectFloat3(set.normals[2], 0, 0, -1e-30f);
}

// A count of zero is a valid file, not an error. So is a file whose normals are all zero: it gives
// count 0 too, but its vectors keep the two entries allocated for it.
TEST_F(PwnTest, EmptyAndAllZeroFiles) {
  PointSet set;
  ASSERT_TRUE(readPwn(set, writeText("zero.pwn", "0\n")));
  EXPECT_EQ(set.count, 0);
  EXPECT_TRUE(set.points.empty());

  ASSERT_TRUE(readPwn(set, writeText("dropped.pwn", "2\n1 2 3\n4 5 6\n0 0 0\n-0 -0 -0\n")));
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(set.points.size(), 2u);
}

// The last token also ends with the file itself, with no newline after it.
TEST_F(PwnTest, AnyWhiteSpaceSeparatesTokens) {
  // One line, tabs, CR LF, a leading '+', exponents, and a value too small for a
  // float (it reads as 0, as the C library's reader gives).
  const std::string file =
      writeText("space.pwn", "  +2\t1.5 -2 3e2\r\n\r\n.25 +4. 1e-50    0 0 1\n\n\t-1 0 0");
  PointSet set;
  ASSERT_TRUE(readPwn(set, file));
  ASSERT_EQ(set.count, 2);
  expectFloat3(set.points[0], 1.5f, -2, 300);
  expectFloat3(set.points[1], 0.25f, 4, 0);
  // The file's -1 0 0 with its signs turned; the zeros become -0, which compares equal to 0.
  expectFloat3(set.normals[1], 1, -0.0f, -0.0f);
}

TEST_F(PwnTest, WriterProducesTheCLibraryBytes) {
  const PointSet set = threePoints();
  const std::string file = path("out.pwn");
  ASSERT_TRUE(writePwn(set, file));
  const std::string bytes = readText(file);
  EXPECT_EQ(bytes, printfPwn(set));
  // 2 bytes for the count line and 29 for the first record, which has a blank before its newline.
  EXPECT_EQ(bytes.substr(0, 2 + 29), "3\n1.500000 -2.250000 0.000000 \n");
}

// The normals change sign twice, once on writing and once on reading, and so return as they were.
TEST_F(PwnTest, RoundTripKeepsStoredNormalsAndRoundsPositionsToSixDecimals) {
  const PointSet set = threePoints();
  const std::string file = path("round.pwn");
  ASSERT_TRUE(writePwn(set, file));
  PointSet back;
  ASSERT_TRUE(readPwn(back, file));
  ASSERT_EQ(back.count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back.normals[i].x, set.normals[i].x) << i;
    EXPECT_EQ(back.normals[i].y, set.normals[i].y) << i;
    EXPECT_EQ(back.normals[i].z, set.normals[i].z) << i;
    for (float Float3::*axis : {&Float3::x, &Float3::y, &Float3::z}) {
      char text[64];
      std::snprintf(text, sizeof text, "%f", set.points[i].*axis);
      float rounded = 0;
      // Parsed straight to float, as the reader must behave; going through a double could round
      // twice.
      std::from_chars(text, text + std::strlen(text), rounded);
      EXPECT_EQ(back.points[i].*axis, rounded) << i << " " << text;
    }
  }
  // 1e-7 was lost to the six decimals, whereas 123456.789062 still has 123456.789f as its nearest
  // float.
  expectFloat3(back.points[1], 0, 123456.789f, 0);
}

TEST_F(PwnTest, WritingAndReadingIgnoreTheProcessLocale) {
  const PointSet set = threePoints();
  ASSERT_TRUE(writePwn(set, path("c.pwn")));
  // The reference bytes are taken before the locale changes.
  const std::string cBytes = readText(path("c.pwn"));

  // Holds the comma locale until the test ends, also when it ends by the skip below; the
  // destructor then sets "C" again. Under this locale printf would write 1,500000.
  testing::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  ASSERT_TRUE(writePwn(set, path("de.pwn")));
  EXPECT_EQ(readText(path("de.pwn")), cBytes);
  PointSet back;
  ASSERT_TRUE(readPwn(back, path("c.pwn")));
  ASSERT_EQ(back.count, 3);
  expectFloat3(back.points[0], 1.5f, -2.25f, 0);
}

TEST_F(PwnTest, MemoryReaderStopsAtTheEndOfTheBuffer) {
  // No terminator after the last digit: the reader must not look past `size`.
  const std::string text = "1 1 2 3 0 0 1";
  // A vector, because a std::string keeps a terminator after its last character. The 13 bytes are
  // the least one point can take: one for the count, then six digits with a blank before each.
  std::vector<char> bytes(text.begin(), text.end());
  PointSet set;
  ASSERT_TRUE(readPwnFromMemory(set, bytes.data(), bytes.size(), "memory"));
  ASSERT_EQ(set.count, 1);
  expectFloat3(set.normals[0], -0.0f, -0.0f, -1);
  // One byte less cannot hold the point any more.
  EXPECT_FALSE(readPwnFromMemory(set, bytes.data(), bytes.size() - 1, "memory"));
}

// One malformed file: `what` labels a failure, and each entry of `messageParts` must occur
// somewhere in the message. `text` is a std::string, so its length does not depend on a
// terminator.
struct BadInput {
  const char* what;
  std::string text;
  std::vector<std::string> messageParts;
};

TEST_F(PwnTest, BadInputsFailWithWhatAndWhereAndLeaveTheSetEmpty) {
  // A valid position and a valid non-zero normal, used to fill up the records around the faulty
  // one.
  const std::string z = "0.000000 0.000000 0.000000\n";
  const std::string one = "0.000000 0.000000 1.000000\n";
  const std::vector<BadInput> cases = {
      {"empty file", "", {"no point count", "empty"}},
      {"only blanks", " \n\t\n", {"no point count"}},
      {"count is a word", "abc\n", {"point count (line 1)", "not a whole number", "\"abc\""}},
      {"count is a fraction", "1.0\n" + z + one, {"point count", "\"1.0\""}},
      {"count above the int range", "99999999999\n" + z, {"point count 99999999999"}},
      {"count beyond 64 bits", "99999999999999999999\n" + z, {"point count", "not a whole number"}},
      {"negative count", "-3\n" + z + z + z + one + one + one, {"negative point count -3"}},
      {"count larger than the file can hold",
       "2000000000\n0 0 0\n0 0 1\n0 0 0\n0 0 1\n",
       {"point count 2000000000", "needs at least 24000000000", "has 25"}},
      {"count just above what the bytes can hold",
       "2\n0 0 0\n0 0 1\n0 0 0\n0 0\n",
       {"needs at least 24"}},
      {"ends in the points",
       "3\n" + z + z + "0.0000000000000000000000000000001 " + std::string(200, ' '),
       {"record 3 of 3 of the points", "line 4", "ends early"}},
      {"ends in the normals",
       "2\n" + z + z + one + "1.000000 0.000000",
       {"record 2 of 2 of the normals", "ends early"}},
      {"word in the points",
       "2\n" + z + "1.0 x 2.0\n" + one + one,
       {"record 2 of 2 of the points (line 3)", "not a number", "\"x\""}},
      {"decimal comma", "1\n1,5 0 0\n" + one, {"record 1 of 1 of the points", "\"1,5\""}},
      {"trailing garbage on a number", "1\n" + z + "0 0 1.0e\n", {"normals", "\"1.0e\""}},
      {"lone plus", "1\n+ 0 0\n" + one, {"points", "not a number"}},
      {"nan point",
       "1\nnan 0 0\n" + one,
       {"record 1 of 1 of the points", "not a finite number", "\"nan\""}},
      {"inf normal",
       "1\n" + z + "0 -inf 1\n",
       {"record 1 of 1 of the normals", "not a finite number"}},
      {"normal too large for a float",
       "1\n" + z + "0 0 1e39\n",
       {"normals", "out of range", "\"1e39\""}},
      {"binary junk", std::string("1\n\x01\x02\xff 0 0\n", 10) + one, {"not a number", "\"???\""}},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = writeText("bad.pwn", c.text);
    PointSet set = threePoints();  // a stale set must come back empty
    const FileStatus status = readPwn(set, file);
    EXPECT_FALSE(status.ok);
    // rfind with position 0 matches only at the start, so the message must begin with the path.
    EXPECT_EQ(status.message.rfind(file + ": ", 0), 0u) << status.message;
    for (const std::string& part : c.messageParts)
      EXPECT_NE(status.message.find(part), std::string::npos) << status.message;
    // Both the count and the vectors must be cleared; unlike a file whose points are dropped, a
    // failed read leaves no capacity behind.
    EXPECT_EQ(set.count, 0);
    EXPECT_TRUE(set.points.empty());
    EXPECT_TRUE(set.normals.empty());
    EXPECT_TRUE(set.marks.empty());
  }
}

TEST_F(PwnTest, UnopenableFilesReportThePathAndTheReason) {
  PointSet set = threePoints();
  const std::string missing = path("missing.pwn");
  FileStatus status = readPwn(set, missing);
  EXPECT_FALSE(status);
  // Takes the text for ENOENT itself, since errno may have changed after the failed open.
  EXPECT_EQ(status.message, missing + ": cannot open for reading: " + std::strerror(ENOENT));
  EXPECT_EQ(set.count, 0);

  // The parent directories do not exist, so the file cannot be created.
  const std::string nowhere = path("no/such/dir/out.pwn");
  status = writePwn(threePoints(), nowhere);
  EXPECT_FALSE(status);
  EXPECT_EQ(status.message, nowhere + ": cannot create: " + std::strerror(ENOENT));
}

// The start corners are inverted, min above max, so the first point replaces both. The polygonize
// dialog proposes this same inverted box for an empty set, so other tests depend on these numbers.
TEST(PointSetBoundingBox, EmptySetKeepsTheInitialCornersAndOnePointSetsBoth) {
  PointSet set;
  Float3 min, max;
  set.boundingBox(min, max);
  expectFloat3(min, 1e10f, 1e10f, 1e10f);
  expectFloat3(max, -1e10f, -1e10f, -1e10f);

  set.allocate(3);
  set.setPoint(0, 1, 2, 3);
  set.setPoint(1, -1, 5, 0);
  set.setPoint(2, 100, 100, 100);
  // Lowering `count` alone hides the later entries; the vectors stay at three.
  set.count = 1;
  set.boundingBox(min, max);
  expectFloat3(min, 1, 2, 3);
  expectFloat3(max, 1, 2, 3);
  set.count = 2;  // entries past `count` do not count
  set.boundingBox(min, max);
  // Each axis is taken on its own: x and z of the minimum come from the second point, y from the
  // first.
  expectFloat3(min, -1, 2, 0);
  expectFloat3(max, 1, 5, 3);
}

// Numbers in many spellings, over several read blocks: every value must be the
// correctly rounded float of its text, as from_chars gives it.
TEST_F(PwnTest, EverySpellingReadsAsTheCorrectlyRoundedFloat) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 12), style(0, 5);
  const int n = 60000;
  std::vector<std::string> tokens;
  // Tokens 0 to 3n - 1 are the positions and 3n to 6n - 1 the normals, three to a record. Values
  // stay below 4096 in size, so even the "%.22f" spelling fits the buffer.
  for (int i = 0; i < 6 * n; ++i) {
    const double v = std::ldexp(unit(rng), exponent(rng));
    char text[64];
    switch (style(rng)) {
      case 0:
        std::snprintf(text, sizeof text, "%f", float(v));
        break;
      case 1:
        std::snprintf(text, sizeof text, "%.9g", float(v));
        break;
      case 2:
        std::snprintf(text, sizeof text, "%.3e", v);
        break;
      case 3:
        std::snprintf(text, sizeof text, "%.17g", v);
        break;
      case 4:
        std::snprintf(text, sizeof text, "%.22f", v);
        break;
      default:
        std::snprintf(text, sizeof text, "%+.12f", v);
        break;
    }
    tokens.push_back(text);
  }
  // Exactly halfway between two floats: 1 + 2^-24, and 2^24 + 1.
  tokens[0] = "1.000000059604644775390625";
  // Tokens 0 to 2 are x, y and z of the first record, whose results are checked by value below.
  tokens[1] = "16777217";
  tokens[2] = "16777217.0";
  // Its nearest double lies exactly half-way between two floats, and rounding
  // that double again to a float goes the wrong way.
  tokens[3] = "84.87291336059571";
  std::string file = std::to_string(n) + "\n";
  for (int i = 0; i < 6 * n; ++i) {
    file += tokens[i];
    // A newline ends each record; inside a record, tabs and blanks are mixed.
    file += (i % 3 == 2) ? "\n" : (i % 7 == 0 ? "\t" : " ");
  }
  // Guards the test itself: a shorter file would cross fewer read blocks.
  ASSERT_GT(file.size(), size_t(3) << 20);
  PointSet set;
  const FileStatus status = readPwn(set, writeText("spellings.pwn", file));
  ASSERT_TRUE(status) << status.message;
  auto expected = [&](int token) {
    const std::string& t = tokens[token];
    // from_chars does not take a leading '+', so the comparison added to the pointer skips that
    // one character.
    const char* first = t.data() + (t[0] == '+');
    float v = 0;
    std::from_chars(first, t.data() + t.size(), v);
    return v;
  };
  EXPECT_EQ(set.points[0].x, 1.0f);  // ties go to even
  // 16777217 lies between the floats 16777216 and 16777218; the first has the even significand.
  EXPECT_EQ(set.points[0].y, 16777216.0f);
  EXPECT_EQ(set.points[0].z, 16777216.0f);
  // `i` counts records in the file and `kept` entries in the set. They drift apart once a normal
  // is dropped, as when small values print as 0.000000.
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const Float3 normal{expected(3 * n + 3 * i), expected(3 * n + 3 * i + 1),
                        expected(3 * n + 3 * i + 2)};
    if (normal.x == 0 && normal.y == 0 && normal.z == 0) continue;
    ASSERT_EQ(set.points[kept].x, expected(3 * i)) << tokens[3 * i];
    ASSERT_EQ(set.points[kept].y, expected(3 * i + 1)) << tokens[3 * i + 1];
    ASSERT_EQ(set.points[kept].z, expected(3 * i + 2)) << tokens[3 * i + 2];
    ASSERT_EQ(set.normals[kept].x, -normal.x) << tokens[3 * n + 3 * i];
    ++kept;
  }
  EXPECT_EQ(set.count, kept);
}

TEST_F(PwnTest, ErrorsLateInALargeFileNameTheRightLine) {
  const int n = 50000;
  std::string file = std::to_string(n) + "\n";
  for (int i = 0; i < 2 * n - 1; ++i) file += "1.000000 2.000000 3.000000 \n";
  file += "1.000000 oops 3.000000 \n";
  PointSet set;
  const FileStatus status = readPwn(set, writeText("late.pwn", file));
  EXPECT_FALSE(status);
  EXPECT_NE(status.message.find(
                "record 50000 of 50000 of the normals (line 100001): not a number (\"oops\")"),
            std::string::npos)
      << status.message;
}

// The value is just 1, so it is the length that is refused and not the range.
TEST_F(PwnTest, OverlongNumbersAreRefusedWherever) {
  // A 200-digit number is refused alike in the middle of a read block and across its end.
  const std::string longNumber = "1." + std::string(200, '0');
  // With the second padding the number starts at byte 2^20 - 148 and, being 202 characters long,
  // runs 54 bytes past 2^20.
  for (size_t pad : {size_t(0), (size_t(1) << 20) - 150}) {
    SCOPED_TRACE(pad);
    const std::string file = "1" + std::string(pad + 1, ' ') + longNumber + " 0 0 0 0 1\n";
    PointSet set;
    const FileStatus status = readPwn(set, writeText("long.pwn", file));
    EXPECT_FALSE(status);
    EXPECT_NE(status.message.find("record 1 of 1 of the points"), std::string::npos)
        << status.message;
  }
}

// A record with a zero normal would lower the count, so equality shows that none was dropped. The
// box must also have some extent along each axis.
TEST(ShippedSamples, ReadWithEveryPointKept) {
  const std::pair<const char*, int> samples[] = {
      {"bunny.pwn", 30000}, {"sphere.pwn", 4000}, {"torus.pwn", 4000}, {"box.pwn", 4000}};
  for (const auto& [name, count] : samples) {
    SCOPED_TRACE(name);
    PointSet set;
    const FileStatus status = readPwn(set, std::string(VARNEK_SOURCE_DIR) + "/samples/" + name);
    ASSERT_TRUE(status) << status.message;
    EXPECT_EQ(set.count, count);
    Float3 min, max;
    set.boundingBox(min, max);
    EXPECT_LT(min.x, max.x);
    EXPECT_LT(min.y, max.y);
    EXPECT_LT(min.z, max.z);
  }
}

// === Clouds far from zero

// A unit sphere of `n` points on a spiral, written as .pwn text at `offset`
// along every axis with the writer's six decimals (computed in double).
std::string sphereText(int n, double offset) {
  std::string text = std::to_string(n) + "\n";
  char line[128];
  std::vector<double> u(3 * std::size_t(n));
  for (int i = 0; i < n; ++i) {
    // The half step keeps z off the poles: for n = 200 it runs from 0.995 down to -0.995, so r
    // never becomes zero.
    const double z = 1 - 2 * (i + 0.5) / n, r = std::sqrt(1 - z * z), a = 2.399963 * i;
    u[3 * i] = r * std::cos(a), u[3 * i + 1] = r * std::sin(a), u[3 * i + 2] = z;
    // Six decimals first, so that every offset moves the same numbers.
    for (int k = 0; k < 3; ++k) u[3 * i + k] = std::round(u[3 * i + k] * 1e6) / 1e6;
    std::snprintf(line, sizeof line, "%f %f %f \n", u[3 * i] + offset, u[3 * i + 1] + offset,
                  u[3 * i + 2] + offset);
    text += line;
  }
  // On a unit sphere the position is also the outward normal, so the offset must stay out of this
  // block.
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "%f %f %f \n", u[3 * i], u[3 * i + 1], u[3 * i + 2]);
    text += line;
  }
  return text;
}

// Far from zero for its size, a cloud keeps a round origin of its own and the
// same single-precision coordinates as the unmoved cloud; near zero it keeps
// origin zero and the floats as read. Writing it back gives the world
// coordinates again.
TEST_F(PwnTest, FarCloudsKeepAnOriginOfTheirOwn) {
  PointSet unmoved;
  const std::string base = sphereText(200, 0);
  ASSERT_TRUE(readPwnFromMemory(unmoved, base.data(), base.size(), "base"));
  EXPECT_TRUE(isZero(unmoved.origin));
  struct Case {
    double offset, origin;
  };
  // 64 diagonals (about 220 here) is far; a round offset is the origin.
  const Case cases[] = {{100, 0}, {1e5, 1e5}, {131072, 131100}, {1e6, 1e6}, {5e6, 5e6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::string text = sphereText(200, c.offset);
    PointSet set;
    ASSERT_TRUE(readPwnFromMemory(set, text.data(), text.size(), "moved"));
    EXPECT_EQ(set.origin.x, c.origin);
    EXPECT_EQ(set.origin.y, c.origin);
    EXPECT_EQ(set.origin.z, c.origin);
    // The same single-precision coordinates as the unmoved cloud, bit for
    // bit, also where the double nearest the moved text lies across a float
    // rounding boundary from the unmoved text's value.
    float worst = 0;
    for (int i = 0; i < set.count; ++i)
      for (float d : {set.points[i].x - unmoved.points[i].x, set.points[i].y - unmoved.points[i].y,
                      set.points[i].z - unmoved.points[i].z})
        worst = std::max(worst, std::fabs(d));
    // Offset 131072 takes neither branch: its origin 131100 leaves coordinates near -28, which
    // match neither the unmoved cloud nor the text.
    if (c.origin == c.offset) {
      EXPECT_EQ(worst, 0.0f);
    } else if (c.origin == 0) {
      // Near zero: the floats of the text as they are, bit for bit.
      const char* p = text.c_str() + text.find('\n') + 1;
      // from_chars stops at the blank after a number and the + 1 steps over it, so this walks
      // through x, y and z of the first record.
      for (int i = 0; i < 3; ++i) {
        float v = 0;
        p = std::from_chars(p, text.c_str() + text.size(), v).ptr + 1;
        EXPECT_EQ((&set.points[0].x)[i], v);
      }
    }
    ASSERT_TRUE(writePwn(set, path("back.pwn")));
    // Only coordinates of about unit size hold six decimals surely. Near 100 neighbouring floats
    // are about 0.0000076 apart, so the last decimal may change there.
    if (c.origin == c.offset) {
      EXPECT_TRUE(readText(path("back.pwn")) == text);
    }
  }
}

// A world position is origin plus point, and rebase must keep the sum: x is 1000000.5, which is
// -9.5 from the new origin 1000010, and z goes from 3 to 2 as its origin rises by 1.
TEST(PointSetRebase, KeepsWorldPositions) {
  PointSet set;
  set.allocate(1);
  set.origin = {1e6, 0, 0};
  set.setPoint(0, 0.5f, 2, 3);
  rebase(set, {1e6 + 10, 0, 1});
  EXPECT_EQ(set.origin.x, 1e6 + 10);
  expectFloat3(set.points[0], -9.5f, 2, 2);
}

}  // namespace
}  // namespace varnek
