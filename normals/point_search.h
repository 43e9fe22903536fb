#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "data/float3.h"

namespace varnek {

// Nearest-neighbour queries over a fixed array of points (a k-d tree). The
// points are not copied: they must outlive the search and stay unchanged.
// Queries are const and may run from several threads at once.
class PointSearch {
 public:
  // `count` points at `points`; builds the tree (single-threaded).
  PointSearch(const Float3* points, int count);
  ~PointSearch();
  PointSearch(const PointSearch&) = delete;
  PointSearch& operator=(const PointSearch&) = delete;

  // The min(k, count) points nearest to `query`, nearest first, into
  // `indices` and their squared distances into `squaredDistances` (both
  // resized). A point at the query itself is among them.
  void nearest(const Float3& query, int k, std::vector<int>& indices,
               std::vector<float>& squaredDistances) const;
  // Every point within `radius` (world units) of `query`, nearest first, as
  // (index, squared distance).
  void withinRadius(const Float3& query, float radius,
                    std::vector<std::pair<int, float>>& found) const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

}  // namespace varnek
