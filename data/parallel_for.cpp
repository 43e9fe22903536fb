/*
 * Cuts an index range into fixed blocks that threads claim one at a time from a shared atomic
 * counter. The calling thread claims blocks too, and it alone runs the callback that can ask for a
 * stop. The stop flag is read before a block is claimed, so a block that has begun runs to its
 * end. With several threads, the first exception is stored under a mutex and rethrown by the
 * caller once the others have been joined or, in the pool, have reported themselves finished.
 */
#include "data/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace varnek {

namespace {

thread_local int worker = 0;

}  // namespace

int parallelWorker() { return worker; }

int threadCount(int threads) {
  if (threads > 0) return threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? int(cores) : 1;
}

bool parallelFor(std::int64_t count, std::int64_t blockSize, int threads,
                 const std::function<void(std::int64_t, std::int64_t)>& body, Progress* progress) {
  if (count <= 0) return true;
  if (progress && !progress->update(0, count, "points")) return false;
  blockSize = std::max<std::int64_t>(blockSize, 1);
  // Rounds up, so a short last block counts: 10 indices in blocks of 4 give 13 / 4 = 3 blocks, [0,
  // 4), [4, 8) and [8, 10).
  const std::int64_t blocks = (count + blockSize - 1) / blockSize;
  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> finished{0};
  std::atomic<bool> stop{false};
  std::exception_ptr error;
  std::mutex errorMutex;

  // Each started thread gets its index; the calling thread keeps its own.
  auto runBlocks = [&](int index) {
    // The calling thread passes -1 and leaves `worker` alone, so a loop started from inside
    // another loop's body keeps that thread's index.
    const bool reports = index < 0;
    if (!reports) worker = index;
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      // Relaxed order is enough to give each block to one thread; the joins below make the bodies'
      // writes visible to the caller.
      const std::int64_t b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= blocks) return;
      // A progress that throws (out of memory in a host) stops the loop as a
      // body that throws does: the threads are joined before it goes on.
      try {
        body(b * blockSize, std::min(count, (b + 1) * blockSize));
        const std::int64_t done = finished.fetch_add(1, std::memory_order_relaxed) + 1;
        // `done` counts the blocks of all threads and takes each as full, so it can overshoot: 3
        // blocks of 4 make 12, cut to a count of 10.
        if (reports && progress &&
            !progress->update(std::min(count, done * blockSize), count, "points"))
          stop = true;
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error) error = std::current_exception();
        stop = true;
        return;
      }
    }
  };

  const int wanted =
      int(std::min<std::int64_t>(std::min(threadCount(threads), kMaxParallelWorkers), blocks));
  std::vector<std::thread> workers;
  for (int t = 1; t < wanted; ++t) {
    try {
      workers.emplace_back(runBlocks, t);
    } catch (const std::system_error&) {
      break;  // fewer threads; the blocks still all run
    }
  }
  runBlocks(-1);
  // The threads use this function's locals by reference, so they must end before it returns or
  // throws; after the joins `error` needs no lock.
  for (std::thread& thread : workers) thread.join();
  if (error) std::rethrow_exception(error);
  return !stop;
}

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake, done;
  std::vector<std::thread> threads;
  bool quit = false;
  std::uint64_t generation = 0;  // one per run
  int busy = 0;                  // workers still in the current run
  // The current run.
  const std::function<void(std::int64_t, std::int64_t)>* body = nullptr;
  std::int64_t count = 0, blockSize = 1, blocks = 0;
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr error;

  // The caller's poll, when given: every kPoll at most.
  const std::function<bool()>* keepGoing = nullptr;
  std::chrono::steady_clock::time_point lastPoll;
  static constexpr std::chrono::milliseconds kPoll{5};
  // Call it without holding `mutex`, which the catch block locks. Only the thread inside run()
  // gets here, so `lastPoll` needs no lock.
  void poll() {
    if (!keepGoing || !*keepGoing) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPoll < kPoll) return;
    lastPoll = now;
    // A poll that throws (out of memory in a host's progress) stops the run
    // like a body that throws: the workers are waited for before it goes on.
    try {
      if (!(*keepGoing)()) stop = true;
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!error) error = std::current_exception();
      stop = true;
    }
  }

  void runBlocks(bool caller = false) {
    for (;;) {
      if (caller) poll();
      if (stop.load(std::memory_order_relaxed)) return;
      const std::int64_t b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= blocks) return;
      try {
        (*body)(b * blockSize, std::min(count, (b + 1) * blockSize));
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::current_exception();
        stop = true;
        return;
      }
    }
  }

  void serve(int index) {
    worker = index;
    // Equals the initial `generation`, so a new worker sleeps until the first run, and one that
    // starts late still sees 1 != 0 and joins it.
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return quit || generation != seen; });
        if (quit) return;
        seen = generation;
      }
      runBlocks();
      std::lock_guard<std::mutex> lock(mutex);
      if (--busy == 0) done.notify_one();
    }
  }
};

ThreadPool::ThreadPool(int threads) : state_(std::make_unique<State>()) {
  const int wanted = std::min(threadCount(threads), kMaxParallelWorkers);
  for (int t = 1; t < wanted; ++t) {
    try {
      state_->threads.emplace_back([this, t] { state_->serve(t); });
    } catch (const std::system_error&) {
      break;  // fewer threads
    }
  }
  size_ = int(state_->threads.size()) + 1;
}

ThreadPool::~ThreadPool() {
  {
    // Set under the mutex, or a worker between testing its condition and falling asleep would miss
    // the wake and never be joined.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->quit = true;
  }
  state_->wake.notify_all();
  for (std::thread& thread : state_->threads) thread.join();
}

void ThreadPool::run(std::int64_t count, std::int64_t blockSize,
                     const std::function<void(std::int64_t, std::int64_t)>& body,
                     const std::function<bool()>& keepGoing) {
  if (count <= 0) return;
  State& s = *state_;
  blockSize = std::max<std::int64_t>(blockSize, 1);
  const std::int64_t blocks = (count + blockSize - 1) / blockSize;
  s.keepGoing = &keepGoing;
  s.lastPoll = std::chrono::steady_clock::now();
  // Nothing to share out: the caller runs the blocks itself, and an exception from `body` leaves
  // directly without passing through `error`.
  if (s.threads.empty() || blocks == 1) {
    s.stop = false;
    s.error = nullptr;
    for (std::int64_t b = 0; b < blocks && !s.stop; ++b) {
      body(b * blockSize, std::min(count, (b + 1) * blockSize));
      s.poll();
    }
    if (std::exception_ptr error = std::exchange(s.error, nullptr)) std::rethrow_exception(error);
    return;
  }
  {
    // Workers take this mutex before they compare `generation`, so whoever sees the new number
    // also sees all the fields set before it.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.body = &body;
    s.count = count;
    s.blockSize = blockSize;
    s.blocks = blocks;
    s.next = 0;
    s.stop = false;
    s.error = nullptr;
    // Counts every worker, even one that will find no block left: `body` belongs to the caller, so
    // run() may not return while a worker could still read it.
    s.busy = int(s.threads.size());
    ++s.generation;
  }
  s.wake.notify_all();
  s.runBlocks(true);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    // The timeout lets the caller go on polling while the last blocks run. The lock is dropped for
    // the poll because the callback may be slow and poll() locks the same mutex when it throws.
    while (!s.done.wait_for(lock, State::kPoll, [&] { return s.busy == 0; })) {
      lock.unlock();
      s.poll();
      lock.lock();
    }
    error = s.error;
    s.error = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace varnek
