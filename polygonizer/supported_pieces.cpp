#include "polygonizer/supported_pieces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

#include "polygonizer/trust_region.h"

namespace varnek {

namespace {

// A point nearest to a piece, with no other piece within this fraction of
// its reach, needs that piece: without it, the point would lie that far from
// the surface.
constexpr double kNeededReach = 0.5;

std::int64_t cellOf(double v, double cell) { return std::int64_t(std::floor(v / cell)); }

std::uint64_t pack(std::int64_t i, std::int64_t j, std::int64_t k) {
  const std::uint64_t mask = (std::uint64_t(1) << 21) - 1;
  return (std::uint64_t(i) & mask) << 42 | (std::uint64_t(j) & mask) << 21 |
         (std::uint64_t(k) & mask);
}

// Indices bucketed by cell: sorted by packed key, found by binary search.
class Buckets {
 public:
  Buckets(double cell) : cell_(cell) {}
  void add(const Float3& p, int index) {
    entries_.push_back({pack(cellOf(p.x, cell_), cellOf(p.y, cell_), cellOf(p.z, cell_)), index});
  }
  void sort() { std::sort(entries_.begin(), entries_.end()); }
  double cell() const { return cell_; }
  // Calls visit(index) for the entries of cell (i, j, k) until it returns
  // false; returns whether it never did.
  template <class Visit>
  bool forCell(std::int64_t i, std::int64_t j, std::int64_t k, const Visit& visit) const {
    const std::uint64_t key = pack(i, j, k);
    auto at =
        std::lower_bound(entries_.begin(), entries_.end(), std::pair<std::uint64_t, int>{key, -1});
    for (; at != entries_.end() && at->first == key; ++at)
      if (!visit(at->second)) return false;
    return true;
  }

 private:
  double cell_;
  std::vector<std::pair<std::uint64_t, int>> entries_;
};

double squared(const Float3& a, const Float3& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

std::vector<char> supportedPieces(const std::vector<Float3>& vertices,
                                  const std::vector<std::array<int, 3>>& triangles,
                                  const TrustRegion& region, double least) {
  std::vector<char> kept(triangles.size(), 1);
  const std::vector<Float3>& points = region.points();
  if (triangles.empty() || points.empty()) return kept;

  // === Pieces: triangles joined through shared vertices
  std::vector<int> parent(vertices.size());
  std::iota(parent.begin(), parent.end(), 0);
  const auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (const std::array<int, 3>& t : triangles) {
    parent[find(t[0])] = find(t[1]);
    parent[find(t[1])] = find(t[2]);
  }
  std::vector<int> size(vertices.size(), 0);
  for (const std::array<int, 3>& t : triangles) ++size[find(t[0])];
  int largest = find(triangles[0][0]);
  for (std::size_t v = 0; v < vertices.size(); ++v)
    if (size[v] > size[largest]) largest = int(v);
  std::vector<int> pieceOf(vertices.size(), -1);  // the root, for the vertices in use
  bool several = false;
  for (const std::array<int, 3>& t : triangles)
    for (int v : t) {
      pieceOf[v] = find(v);
      several = several || pieceOf[v] != largest;
    }
  if (!several) return kept;

  // === A grid of the vertices in use, cells as wide as the median reach
  std::vector<float> reaches(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) reaches[i] = region.reach(int(i));
  std::nth_element(reaches.begin(), reaches.begin() + std::ptrdiff_t(reaches.size() / 2),
                   reaches.end());
  const double cell = reaches[reaches.size() / 2];
  if (!(cell > 0)) return kept;
  Buckets vertexCells(cell);
  for (std::size_t v = 0; v < vertices.size(); ++v)
    if (pieceOf[v] >= 0) vertexCells.add(vertices[v], int(v));
  vertexCells.sort();
  const double margin = region.maxMargin();

  // === For each piece but the largest, the points that reach its vertices
  // (with the region's margin), and those of them nearest to it
  // The vertices of each such piece, by the piece's root, in vertex order.
  std::vector<std::pair<int, int>> byPiece;  // (root, vertex)
  for (std::size_t v = 0; v < vertices.size(); ++v)
    if (pieceOf[v] >= 0 && pieceOf[v] != largest) byPiece.push_back({pieceOf[v], int(v)});
  std::sort(byPiece.begin(), byPiece.end());
  std::vector<int> seenBy(points.size(), -1);
  std::vector<double> nearestToPiece(points.size(), 0);  // squared, while seenBy is the piece
  std::vector<int> reached, own;
  std::vector<char> dropped(vertices.size(), 0);
  for (std::size_t first = 0, last = 0; first < byPiece.size(); first = last) {
    const int piece = byPiece[first].first;
    own.clear();
    for (last = first; last < byPiece.size() && byPiece[last].first == piece; ++last)
      own.push_back(byPiece[last].second);
    reached.clear();
    for (int v : own) {
      const Float3& p = vertices[v];
      region.forEachReaching(p.x, p.y, p.z, margin, [&](int q, double dd) {
        if (seenBy[q] != piece) {
          seenBy[q] = piece;
          nearestToPiece[q] = dd;
          reached.push_back(q);
        } else {
          nearestToPiece[q] = std::min(nearestToPiece[q], dd);
        }
      });
    }
    int nearest = 0, inReach = 0;
    bool needed = false;  // a point nearest to it, and no other piece near
    for (int q : reached) {
      const Float3& p = points[q];
      const double own2 = nearestToPiece[q], reach = region.reach(q);
      const double near2 = kNeededReach * kNeededReach * reach * reach;
      const std::int64_t ci = cellOf(p.x, cell), cj = cellOf(p.y, cell), ck = cellOf(p.z, cell);
      // The vertices of other pieces within the point's reach, nearest
      // rings first, until one is closer than this piece.
      const int rings = int(std::ceil(reach / cell));
      bool closer = false, other = false;
      for (int ring = 0; ring <= rings && !closer; ++ring)
        for (std::int64_t i = ci - ring; i <= ci + ring && !closer; ++i)
          for (std::int64_t j = cj - ring; j <= cj + ring && !closer; ++j)
            for (std::int64_t k = ck - ring; k <= ck + ring && !closer; ++k) {
              if (std::max({std::llabs(i - ci), std::llabs(j - cj), std::llabs(k - ck)}) != ring)
                continue;
              vertexCells.forCell(i, j, k, [&](int w) {
                if (pieceOf[w] == piece) return true;
                const double dd = squared(vertices[w], p);
                other = other || dd <= near2;
                closer = dd < own2;
                return !closer;
              });
            }
      needed = needed || (!closer && !other);
      if (own2 > reach * reach) continue;
      ++inReach;
      nearest += !closer;
    }
    if (!needed && nearest < least * double(inReach)) dropped[piece] = 1;
  }
  for (std::size_t t = 0; t < triangles.size(); ++t) kept[t] = !dropped[pieceOf[triangles[t][0]]];
  return kept;
}

}  // namespace varnek
