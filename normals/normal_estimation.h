#pragma once

#include <string>
#include <vector>

#include "data/float3.h"
#include "data/progress.h"

namespace varnek {

// How the signs of the normals are chosen.
enum class NormalOrientation {
  // Propagated along a minimum spanning tree of the neighbour graph, from one
  // point per connected component whose outward direction is certain: the
  // point with the largest component of its offset from the component's
  // centroid along its normal (on a closed surface, the farthest point),
  // made to point away from the centroid.
  spanningTree,
  towardsViewpoint,  // every normal faces `viewpoint`
  awayFromCentroid,  // every normal faces away from the centroid of all points
};

// How each point's normal is fitted to its neighbours.
enum class NormalFit {
  // A quadratic height function over the neighbours' plane, its gradient at
  // the point: free of the tilt a plane takes on a curved neighbourhood that
  // is not centred on the point. Where a neighbourhood is clearly two planes
  // (a neighbour's is ten times flatter and the point lies on it), the point
  // takes that plane, which keeps sharp edges. On a noisy cloud, the plane.
  jet,
  // The least-squares plane through the neighbours (the estimate of earlier
  // versions).
  plane,
};

struct NormalEstimationParameters {
  // Neighbours per point (the point itself included): the fits use the
  // k nearest points unless `radius` is set, and the spanning tree always
  // joins each point to its k nearest. Clouds with fewer points use them all.
  int k = 20;
  // Above 0: the plane and the jet are fitted to the points within this
  // distance instead, world units.
  float radius = 0;
  NormalOrientation orientation = NormalOrientation::spanningTree;
  Float3 viewpoint;  // world units; towardsViewpoint only
  NormalFit fit = NormalFit::jet;
  // Keeps sharp edges everywhere: each point takes the plane of the flattest
  // neighbourhood (its own or a neighbour's) that it lies on, in place of a
  // plane fitted across the edge. Estimation only.
  bool sharpEdges = false;
  // Rounds of smoothing (without signs) of the normals the spanning tree
  // walks; the fitted normals then take the tree's signs. Each round reaches
  // one neighbourhood further: fewer flips on noisy clouds.
  int smoothingRounds = 2;
  // On a noisy cloud (spanning tree only) the result is the smoothed normals
  // themselves, not the fitted ones with their signs: on the benchmark
  // clouds with 0.25 % noise, 2 to 9 times fewer flips and half the angle
  // error. A cloud is noisy when most of its neighbourhoods are far from
  // flat (see `smoothed` in the result).
  bool smoothNoisyClouds = true;
  int threads = 0;  // 0: one per core. The result does not depend on it.
};

enum class NormalEstimationStatus {
  ok,
  tooFewPoints,  // fewer than 3 distinct points
  notANumber,    // a coordinate or a given normal is NaN or infinite
  noPlane,       // no neighbourhood spans a plane (every point on one line)
  badParameter,  // k below 3, a negative or non-finite radius or viewpoint
  cancelled,
  outOfMemory,
};

// What an estimation or orientation gives back. On any status but ok,
// `normals` is empty and `message` says why in the user's terms.
struct NormalEstimationResult {
  NormalEstimationStatus status = NormalEstimationStatus::ok;
  std::string message;
  // One unit normal per input point, pointing out of the object; (0, 0, 0)
  // for a point that got none (see `withoutNormal`).
  std::vector<Float3> normals;
  // Points whose own neighbourhood spans no plane (it lies on a line) and
  // that took the oriented normal of a neighbour instead.
  int borrowed = 0;
  // Points left with (0, 0, 0): in a component of the neighbour graph where
  // no neighbourhood spans a plane.
  int withoutNormal = 0;
  int duplicates = 0;     // points at exactly the place of an earlier point
  int components = 0;     // connected components of the neighbour graph (spanning tree only)
  int k = 0;              // neighbours per point actually used
  bool smoothed = false;  // the cloud was found noisy and the normals smoothed

  bool ok() const { return status == NormalEstimationStatus::ok; }
};

// Estimates one normal per point of `points` (`count` of them, world units)
// by fitting a plane to its neighbours, then orients them. Points at the same
// place get the same normal. Progress is reported in points, twice over
// (fitting, then orienting); a stop gives `cancelled`.
NormalEstimationResult estimateNormals(const Float3* points, int count,
                                       const NormalEstimationParameters& parameters,
                                       Progress* progress = nullptr);

// Orients given normals of unknown sign: the result keeps each normal's
// direction (normalised) and chooses only its sign. A zero normal counts as
// unknown and borrows a neighbour's. `k` sets the neighbour graph; `radius`
// is not used.
NormalEstimationResult orientNormals(const Float3* points, const Float3* normals, int count,
                                     const NormalEstimationParameters& parameters,
                                     Progress* progress = nullptr);

}  // namespace varnek
