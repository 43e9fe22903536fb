#pragma once

// The noise floor of refinement. With a maximum error below the noise of the
// points no local fit can meet it, so every cell near the surface would be
// refined to the deepest level and fitted to a handful of noisy points: time
// and memory blow up and the function wrinkles at the scale of the noise.
// The error a cell must meet is therefore never taken below a multiple of
// the estimated noise.

#include <algorithm>
#include <limits>

#include "data/float3.h"
#include "normals/noise_estimate.h"

namespace varnek {

class MPUFunction;
class PointSet;
class PolygonMesh;

// The floor is this many times the estimated noise: a cell's error is the
// largest distance of its points from its fit, which for Gaussian noise of
// deviation s lies near 3 s once the fit has followed the surface, and above
// it in cells of many points. At 3 times an estimate that reads 0.9 s,
// cells refined into the noise of 0.25 % on the benchmark clouds (Chamfer
// up by a fifth to a half); at 3.5 they did not.
constexpr float kNoiseFloorFactor = 3.5f;

// `--max-error auto`: this many times the point spacing; without the floor,
// this many times the estimated noise when that is larger. Under the floor
// the error is raised to the floor, and fits of many points follow where the
// noise is above it: an automatic error of 4 x noise turned those fits off
// and doubled the Chamfer distance at 1 % noise.
constexpr float kAutoErrorPerNoise = 4.0f;
constexpr float kAutoErrorPerSpacing = 0.3f;

// `--grid-size auto`: this many point spacings, fine enough for the detail
// the points carry (on the clean benchmark clouds at 100k points a lattice a
// quarter finer came 9 to 29 % closer at 1.1 to 1.7 times the time, one 40 %
// coarser 29 to 46 % farther), and at least this many noise deviations,
// below which a finer lattice traces only the noise (at 1 % noise lattices
// of 0.7 to 1.5 deviations came within 9 % of each other, 2 deviations 21 to
// 33 % farther). Within these fractions of the object size; a cloud too
// small to estimate keeps the grid size asked for.
constexpr float kAutoGridPerSpacing = 1.75f;
constexpr float kAutoGridPerNoise = 1.0f;
constexpr float kAutoGridLeast = 0.0005f;
constexpr float kAutoGridMost = 0.05f;

// A fit of noisy points gathers at least this many times (noise / spacing)^2
// points: about those of a disc of 5.6 noise deviations' radius, so that
// its error from the noise, about noise x sqrt(6 / points), stays a small part
// of the noise (measured on the benchmark clouds at 1 % noise: 60 gave a
// Chamfer distance 1.13 to 1.37 times as large; 130 was closer on four of
// the six clouds, farther on the 1M ones, and took a quarter longer there).
// Fits of a few noisy points follow the noise, and their
// blend wrinkles, breaks into bubbles and meets the lattice in non-manifold
// ways. Only where the noise is at least kNoiseFitRatio spacings and at
// least the error asked for: elsewhere fits of nMin points measured as
// accurate on the benchmark clouds, and faster (0.25 % noise at 100k and 1M
// points at the default error). On clean points the noise is a small part of
// the spacing.
constexpr float kNoiseFitPoints = 100.0f;
constexpr float kNoiseFitRatio = 2.0f;

// A piece of a traced mesh whose bounding box has a diagonal below this many
// noise deviations, and fewer than kDropletShare of the triangles of the
// largest piece, is a droplet of the noise (the points scattered far out of
// the surface back a few small closed pockets), not a part of the shape:
// smaller than what noise of that size lets one tell apart.
constexpr float kDropletExtent = 15.0f;
constexpr double kDropletShare = 0.02;

// A piece's triangle count and box, as the droplet test weighs them.
struct DropletPiece {
  int polygons = 0;
  Float3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
            std::numeric_limits<float>::max()};
  Float3 hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
            -std::numeric_limits<float>::max()};
  void add(const Float3& v) {
    lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
    hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
  }
};

// Whether `piece` is a droplet of noise `noise` (world units) beside a
// largest piece of `largest` triangles.
inline bool isNoiseDroplet(const DropletPiece& piece, int largest, float noise) {
  return piece.polygons < kDropletShare * largest &&
         boxDiagonal(piece.lo, piece.hi) < kDropletExtent * noise;
}

// The trimmed trace takes a point within this many noise deviations of the
// cubes it has traced as reached (Polygonizer::reachedWithin): noise
// scatters a point that far from the surface, and what a trace started there
// finds is a droplet. On clean points it is a small part of a cube, which
// leaves the trace as it is.
constexpr float kReachedNoise = 3.0f;

// The noise and spacing of the points of `set`, world units. Estimated once
// per function and kept in it (the function's points do not change).
// Throws std::bad_alloc when out of memory.
NoiseEstimate pointNoise(const PointSet& set, MPUFunction& function, int threads = 0);

// The automatic maximum error of an estimate, world units, under the floor
// or without it.
float automaticMaxError(const NoiseEstimate& estimate, bool floor = true);

// The automatic grid size of an estimate for an object of size `objectSize`
// (both world units), in world units; `fallback` for a cloud too small to
// estimate.
float automaticGridSize(const NoiseEstimate& estimate, float objectSize, float fallback);

// The fewest points a fit of points with this estimate gathers under the
// floor (kNoiseFitPoints); 0 below kNoiseFitRatio and for a cloud too small
// to estimate.
int noiseFitMinimum(const NoiseEstimate& estimate);

// Removes the droplets (kDropletExtent) of noise `noise` (world units) from
// `mesh`, whose vertices and polygons keep their order; returns how many
// pieces went. A mesh without droplets is left untouched, as is every mesh for
// noise 0. Throws std::bad_alloc when out of memory.
int removeNoiseDroplets(PolygonMesh& mesh, float noise);

// What the floor and the automatic error make of an error asked for
// (world units), given the points' estimate: applyNoiseFloor's choice.
struct NoiseSettings {
  float maxError = 0;  // the error cells must meet, world units
  int fitMinimum = 0;  // MPUTree::noiseMinimum
  float binding = 0;   // MPUTree::noiseFloor: the floor where it binds, else 0
};
NoiseSettings noiseSettings(const NoiseEstimate& estimate, float maxError, bool floor,
                            bool automatic);

// Readies `function` (built over `set`) for evaluation under the floor and
// the automatic error: its maxError becomes `maxError` (world units), or the
// automatic one, raised to the floor when `floor`; its fits gather
// noiseFitMinimum points when `floor` and the noise is at least that
// maxError, their own nMin otherwise. A tree
// fitted for the other choice is emptied first (its fits are made again).
// Returns the noise (world units), or -1 when neither asks for it. Throws
// std::bad_alloc when out of memory.
float applyNoiseFloor(const PointSet& set, MPUFunction& function, float maxError, bool floor,
                      bool automatic, int threads = 0);

}  // namespace varnek
