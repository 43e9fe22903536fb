#include "polygonizer/mesh_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "data/polygon_mesh.h"
#include "data/stage_timer.h"

namespace varnek {

namespace {

constexpr double kBytesPerSurfaceCube = 200;  // hash entries, vertices, triangles

double physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? double(pages) * double(size) : 0;
}

std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

}  // namespace

std::string latticeMemoryProblem(const float bounds[6], double cellSize, double scale,
                                 const std::string& gridName) {
  double e[3];
  for (int axis = 0; axis < 3; ++axis)
    e[axis] = 1.2 * (double(bounds[2 * axis]) - bounds[2 * axis + 1]);
  const double diagonal = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  for (double& x : e) x = std::max(x, 0.1 * diagonal);  // flat axes are grown
  const double area = 2 * (e[0] * e[1] + e[1] * e[2] + e[2] * e[0]);
  if (!(cellSize > 0) || !std::isfinite(area)) return {};
  const double bytes = kBytesPerSurfaceCube * area / (cellSize * cellSize);
  const double memory = physicalMemoryBytes();
  if (memory <= 0 || bytes <= memory) return {};
  const double fits = cellSize * std::sqrt(bytes / memory) * 1.01;
  char grid[64];
  std::snprintf(grid, sizeof grid, "%.3g", fits / scale);
  return "The lattice at this " + gridName + " would need about " + gigabytes(bytes) +
         ", more than the " + gigabytes(memory) + " of memory this machine has; a " + gridName +
         " of at least " + grid + " fits.";
}

void growTraceBox(float bounds[6]) {
  for (int axis = 0; axis < 3; ++axis) {
    float& max = bounds[2 * axis];
    float& min = bounds[2 * axis + 1];
    // The extent is a float difference; the tenth and the sums are taken in
    // double and stored back as floats.
    const double d = (max - min) * 0.1;
    max = float(max + d);
    min = float(min - d);
  }
  // An axis with no extent (a planar cloud's box) would hold no cube: it is
  // grown by a twentieth of the box's diagonal on each side.
  const double dx = bounds[0] - bounds[1], dy = bounds[2] - bounds[3], dz = bounds[4] - bounds[5];
  const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
  for (int axis = 0; axis < 3; ++axis)
    if (bounds[2 * axis] == bounds[2 * axis + 1]) {
      bounds[2 * axis] = float(bounds[2 * axis] + 0.05 * diagonal);
      bounds[2 * axis + 1] = float(bounds[2 * axis + 1] - 0.05 * diagonal);
    }
}

MeshBuildResult MeshBuilder::buildMesh(float cellSize, Float3 start, float bounds[6],
                                       Progress* progress) {
  MeshBuildResult result;
  const float given[6] = {bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]};
  growTraceBox(bounds);
  // Trimmed, the box grows by at least half a cube on each side, so that
  // the cubes holding the points have their centres in it: along a thin axis
  // (a blade, a plate) a tenth of the extent is less, and the cubes on a
  // flat face of the data would be left out. Untrimmed, the box is the
  // caller's.
  float traced[6] = {bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]};
  if (trustPoints) {
    const double half = 0.5 * double(cellSize);
    for (int axis = 0; axis < 3; ++axis) {
      traced[2 * axis] = float(std::max(double(bounds[2 * axis]), double(given[2 * axis]) + half));
      traced[2 * axis + 1] =
          float(std::min(double(bounds[2 * axis + 1]), double(given[2 * axis + 1]) - half));
    }
  }
  try {
    result.mesh = std::make_unique<PolygonMesh>();
  } catch (const std::bad_alloc&) {
    result.status = PolygonizeStatus::outOfMemory;
    result.message = "out of memory";
    return result;
  }
  Polygonizer polygonizer;
  polygonizer.function = function;
  polygonizer.progress = progress;
  polygonizer.threads = threads;
  std::unique_ptr<TrustRegion> region;
  if (trustPoints) {
    try {
      // Cubes are tested with half their diagonal as the margin.
      const StageTimer timer("trust region");
      region = std::make_unique<TrustRegion>(
          trustPoints, trustPointCount, 0.8660254037844386 * double(cellSize), trust, trustNormals);
    } catch (const std::bad_alloc&) {
      result.status = PolygonizeStatus::outOfMemory;
      result.message = "out of memory";
      return result;
    }
    polygonizer.trustRegion = region.get();
    polygonizer.reachedWithin = reachedWithin;
  }
  const PolygonizeResult run =
      polygonizer.polygonize(*result.mesh, cellSize, traced, start.x, start.y, start.z, mode);
  result.status = run.status;
  result.firstCubeCrossed = polygonizer.firstCubeCrossed;
  if (run.message) {
    try {
      result.message = run.message;
    } catch (const std::bad_alloc&) {
      // The status still tells the host what happened.
    }
  }
  return result;
}

}  // namespace varnek
