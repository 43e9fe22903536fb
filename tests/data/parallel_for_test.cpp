#include "data/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varnek {
namespace {

// Every index once, in blocks fixed by the count alone, for any pool size,
// over many short runs of one pool; the workers' indices are theirs alone.
TEST(ThreadsPool, RunsEveryBlockOnceOnEachRun) {
  for (int threads : {1, 2, 7}) {
    ThreadPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (std::int64_t count : {0, 1, 5, 100, 1000}) {
      std::vector<int> seen(std::size_t(count), 0);
      pool.run(count, 16, [&](std::int64_t b, std::int64_t e) {
        EXPECT_EQ(b % 16, 0);
        EXPECT_TRUE(e == count || e - b == 16);
        EXPECT_LT(parallelWorker(), threads);
        for (std::int64_t i = b; i < e; ++i) ++seen[std::size_t(i)];
      });
      for (int s : seen) ASSERT_EQ(s, 1) << threads << " threads, " << count;
    }
  }
}

// A body's exception comes back to the caller once every thread is done,
// and the pool serves the next run; keepGoing's false skips the blocks not
// yet started.
TEST(ThreadsPool, ExceptionsComeBackAndAStopSkipsTheRest) {
  ThreadPool pool(4);
  EXPECT_THROW(pool.run(1000, 1,
                        [](std::int64_t b, std::int64_t) {
                          if (b == 500) throw std::runtime_error("block 500");
                        }),
               std::runtime_error);
  std::atomic<std::int64_t> done{0};
  pool.run(100, 1, [&](std::int64_t, std::int64_t) { ++done; });
  EXPECT_EQ(done, 100);

  done = 0;
  pool.run(
      100000, 1,
      [&](std::int64_t, std::int64_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        ++done;
      },
      [] { return false; });
  EXPECT_LT(done, 100000);
}

}  // namespace
}  // namespace varnek
