#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "data/file_formats.h"
#include "tests/data/las_builder.h"
#include "tests/data/test_files.h"

namespace varnek {
namespace {

using testing::LasBuilder;

PointSet read(const std::string& bytes, FileStatus& status, PointCloudInfo* info = nullptr) {
  PointSet set;
  status =
      readPointCloudFromMemory(set, bytes.data(), bytes.size(), FileFormat::las, "cloud.las", info);
  return set;
}

LasBuilder threePoints(int minor, int pointFormat) {
  LasBuilder las;
  las.minor = minor;
  las.pointFormat = pointFormat;
  las.scale[0] = 0.001;
  las.scale[1] = 0.01;
  las.scale[2] = 0.25;
  las.offset[0] = -3;
  las.offset[1] = 10.5;
  las.offset[2] = 0;
  las.points = {{0, 0, 0}, {1500, -200, 7}, {-2147483647 - 1, 2147483647, -4}};
  return las;
}

// Every point data format of every version that has it: the positions come
// out scaled and offset, the rest of each record passed over, no normals.
TEST(LasReading, EveryPointFormatOfEveryVersion) {
  const struct { int minor, lastFormat; } versions[] = {{0, 1}, {1, 1}, {2, 3}, {3, 5}, {4, 10}};
  for (const auto& version : versions)
    for (int format = 0; format <= version.lastFormat; ++format) {
      SCOPED_TRACE("LAS 1." + std::to_string(version.minor) + " format " + std::to_string(format));
      const LasBuilder las = threePoints(version.minor, format);
      FileStatus status;
      PointCloudInfo info;
      const PointSet set = read(las.bytes(), status, &info);
      ASSERT_TRUE(status) << status.message;
      EXPECT_FALSE(info.hasNormals);
      EXPECT_EQ(info.format, FileFormat::las);
      ASSERT_EQ(set.count, 3);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(set.points[i].x, float(las.world(i, 0))) << i;
        EXPECT_EQ(set.points[i].y, float(las.world(i, 1))) << i;
        EXPECT_EQ(set.points[i].z, float(las.world(i, 2))) << i;
        EXPECT_EQ(set.normals[i].x, 0);
        EXPECT_EQ(set.normals[i].y, 0);
        EXPECT_EQ(set.normals[i].z, 0);
      }
    }
}

// Variable-length records before the points, extra bytes in each record, and
// LAS 1.4's 64-bit count with the 32-bit one left 0.
TEST(LasReading, GapsExtraBytesAndTheWideCount) {
  for (const bool wide : {false, true}) {
    LasBuilder las = threePoints(4, wide ? 7 : 1);
    las.gap = 54 + 20;
    las.extraBytes = 9;
    las.count64Only = wide;
    FileStatus status;
    const PointSet set = read(las.bytes(), status);
    ASSERT_TRUE(status) << status.message;
    ASSERT_EQ(set.count, 3);
    EXPECT_EQ(set.points[1].x, float(las.world(1, 0)));
    EXPECT_EQ(set.points[2].z, float(las.world(2, 2)));
  }
}

// Survey coordinates (UTM, millimetres): the offset is applied in double and
// the cloud keeps an origin of its own, so the points keep the millimetres
// that single precision at 5e6 would lose.
TEST(LasReading, SurveyCoordinatesKeepTheirPrecision) {
  LasBuilder las;
  las.minor = 4;
  las.pointFormat = 6;
  las.scale[0] = las.scale[1] = las.scale[2] = 0.001;
  las.offset[0] = 500000;
  las.offset[1] = 5000000;
  las.offset[2] = 100;
  for (int i = 0; i < 50; ++i) las.points.push_back({i * 201 + 3, (i * 37) % 1000 - 500, i * 11});
  FileStatus status;
  const PointSet set = read(las.bytes(), status);
  ASSERT_TRUE(status) << status.message;
  ASSERT_EQ(set.count, 50);
  EXPECT_NE(set.origin.x, 0);
  EXPECT_NE(set.origin.y, 0);
  for (int i = 0; i < set.count; ++i) {
    EXPECT_NEAR(set.origin.x + set.points[i].x, las.world(i, 0), 1e-5) << i;
    EXPECT_NEAR(set.origin.y + set.points[i].y, las.world(i, 1), 1e-5) << i;
    EXPECT_NEAR(set.origin.z + set.points[i].z, las.world(i, 2), 1e-5) << i;
  }
}

TEST(LasReading, BadFilesFailWithTheirReasonAndKeepNothing) {
  const auto with = [](auto change) {
    LasBuilder las = threePoints(2, 1);
    change(las);
    return las.bytes();
  };
  const std::string good = with([](LasBuilder&) {});
  std::string shortHeader = good.substr(0, 200);
  std::string version20 = good, headerSize = good, inside = good, shortRecord = good;
  version20[24] = 2;
  LasBuilder::put<std::uint16_t>(headerSize, 94, 200);
  LasBuilder::put<std::uint32_t>(inside, 96, 100);
  LasBuilder::put<std::uint16_t>(shortRecord, 105, 27);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::string bytes;
    const char* mentions;
  } cases[] = {
      {"LAZ", with([](LasBuilder& l) { l.pointFormat |= 0x80; }), "decompress it to .las first"},
      {"not LAS", "ply\nformat ascii 1.0\n", "not a LAS file"},
      {"empty", "", "not a LAS file"},
      {"header cut", shortHeader, "the LAS header ends early: 200 of 227 bytes"},
      {"1.4 header cut", with([](LasBuilder& l) { l.minor = 4; }).substr(0, 300),
       "the LAS header ends early: 300 of 375 bytes"},
      {"points cut", good.substr(0, good.size() - 5),
       "the file ends early: 3 points of 28 bytes from byte 227 need 311 bytes, the file has 306"},
      {"version 2.0", version20, "LAS 2.2 is not read"},
      {"format 11", with([](LasBuilder& l) {
         l.pointFormat = 11;
         l.minor = 4;
       }),
       "point data format 11 is not one of LAS's formats 0 to 10"},
      {"header size", headerSize, "the header size 200 is below the 227 bytes of LAS 1.2"},
      {"points in the header", inside, "the points start at byte 100, inside the header"},
      {"short record", shortRecord,
       "the point record length 27 is below the 28 bytes of point data format 1"},
      {"zero scale", with([](LasBuilder& l) { l.scale[1] = 0; }),
       "Y scale factor 0 is not a finite, non-zero number"},
      {"nan offset", with([nan](LasBuilder& l) { l.offset[2] = nan; }),
       "Z offset nan is not a finite number"},
      {"beyond single precision", with([](LasBuilder& l) { l.scale[0] = 1e300; }),
       "point 2 of 3: x is out of range for single precision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileStatus status;
    const PointSet set = read(c.bytes, status);
    EXPECT_FALSE(status);
    EXPECT_EQ(set.count, 0);
    EXPECT_NE(status.message.find(c.mentions), std::string::npos) << status.message;
    EXPECT_EQ(status.message.rfind("cloud.las: ", 0), 0u) << status.message;
  }
  // A count above what the file holds fails before anything is reserved.
  std::string huge = good;
  LasBuilder::put<std::uint32_t>(huge, 107, 0xffffffffu);
  FileStatus status;
  read(huge, status);
  EXPECT_NE(status.message.find("4294967295 points"), std::string::npos) << status.message;
}

using LasFileTest = testing::TempDirTest;

// By name: .las and .laz (whose reader says to decompress it); and a file
// taken for .pwn that is LAS by its signature, or lines of six numbers.
TEST_F(LasFileTest, FilesAreFoundByExtensionSignatureOrLayout) {
  const LasBuilder las = threePoints(3, 4);
  LasBuilder laz = las;
  laz.pointFormat |= 0x80;
  writeText("scan.LAS", las.bytes());
  writeText("scan.laz", laz.bytes());
  writeText("scan.pwn", las.bytes());
  // Six numbers on the first line: no .pwn count, though the first is a whole number.
  writeText("other.pwn", "1 2 3 0 0 1\n4 5 6 0 1 0\n");
  writeText("oni.pwn", "-0.12 0.5 2 0 0 1\n4 5 6 0 1 0\n");
  writeText("three.pwn", "0.5 2 3\n4 5 6\n");
  PointSet set;
  PointCloudInfo info;
  for (const char* name : {"scan.LAS", "scan.pwn"}) {
    const FileStatus status = readPointCloud(set, path(name), std::nullopt, &info);
    ASSERT_TRUE(status) << name << ": " << status.message;
    EXPECT_EQ(info.format, FileFormat::las) << name;
    EXPECT_EQ(set.count, 3) << name;
  }
  FileStatus status = readPointCloud(set, path("scan.laz"));
  EXPECT_NE(status.message.find("(LAZ) is not read: decompress"), std::string::npos)
      << status.message;

  status = readPointCloud(set, path("other.pwn"), std::nullopt, &info);
  ASSERT_TRUE(status) << status.message;
  EXPECT_EQ(info.format, FileFormat::xyzn);
  ASSERT_EQ(set.count, 2);
  EXPECT_EQ(set.points[1].z, 6);
  EXPECT_EQ(set.normals[1].y, -1);  // stored negated
  // Asked for .pwn, it is read as .pwn, and the message says what reads it.
  status = readPointCloud(set, path("oni.pwn"), FileFormat::pwn);
  EXPECT_NE(status.message.find("read as .xyzn (--format xyzn)"), std::string::npos)
      << status.message;
  status = readPointCloud(set, path("three.pwn"));
  EXPECT_NE(status.message.find("--format xyzn"), std::string::npos) << status.message;
}

}  // namespace
}  // namespace varnek
