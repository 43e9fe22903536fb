// The clouds read as a stream (streamPointCloud): the same points, in the
// same order and precision, as the file read whole, and the same failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/file_formats.h"
#include "tests/data/test_files.h"

namespace varnek {
namespace {

using PointStreamTest = testing::TempDirTest;

struct Streamed {
  std::vector<Float3> single, normals;
  std::vector<double> world;
};

FileStatus stream(const std::string& path, std::optional<FileFormat> format, Streamed& out,
                  int stopAfter = -1) {
  return streamPointCloud(path, format,
                          [&](const double* w, const Float3& single, const Float3& normal) {
                            out.single.push_back(single);
                            out.normals.push_back(normal);
                            out.world.insert(out.world.end(), w, w + 3);
                            return stopAfter < 0 || int(out.single.size()) < stopAfter;
                          });
}

// The set a stream's points make, its origin chosen as a reader chooses it.
PointSet setOf(const Streamed& s) {
  PointSet set;
  set.count = int(s.single.size());
  set.points = s.single;
  set.normals = s.normals;
  set.marks.assign(s.single.size(), 0);
  keepOwnOrigin(set, s.world);
  return set;
}

void expectSameSet(const PointSet& a, const PointSet& b) {
  ASSERT_EQ(a.count, b.count);
  EXPECT_EQ(a.origin.x, b.origin.x);
  EXPECT_EQ(a.origin.y, b.origin.y);
  EXPECT_EQ(a.origin.z, b.origin.z);
  for (int i = 0; i < a.count; ++i) {
    const Float3 &p = a.points[std::size_t(i)], &q = b.points[std::size_t(i)];
    const Float3 &m = a.normals[std::size_t(i)], &n = b.normals[std::size_t(i)];
    ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << "point " << i;
    ASSERT_TRUE(m.x == n.x && m.y == n.y && m.z == n.z) << "normal " << i;
  }
}

TEST_F(PointStreamTest, GivesThePointsOfTheFileReadWhole) {
  // Decimals a float rounds halfway from its double, a zero normal (the
  // point is dropped), and a cloud far from zero (its own origin).
  const std::string near =
      "4\n0.1 0.2 0.3\n1.00000005960464477539 2 3\n-1e-3 5.5 7\n2 2 2\n"
      "0 0 1\n0 0 0\n1 0 0\n0 -1 0\n";
  const std::string far =
      "3\n5000000.125 -3 2\n5000001.5 -2.25 2.5\n5000000.75 -2.5 3\n1 0 0\n0 1 0\n0 0 1\n";
  const std::string xyzn = "0.1 0.2 0.3 0 0 1\n1 2 3 0 0 0\n\n# a comment\n-1e-3 5.5 7 1 0 0\n";
  struct Case {
    const char* name;
    std::string text;
    FileFormat format;
  };
  const Case cases[] = {{"near.pwn", near, FileFormat::pwn},
                        {"far.pwn", far, FileFormat::pwn},
                        {"cloud.xyzn", xyzn, FileFormat::xyzn}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeText(c.name, c.text);
    PointSet whole;
    ASSERT_TRUE(readPointCloud(whole, path));
    Streamed s;
    PointCloudInfo info;
    ASSERT_TRUE(streamPointCloud(
        path, std::nullopt,
        [&](const double* w, const Float3& p, const Float3& n) {
          s.single.push_back(p), s.normals.push_back(n), s.world.insert(s.world.end(), w, w + 3);
          return true;
        },
        &info));
    EXPECT_EQ(info.format, c.format);
    expectSameSet(setOf(s), whole);
    // The same again as .ply, binary and text.
    for (bool ascii : {false, true}) {
      WriteOptions options;
      options.ascii = ascii;
      const std::string ply = path + (ascii ? ".text.ply" : ".ply");
      ASSERT_TRUE(writePointSet(whole, ply, FileFormat::ply, options));
      PointSet again;
      ASSERT_TRUE(readPointCloud(again, ply));
      Streamed t;
      ASSERT_TRUE(stream(ply, std::nullopt, t));
      expectSameSet(setOf(t), again);
    }
  }
}

TEST_F(PointStreamTest, FailsAsTheFileReadWholeFailsAndStopsWhenAsked) {
  const std::string cases[] = {
      "3\n0 0 0\n1 1 1\n2 2 2\n0 0 1\n0 x 1\n0 0 1\n",    // a normal not a number (line 6)
      "3\n0 0 0\n1 nan 1\n2 2 2\n0 0 1\n0 1 1\n0 0 1\n",  // a position not finite
      "3\n0 0 0\n1 1 1\n2 2 2\n0 0 1\n0 1 1\n",           // the normals end early
      "4\n0 0 0\n",                                       // a count the file cannot hold
      "",
  };
  int k = 0;
  for (const std::string& text : cases) {
    const std::string path = writeText("bad" + std::to_string(k++) + ".pwn", text);
    PointSet whole;
    const FileStatus read = readPointCloud(whole, path);
    ASSERT_FALSE(read) << text;
    Streamed s;
    const FileStatus streamed = stream(path, std::nullopt, s);
    EXPECT_FALSE(streamed) << text;
    EXPECT_EQ(streamed.message, read.message);
  }
  const std::string path = writeText("good.pwn", "3\n0 0 0\n1 1 1\n2 2 2\n0 0 1\n0 1 1\n1 0 0\n");
  Streamed s;
  EXPECT_FALSE(stream(path, std::nullopt, s, 2));
  EXPECT_EQ(s.single.size(), 2u);
  EXPECT_FALSE(stream(writeText("cloud.las", "LASF"), std::nullopt, s));
  EXPECT_FALSE(streamsPoints(FileFormat::las));
}

}  // namespace
}  // namespace varnek
