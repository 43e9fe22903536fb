#include "reconstruction/noise_floor.h"

#include <algorithm>

#include "data/point_set.h"
#include "mpu/mpu_function.h"

namespace varnek {

NoiseEstimate pointNoise(const PointSet& set, MPUFunction& function, int threads) {
  if (function.pointNoise < 0) {
    const NoiseEstimate estimate = estimateNoise(set.points.data(), set.count, threads);
    function.pointNoise = estimate.noise;
    function.pointSpacing = estimate.spacing;
  }
  NoiseEstimate estimate;
  estimate.noise = function.pointNoise;
  estimate.spacing = function.pointSpacing;
  return estimate;
}

float automaticMaxError(const NoiseEstimate& estimate) {
  return std::max(kAutoErrorPerNoise * estimate.noise, kAutoErrorPerSpacing * estimate.spacing);
}

}  // namespace varnek
