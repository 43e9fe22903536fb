// Feeds arbitrary bytes to the .pwn reader. Besides the sanitizers' checks it
// asserts what every caller relies on: a failure leaves the set empty with a
// message, a success gives finite points with non-zero normals within capacity.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "data/point_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varnek::PointSet set;
  const varnek::FileStatus status =
      varnek::readPwnFromMemory(set, reinterpret_cast<const char*>(data), size, "fuzz.pwn");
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
  return 0;
}
