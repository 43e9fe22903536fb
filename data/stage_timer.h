#pragma once

namespace varnek {

// Wall-clock and CPU time of one stage of a run, printed to stderr when the
// scope ends if the environment variable VARNEK_TIMINGS is set (to anything
// but "0"), nothing otherwise. Stages nest; inner ones are indented. The CPU
// time is the whole process's, so CPU / wall tells how many cores the stage
// kept busy: a tool for finding the serial parts, not part of any result.
class StageTimer {
 public:
  explicit StageTimer(const char* name);
  ~StageTimer();
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  const char* name_;
  double wall_ = 0, cpu_ = 0;
  bool on_;
};

}  // namespace varnek
