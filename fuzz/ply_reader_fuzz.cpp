// Feeds arbitrary bytes to the .ply reader twice: as they are, and as the
// body of an ASCII file with a fixed header (x y z nx ny nz, one vertex per
// line of the input). Besides the sanitizers' checks: a failure leaves the set
// empty with a message; a success gives sound values, and for the second
// reading every value is the float std::from_chars gives for its text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_formats.h"
#include "fuzz/reference_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz_reference;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  varnek::PointSet set;
  varnek::PointCloudInfo info;
  varnek::FileStatus status = varnek::readPointCloudFromMemory(
      set, bytes.data(), bytes.size(), varnek::FileFormat::ply, "fuzz.ply", &info);
  expectInvariants(set, status, info.hasNormals);

  // The same bytes as the vertex lines of a known header.
  std::vector<std::vector<std::string_view>> rows;
  for (std::string_view line : lines(bytes))
    if (!trim(line).empty()) rows.push_back(fields(line, false));
  const std::string file = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(rows.size()) +
                           "\nproperty float x\nproperty float y\nproperty float z\n"
                           "property double nx\nproperty int ny\nproperty uchar nz\nend_header\n" +
                           std::string(bytes);
  status = varnek::readPointCloudFromMemory(set, file.data(), file.size(), varnek::FileFormat::ply,
                                            "fuzz.ply", &info);
  expectInvariants(set, status, info.hasNormals);
  if (!status.ok) return 0;
  if (!info.hasNormals) std::abort();
  for (const auto& row : rows)
    if (row.size() != 6) std::abort();
  expectSamples(set, rows, true);
  return 0;
}
