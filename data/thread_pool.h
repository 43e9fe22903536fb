#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnek {

// The number of threads "all cores" means here: std::thread's count of
// hardware threads, at least 1.
int hardwareThreads();

// `requested` threads, 0 (or below) meaning all cores.
int resolveThreadCount(int requested);

// For a program's main(), before any thread starts: where the C library
// gives each thread its own allocation arena (glibc), lets the threads share
// two. Memory a worker frees (a large fit's scratch) then serves the others
// instead of staying with it: at 15 threads the peak of a polygonization
// stays near the single-threaded one, at no measurable cost in time.
// Process-wide, so left to the hosts that own the process.
void shareAllocatorArenas();

// A fixed set of worker threads for loops whose iterations are independent.
// The caller's thread takes part, so a pool of 1 thread has no worker and
// runs every loop inline. Loops are split into chunks handed out in any order
// to any thread: a loop's result must not depend on which thread ran a chunk
// or when (write each iteration's result to its own slot; sum nothing across
// chunks).
class ThreadPool {
 public:
  // threads: 0 or below means all cores. Fewer when the system cannot start
  // that many (threadCount() says how many); never throws.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int threadCount() const { return int(workers_.size()) + 1; }

  // body(begin, end, thread) over [0, n) in chunks of at most `grain`
  // iterations; thread is 0 .. threadCount() - 1, the caller being 0, so that
  // per-thread scratch can be indexed by it. Returns once every chunk has run.
  // The first exception a chunk throws (std::bad_alloc, typically) stops the
  // chunks not yet started and is rethrown here.
  using Body = std::function<void(std::size_t begin, std::size_t end, int thread)>;
  void parallelFor(std::size_t n, std::size_t grain, const Body& body);

 private:
  void workerLoop(int thread);
  void runChunks(int thread);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The current loop, guarded by mutex_ except `next_`, which the threads
  // take chunks from under the same mutex (chunks are coarse).
  const Body* body_ = nullptr;
  std::size_t n_ = 0, grain_ = 1, next_ = 0;
  unsigned long long generation_ = 0;
  int busy_ = 0;  // workers still in the current loop
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace varnek
