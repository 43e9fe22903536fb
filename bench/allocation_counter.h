#pragma once

// Counting replacement of the global allocator, for the benchmarks that show
// heap allocations per operation. Include it in one benchmark source only:
// it defines the program's operator new and delete.

#include <atomic>
#include <cstdlib>
#include <new>

namespace varnek::bench {
// Heap allocations since the program started.
inline std::atomic<long> allocations{0};
}  // namespace varnek::bench

// GCC cannot see that the pointers freed below come from malloc in operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++varnek::bench::allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
