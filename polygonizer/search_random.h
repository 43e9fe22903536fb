#pragma once

#include <cstdint>

namespace varnek {

// The start search's own random sequence, reseeded with 1 on every run so
// that runs are reproducible and independent of anything else in the
// process (and of other runs on other threads). It is the GNU C library's
// rand() after srand(1), reproduced exactly: an additive feedback generator
// r[i] = r[i - 3] + r[i - 31] over a table seeded by the minimal standard
// generator, whose first 310 outputs are discarded; each value is r[i] >> 1.
class SearchRandom {
 public:
  SearchRandom() {
    std::int32_t seed[31];
    seed[0] = 1;
    for (int i = 1; i < 31; ++i) {
      // 16807 * seed mod (2^31 - 1) without overflow (Schrage's method).
      const std::int32_t hi = seed[i - 1] / 127773, lo = seed[i - 1] % 127773;
      std::int32_t word = 16807 * lo - 2836 * hi;
      if (word < 0) word += 2147483647;
      seed[i] = word;
    }
    for (int i = 0; i < 31; ++i) ring_[i] = std::uint32_t(seed[i]);
    for (int i = 0; i < 310; ++i) step();
  }
  int next() { return int(step() >> 1); }
  // Uniform in [0, 1], both ends included.
  double unit() { return (next() & 32767) * (1.0 / 32767); }

 private:
  std::uint32_t step() {
    // ring_[head_] is r[i - 31]; r[i - 3] sits three places before it.
    const std::uint32_t value = ring_[head_] + ring_[(head_ + 28) % 31];
    ring_[head_] = value;
    head_ = (head_ + 1) % 31;
    return value;
  }
  std::uint32_t ring_[31];
  int head_ = 3;  // where the C library starts
};

}  // namespace varnek
