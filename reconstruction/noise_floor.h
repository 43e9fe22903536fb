#pragma once

// The noise floor of refinement. With a maximum error below the noise of the
// points no local fit can meet it, so every cell near the surface would be
// refined to the deepest level and fitted to a handful of noisy points: time
// and memory blow up and the function wrinkles at the scale of the noise.
// The error a cell must meet is therefore never taken below a multiple of
// the estimated noise.

#include "normals/noise_estimate.h"

namespace varnek {

class MPUFunction;
class PointSet;

// The floor is this many times the estimated noise: a cell's error is the
// largest distance of its points from its fit, which for Gaussian noise of
// deviation s lies near 3 s once the fit has followed the surface.
constexpr float kNoiseFloorFactor = 3.0f;

// `--max-error auto`: this many times the estimated noise or of the point
// spacing, whichever is larger.
constexpr float kAutoErrorPerNoise = 4.0f;
constexpr float kAutoErrorPerSpacing = 0.3f;

// The noise and spacing of the points of `set`, world units. Estimated once
// per function and kept in it (the function's points do not change).
// Throws std::bad_alloc when out of memory.
NoiseEstimate pointNoise(const PointSet& set, MPUFunction& function, int threads = 0);

// The automatic maximum error of an estimate, world units.
float automaticMaxError(const NoiseEstimate& estimate);

}  // namespace varnek
