/*
 * Spreads an index range over threads that draw block numbers from one shared atomic counter, so a
 * slow block delays only its own thread. The calling thread draws blocks too and alone reports
 * progress; a refused report or an exception raises a stop flag that each thread checks before its
 * next draw. The threads use the function's locals by reference, so all are joined before it
 * returns or rethrows.
 */
#include "data/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace varnek {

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
  // Rounds up so that a short last block counts: 10 indices in blocks of 4 give 3 blocks, the last
  // being [8, 10).
  const std::int64_t blocks = (count + blockSize - 1) / blockSize;
  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> finished{0};
  std::atomic<bool> stop{false};
  std::exception_ptr error;
  std::mutex errorMutex;

  auto runBlocks = [&](bool reports) {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::int64_t b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= blocks) return;
      try {
        body(b * blockSize, std::min(count, (b + 1) * blockSize));
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex);
        // Blocks already running may throw as well; the first exception stored wins.
        if (!error) error = std::current_exception();
        stop = true;
        return;
      }
      const std::int64_t done = finished.fetch_add(1, std::memory_order_relaxed) + 1;
      if (reports && progress &&
          !progress->update(std::min(count, done * blockSize), count, "points"))
        stop = true;
    }
  };

  const int wanted = int(std::min<std::int64_t>(threadCount(threads), blocks));
  std::vector<std::thread> workers;
  for (int t = 1; t < wanted; ++t) {
    try {
      workers.emplace_back(runBlocks, false);
    } catch (const std::system_error&) {
      break;  // fewer threads; the blocks still all run
    }
  }
  runBlocks(true);
  for (std::thread& worker : workers) worker.join();
  if (error) std::rethrow_exception(error);
  return !stop;
}

}  // namespace varnek
