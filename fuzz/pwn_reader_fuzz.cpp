// Feeds arbitrary bytes to the .pwn reader. Besides the sanitizers' checks it
// asserts what every caller relies on: a failure leaves the set empty with a
// message; a success gives finite points with non-zero normals within
// capacity, the points whose normal is not zero in file order, every value
// the float std::from_chars gives for its text. The same bytes read as a
// stream from a file (streamPwnPoints, its two blocks side by side) fail
// with the same message or give the same points.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// The bytes read as a stream from a file named as the memory reader was
// told: the same failure, or the same set once its origin is chosen.
void expectTheStreamReads(std::string_view text, const varnek::FileStatus& whole,
                          const varnek::PointSet& set) {
  static const std::string dir = [] {
    char name[] = "/tmp/pwn_stream_fuzz_XXXXXX";
    const char* made = ::mkdtemp(name);
    if (!made) std::abort();
    return std::string(made);
  }();
  static const std::string path = dir + "/fuzz.pwn";
  static const bool removed = [] {
    return std::atexit([] {
             std::remove(path.c_str());
             ::rmdir(dir.c_str());
           }) == 0;
  }();
  (void)removed;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
    std::abort();
  varnek::PointSet streamed;
  std::vector<double> world;
  const varnek::FileStatus status = varnek::streamPwnPoints(
      path, [&](const double* w, const varnek::Float3& p, const varnek::Float3& n) {
        streamed.points.push_back(p);
        streamed.normals.push_back(n);
        world.insert(world.end(), w, w + 3);
        return true;
      });
  // Messages name the file; the memory reader's name is "fuzz.pwn".
  const auto named = [&](const std::string& message) {
    return message.substr(0, path.size()) == path ? "fuzz.pwn" + message.substr(path.size())
                                                  : message;
  };
  if (status.ok != whole.ok) std::abort();
  if (!status.ok) {
    if (named(status.message) != whole.message) std::abort();
    return;
  }
  streamed.count = int(streamed.points.size());
  streamed.marks.assign(streamed.points.size(), 0);
  varnek::keepOwnOrigin(streamed, world);
  if (streamed.count != set.count || streamed.origin.x != set.origin.x ||
      streamed.origin.y != set.origin.y || streamed.origin.z != set.origin.z)
    std::abort();
  for (int i = 0; i < set.count; ++i) {
    const varnek::Float3 &p = set.points[i], &q = streamed.points[i];
    const varnek::Float3 &m = set.normals[i], &n = streamed.normals[i];
    if (!(p.x == q.x && p.y == q.y && p.z == q.z && m.x == n.x && m.y == n.y && m.z == n.z))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  varnek::PointSet set;
  const varnek::FileStatus status =
      varnek::readPwnFromMemory(set, text.data(), text.size(), "fuzz.pwn");
  expectTheStreamReads(text, status, set);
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
