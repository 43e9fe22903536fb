// Feeds arbitrary bytes to the .xyz / .xyzn reader. Besides the sanitizers'
// checks: a failure leaves the set empty with a message; a success keeps
// exactly the lines of numbers with a non-zero normal, every value the float
// std::from_chars gives for its text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "data/file_formats.h"
#include "fuzz/reference_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz_reference;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  varnek::PointSet set;
  varnek::PointCloudInfo info;
  const varnek::FileStatus status = varnek::readPointCloudFromMemory(
      set, text.data(), text.size(), varnek::FileFormat::xyzn, "fuzz.xyzn", &info);
  expectInvariants(set, status, info.hasNormals);
  if (!status.ok) return 0;
  // The readers accept a UTF-8 byte-order mark in front of a text file.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::vector<std::vector<std::string_view>> rows;
  for (std::string_view line : lines(text)) {
    const std::string_view content = trim(line);
    if (content.empty() || content.front() == '#') continue;
    rows.push_back(fields(line, line.find(',') != std::string_view::npos));
    if (rows.back().size() != (info.hasNormals ? 6u : 3u)) std::abort();
  }
  expectSamples(set, rows, info.hasNormals);
  return 0;
}
