// Feeds arbitrary bytes to the .pwn reader. Besides the sanitizers' checks it
// asserts what every caller relies on: a failure leaves the set empty with a
// message; a success gives finite points with non-zero normals within
// capacity, the points whose normal is not zero in file order, every value
// the float std::from_chars gives for its text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "data/point_set.h"
#include "fuzz/reference_values.h"

namespace {

// The tokens of a .pwn file: white space of the C reader separates them.
std::vector<std::string_view> tokens(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::vector<std::string_view> result;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) result.push_back(text.substr(start, i - start));
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  varnek::PointSet set;
  const varnek::FileStatus status =
      varnek::readPwnFromMemory(set, text.data(), text.size(), "fuzz.pwn");
  if (!status.ok) {
    if (status.message.empty() || set.count != 0 || !set.points.empty()) std::abort();
    return 0;
  }
  if (set.count < 0 || std::size_t(set.count) > set.points.size() ||
      set.points.size() != set.normals.size() || set.points.size() != set.marks.size())
    std::abort();
  for (int i = 0; i < set.count; ++i) {
    const varnek::Float3& p = set.points[i];
    const varnek::Float3& n = set.normals[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) std::abort();
    if (n.x == 0 && n.y == 0 && n.z == 0) std::abort();
    if (set.marks[i] != 0) std::abort();
  }

  // The count, n points, n normals: row i is point i's three numbers and its
  // normal's. A UTF-8 byte-order mark in front is not part of the count.
  const std::vector<std::string_view> all =
      tokens(text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text);
  const std::size_t n = set.points.size();
  if (all.size() < 1 + 6 * n) std::abort();
  std::vector<std::vector<std::string_view>> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows[i].assign(all.begin() + 1 + 3 * i, all.begin() + 4 + 3 * i);
    rows[i].insert(rows[i].end(), all.begin() + 1 + 3 * n + 3 * i, all.begin() + 4 + 3 * n + 3 * i);
  }
  fuzz_reference::expectSamples(set, rows, true);
  return 0;
}
