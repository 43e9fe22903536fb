/*
 * Checks what a caller of ThreadPool::parallelFor relies on: chunks no longer than the grain, each
 * iteration run exactly once, valid thread numbers, and exceptions passed on to the caller. The
 * loop bodies record their work in vectors indexed by iteration, which are read after parallelFor
 * has returned.
 */
#include "data/thread_pool.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>
#include <vector>

namespace varnek {
namespace {

TEST(ThreadPool, RunsEveryIterationOnceOnOneOfItsThreads) {
  struct Case {
    int threads;
    std::size_t n, grain;
  };
  // The cases include a last chunk shorter than the grain (1001 = 15 * 64 + 41), more threads than
  // iterations (5 for 3) and a grain longer than the whole loop (100 for 10).
  const Case cases[] = {{1, 1000, 7}, {2, 1000, 1}, {3, 1001, 64}, {5, 3, 1}, {4, 10, 100}};
  for (const Case& c : cases) {
    ThreadPool pool(c.threads);
    ASSERT_EQ(pool.threadCount(), c.threads);
    // Twice: the workers take a second loop after the first.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<int> runs(c.n, 0), thread(c.n, -1);
      pool.parallelFor(c.n, c.grain, [&](std::size_t begin, std::size_t end, int t) {
        EXPECT_LE(end - begin, c.grain);
        // No lock is needed as long as each iteration belongs to one chunk, since then no two
        // threads touch the same element.
        for (std::size_t i = begin; i < end; ++i) ++runs[i], thread[i] = t;
      });
      for (std::size_t i = 0; i < c.n; ++i) {
        ASSERT_EQ(runs[i], 1) << c.threads << " threads, iteration " << i;
        ASSERT_GE(thread[i], 0);
        ASSERT_LT(thread[i], c.threads);
      }
    }
  }
}

TEST(ThreadPool, OneThreadRunsTheLoopOnTheCaller) {
  ThreadPool pool(1);
  const std::thread::id caller = std::this_thread::get_id();
  pool.parallelFor(100, 10, [&](std::size_t, std::size_t, int t) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(t, 0);
  });
}

TEST(ThreadPool, ZeroThreadsMeansAllCores) {
  EXPECT_EQ(ThreadPool(0).threadCount(), hardwareThreads());
  EXPECT_EQ(resolveThreadCount(-3), hardwareThreads());
  EXPECT_EQ(resolveThreadCount(6), 6);
}

TEST(ThreadPool, AnExceptionReachesTheCallerAndThePoolGoesOn) {
  ThreadPool pool(3);
  EXPECT_THROW(pool.parallelFor(1000, 4,
                                [](std::size_t begin, std::size_t end, int) {
                                  for (std::size_t i = begin; i < end; ++i)
                                    if (i == 537) throw std::bad_alloc();
                                }),
               std::bad_alloc);
  // The same pool is used again, so work or an exception left over from the failed loop would show
  // here.
  std::vector<int> runs(50, 0);
  pool.parallelFor(50, 1, [&](std::size_t begin, std::size_t end, int) {
    for (std::size_t i = begin; i < end; ++i) ++runs[i];
  });
  EXPECT_EQ(runs, std::vector<int>(50, 1));
}

}  // namespace
}  // namespace varnek
