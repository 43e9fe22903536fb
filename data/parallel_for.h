#pragma once

#include <cstdint>
#include <functional>
#include <memory>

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

// The index of the calling thread among the threads of the parallelFor that
// runs it: 1 ... threads - 1 for the threads it starts, 0 on the calling
// thread and any other. Per-thread buffers are kept by it.
int parallelWorker();
// parallelFor starts at most this many threads, the calling one included.
constexpr int kMaxParallelWorkers = 1024;

// Threads kept for many short parallel loops (a mesher's waves), where
// starting threads for each would cost more than the loop: `threads`
// threads (0: one per core), the calling one among them, until destroyed.
// Workers get indices 1 ... size() - 1 (parallelWorker). One caller at a time.
class ThreadPool {
 public:
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return size_; }
  // Runs body(begin, end) over [0, count) in blocks of `blockSize`, as
  // parallelFor does (blocks fixed by count and blockSize alone), on the
  // pool's threads and the calling one; returns once all are done. An
  // exception thrown by a body is thrown again here, blocks not yet started
  // being skipped. `keepGoing`, when given, is asked by the calling thread
  // every few milliseconds (between its blocks and while it waits); once it
  // says false, blocks not yet started are skipped.
  void run(std::int64_t count, std::int64_t blockSize,
           const std::function<void(std::int64_t, std::int64_t)>& body,
           const std::function<bool()>& keepGoing = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
  int size_ = 1;
};

// The number of threads `threads` stands for: itself when positive,
// otherwise the number of cores (at least 1).
int threadCount(int threads);

}  // namespace varnek
