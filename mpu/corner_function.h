#pragma once

#include <optional>
#include <vector>

#include "data/float3.h"
#include "data/point_set.h"
#include "mpu/local_function.h"
#include "mpu/quadric_function.h"

namespace varnek {

class OctreeCell;

// Three or four quadric pieces joined by a chain of max and min, for a cell
// around a sharp corner.
class CornerFunction : public LocalFunction {
 public:
  // s and m as for EdgeFunction; reorders indices[0, count) in place. The fit
  // fails (no function) where no piece has an orientation or the four pieces'
  // convexity tests disagree: the caller fits a general quadric instead.
  // `scratch` is the pair search's buffer (leastAlikePair), the calling
  // thread's own: fits run on several threads at once.
  static LocalFit fit(const PointSet& set, float R0, float R, const OctreeCell& cell, int* indices,
                      int count, int s, int m, float edgeThreshold, std::vector<float>& scratch);

  float value(float x, float y, float z) const override;
  void gradient(Float3& out, float x, float y, float z) const override;
  float valueAndGradient(Float3& out, float x, float y, float z) const override;

  int pieceCount = 0;  // 3 or 4
  Quadric pieces[4];
  unsigned char combineMax[3] =
      {};  // entry i - 1: piece i joins those before it by max (1) or min (0)

 private:
  CornerFunction() = default;
  // The error, or nothing where the fit fails.
  std::optional<float> fitTo(const PointSet& set, float R0, float R, const OctreeCell& cell,
                             int* indices, int count, int s, int m, float edgeThreshold,
                             std::vector<float>& scratch);
};

}  // namespace varnek
