#pragma once

#include <cstdint>
#include <functional>

#include "data/progress.h"

namespace varnek {

// Runs body(begin, end) over [0, count) cut into blocks of `blockSize`
// indices, on `threads` threads (0: one per core), the calling thread among
// them. Blocks are fixed by `count` and `blockSize` alone, so a body that
// writes only the entries of its own block gives the same result for any
// number of threads. `progress` is polled by the calling thread between its
// blocks ("points" done of `count`); false when it asked to stop (blocks not
// yet started are then skipped, and the work counts as not done). An exception thrown by a body
// (out of memory) is thrown again here once every thread has ended.
bool parallelFor(std::int64_t count, std::int64_t blockSize, int threads,
                 const std::function<void(std::int64_t, std::int64_t)>& body,
                 Progress* progress = nullptr);

// The number of threads `threads` stands for: itself when positive,
// otherwise the number of cores (at least 1).
int threadCount(int threads);

}  // namespace varnek
