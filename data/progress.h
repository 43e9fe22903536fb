#pragma once

namespace varnek {

// Progress and cancellation for long operations (polygonization, ray tracing,
// level walks). Polled once per outer step (a cube, a row), never per point.
class Progress {
 public:
  virtual ~Progress() = default;
  // `done` units of work so far out of `total` (0 when the total is unknown);
  // `unit` names them ("triangles", "rows"). Returns false when the user asked
  // to stop; the operation then ends as soon as it can and reports it.
  virtual bool update(long long done, long long total, const char* unit) = 0;
};

}  // namespace varnek
