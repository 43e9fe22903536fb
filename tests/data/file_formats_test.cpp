/*
 * Checks how point clouds and meshes are read and written as .ply, .xyz, .xyzn, .pwn, .obj, .off,
 * .poly and .stl. Small files are built as strings, handed to the reader from memory through
 * read() and compared by expectPoint() or, when malformed, by expectFailures(). Tests on
 * FileFormatsTest work on files in a directory instead: they compare the written bytes, or read
 * them back and compare values. Exchange formats are also checked for topology, by turning a
 * written mesh into triangles and counting its open edges. The last test covers how an existing
 * file is replaced.
 */
#include "data/file_formats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/atomic_file.h"
#include "data/file_reading.h"
#include "tests/data/test_files.h"

namespace varnek {
namespace {

using FileFormatsTest = testing::TempDirTest;

// === A PLY file built in code

enum class Endian { little, big };

// Nothing checks the body against the header, so a property added to the header needs a put() of
// the same type at the matching place in each row.
struct PlyBuilder {
  std::string header = "ply\n";
  std::string body;
  Endian endian = Endian::little;

  // Appends the value's raw bytes, so T must be trivially copyable and of exactly the width the
  // header declares. The bytes are reversed only for big, which takes the host to be
  // little-endian: int32 1 goes out as 01 00 00 00, or as 00 00 00 01 for big.
  template <class T>
  void put(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (endian == Endian::big) std::reverse(bytes, bytes + sizeof(T));
    body.append(bytes, sizeof(T));
  }
  // end_header is added only here, so header lines can be appended until this call, even after
  // values have gone into the body.
  std::string text() const { return header + "end_header\n" + body; }
};

// Returns the set even when reading fails, so that a caller can check that nothing was kept. The
// name "cloud" is what error messages start with.
PointSet read(const std::string& bytes, FileFormat format, FileStatus& status,
              PointCloudInfo* info = nullptr) {
  PointSet set;
  status = readPointCloudFromMemory(set, bytes.data(), bytes.size(), format, "cloud", info);
  return set;
}

// Takes the normal as the file spells it and compares with its negation. Values must match
// exactly, but 0 and -0 compare equal, so the sign of a zero is not tested. The ASSERT leaves only
// this helper; the calling test goes on.
void expectPoint(const PointSet& set, int i, Float3 p, Float3 fileNormal) {
  ASSERT_LT(i, set.count);
  EXPECT_EQ(set.points[i].x, p.x) << i;
  EXPECT_EQ(set.points[i].y, p.y) << i;
  EXPECT_EQ(set.points[i].z, p.z) << i;
  // Stored negated, as .pwn does.
  EXPECT_EQ(set.normals[i].x, -fileNormal.x) << i;
  EXPECT_EQ(set.normals[i].y, -fileNormal.y) << i;
  EXPECT_EQ(set.normals[i].z, -fileNormal.z) << i;
}

// Another writer's conventions: a face element first, double coordinates,
// uchar colours and a list between them, normals in another order.
PlyBuilder mixedBinaryPly(Endian endian) {
  PlyBuilder b;
  b.endian = endian;
  // The rows put below must follow these declarations exactly. Properties the cloud does not use
  // stand between those it does, so a reader has to skip them by their declared size.
  b.header += std::string("format ") +
              (endian == Endian::little ? "binary_little_endian" : "binary_big_endian") +
              " 1.0\ncomment made in a test\n"
              "element face 2\nproperty list uchar int vertex_indices\nproperty uchar flags\n"
              "element vertex 3\nproperty double x\nproperty uchar red\nproperty float nz\n"
              "property double y\nproperty list ushort float extra\nproperty int16 nx\n"
              "property double z\nproperty float ny\nproperty uint8 alpha\n"
              "element edge 1\nproperty int a\nproperty int b\n";
  // The comma operator runs left to right, which fixes the byte order in the file. The first face
  // takes 1 + 3 * 4 + 1 = 14 bytes and the second, with an empty list, only 2, so the start of the
  // vertices cannot be found from a fixed row size.
  b.put<std::uint8_t>(3), b.put<std::int32_t>(0), b.put<std::int32_t>(1), b.put<std::int32_t>(2);
  b.put<std::uint8_t>(7);
  b.put<std::uint8_t>(0), b.put<std::uint8_t>(9);
  // The members are not in file order; the loop below writes them in the header's order. extras is
  // the length of the vertex's list, so the rows take 38, 46 and 42 bytes.
  struct V {
    double x, y, z;
    std::int16_t nx;
    float ny, nz;
    int extras;
  } vs[3] = {{1.5, -2.25, 1e-3, 1, 0, 0, 0}, {0.1, 0.2, 0.3, 0, 0, 0, 2}, {-7, 8, 9, 0, -1, 0, 1}};
  for (const V& v : vs) {
    b.put<double>(v.x), b.put<std::uint8_t>(200), b.put<float>(v.nz), b.put<double>(v.y);
    b.put<std::uint16_t>(std::uint16_t(v.extras));
    for (int k = 0; k < v.extras; ++k) b.put<float>(42.0f);
    b.put<std::int16_t>(v.nx), b.put<double>(v.z), b.put<float>(v.ny), b.put<std::uint8_t>(255);
  }
  // The edge row follows the vertices, so the file goes on after the last point has been read.
  b.put<std::int32_t>(0), b.put<std::int32_t>(1);
  return b;
}

TEST(PlyReading, BothByteOrdersAndAnyPropertyLayoutGiveTheSamePoints) {
  for (Endian endian : {Endian::little, Endian::big}) {
    FileStatus status;
    PointCloudInfo info;
    const PointSet set = read(mixedBinaryPly(endian).text(), FileFormat::ply, status, &info);
    ASSERT_TRUE(status) << status.message;
    EXPECT_TRUE(info.hasNormals);
    // The middle vertex has a zero normal and is dropped.
    ASSERT_EQ(set.count, 2);
    // 1e-3 is stored as a double in the file, so the expected value is that double rounded to
    // float. Point 1 is the file's third vertex, moved up by the dropped one.
    expectPoint(set, 0, {1.5f, -2.25f, float(1e-3)}, {1, 0, 0});
    expectPoint(set, 1, {-7, 8, 9}, {0, -1, 0});
    // The marks must shrink with the points: one zero for each kept point, none for the dropped
    // vertex.
    EXPECT_EQ(set.marks, std::vector<unsigned char>(2, 0));
  }
}

TEST(PlyReading, AsciiWithListsCommentsAndCrLf) {
  // The first vertex row reads as x 1.5, y -2, a list of 2 values (9 9), z 3e2, normal 0 0 1 and
  // red 255. In the second the list length is 0, so z is the 7 right after it. The row "3 0 1 2"
  // belongs to the face, and the blank line after it must not count as a vertex.
  const std::string text =
      "ply\r\nformat ascii 1.0\r\ncomment x\r\nelement face 1\r\n"
      "property list uchar int vertex_indices\r\nelement vertex 2\r\nproperty float x\r\n"
      "property float y\r\nproperty list uchar float extra\r\nproperty float z\r\n"
      "property float nx\r\nproperty float ny\r\nproperty float nz\r\nproperty uchar red\r\n"
      "end_header\r\n3 0 1 2\r\n\r\n1.5 -2 2 9 9 3e2 0 0 1 255\r\n+0.25 .5 0 7 -0 1 0 0\r\n";
  FileStatus status;
  const PointSet set = read(text, FileFormat::ply, status);
  ASSERT_TRUE(status) << status.message;
  ASSERT_EQ(set.count, 2);
  expectPoint(set, 0, {1.5f, -2, 300}, {0, 0, 1});
  expectPoint(set, 1, {0.25f, 0.5f, 7}, {-0.0f, 1, 0});
}

TEST(PlyReading, ACloudWithoutNormalsKeepsEveryPoint) {
  const std::string text =
      "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
      "property float z\nproperty uchar red\nend_header\n1 2 3 4\n0 0 0 0\n";
  FileStatus status;
  PointCloudInfo info;
  const PointSet set = read(text, FileFormat::ply, status, &info);
  ASSERT_TRUE(status) << status.message;
  EXPECT_FALSE(info.hasNormals);
  ASSERT_EQ(set.count, 2);
  // The reader reports no normals, so the rule that drops zero normals must not apply. The point
  // still has an entry in normals, and it is zero.
  expectPoint(set, 1, {0, 0, 0}, {0, 0, 0});
}

// message is only a part of the expected text, so a case can pin the place and the reason without
// spelling out the whole line.
struct BadFile {
  const char* what;
  std::string bytes;
  std::string message;
};

// Each case fails with its message, prefixed by the file's name, and keeps nothing.
template <std::size_t N>
void expectFailures(const BadFile (&cases)[N], FileFormat format) {
  for (const BadFile& c : cases) {
    FileStatus status;
    const PointSet set = read(c.bytes, format, status);
    EXPECT_FALSE(status) << c.what;
    EXPECT_NE(status.message.find(c.message), std::string::npos)
        << c.what << ": " << status.message;
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(status.message.rfind("cloud: ", 0), 0u) << c.what << ": " << status.message;
    EXPECT_EQ(set.count, 0) << c.what;
    EXPECT_TRUE(set.points.empty()) << c.what;
  }
}

std::string asciiPly(const std::string& vertexLines, int count = 1) {
  return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(count) +
         "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\n"
         "property float ny\nproperty float nz\nend_header\n" +
         vertexLines;
}

// Each vertex is six floats, 24 bytes. As in asciiPly, count need not agree with the values
// passed.
std::string binaryPly(int count, const std::vector<float>& values) {
  PlyBuilder b;
  b.header += "format binary_little_endian 1.0\nelement vertex " + std::to_string(count) +
              "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\n"
              "property float ny\nproperty float nz\n";
  for (float v : values) b.put<float>(v);
  return b.text();
}

TEST(PlyReading, BadFilesFailWithWhatAndWhereAndKeepNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The huge count needs 2000000000 * 24 = 48000000000 bytes against the 24 present, and must be
  // refused for that reason. The truncated file has 11 floats, 44 bytes of the 48 needed. The
  // count of the element "other" fits in 64 unsigned bits, but its rows need more bytes than that,
  // so the message must give the limit and not a wrapped product. The rows of "ascii ends" take 33
  // bytes, more than two rows of one-digit values (24), so the file is long enough and the missing
  // row itself is reported.
  const BadFile cases[] = {
      {"not PLY", "plx\n", "not a PLY file"},
      {"empty", "", "not a PLY file"},
      {"no end", "ply\nformat ascii 1.0\nelement vertex 0\n", "no end_header"},
      {"no format", "ply\nelement vertex 0\nproperty float x\nend_header\n", "no format line"},
      {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n",
       "header line 2: unknown format"},
      {"unknown type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float128 x\nend_header\n",
       "header line 4: unknown type"},
      {"property first", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
       "a property before any element"},
      {"bad count", "ply\nformat ascii 1.0\nelement vertex -1\nend_header\n", "whole COUNT"},
      {"no vertices", "ply\nformat ascii 1.0\nelement face 0\nend_header\n", "no vertex element"},
      {"no z",
       "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\nend_header\n",
       "no property z"},
      {"half normals",
       "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
       "property float z\nproperty float nx\nend_header\n",
       "some of nx, ny, nz"},
      {"huge count", binaryPly(2000000000, {1, 2, 3, 0, 0, 1}),
       "promises 2000000000 vertices, at least 48000000000 bytes, but the file has 24"},
      {"truncated", binaryPly(2, {1, 2, 3, 0, 0, 1, 4, 5, 6, 0, 0}), "promises 2 vertices"},
      {"another element beyond any byte count",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
       "property float z\nelement other 9999999999999990000\nproperty float a\nend_header\n1 2 3\n",
       "at least more than 18446744073709551615 bytes"},
      {"nan", binaryPly(2, {1, 2, 3, 0, 0, 1, 4, nan, 6, 0, 0, 1}),
       "vertex 2 of 2: y is not a finite number (nan)"},
      {"inf normal", binaryPly(1, {1, 2, 3, 0, inf, 1}), "vertex 1 of 1: ny is not a finite"},
      {"ascii word", asciiPly("1 2 3 0 0 one\n"),
       "vertex 1 of 1 (line 11): nz: not a number (\"one\")"},
      {"ascii short", asciiPly("1.000 2.000 3.000 0.000 0.000\n"), "expected 6 values, found 5"},
      {"ascii ends", asciiPly("1.000000 2.000000 3.000000 0 0 1\n", 2),
       "the file ends in vertex 2 of 2"},
      {"ascii nan", asciiPly("1 2 nan 0 0 1\n"), "z: not a finite number (\"nan\")"},
      {"ascii comma", asciiPly("1,5 2 3 0 0 1\n"), "x: not a number (\"1,5\")"},
      {"too large", asciiPly("1e39 2 3 0 0 1\n"), "x: number out of range"},
  };
  expectFailures(cases, FileFormat::ply);
}

TEST(PlyReading, ANegativeListLengthIsAnError) {
  PlyBuilder b;
  b.header +=
      "format binary_little_endian 1.0\nelement face 1\nproperty list char int idx\n"
      "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n";
  // The length is declared as char, which is signed in PLY. Read as unsigned, the same byte would
  // be a list of 255 entries.
  b.put<std::int8_t>(-1);
  for (float v : {1.0f, 2.0f, 3.0f}) b.put<float>(v);
  FileStatus status;
  read(b.text(), FileFormat::ply, status);
  EXPECT_FALSE(status);
  EXPECT_NE(status.message.find("face 1: negative list length in idx"), std::string::npos)
      << status.message;
}

// === XYZ

TEST(XyzReading, BlanksTabsCommasCommentsAndBlankLines) {
  // Covers blanks, tabs, commas with blanks around them, CRLF, an indented comment and a last line
  // without a newline. The row starting with 1e1 has a zero normal, which leaves four of the five
  // records.
  const std::string text =
      "# x y z nx ny nz\n\n1 2 3 0 0 1\n4\t5\t6\t1\t0\t0\r\n  7, 8 ,9,0,-1,0\n"
      "   # indented comment\n1e1 2 3 0 0 0\n-1.5 +2 .5 0 1 0";
  FileStatus status;
  PointCloudInfo info;
  const PointSet set = read(text, FileFormat::xyzn, status, &info);
  ASSERT_TRUE(status) << status.message;
  EXPECT_TRUE(info.hasNormals);
  ASSERT_EQ(set.count, 4);  // the zero normal drops one
  expectPoint(set, 0, {1, 2, 3}, {0, 0, 1});
  expectPoint(set, 1, {4, 5, 6}, {1, 0, 0});
  expectPoint(set, 2, {7, 8, 9}, {0, -1, 0});
  expectPoint(set, 3, {-1.5f, 2, 0.5f}, {0, 1, 0});
}

TEST(XyzReading, ThreeNumbersAreACloudWithoutNormals) {
  FileStatus status;
  PointCloudInfo info;
  const PointSet set = read("1 2 3\n0 0 0\n", FileFormat::xyz, status, &info);
  ASSERT_TRUE(status) << status.message;
  EXPECT_FALSE(info.hasNormals);
  EXPECT_EQ(set.count, 2);
}

TEST(XyzReading, BadLinesNameTheRecordAndTheLine) {
  const BadFile cases[] = {
      {"four", "1 2 3 4\n", "record 1 (line 1): expected 3 numbers (x y z) or 6"},
      {"mixed", "1 2 3\n# c\n1 2 3 0 0 1\n",
       "record 2 (line 3): 6 numbers where the lines before have 3"},
      {"decimal comma", "1,5 2,5 3,5\n", "found 4"},
      {"empty field", "1,,3\n", "y: not a number (\"\")"},
      {"nan", "1 2 3\n4 nan 6\n", "record 2 (line 2): y: not a finite number (\"nan\")"},
      {"word", "1 2 3 0 zero 1\n", "ny: not a number (\"zero\")"},
      {"empty", "", "no points"},
      {"comments only", "# nothing\n\n", "no points"},
  };
  expectFailures(cases, FileFormat::xyz);
}

// Every value is the float from_chars gives for its text, half-way points
// and subnormals included, though the readers parse in double; normal values
// also keep the text to within a step of the double (a far cloud's position).
TEST(TextNumbers, ParseToTheCorrectlyRoundedFloat) {
  // Parsing to double and then to float rounds twice, which can go wrong near the middle between
  // two floats. 16777217 is 2^24 + 1, half-way between 16777216 and 16777218;
  // 1.000000059604644775390625 is 1 + 2^-24, half-way between 1 and the next float. The values
  // near 1e-45 and 1e-46 try the same among the subnormals.
  const char* texts[] = {"84.87291336059571",
                         "1.000000059604644775390625",
                         "16777217",
                         "0.1",
                         "-3.4028235e38",
                         "1.4e-45",
                         "7.0064923216240862e-46",
                         "2.1019476964872256e-45",
                         "1.1754942e-38",
                         "123456.789"};
  for (const char* text : texts) {
    double value = 0;
    ASSERT_EQ(file_reading::parseReal(text, value), file_reading::Number::ok) << text;
    float expected = 0;
    // from_chars takes a leading minus but no plus, so a plus is skipped here. It rounds the text
    // to float in one step and so serves as the reference.
    std::from_chars(text + (text[0] == '+'), text + std::strlen(text), expected);
    EXPECT_EQ(float(value), expected) << text;
    double wide = 0;
    std::from_chars(text, text + std::strlen(text), wide);
    // min() is the smallest normal float, about 1.18e-38. Below it only the float result is
    // checked, since the bound of one double step is not promised there.
    if (std::fabs(wide) >= double(std::numeric_limits<float>::min())) {
      // The bound is the gap to the neighbouring double on the side of zero, the smaller one when
      // wide is a power of two.
      EXPECT_LE(std::fabs(value - wide), std::fabs(std::nextafter(wide, 0.0) - wide)) << text;
    }
  }
  double value = 0;
  // Too small is not an error: the number becomes zero. The next case is below the range of double
  // as well and must still keep its minus sign, which == alone would not show.
  EXPECT_EQ(file_reading::parseReal("1e-50", value), file_reading::Number::ok);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(file_reading::parseReal("-1e-5000", value), file_reading::Number::ok);
  EXPECT_TRUE(value == 0 && std::signbit(value));
  // 3.5e38 fits a double but lies above the largest float, about 3.4028e38, so the limit is that
  // of float although the result is a double.
  EXPECT_EQ(file_reading::parseReal("3.5e38", value), file_reading::Number::outOfRange);
  EXPECT_EQ(file_reading::parseReal("1e5000", value), file_reading::Number::outOfRange);
  EXPECT_EQ(file_reading::parseReal("inf", value), file_reading::Number::notFinite);
  for (const char* bad : {"", "+", "+-1", "1.5.", "0x10", "1,5", "--1"})
    EXPECT_EQ(file_reading::parseReal(bad, value), file_reading::Number::notNumber) << bad;
}

// A far cloud's positions keep the text's double precision in every text
// reader, also where the nearest double lies half-way between two floats and
// the float alone would be a step of 8 us off at this distance from zero.
TEST(TextNumbers, FarCloudsKeepTheTextsDoublePrecision) {
  const std::string rows = "84.87291336059571 1 3 0 0 1\n84.87291336059571 1 2 0 0 1\n";
  const std::string ply =
      "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
      "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
      "end_header\n" +
      rows;
  // text is a reference, so rows and ply must outlive the array, and they do.
  const struct {
    FileFormat format;
    const std::string& text;
  } cases[] = {{FileFormat::xyzn, rows}, {FileFormat::ply, ply}};
  for (const auto& c : cases) {
    PointSet set;
    ASSERT_TRUE(readPointCloudFromMemory(set, c.text.data(), c.text.size(), c.format, "far"));
    ASSERT_EQ(set.count, 2);
    // Points are stored relative to the set's origin. Floats near 84.87 are 2^-17 apart, about
    // 7.6e-6, but near 4.87 only 2^-21, about 4.8e-7, so subtracting 80 in double before rounding
    // keeps digits that would otherwise be lost.
    EXPECT_EQ(set.origin.x, 80);
    EXPECT_EQ(set.points[0].x, float(84.87291336059571 - 80));
    EXPECT_EQ(set.points[1].x, set.points[0].x);
  }
}

// === Files, names and locales

TEST(FormatNames, ExtensionsAreCaseInsensitive) {
  EXPECT_EQ(formatOfPath("a/scan.PLY"), FileFormat::ply);
  EXPECT_EQ(formatOfPath("scan.Xyzn"), FileFormat::xyzn);
  EXPECT_EQ(formatOfPath("scan.txt"), FileFormat::xyz);
  EXPECT_EQ(formatOfPath("mesh.polywithn"), FileFormat::polyWithN);
  EXPECT_EQ(formatOfPath("mesh.poly"), FileFormat::poly);
  EXPECT_EQ(formatOfPath("mesh.vtk"), std::nullopt);
  // Without a dot there is no extension, even when the whole name is that of a format.
  EXPECT_EQ(formatOfPath("ply"), std::nullopt);
  EXPECT_EQ(formatFromName("STL"), FileFormat::stl);
  EXPECT_EQ(meshFormatList(), ".ply, .poly, .polyWithN, .obj, .off, .stl");
  EXPECT_EQ(pointSetFormatList(), ".pwn, .ply, .xyzn");
}

// Several tests compare whole files made from this mesh, so a change here alters their expected
// text. The fourth vertex has values that need an exponent or a fraction when printed. The mesh
// has three polygon slots but only two usable triangles, so a writer must count what it keeps and
// not polygonCount.
PolygonMesh twoTriangles() {
  PolygonMesh mesh;
  mesh.setVertexCount(4);
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.1f, 1e-7f, -2.5f}};
  mesh.setPolygonCount(3);
  const int faces[2][3] = {{0, 1, 2}, {2, 1, 3}};
  for (int i = 0; i < 2; ++i) {
    mesh.setPolygon(i, 3);
    std::copy(faces[i], faces[i] + 3, mesh.polygon(i));
  }
  mesh.setPolygon(2, 3);  // unset: left out of the exchange formats
  return mesh;
}

TEST_F(FileFormatsTest, TextMeshFilesHoldExactlyTheMesh) {
  PolygonMesh mesh = twoTriangles();
  // .obj counts vertices from 1 and .off from 0, so the triangle 2 1 3 is "f 3 2 4" in one and "3
  // 2 1 3" in the other. The float 0.1f must print as 0.1 and not with the digits of its double
  // value.
  ASSERT_TRUE(writeMesh(mesh, path("m.obj"), FileFormat::obj));
  EXPECT_EQ(readText(path("m.obj")),
            "# written by Varnek\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0.1 1e-07 -2.5\nf 1 2 3\nf 3 2 4\n");
  ASSERT_TRUE(writeMesh(mesh, path("m.off"), FileFormat::off));
  EXPECT_EQ(readText(path("m.off")),
            "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n0.1 1e-07 -2.5\n3 0 1 2\n3 2 1 3\n");
  // Once the mesh has vertex normals the layouts change: .obj gains vn lines and v//vn corners,
  // and .off becomes NOFF with six numbers per vertex. Vertex 0 belongs to the first triangle
  // only, so its normal is exactly 0 0 1.
  mesh.computeVertexNormals();
  ASSERT_TRUE(writeMesh(mesh, path("n.obj"), FileFormat::obj));
  const std::string obj = readText(path("n.obj"));
  EXPECT_NE(obj.find("vn 0 0 1\n"), std::string::npos) << obj;
  EXPECT_NE(obj.find("f 1//1 2//2 3//3\n"), std::string::npos) << obj;
  ASSERT_TRUE(writeMesh(mesh, path("n.off"), FileFormat::off));
  EXPECT_EQ(readText(path("n.off")).substr(0, 26), "NOFF\n4 2 0\n0 0 0 0 0 1\n1 0");
}

TEST_F(FileFormatsTest, ExchangeFormatsWeldVerticesAndDropCollapsedPolygons) {
  // Six vertices, two pairs at one place (one of them as 0 and -0), a
  // triangle the weld collapses, a quad it turns into a triangle, a sliver of
  // zero area (kept), and a vertex nothing uses.
  PolygonMesh mesh;
  mesh.setVertexCount(8);
  mesh.vertices = {{0, 0, 0},     {1, 0, 0}, {0, 1, 0}, {1, 0, 0},
                   {-0.0f, 1, 0}, {1, 1, 0}, {2, 0, 0}, {5, 5, 5}};
  // Vertex 3 welds into 1 and vertex 4 into 2. Then 4 3 5 becomes 2 1 5, 0 1 3 becomes 0 1 1 and
  // is dropped, and the quad 2 5 3 1 becomes 2 5 1 1 and loses one corner. With the unused vertex
  // 7 gone, vertices 5 and 6 are renumbered to 3 and 4, which gives the indices in the expected
  // file.
  const std::vector<std::vector<int>> faces = {
      {0, 1, 2}, {4, 3, 5}, {0, 1, 3}, {0, 1, 6}, {2, 5, 3, 1}};
  mesh.setPolygonCount(int(faces.size()));
  for (int i = 0; i < mesh.polygonCount; ++i) {
    mesh.setPolygon(i, int(faces[i].size()));
    std::copy(faces[i].begin(), faces[i].end(), mesh.polygon(i));
  }
  ASSERT_TRUE(writeMesh(mesh, path("w.off"), FileFormat::off));
  EXPECT_EQ(readText(path("w.off")),
            "OFF\n5 4 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n2 0 0\n3 0 1 2\n3 2 1 3\n3 0 1 4\n3 2 3 1\n");
  // The .poly layout keeps the mesh as it is.
  ASSERT_TRUE(writeMesh(mesh, path("w.poly"), FileFormat::poly));
  EXPECT_EQ(readText(path("w.poly")).substr(0, 4), "8\n5\n");
}

TEST_F(FileFormatsTest, ExchangeFormatsWithoutWeldsStillDropWhatNoReaderTakes) {
  // No two vertices at one place: the mesh goes out as it is unless a
  // polygon is unusable or a vertex unused.
  struct Case {
    const char* name;
    std::vector<std::vector<int>> faces;
    const char* off;
  } cases[] = {
      {"as it is",
       {{0, 1, 2}, {1, 3, 2}},
       "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 2\n"},
      {"unused vertex", {{0, 1, 2}}, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
      {"repeated corner",
       {{0, 1, 2}, {1, 3, 1}, {1, 3, 2}},
       "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 2\n"},
      {"index out of range",
       {{0, 1, 2}, {1, 3, 9}, {1, 3, 2}},
       "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 2\n"},
  };
  // In the last two cases the bad polygon stands between two good ones, so the one after it must
  // still be written and the face count must be 2. Without its second triangle, vertex 3 has no
  // user and the file holds only three vertices.
  for (const Case& c : cases) {
    PolygonMesh mesh;
    mesh.setVertexCount(4);
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    mesh.setPolygonCount(int(c.faces.size()));
    for (int i = 0; i < mesh.polygonCount; ++i) {
      mesh.setPolygon(i, int(c.faces[i].size()));
      std::copy(c.faces[i].begin(), c.faces[i].end(), mesh.polygon(i));
    }
    ASSERT_TRUE(writeMesh(mesh, path("u.off"), FileFormat::off)) << c.name;
    EXPECT_EQ(readText(path("u.off")), c.off) << c.name;
  }
}

// The triangles of a written mesh file, read back with vertices at one place
// as one: enough to count its open edges.
std::vector<std::array<std::array<float, 3>, 3>> trianglesOfFile(const std::string& bytes,
                                                                 FileFormat format) {
  // Corners are returned as coordinates and not as indices, which lets files with and without
  // shared vertices be compared in the same way. .ply is parsed as text here, so callers must
  // write it as ASCII.
  std::vector<std::array<std::array<float, 3>, 3>> triangles;
  if (format == FileFormat::stl) {
    // A binary STL starts with 80 header bytes and a 32-bit count. Each record takes 50 bytes: a
    // normal of 12, three corners of 12 each and 2 further bytes. The corners therefore start 12
    // bytes into the record.
    std::uint32_t count;
    std::memcpy(&count, bytes.data() + 80, 4);
    for (std::uint32_t t = 0; t < count; ++t) {
      auto& tri = triangles.emplace_back();
      std::memcpy(tri.data(), bytes.data() + 84 + 50 * t + 12, 36);
    }
    return triangles;
  }
  std::istringstream in(bytes);
  std::string line;
  std::vector<std::array<float, 3>> vertices;
  // Splits a polygon into a fan around its first corner: a quad a b c d gives a b c and a c d.
  auto face = [&](std::istringstream& words, int corners) {
    std::vector<int> index(static_cast<std::size_t>(corners));
    for (int& v : index) words >> v;
    for (int k = 1; k + 1 < corners; ++k)
      triangles.push_back({vertices[index[0]], vertices[index[k]], vertices[index[k + 1]]});
  };
  if (format == FileFormat::obj) {
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string tag;
      words >> tag;
      if (tag == "v") {
        auto& v = vertices.emplace_back();
        words >> v[0] >> v[1] >> v[2];
      } else if (tag == "f") {
        std::string corner;
        // stoi stops at the first slash, so "3//3" reads as 3, and minus 1 it is the index into
        // vertices.
        std::vector<int> index;
        while (words >> corner) index.push_back(std::stoi(corner) - 1);
        for (std::size_t k = 1; k + 1 < index.size(); ++k)
          triangles.push_back({vertices[index[0]], vertices[index[k]], vertices[index[k + 1]]});
      }
    }
    return triangles;
  }
  // .off and ASCII .ply: a count of vertices and of faces, then the records.
  int vertexCount = 0, faceCount = 0;
  if (format == FileFormat::off) {
    std::getline(in, line);
    in >> vertexCount >> faceCount;
    // The >> above stops after the second count; this takes the rest of that line, so the loop
    // below starts at the first vertex.
    std::getline(in, line);
  } else {
    while (std::getline(in, line) && line != "end_header") {
      std::istringstream words(line);
      std::string element, name;
      int count;
      // A property line never sets a count: its third word is no number, and its first word is not
      // element. An element that is not vertex is taken as the faces.
      if (words >> element >> name >> count && element == "element")
        (name == "vertex" ? vertexCount : faceCount) = count;
    }
  }
  for (int i = 0; i < vertexCount && std::getline(in, line); ++i) {
    std::istringstream words(line);
    auto& v = vertices.emplace_back();
    // Only the position is read; normals further along the line are ignored.
    words >> v[0] >> v[1] >> v[2];
  }
  for (int i = 0; i < faceCount && std::getline(in, line); ++i) {
    std::istringstream words(line);
    int corners;
    words >> corners;
    face(words, corners);
  }
  return triangles;
}

// Counts the edges used by exactly one triangle; a closed mesh has none. minmax puts the two ends
// in a fixed order, so an edge counts as the same whichever way a triangle runs along it. Ends are
// compared by coordinates, and 0 equals -0.
int openEdges(const std::vector<std::array<std::array<float, 3>, 3>>& triangles) {
  std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> edges;
  for (const auto& t : triangles)
    for (int k = 0; k < 3; ++k) ++edges[std::minmax(t[k], t[(k + 1) % 3])];
  return int(std::count_if(edges.begin(), edges.end(), [](auto& e) { return e.second == 1; }));
}

TEST_F(FileFormatsTest, ClosedMeshesKeepTheirSliversAndStayApartInEveryFormat) {
  // A tetrahedron with two edges split on one side each: each T-junction is
  // closed by a sliver of zero area, (0, 1, 4) and (0, 2, 5).
  PolygonMesh mesh;
  mesh.setVertexCount(6);
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, 0, 0}, {0, 0.25f, 0}};
  // Vertex 4 splits the edge 0-1 for the triangles 0 4 2 and 4 1 2, while 0 3 1 uses it whole.
  // Without the sliver 0 1 4, the edges 0-4, 4-1 and 0-1 would each have one triangle. Vertex 5
  // and the sliver 0 2 5 do the same on the edge 0-2, so a writer that drops slivers leaves open
  // edges.
  const int faces[][3] = {{0, 4, 2}, {4, 1, 2}, {0, 1, 4}, {0, 3, 1},
                          {1, 3, 2}, {0, 2, 5}, {5, 2, 3}, {0, 5, 3}};
  mesh.setPolygonCount(8);
  for (int i = 0; i < 8; ++i) {
    mesh.setPolygon(i, 3);
    std::copy(faces[i], faces[i] + 3, mesh.polygon(i));
  }
  {
    // Makes sure that the mesh is closed before it is written, so an open edge found later must
    // come from the file.
    std::vector<std::array<std::array<float, 3>, 3>> inMemory;
    for (const auto& f : faces) {
      auto& t = inMemory.emplace_back();
      for (int k = 0; k < 3; ++k) {
        const Float3& v = mesh.vertices[f[k]];
        t[k] = {v.x, v.y, v.z};
      }
    }
    ASSERT_EQ(openEdges(inMemory), 0);
  }
  // A second tetrahedron touching the first at (1, 0, 0) with a vertex of its
  // own there: welded, the two would share a vertex and pinch.
  PolygonMesh two;
  // Vertices 0 to 5 and polygons 0 to 7 are those of the first solid; the second adds vertices 6
  // to 9 and polygons 8 to 11. Vertices 1 and 6 lie at the same place.
  two.setVertexCount(10);
  std::copy(mesh.vertices.begin(), mesh.vertices.end(), two.vertices.begin());
  const Float3 second[4] = {{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 0, 1}};
  std::copy(second, second + 4, two.vertices.begin() + 6);
  two.setPolygonCount(12);
  for (int i = 0; i < 12; ++i) {
    const int tetrahedron[4][3] = {{6, 7, 8}, {6, 9, 7}, {7, 9, 8}, {6, 8, 9}};
    two.setPolygon(i, 3);
    if (i < 8)
      std::copy(faces[i], faces[i] + 3, two.polygon(i));
    else
      std::copy(tetrahedron[i - 8], tetrahedron[i - 8] + 3, two.polygon(i));
  }
  // All 10 vertices must remain. A weld by position alone would write 9, so here equal coordinates
  // are not reason enough to join two vertices.
  ASSERT_TRUE(writeMesh(two, path("two.off"), FileFormat::off));
  EXPECT_EQ(readText(path("two.off")).substr(0, 12), "OFF\n10 12 0\n");
  for (FileFormat format : {FileFormat::ply, FileFormat::obj, FileFormat::off, FileFormat::stl}) {
    const std::string file = path(std::string("closed.") + formatName(format));
    // The option asks for ASCII, and only for .ply, because trianglesOfFile reads that format as
    // text.
    ASSERT_TRUE(writeMesh(mesh, file, format, {format == FileFormat::ply}));
    const auto triangles = trianglesOfFile(readText(file), format);
    EXPECT_EQ(triangles.size(), 8u) << formatName(format);
    EXPECT_EQ(openEdges(triangles), 0) << formatName(format);
  }
}

TEST_F(FileFormatsTest, BinaryMeshFilesHaveTheirLayouts) {
  PolygonMesh mesh = twoTriangles();
  ASSERT_TRUE(writeMesh(mesh, path("m.stl"), FileFormat::stl));
  const std::string stl = readText(path("m.stl"));
  // Two records, not three: the unset polygon is left out here as well.
  ASSERT_EQ(stl.size(), 84u + 2 * 50);
  std::uint32_t triangles;
  std::memcpy(&triangles, stl.data() + 80, 4);
  EXPECT_EQ(triangles, 2u);
  float normal[3], corner[3];
  std::memcpy(normal, stl.data() + 84, 12);
  // Skips the 84 bytes before the records, the first normal (12) and two corners (24).
  std::memcpy(corner, stl.data() + 84 + 12 + 24, 12);
  EXPECT_EQ(normal[2], 1.0f);
  EXPECT_EQ(corner[1], 1.0f);  // third corner (0, 1, 0)

  mesh.computeVertexNormals();
  for (bool ascii : {false, true}) {
    ASSERT_TRUE(writeMesh(mesh, path("m.ply"), FileFormat::ply, {ascii}));
    // Its vertices read back with their normals as a cloud.
    PointSet set;
    PointCloudInfo info;
    ASSERT_TRUE(readPointCloud(set, path("m.ply"), std::nullopt, &info));
    EXPECT_TRUE(info.hasNormals);
    // A vertex whose normal was zero would be dropped on reading, so a count of 4 also shows that
    // each vertex got a normal.
    ASSERT_EQ(set.count, 4) << ascii;
    expectPoint(set, 3, mesh.vertices[3], mesh.vertexNormals[3]);
    const std::string ply = readText(path("m.ply"));
    EXPECT_NE(ply.find("element face 2\nproperty list uchar int vertex_indices\n"),
              std::string::npos);
    if (!ascii) {
      // "end_header\n" is 11 characters long. Each vertex then takes six floats, 24 bytes, and
      // each triangle one count byte and three 32-bit indices, 13 bytes.
      EXPECT_EQ(ply.size(), ply.find("end_header\n") + 11 + 4 * 24 + 2 * 13);
    }
  }
}

TEST_F(FileFormatsTest, PointSetsRoundTripThroughEveryFormat) {
  PointSet set;
  set.allocate(2);
  // Very small and very large values side by side show whether a text format prints enough digits.
  // With six decimals -2.5e-8 would be lost, hence the exception for .pwn below.
  set.setPoint(0, 0.1f, -2.5e-8f, 3e7f);
  set.setPoint(1, 1, 2, 3);
  set.setNormal(0, 0, 0, -1);
  set.setNormal(1, 0.6f, 0.8f, 0);
  for (FileFormat format : {FileFormat::pwn, FileFormat::xyzn, FileFormat::ply}) {
    for (bool ascii : {false, true}) {
      const std::string file = path(std::string("p.") + formatName(format));
      ASSERT_TRUE(writePointSet(set, file, format, {ascii}));
      PointSet back;
      ASSERT_TRUE(readPointCloud(back, file));
      ASSERT_EQ(back.count, 2);
      // .pwn keeps six decimals; the others every bit.
      if (format != FileFormat::pwn) {
        // The set's normal 0 0 -1 is written as 0 0 1 and negated again on reading, so the round
        // trip gives back the stored sign. expectPoint is given the file's side of it.
        expectPoint(back, 0, set.points[0], {0, 0, 1});
        expectPoint(back, 1, set.points[1], {-0.6f, -0.8f, -0.0f});
      }
    }
  }
  // .obj holds meshes only, and the refusal must come without leaving an empty file behind.
  EXPECT_FALSE(writePointSet(set, path("p.obj"), FileFormat::obj));
  EXPECT_FALSE(std::filesystem::exists(path("p.obj")));
}

TEST_F(FileFormatsTest, TextFormatsIgnoreTheProcessLocale) {
  PolygonMesh mesh = twoTriangles();
  mesh.computeVertexNormals();
  PointSet set;
  set.allocate(1);
  set.setPoint(0, 0.5f, -1.25f, 1e-7f);
  set.setNormal(0, 0, -0.5f, 0);
  // Returns the text of the files joined together, so one comparison covers the formats at once.
  // .ply needs the ASCII option, since a binary file would not show a decimal comma.
  auto writeAll = [&](const std::string& stem) {
    std::string bytes;
    for (FileFormat f : {FileFormat::obj, FileFormat::off, FileFormat::ply}) {
      EXPECT_TRUE(writeMesh(mesh, path(stem + formatName(f)), f, {true}));
      bytes += readText(path(stem + formatName(f)));
    }
    EXPECT_TRUE(writePointSet(set, path(stem + "xyzn"), FileFormat::xyzn));
    return bytes + readText(path(stem + "xyzn"));
  };
  // Must run before the locale changes, as it is the reference for the files written afterwards.
  const std::string c = writeAll("c.");
  testing::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  EXPECT_EQ(writeAll("de."), c);
  // Reading is tested in the comma locale too: a parser that follows the locale would stop at the
  // point in 0.5.
  PointSet back;
  ASSERT_TRUE(readPointCloud(back, path("c.xyzn")));
  expectPoint(back, 0, {0.5f, -1.25f, 1e-7f}, {0, 0.5f, 0});
  ASSERT_TRUE(readPointCloud(back, path("c.ply")));
  EXPECT_EQ(back.points[3].x, 0.1f);
}

TEST_F(FileFormatsTest, ReadingByPathPicksTheFormatAndNamesTheFile) {
  writeText("cloud.XYZ", "1 2 3 0 0 1\n");
  // The .pwn layout: the number of points, then the points, then the normals.
  writeText("cloud.dat", "1\n1 2 3\n0 0 1\n");
  PointSet set;
  PointCloudInfo info;
  // Six numbers per line are accepted under .xyz too, and info reports the format chosen from the
  // extension, not .xyzn.
  ASSERT_TRUE(readPointCloud(set, path("cloud.XYZ"), std::nullopt, &info));
  EXPECT_EQ(info.format, FileFormat::xyz);
  // Another extension reads as .pwn, the override wins.
  ASSERT_TRUE(readPointCloud(set, path("cloud.dat")));
  EXPECT_EQ(set.count, 1);
  FileStatus status = readPointCloud(set, path("cloud.dat"), FileFormat::ply);
  EXPECT_NE(status.message.find(path("cloud.dat") + ": not a PLY file"), std::string::npos);
  status = readPointCloud(set, path("mesh.obj"));
  EXPECT_NE(status.message.find("not a point cloud format"), std::string::npos) << status.message;
  status = readPointCloud(set, path("missing.ply"));
  EXPECT_NE(status.message.find("missing.ply: cannot open for reading"), std::string::npos);
  // "-" stands for standard input rather than a file of that name, and the message has to say so.
  status = readPointCloud(set, "-");
  EXPECT_NE(status.message.find("standard input"), std::string::npos);
}

// A large binary file crosses the reader's blocks at every offset.
TEST_F(FileFormatsTest, LargeBinaryPlyReadsAcrossBlocks) {
  PointSet set;
  const int n = 150000;
  set.allocate(n);
  for (int i = 0; i < n; ++i) {
    set.setPoint(i, float(i), float(-i) / 7, 1.0f / float(i + 1));
    // The y component runs through -1, 0 and 1, while z stays 1, so no normal is zero and no point
    // is dropped. The indices of the two sets therefore agree.
    set.setNormal(i, 0, float(i % 3) - 1, 1);
  }
  ASSERT_TRUE(writePointSet(set, path("big.ply"), FileFormat::ply));
  PointSet back;
  ASSERT_TRUE(readPointCloud(back, path("big.ply")));
  ASSERT_EQ(back.count, n);
  // 997 is not a multiple of 3, so the samples meet all three values of the normal's y.
  for (int i = 0; i < n; i += 997) {
    EXPECT_EQ(back.points[i].z, set.points[i].z);
    EXPECT_EQ(back.normals[i].y, set.normals[i].y);
  }
}

// Text read from a file in blocks: lines cross the blocks at every offset;
// comments longer than the reader's look-ahead and lines with commas go
// their slower way in the middle of it.
TEST_F(FileFormatsTest, LargeXyzReadsAcrossBlocks) {
  const int n = 120000;
  std::string text;
  for (int i = 0; i < n; ++i) {
    // This adds one line and the next statement two, so from record 70001 on a record's line
    // number is 3 more than its own number.
    if (i == 50000) text += "# " + std::string(100000, 'c') + "\n";
    if (i == 70000) text += "\r\n   \n";
    const std::string x = std::to_string(i) + "." + std::to_string(i % 7);
    text += i % 1000 == 1 ? x + ", -2.5 ,1e-3,0,0,1\r\n" : x + " -2.5 1e-3 0 0 1\n";
  }
  PointSet set;
  PointCloudInfo info;
  const FileStatus status = readPointCloud(set, writeText("big.xyzn", text), std::nullopt, &info);
  ASSERT_TRUE(status) << status.message;
  EXPECT_TRUE(info.hasNormals);
  ASSERT_EQ(set.count, n);
  for (int i = 0; i < n; i += 999) {
    // The expected x is parsed from the same text, so the check does not depend on how a computed
    // i + (i % 7) / 10 would round.
    float x = 0;
    const std::string t = std::to_string(i) + "." + std::to_string(i % 7);
    std::from_chars(t.data(), t.data() + t.size(), x);
    ASSERT_EQ(set.points[i].x, x) << i;
    ASSERT_EQ(set.points[i].z, 1e-3f) << i;
  }
  // An error after all that names its line.
  text += "1 2 3 0 0 x\n";
  EXPECT_NE(readPointCloud(set, writeText("bad.xyzn", text))
                .message.find("record 120001 (line 120004): nz: not a number"),
            std::string::npos);
}

TEST_F(FileFormatsTest, AFileIsReplacedOnlyWhenComplete) {
  const std::string target = writeText("keep.ply", "old contents");
  {
    // The scope ends without a commit, so the checks after it see what the destructor leaves
    // behind.
    AtomicFile file;
    ASSERT_TRUE(file.open(target));
    file.write("new", 3);
    // Stopped before commit: the old file stays, nothing else is left.
  }
  EXPECT_EQ(readText(target), "old contents");
  // The one entry is keep.ply itself; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("")),
                          std::filesystem::directory_iterator{}),
            1);
  // Gives the target a mode of its own, which must still be there after the new contents have
  // taken its place.
  std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
  AtomicFile file;
  ASSERT_TRUE(file.open(target));
  file.write("new", 3);
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(readText(target), "new");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  EXPECT_FALSE(writeMesh(twoTriangles(), path("no/such/dir/m.ply"), FileFormat::ply));

  // A read-only file is not replaced (as root every file can be written).
  std::filesystem::permissions(target, std::filesystem::perms::owner_read);
  // On POSIX, renaming over a file needs write permission for the directory and not for the file.
  // The test therefore pins that the target's own permission counts, with EACCES as the reason
  // given and the contents untouched.
  if (::access(target.c_str(), W_OK) != 0) {
    const FileStatus status = writeMesh(twoTriangles(), target, FileFormat::ply);
    EXPECT_EQ(status.message, target + ": cannot create: " + std::strerror(EACCES));
    EXPECT_EQ(readText(target), "new");
  }
}

}  // namespace
}  // namespace varnek
