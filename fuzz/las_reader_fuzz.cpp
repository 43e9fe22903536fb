// Feeds arbitrary bytes to the LAS reader twice: as they are, and as the
// point records of a sound header (version, point format, record length,
// scale and offset taken from the first bytes). Besides the sanitizers'
// checks: a failure leaves the set empty with a message; a success gives
// sound values, and for the second reading every position is the one the
// record's integers give, scaled and offset in double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "data/file_formats.h"
#include "fuzz/reference_values.h"

namespace {

template <class T>
void put(std::string& b, std::size_t at, T value) {
  std::memcpy(&b[at], &value, sizeof(T));  // the fuzzers run on little-endian machines
}

std::int32_t i32(const char* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz_reference;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  varnek::PointSet set;
  varnek::PointCloudInfo info;
  varnek::FileStatus status = varnek::readPointCloudFromMemory(
      set, bytes.data(), bytes.size(), varnek::FileFormat::las, "fuzz.las", &info);
  expectInvariants(set, status, info.hasNormals);
  if (status.ok && info.hasNormals) std::abort();
  if (size < 4) return 0;

  // The rest as point records behind a header built from the first 4 bytes.
  static constexpr int kRecord[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  const int minor = 2 + data[0] % 3;
  const int format = data[1] % (minor == 2 ? 4 : minor == 3 ? 6 : 11);
  const std::size_t record = std::size_t(kRecord[format] + data[2] % 8);
  const double scale = std::ldexp(1.0, int(data[3] % 32) - 16);
  const double offset = double(data[3]) * 1e5;
  const std::string_view body = bytes.substr(4);
  const std::size_t count = body.size() / record;
  const std::size_t header = minor == 2 ? 227 : minor == 3 ? 235 : 375;
  std::string file(header, '\0');
  std::memcpy(&file[0], "LASF", 4);
  file[24] = 1;
  file[25] = char(minor);
  put<std::uint16_t>(file, 94, std::uint16_t(header));
  put<std::uint32_t>(file, 96, std::uint32_t(header));
  file[104] = char(format);
  put<std::uint16_t>(file, 105, std::uint16_t(record));
  put<std::uint32_t>(file, 107, std::uint32_t(count));
  for (std::size_t k = 0; k < 3; ++k) {
    put<double>(file, 131 + 8 * k, scale);
    put<double>(file, 155 + 8 * k, offset);
  }
  if (minor == 4) put<std::uint64_t>(file, 247, count);
  file += body;
  status = varnek::readPointCloudFromMemory(set, file.data(), file.size(), varnek::FileFormat::las,
                                            "fuzz.las", &info);
  expectInvariants(set, status, info.hasNormals);
  if (!status.ok || std::size_t(set.count) != count) std::abort();
  const auto axis = [](const auto& v, int k) { return double(k == 0 ? v.x : k == 1 ? v.y : v.z); };
  for (std::size_t i = 0; i < count; ++i) {
    const char* r = body.data() + i * record;
    for (int k = 0; k < 3; ++k) {
      const double world = double(i32(r + 4 * k)) * scale + offset;
      const double relative = world - axis(set.origin, k);
      // Half a float step of the point about the set's origin, and the double's rounding.
      const double allowed = std::fabs(relative) * 6e-8 + std::fabs(world) * 1e-15;
      if (!(std::fabs(axis(set.points[i], k) - relative) <= allowed)) std::abort();
    }
  }
  return 0;
}
