#pragma once

#include <cstdint>

// Pieces the command handlers share; not for the hosts.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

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

// One of the document's MPU functions as a command found it, so that a run
// that is stopped or fails can leave the document as it was: a function the
// run created is dropped, an existing one gets its evaluation parameters and
// counter back (its new fits stay; they only save work later).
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

  // After running out of memory a tree may be half refined: the function goes,
  // and the next command that needs it builds it again.
  void drop() { function_.reset(); }

 private:
  std::unique_ptr<MPUFunction>& function_;
  bool existed_ = false;
  int maxLevel_ = 0;
  float maxError_ = 0;
  float isoOffset_ = 0;
  std::int64_t evaluationCount_ = 0;
};

}  // namespace varnek::command_support
