#pragma once

#include "data/float3.h"

namespace varnek {

// How far a cloud's points scatter about the surface they sample, and how
// far apart they lie.
struct NoiseEstimate {
  // World units: from the lower quartile, over a sample of the points, of
  // the RMS residual of a quadratic height field fitted to each one's 20
  // nearest neighbours in the frame of their best plane, scaled so that
  // Gaussian noise of deviation s along the normals gives about s. A
  // quadratic follows the surface's curvature, so on a clean smooth cloud
  // this is far below the spacing. Where 20 neighbours are a blob of noise
  // rather than a layer, they are taken from clouds thinned 4, 16, 64 ...
  // times until they are a layer.
  float noise = 0;
  // World units: the median distance from a sampled point to the nearest
  // point at another place.
  float spacing = 0;
  int samples = 0;  // points that gave a residual; 0 for too small a cloud
};

// The estimate for `count` points at `points` (world units). The sample and
// the thinned clouds are chosen from the coordinates alone (about 8192
// sampled points), so the result does not depend on the points' order nor on
// `threads` (0: one per core). Finite points are expected. Throws
// std::bad_alloc when out of memory. With `normals` (one per point, all
// pointing the same way, in or out), a neighbour whose normal points against
// a sampled point's is left out of its neighbourhood: the other side of a
// part thinner than the neighbourhood (a plate, a fin) is not noise.
NoiseEstimate estimateNoise(const Float3* points, int count, int threads = 0,
                            const Float3* normals = nullptr);

}  // namespace varnek
