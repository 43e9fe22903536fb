/*
 * Runs a loop in chunks on a fixed set of workers plus the calling thread. parallelFor() publishes
 * the loop under the mutex and raises generation_; the woken workers and the caller then take
 * chunks from next_ until none are left. The caller waits for busy_ to reach 0 before it returns
 * or rethrows.
 */
#include "data/thread_pool.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace varnek {

int hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  // The standard lets hardware_concurrency() return 0 when the count is unknown.
  return n > 0 ? int(n) : 1;
}

void shareAllocatorArenas() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
#endif
}

int resolveThreadCount(int requested) { return requested > 0 ? requested : hardwareThreads(); }

ThreadPool::ThreadPool(int threads) {
  const int count = resolveThreadCount(threads);
  // Where the system starts no more threads (a limit on address space or on
  // processes), the pool works with those it has: results do not depend on
  // the count.
  try {
    workers_.reserve(std::size_t(count - 1));
    for (int t = 1; t < count; ++t) workers_.emplace_back([this, t] { workerLoop(t); });
  } catch (...) {
  }
}

ThreadPool::~ThreadPool() {
  {
    // Set under the mutex, so a worker cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ThreadPool::runChunks(int thread) {
  for (;;) {
    std::size_t begin, end;
    const Body* body;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= n_) return;
      // With n = 10 and grain 4 the chunks are [0, 4), [4, 8) and [8, 10).
      begin = next_;
      end = std::min(n_, begin + grain_);
      next_ = end;
      body = body_;
    }
    try {
      (*body)(begin, end, thread);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      next_ = n_;  // start no further chunks
    }
  }
}

void ThreadPool::workerLoop(int thread) {
  unsigned long long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing generations lets a worker join each loop once and ignore spurious wake-ups.
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    runChunks(thread);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }
}

// The members hold a single loop, so calls that use the workers must not overlap or nest.
void ThreadPool::parallelFor(std::size_t n, std::size_t grain, const Body& body) {
  if (n == 0) return;
  if (grain == 0) grain = 1;
  if (workers_.empty() || n <= grain) {
    for (std::size_t begin = 0; begin < n; begin += grain)
      body(begin, std::min(n, begin + grain), 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = &body;
    n_ = n;
    grain_ = grain;
    next_ = 0;
    error_ = nullptr;
    // Every worker must check in, even one that finds no chunk left; until then body_ may still be
    // in use.
    busy_ = int(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  runChunks(0);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    body_ = nullptr;
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace varnek
