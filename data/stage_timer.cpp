/*
 * The constructor samples two clocks and the destructor prints the differences, so an inner
 * stage's line appears before its outer one's.
 */
#include "data/stage_timer.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varnek {

namespace {

bool timingsWanted() {
  // Evaluated once, on first use; later changes to the environment have no effect.
  static const bool wanted = [] {
    const char* value = std::getenv("VARNEK_TIMINGS");
    return value && *value && std::strcmp(value, "0") != 0;
  }();
  return wanted;
}

double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

thread_local int depth = 0;

}  // namespace

// Keeps only the pointer, so the name's text must outlive the timer.
StageTimer::StageTimer(const char* name) : name_(name), on_(timingsWanted()) {
  if (!on_) return;
  ++depth;
  wall_ = seconds(CLOCK_MONOTONIC);
  cpu_ = seconds(CLOCK_PROCESS_CPUTIME_ID);
}

StageTimer::~StageTimer() {
  if (!on_) return;
  const double wall = seconds(CLOCK_MONOTONIC) - wall_;
  const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_;
  --depth;
  // Indent and name field total 32 columns (2 + 30 at depth 1), which keeps the figures aligned.
  std::fprintf(stderr, "timing %*s%-*s wall %8.3f s  cpu %8.3f s  cores %5.1f\n", 2 * depth, "",
               32 - 2 * depth, name_, wall, cpu, wall > 0 ? cpu / wall : 0.0);
}

}  // namespace varnek
