// The k-d tree is nanoflann's. The MPU octree is not used here: it is built
// lazily for ball queries at the cells' support radii, reorders the set in
// place and has no k-nearest query.
#include "normals/point_search.h"

#include <nanoflann.hpp>

namespace varnek {

namespace {

// Lets nanoflann read the caller's array in place. Only the pointer is held, so moving or changing
// the points after the build invalidates the tree.
struct PointArray {
  const Float3* points;
  int count;
  size_t kdtree_get_point_count() const { return size_t(count); }
  float kdtree_get_pt(size_t i, size_t axis) const {
    const Float3& p = points[i];
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    // False makes nanoflann compute the bounds from the points itself.
    return false;
  }
};

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, PointArray>,
                                                   PointArray, 3, int>;

}  // namespace

// `index` keeps a reference to `array`, so `array` must be declared first and a Tree must stay
// where it was built.
struct PointSearch::Tree {
  PointArray array;
  KdTree index;
  Tree(const Float3* points, int count)
      : array{points, count}, index(3, array, nanoflann::KDTreeSingleIndexAdaptorParams(16)) {
    index.buildIndex();
  }
};

PointSearch::PointSearch(const Float3* points, int count)
    : tree_(std::make_unique<Tree>(points, count)) {}

// Defined here because unique_ptr needs the complete Tree to delete it.
PointSearch::~PointSearch() = default;

void PointSearch::nearest(const Float3& query, int k, std::vector<int>& indices,
                          std::vector<float>& squaredDistances) const {
  if (k > tree_->array.count) k = tree_->array.count;
  // Catches an empty array or a negative k before the casts to size_t, which would turn -1 into a
  // huge size.
  if (k <= 0) {
    indices.clear();
    squaredDistances.clear();
    return;
  }
  indices.resize(size_t(k));
  squaredDistances.resize(size_t(k));
  const float q[3] = {query.x, query.y, query.z};
  const size_t found =
      tree_->index.knnSearch(q, size_t(k), indices.data(), squaredDistances.data());
  indices.resize(found);
  squaredDistances.resize(found);
}

void PointSearch::withinRadius(const Float3& query, float radius,
                               std::vector<std::pair<int, float>>& found) const {
  found.clear();
  const float q[3] = {query.x, query.y, query.z};
  // nanoflann's L2 metric compares squared distances, so a radius of 3 is passed as 9; `true`
  // sorts nearest first.
  tree_->index.radiusSearch(q, radius * radius, found, nanoflann::SearchParams(32, 0, true));
}

}  // namespace varnek
