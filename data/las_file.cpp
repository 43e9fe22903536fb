// LAS point clouds (ASPRS LAS 1.0 to 1.4), uncompressed, point data formats
// 0 to 10: the positions only, each integer scaled and offset in double, so
// that survey coordinates keep their precision (SampleCollector keeps the
// doubles for the cloud's own origin). LAS has no normals. A compressed file
// (LAZ) is refused with what to do about it.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "data/file_reading.h"

namespace varnek::file_reading {

namespace {

// The public header block: 227 bytes in LAS 1.0 to 1.2, 235 in 1.3, 375 in 1.4.
constexpr std::size_t kHeaderSize[] = {227, 227, 227, 235, 375};
// The shortest record of each point data format; a file may add bytes to each.
constexpr std::size_t kRecordLength[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// LAS is little-endian whatever the machine.
std::uint64_t littleEndian(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
std::uint16_t u16(const char* p) { return std::uint16_t(littleEndian(p, 2)); }
std::uint32_t u32(const char* p) { return std::uint32_t(littleEndian(p, 4)); }
std::uint64_t u64(const char* p) { return littleEndian(p, 8); }
std::int32_t i32(const char* p) { return std::bit_cast<std::int32_t>(u32(p)); }
double f64(const char* p) { return std::bit_cast<double>(u64(p)); }

std::string shortest(double v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

}  // namespace

// Hot path of reading LAS (watched by point_cloud_io_bench): one record in
// view at a time, no allocation per point.
FileStatus readLas(PointSet& set, ByteSource& in, const std::string& name, bool& hasNormals) {
  set = PointSet{};
  hasNormals = false;
  auto fail = [&](const std::string& what) {
    set = PointSet{};
    return FileStatus::failure(name + ": " + what);
  };
  const std::size_t have = in.fill(kHeaderSize[0]);
  const char* h = in.data();
  if (have < 4 || std::memcmp(h, "LASF", 4) != 0)
    return fail("not a LAS file (it does not start with \"LASF\")");
  if (have < kHeaderSize[0])
    return fail("the LAS header ends early: " + std::to_string(have) + " of " +
                std::to_string(kHeaderSize[0]) + " bytes");
  const int major = static_cast<unsigned char>(h[24]), minor = static_cast<unsigned char>(h[25]);
  if (major != 1 || minor > 4)
    return fail("LAS " + std::to_string(major) + "." + std::to_string(minor) +
                " is not read (LAS 1.0 to 1.4 are)");
  const unsigned pointFormat = static_cast<unsigned char>(h[104]);
  // LASzip marks its compressed points by the format's two top bits.
  if (pointFormat & 0xC0)
    return fail(
        "a compressed LAS file (LAZ) is not read: decompress it to .las first (for example "
        "with laszip or PDAL)");
  const std::size_t headerSize = u16(h + 94);
  const std::size_t needed = kHeaderSize[minor];
  if (headerSize < needed)
    return fail("the header size " + std::to_string(headerSize) + " is below the " +
                std::to_string(needed) + " bytes of LAS 1." + std::to_string(minor));
  if (in.fill(needed) < needed)
    return fail("the LAS header ends early: " + std::to_string(in.available()) + " of " +
                std::to_string(needed) + " bytes");
  h = in.data();
  if (pointFormat > 10)
    return fail("point data format " + std::to_string(pointFormat) +
                " is not one of LAS's formats 0 to 10");
  const std::size_t recordLength = u16(h + 105);
  if (recordLength < kRecordLength[pointFormat])
    return fail("the point record length " + std::to_string(recordLength) + " is below the " +
                std::to_string(kRecordLength[pointFormat]) + " bytes of point data format " +
                std::to_string(pointFormat));
  const std::size_t offset = u32(h + 96);
  if (offset < headerSize)
    return fail("the points start at byte " + std::to_string(offset) + ", inside the header of " +
                std::to_string(headerSize) + " bytes");
  // LAS 1.4 counts in 64 bits; its 32-bit count is 0 for formats 6 to 10 and
  // for more than 2^32 - 1 points.
  std::uint64_t count = u32(h + 107);
  if (minor >= 4 && u64(h + 247) != 0) count = u64(h + 247);

  double scale[3], shift[3];
  for (int k = 0; k < 3; ++k) {
    static constexpr const char* kAxes = "XYZ";
    scale[k] = f64(h + 131 + 8 * k);
    shift[k] = f64(h + 155 + 8 * k);
    if (!std::isfinite(scale[k]) || scale[k] == 0)
      return fail(std::string(1, kAxes[k]) + " scale factor " + shortest(scale[k]) +
                  " is not a finite, non-zero number");
    if (!std::isfinite(shift[k]))
      return fail(std::string(1, kAxes[k]) + " offset " + shortest(shift[k]) +
                  " is not a finite number");
  }

  // The points must lie in the file before anything is reserved.
  const std::size_t size = in.remaining();
  if (offset > size || count > (size - offset) / recordLength)
    return fail("the file ends early: " + std::to_string(count) + " points of " +
                std::to_string(recordLength) + " bytes from byte " + std::to_string(offset) +
                " need " +
                (count <= (std::numeric_limits<std::uint64_t>::max() - offset) / recordLength
                     ? std::to_string(offset + count * recordLength)
                     : "more than " + std::to_string(std::numeric_limits<std::uint64_t>::max())) +
                " bytes, the file has " + std::to_string(size));
  if (count > std::uint64_t(std::numeric_limits<int>::max()))
    return fail("more points than a set can hold (" + std::to_string(count) + ")");
  if (!in.skip(offset)) return fail("the file ends before its points");

  SampleCollector samples(std::size_t(count), false);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (in.fill(recordLength) < recordLength) {
      if (in.readError()) return fail(std::string("cannot read: ") + std::strerror(in.readError()));
      return fail("the file ends in point " + std::to_string(i + 1) + " of " +
                  std::to_string(count));
    }
    const char* p = in.data();
    const double position[3] = {double(i32(p)) * scale[0] + shift[0],
                                double(i32(p + 4)) * scale[1] + shift[1],
                                double(i32(p + 8)) * scale[2] + shift[2]};
    if (!samples.add(position, nullptr))
      return fail("point " + std::to_string(i + 1) + " of " + std::to_string(count) + ": " +
                  samples.problem());
    in.advance(recordLength);
  }
  if (in.readError()) return fail(std::string("cannot read: ") + std::strerror(in.readError()));
  samples.finish(set);
  return FileStatus::success();
}

}  // namespace varnek::file_reading
