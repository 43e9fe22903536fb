/*
 * Turns an estimate of the points' noise and spacing into the settings a trace runs with, and
 * clears the noise's small pieces from the mesh it gives. The estimate is kept in the function, so
 * later calls reuse it. noiseSettings decides the error and fit size from numbers alone;
 * applyNoiseFloor writes them into the function and its tree, and must run before evaluation.
 * removeNoiseDroplets works afterwards, on the finished mesh.
 */
#include "reconstruction/noise_floor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "mpu/mpu_function.h"

namespace varnek {

NoiseEstimate pointNoise(const PointSet& set, MPUFunction& function, int threads) {
  // A negative value marks an estimate not made yet; 0 counts as made and is not estimated again.
  if (function.pointNoise < 0) {
    const NoiseEstimate estimate =
        estimateNoise(set.points.data(), set.count, threads, set.normals.data());
    function.pointNoise = estimate.noise;
    function.pointSpacing = estimate.spacing;
  }
  NoiseEstimate estimate;
  estimate.noise = function.pointNoise;
  estimate.spacing = function.pointSpacing;
  return estimate;
}

// Under the floor the noise term is left out because noiseSettings raises the result afterwards.
// With noise 0.01 and spacing 0.002 this gives 0.0006 under the floor, later raised to 0.035, and
// 0.04 without it.
float automaticMaxError(const NoiseEstimate& estimate, bool floor) {
  const float spacing = kAutoErrorPerSpacing * estimate.spacing;
  return floor ? spacing : std::max(kAutoErrorPerNoise * estimate.noise, spacing);
}

float automaticGridSize(const NoiseEstimate& estimate, float objectSize, float fallback) {
  // Written as negated comparisons so that NaN takes the fallback too.
  if (!(estimate.spacing > 0) || !(objectSize > 0)) return fallback;
  const float grid =
      std::max(kAutoGridPerSpacing * estimate.spacing, kAutoGridPerNoise * estimate.noise);
  return std::clamp(grid, kAutoGridLeast * objectSize, kAutoGridMost * objectSize);
}

int removeNoiseDroplets(PolygonMesh& mesh, float noise) {
  // Also covers the -1 that applyNoiseFloor returns when no estimate was asked for.
  if (!(noise > 0) || mesh.polygonCount == 0) return 0;
  // === Pieces: polygons joined through shared vertices
  std::vector<int> parent(std::size_t(mesh.vertexCount));
  std::iota(parent.begin(), parent.end(), 0);
  // Halves the path as it climbs, so repeated lookups stay short.
  auto root = [&parent](int v) {
    while (parent[std::size_t(v)] != v)
      v = parent[std::size_t(v)] = parent[std::size_t(parent[std::size_t(v)])];
    return v;
  };
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* polygon = mesh.polygon(p);
    if (mesh.polygonSize(p) == 0 || polygon[0] < 0) continue;
    for (int k = 1; k < mesh.polygonSize(p); ++k)
      parent[std::size_t(root(polygon[k]))] = root(polygon[0]);
  }
  // Keyed by root, so no pieces may be joined from here on, or the keys would go stale.
  std::unordered_map<int, DropletPiece> pieces;
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int* polygon = mesh.polygon(p);
    if (mesh.polygonSize(p) == 0 || polygon[0] < 0) continue;
    DropletPiece& piece = pieces[root(polygon[0])];
    ++piece.polygons;
    for (int k = 0; k < mesh.polygonSize(p); ++k) piece.add(mesh.vertices[std::size_t(polygon[k])]);
  }
  int largest = 0;
  for (const auto& [id, piece] : pieces) largest = std::max(largest, piece.polygons);
  std::unordered_map<int, bool> dropped;
  // The largest piece is never below the share of itself, so at least one piece stays.
  for (const auto& [id, piece] : pieces)
    if (isNoiseDroplet(piece, largest, noise)) dropped[id] = true;
  if (dropped.empty()) return 0;

  // === The mesh again without them, in the same order
  auto kept = [&](int p) {
    const int* polygon = mesh.polygon(p);
    return mesh.polygonSize(p) > 0 && polygon[0] >= 0 && !dropped.count(root(polygon[0]));
  };
  // -1 marks a vertex no kept polygon uses, 0 one in use; the loop below then turns each 0 into
  // its new number, in the old order.
  std::vector<int> index(std::size_t(mesh.vertexCount), -1);
  int polygons = 0;
  for (int p = 0; p < mesh.polygonCount; ++p)
    if (kept(p)) {
      ++polygons;
      for (int k = 0; k < mesh.polygonSize(p); ++k) index[std::size_t(mesh.polygon(p)[k])] = 0;
    }
  int vertices = 0;
  for (int& i : index)
    if (i == 0) i = vertices++;
  PolygonMesh result;
  result.origin = mesh.origin;
  result.setVertexCount(vertices);
  for (int v = 0; v < mesh.vertexCount; ++v)
    if (index[std::size_t(v)] >= 0)
      result.vertices[std::size_t(index[std::size_t(v)])] = mesh.vertices[std::size_t(v)];
  result.setPolygonCount(polygons);
  int q = 0;
  for (int p = 0; p < mesh.polygonCount; ++p) {
    if (!kept(p)) continue;
    const int n = mesh.polygonSize(p);
    result.setPolygon(q, n);
    for (int k = 0; k < n; ++k) result.polygon(q)[k] = index[std::size_t(mesh.polygon(p)[k])];
    ++q;
  }
  mesh = std::move(result);
  return int(dropped.size());
}

// A ratio of 3 gives 100 x 9 = 900 points. The cap of 1e6 keeps the conversion to int in range.
int noiseFitMinimum(const NoiseEstimate& estimate) {
  if (!(estimate.noise > 0) || !(estimate.spacing > 0)) return 0;
  const double ratio = double(estimate.noise) / estimate.spacing;
  if (!(ratio >= kNoiseFitRatio)) return 0;
  return int(std::min(1e6, std::round(kNoiseFitPoints * ratio * ratio)));
}

NoiseSettings noiseSettings(const NoiseEstimate& estimate, float maxError, bool floor,
                            bool automatic) {
  NoiseSettings out;
  out.maxError = maxError;
  if (automatic) out.maxError = automaticMaxError(estimate, floor);
  if (floor) {
    // Fits of many points where the noise is above the error asked for:
    // below, the cells stop short of the noise on fits of nMin points.
    if (estimate.noise >= out.maxError) out.fitMinimum = noiseFitMinimum(estimate);
    if (kNoiseFloorFactor * estimate.noise > out.maxError)
      out.binding = kNoiseFloorFactor * estimate.noise;
    out.maxError = std::max(out.maxError, kNoiseFloorFactor * estimate.noise);
  }
  return out;
}

float applyNoiseFloor(const PointSet& set, MPUFunction& function, float maxError, bool floor,
                      bool automatic, int threads) {
  function.maxError = maxError;
  int fitMinimum = 0;
  float noise = -1, binding = 0;
  if (floor || automatic) {
    const NoiseEstimate estimate = pointNoise(set, function, threads);
    noise = estimate.noise;
    const NoiseSettings settings = noiseSettings(estimate, maxError, floor, automatic);
    function.maxError = settings.maxError;
    fitMinimum = settings.fitMinimum;
    binding = settings.binding;
  }
  MPUTree* tree = function.tree.get();
  if (!tree) return noise;
  // Only fits above nMin make a difference: on clean points the tree is left alone.
  const int before = tree->fitMinimum();
  const int after = std::max(fitMinimum, tree->parameters.nMin);
  // Compares the minimum in effect, so a fitMinimum at or below nMin changes nothing and existing
  // fits are kept.
  if (before != after || tree->noiseFloor != binding) {
    const OctreeCell* root = tree->root.get();
    // A tree with neither a fitted nor a split root holds no fits and can take the new settings as
    // it is.
    if (root && (root->fitted || !root->isLeaf)) {
      auto fresh =
          std::make_unique<MPUTree>(*tree->pointSet, tree->lower, tree->upper, tree->parameters);
      // The constructor is not given these settings, so they are carried over by hand; a new one
      // set on the tree from outside needs a line here too.
      fresh->skipIdleGathers = tree->skipIdleGathers;
      fresh->gatherAhead = tree->gatherAhead;
      fresh->pointsOrdered = tree->pointsOrdered;  // the same set, in the same order
      fresh->progress = tree->progress;
      fresh->minLevel = tree->minLevel;
      fresh->completeLower = tree->completeLower;
      fresh->completeUpper = tree->completeUpper;
      fresh->finitePointCount = tree->finitePointCount;
      // Destroys the old tree: `tree` and `root` dangle from here, hence function.tree below.
      function.tree = std::move(fresh);
    }
    function.tree->noiseMinimum = fitMinimum;
    function.tree->noiseFloor = binding;
  }
  return noise;
}

}  // namespace varnek
