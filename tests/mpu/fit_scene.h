#pragma once

// Point sets with a tree and a cell to fit in, for the tests of the local fits.

#include <cmath>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "data/point_set.h"
#include "mpu/local_function.h"
#include "mpu/octree_cell.h"

namespace varnek::testing {

// A copy of a fit's function, its error written to the cell as OctreeCell::fit
// writes it.
template <class F>
F fitted(OctreeCell& cell, LocalFit fit) {
  cell.error = fit.error;
  return static_cast<const F&>(*fit.function);
}

// A tree over `set` whose root is the cube [-h, h]^3, for fitting by hand;
// indices list every point in order.
struct FitCell {
  PointSet set;
  std::unique_ptr<MPUTree> tree;
  std::vector<int> indices;
  FitCell(PointSet s, float h) : set(std::move(s)) {
    tree = std::make_unique<MPUTree>(set, Float3{-h, -h, -h}, Float3{h, h, h}, FittingParameters{});
    indices.resize(set.count);
    std::iota(indices.begin(), indices.end(), 0);
  }
  OctreeCell& root() { return *tree->root; }
};

// A point set built point by point, a tree over it and one cell of that tree
// to fit in.
struct FitScene {
  PointSet set;
  std::vector<Float3> points, normals;
  std::unique_ptr<MPUTree> tree;
  std::unique_ptr<OctreeCell> cell;
  std::vector<int> indices;

  // Returns the new point's index.
  int add(Float3 p, Float3 n) {
    points.push_back(p);
    normals.push_back(n);
    return int(points.size()) - 1;
  }
  // Builds the set and a cell centred on `centre`; indices list every point in order.
  void build(Float3 centre, float halfSize) {
    const int n = int(points.size());
    set.allocate(n);
    for (int i = 0; i < n; ++i) {
      set.setPoint(i, points[i].x, points[i].y, points[i].z);
      set.setNormal(i, normals[i].x, normals[i].y, normals[i].z);
    }
    const Float3 lower{centre.x - halfSize, centre.y - halfSize, centre.z - halfSize};
    const Float3 upper{centre.x + halfSize, centre.y + halfSize, centre.z + halfSize};
    tree = std::make_unique<MPUTree>(set, lower, upper, FittingParameters{});
    cell = std::make_unique<OctreeCell>(*tree, 0, 0, n, centre, halfSize);
    indices.resize(n);
    std::iota(indices.begin(), indices.end(), 0);
  }
};

// Whether value, gradient and valueAndGradient of f are all finite at (x, y, z).
inline bool isFinite(const LocalFunction& f, float x, float y, float z) {
  Float3 g, h;
  const float v = f.value(x, y, z);
  f.gradient(g, x, y, z);
  const float w = f.valueAndGradient(h, x, y, z);
  return std::isfinite(v) && std::isfinite(w) && std::isfinite(g.x) && std::isfinite(g.y) &&
         std::isfinite(g.z) && std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.z);
}

}  // namespace varnek::testing
