#pragma once

// An independent reading of the numbers the readers decode, for the fuzzers
// to hold them against: lines split by hand, each number by std::from_chars.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "data/point_set.h"

namespace fuzz_reference {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    result.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return result;
}

inline std::vector<std::string_view> fields(std::string_view line, bool commas) {
  std::vector<std::string_view> result;
  if (commas) {
    for (;;) {
      const std::size_t comma = line.find(',');
      result.push_back(trim(line.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
    }
    return result;
  }
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) result.push_back(line.substr(start, i - start));
  }
  return result;
}

// Aborts unless `decoded` is the float std::from_chars gives for `text` (a
// '+' in front allowed); a text too small for a float must have become 0.
inline void expectValue(std::string_view text, float decoded) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float expected = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
  if (end != text.data() + text.size()) std::abort();  // the reader took a non-number
  if (ec == std::errc::result_out_of_range) {
    if (decoded != 0) std::abort();
    return;
  }
  if (ec != std::errc() || !std::isfinite(expected)) std::abort();
  if (std::signbit(expected) != std::signbit(decoded) || !(expected == decoded)) std::abort();
}

// Checks a set read from `rows` (each x y z [nx ny nz] as text): the kept
// rows are those with a non-zero normal, in order, each value as from_chars
// gives it, normals stored negated.
inline void expectSamples(const varnek::PointSet& set,
                          const std::vector<std::vector<std::string_view>>& rows, bool normals) {
  int kept = 0;
  for (const auto& row : rows) {
    if (normals) {
      float n[3];
      for (int k = 0; k < 3; ++k) {
        std::string_view t = row[3 + k];
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        n[k] = 0;
        std::from_chars(t.data(), t.data() + t.size(), n[k]);
      }
      if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;
    }
    if (kept >= set.count) std::abort();
    // A far cloud keeps its points relative to an origin of its own: each is
    // the value read in double less the origin, rounded once to float.
    const double origin[3] = {set.origin.x, set.origin.y, set.origin.z};
    const float local[3] = {set.points[kept].x, set.points[kept].y, set.points[kept].z};
    for (int k = 0; k < 3; ++k) {
      if (origin[k] == 0 && origin[0] == 0 && origin[1] == 0 && origin[2] == 0) {
        expectValue(row[k], local[k]);
        continue;
      }
      std::string_view t = row[k];
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      double world = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), world);
      if (end != t.data() + t.size()) std::abort();
      if (ec == std::errc::result_out_of_range)
        world = 0;  // too small for a float: 0
      else if (ec != std::errc())
        std::abort();
      // The reader rounds once the difference of the value and the origin, or
      // near a float's rounding boundary that of their decimals, which differs
      // from the difference of the doubles by at most their own rounding. Its
      // own double may also differ from from_chars' in the last bit, which can
      // move the float one step either way.
      const double difference = world - origin[k];
      const double slack =
          (std::fabs(world) + std::fabs(origin[k])) * 4 * std::numeric_limits<double>::epsilon();
      const float lowest = std::nextafter(float(difference - slack), -HUGE_VALF);
      const float highest = std::nextafter(float(difference + slack), HUGE_VALF);
      if (!(local[k] >= lowest && local[k] <= highest)) std::abort();
    }
    if (normals) {
      expectValue(row[3], -set.normals[kept].x);
      expectValue(row[4], -set.normals[kept].y);
      expectValue(row[5], -set.normals[kept].z);
    }
    ++kept;
  }
  if (kept != set.count) std::abort();
}

// What every caller relies on: a failure leaves the set empty with a
// message; a success gives finite values, non-zero normals when the file has
// them, zero ones when not, and marks 0.
inline void expectInvariants(const varnek::PointSet& set, const varnek::FileStatus& status,
                             bool hasNormals) {
  if (!status.ok) {
    if (status.message.empty() || set.count != 0 || !set.points.empty()) std::abort();
    return;
  }
  if (set.count < 0 || std::size_t(set.count) != set.points.size() ||
      set.points.size() != set.normals.size() || set.points.size() != set.marks.size())
    std::abort();
  for (int i = 0; i < set.count; ++i) {
    const varnek::Float3& p = set.points[i];
    const varnek::Float3& n = set.normals[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) std::abort();
    const bool zero = n.x == 0 && n.y == 0 && n.z == 0;
    if (zero == hasNormals) std::abort();
    if (set.marks[i] != 0) std::abort();
  }
}

}  // namespace fuzz_reference
