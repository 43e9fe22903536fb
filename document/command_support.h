#pragma once

// Pieces the command handlers share; not for the hosts.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "data/point_set.h"
#include "document/parameter_dialogs.h"
#include "document/platform.h"
#include "mpu/mpu_function.h"

namespace varnek::command_support {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wait cursor for the lifetime of the object.
class WaitCursor {
 public:
  explicit WaitCursor(Platform& platform) : platform_(platform) { platform_.beginWaitCursor(); }
  ~WaitCursor() { platform_.endWaitCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  Platform& platform_;
};

// True when some normal of `set` is not zero; a cloud read without normals
// has only zero ones.
inline bool hasNormals(const PointSet& set) {
  for (int i = 0; i < set.count; ++i) {
    const Float3& n = set.normals[size_t(i)];
    if (n.x != 0 || n.y != 0 || n.z != 0) return true;
  }
  return false;
}

inline std::string noNormalsProblem(const char* name) {
  return std::string("Point set ") + name +
         " has no normals: estimate them first (\"Estimate normals\").";
}

// Why `set` (named "A" or "B", not empty) cannot get an MPU function with a
// root cube of `boxSize` times its largest extent, or nothing. A cube of size
// zero gives every cell a support ball of radius zero about one common
// centre, where an evaluation would refine without end.
inline std::string rootCubeProblem(const PointSet& set, const char* name, float boxSize) {
  if (!(boxSize > 0) || !std::isfinite(boxSize))
    return "Bounding Box Size must be a positive number.";
  if (set.count > 0 && !hasNormals(set)) return noNormalsProblem(name);
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  if (!(extent * boxSize > 0) || !std::isfinite(extent * boxSize))
    return std::string("Point set ") + name +
           " has no extent (all its points lie at one place): there is no surface to build.";
  return {};
}

inline std::string evaluationProblem(const CPolygonizationDlg& dlg) {
  if (!std::isfinite(dlg.m_maxError) || !std::isfinite(dlg.m_isovalue))
    return "Max_Error and Isovalue must be numbers.";
  return {};
}

// A run's settings as compared for CVarnekDoc::refinedUnder: the command's
// name and every value that decides what it evaluates and where, bit for bit.
class RunSettings {
 public:
  explicit RunSettings(const char* command) : text_(command) {}
  RunSettings& add(float value) { return append(&value, sizeof value); }
  RunSettings& add(int value) { return append(&value, sizeof value); }
  RunSettings& add(const float* values, int n) {
    for (int i = 0; i < n; ++i) add(values[i]);
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  RunSettings& append(const void* bytes, std::size_t size) {
    text_.append(static_cast<const char*>(bytes), size);
    return *this;
  }
  std::string text_;
};

// True while an exception thrown after the object was made unwinds it.
class UnwindWatch {
 public:
  bool unwinding() const { return std::uncaught_exceptions() > exceptions_; }

 private:
  int exceptions_ = std::uncaught_exceptions();
};

// A core result of outOfMemory, raised again so that the command's guards and
// the command dispatch (CVarnekDoc::runCommand) handle it as any allocation
// failure.
[[noreturn]] inline void raiseOutOfMemory() { throw std::bad_alloc(); }

// One of the document's MPU functions as a command found it, so that a run
// that is stopped or fails can leave the document as it was: restore() drops
// a function the run created and gives an existing one its evaluation
// parameters and counter back (its new fits stay; they only save work later).
// When an exception (running out of memory) leaves the command, the function
// is dropped whatever it was: its tree may be half refined, and the next
// command that needs it builds it again.
class SavedFunction {
 public:
  explicit SavedFunction(std::unique_ptr<MPUFunction>& function) : function_(function) {
    existed_ = function != nullptr;
    if (!existed_) return;
    maxLevel_ = function->maxLevel;
    maxError_ = function->maxError;
    isoOffset_ = function->isoOffset;
    evaluationCount_ = function->evaluationCount;
  }
  ~SavedFunction() {
    if (watch_.unwinding()) function_.reset();
  }
  SavedFunction(const SavedFunction&) = delete;
  SavedFunction& operator=(const SavedFunction&) = delete;

  void restore() {
    if (!existed_) {
      function_.reset();
      return;
    }
    if (!function_) return;
    function_->maxLevel = maxLevel_;
    function_->maxError = maxError_;
    function_->isoOffset = isoOffset_;
    function_->evaluationCount = evaluationCount_;
  }

 private:
  std::unique_ptr<MPUFunction>& function_;
  UnwindWatch watch_;
  bool existed_ = false;
  int maxLevel_ = 0;
  float maxError_ = 0;
  float isoOffset_ = 0;
  long long evaluationCount_ = 0;
};

// The marks of a set's first `count` points, put back when an exception
// leaves the scope. The set's order must not change meanwhile.
class SavedMarks {
 public:
  explicit SavedMarks(PointSet& set)
      : set_(set), marks_(set.marks.begin(), set.marks.begin() + set.count) {}
  ~SavedMarks() {
    if (watch_.unwinding()) std::copy(marks_.begin(), marks_.end(), set_.marks.begin());
  }
  SavedMarks(const SavedMarks&) = delete;
  SavedMarks& operator=(const SavedMarks&) = delete;

 private:
  PointSet& set_;
  std::vector<unsigned char> marks_;
  UnwindWatch watch_;
};

}  // namespace varnek::command_support
