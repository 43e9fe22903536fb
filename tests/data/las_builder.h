#pragma once

// A LAS file built in code, byte by byte as the ASPRS LAS description lays it
// out: the public header of the version, optional bytes between header and
// points (where variable-length records go), then one record per point. The
// fields after X, Y and Z are filled with a pattern the reader must skip.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace varnek::testing {

struct LasBuilder {
  int minor = 2;             // LAS 1.minor
  int pointFormat = 0;       // 0 to 10; bit 7 set marks LAZ
  int extraBytes = 0;        // after each record's fields
  int gap = 0;               // bytes between the header and the points
  bool count64Only = false;  // LAS 1.4: the 32-bit count left 0
  double scale[3] = {0.01, 0.01, 0.01};
  double offset[3] = {0, 0, 0};
  std::vector<std::array<std::int32_t, 3>> points;

  static int headerSize(int minor) { return minor <= 2 ? 227 : minor == 3 ? 235 : 375; }
  static int recordLength(int format) {
    static constexpr int kLength[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    const int base = format & 0x3f;  // without LAZ's marks
    return base <= 10 ? kLength[base] : 20;
  }
  // The position of point i in double, as the file means it.
  double world(std::size_t i, int axis) const {
    return double(points[i][std::size_t(axis)]) * scale[axis] + offset[axis];
  }

  std::string bytes() const {
    const int header = headerSize(minor);
    const int record = recordLength(pointFormat) + extraBytes;
    std::string b(std::size_t(header), '\0');
    std::memcpy(&b[0], "LASF", 4);
    b[24] = 1;
    b[25] = char(minor);
    std::memcpy(&b[26], "varnek test", 11);
    put<std::uint16_t>(b, 94, std::uint16_t(header));
    put<std::uint32_t>(b, 96, std::uint32_t(header + gap));
    b[104] = char(pointFormat);
    put<std::uint16_t>(b, 105, std::uint16_t(record));
    if (!count64Only) put<std::uint32_t>(b, 107, std::uint32_t(points.size()));
    for (int k = 0; k < 3; ++k) {
      put<double>(b, 131 + 8 * k, scale[k]);
      put<double>(b, 155 + 8 * k, offset[k]);
    }
    if (minor >= 4) put<std::uint64_t>(b, 247, points.size());
    b.append(std::size_t(gap), '\x5a');
    for (const auto& p : points) {
      std::string r(std::size_t(record), '\xab');
      for (int k = 0; k < 3; ++k) put<std::int32_t>(r, 4 * k, p[std::size_t(k)]);
      b += r;
    }
    return b;
  }

  // Little-endian, as LAS is on every machine.
  template <class T>
  static void put(std::string& b, int at, T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    if (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
    std::memcpy(&b[std::size_t(at)], raw, sizeof(T));
  }
};

}  // namespace varnek::testing
