#include "reconstruction/noise_floor.h"

#include <algorithm>
#include <cmath>
#include <memory>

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

int noiseFitMinimum(const NoiseEstimate& estimate) {
  if (!(estimate.noise > 0) || !(estimate.spacing > 0)) return 0;
  const double ratio = double(estimate.noise) / estimate.spacing;
  return int(std::min(1e6, std::round(kNoiseFitPoints * ratio * ratio)));
}

float applyNoiseFloor(const PointSet& set, MPUFunction& function, float maxError, bool floor,
                      bool automatic, int threads) {
  function.maxError = maxError;
  int fitMinimum = 0;
  float noise = -1;
  if (floor || automatic) {
    const NoiseEstimate estimate = pointNoise(set, function, threads);
    noise = estimate.noise;
    if (automatic) function.maxError = automaticMaxError(estimate);
    if (floor) {
      function.maxError = std::max(function.maxError, kNoiseFloorFactor * estimate.noise);
      fitMinimum = noiseFitMinimum(estimate);
    }
  }
  MPUTree* tree = function.tree.get();
  if (!tree) return noise;
  // Only fits above nMin make a difference: on clean points the tree is left alone.
  const int before = tree->fitMinimum();
  const int after = std::max(fitMinimum, tree->parameters.nMin);
  if (before != after) {
    const OctreeCell* root = tree->root.get();
    if (root && (root->fitted || !root->isLeaf))
      function.tree =
          std::make_unique<MPUTree>(*tree->pointSet, tree->lower, tree->upper, tree->parameters);
    function.tree->noiseMinimum = fitMinimum;
  }
  return noise;
}

}  // namespace varnek
