#include "normals/normal_estimation.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numeric>

#include "data/parallel_for.h"
#include "normals/point_search.h"

namespace varnek {

namespace {

using Status = NormalEstimationStatus;

constexpr std::int64_t kBlock = 2048;  // points per parallel block

NormalEstimationResult failure(Status status, std::string message) {
  NormalEstimationResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

bool finite(const Float3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
// In double, unlike the shared single-precision dot.
double dotDouble(const Float3& a, const Float3& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}
Float3 negated(const Float3& v) { return {-v.x, -v.y, -v.z}; }

// === Distinct positions, in the order of a space-filling curve
// The plane fits and the spanning tree work on distinct positions only: a
// neighbourhood made of copies of one point spans nothing, and a graph edge
// of length 0 has no direction. Putting them along a Morton curve keeps
// neighbours near each other in memory; with a cloud in scan or random
// order the k-d tree queries otherwise spend most of their time waiting on
// memory (3x slower on the 1M benchmark clouds).
struct DistinctPoints {
  std::vector<Float3> points;       // along the curve
  std::vector<int> representative;  // per input point: its entry in `points`
  int duplicates = 0;
};

std::uint64_t spreadBits(std::uint64_t v) {  // 21 bits to every third of 63
  v &= 0x1FFFFF;
  v = (v | v << 32) & 0x1F00000000FFFFull;
  v = (v | v << 16) & 0x1F0000FF0000FFull;
  v = (v | v << 8) & 0x100F00F00F00F00Full;
  v = (v | v << 4) & 0x10C30C30C30C30C3ull;
  v = (v | v << 2) & 0x1249249249249249ull;
  return v;
}

DistinctPoints distinctPoints(const Float3* points, int count) {
  if (count <= 0) return {};
  Float3 lo{points[0]}, hi{points[0]};
  for (int i = 1; i < count; ++i) {
    const Float3& p = points[i];
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const double extent = std::max({double(hi.x) - lo.x, double(hi.y) - lo.y, double(hi.z) - lo.z});
  const double scale = extent > 0 ? double(0x1FFFFF) / extent : 0;
  std::vector<std::uint64_t> code(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const Float3& p = points[i];
    code[size_t(i)] = spreadBits(std::uint64_t((p.x - lo.x) * scale)) |
                      spreadBits(std::uint64_t((p.y - lo.y) * scale)) << 1 |
                      spreadBits(std::uint64_t((p.z - lo.z) * scale)) << 2;
  }
  std::vector<int> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  auto less = [points, &code](int a, int b) {
    if (code[size_t(a)] != code[size_t(b)]) return code[size_t(a)] < code[size_t(b)];
    const Float3 &p = points[a], &q = points[b];
    if (p.x != q.x) return p.x < q.x;
    if (p.y != q.y) return p.y < q.y;
    if (p.z != q.z) return p.z < q.z;
    return a < b;
  };
  std::sort(order.begin(), order.end(), less);
  DistinctPoints distinct;
  distinct.representative.resize(size_t(count));
  for (int s = 0; s < count; ++s) {
    const int i = order[size_t(s)];
    const Float3& p = points[i];
    if (s > 0) {
      const Float3& q = points[order[size_t(s - 1)]];
      if (p.x == q.x && p.y == q.y && p.z == q.z) {
        distinct.representative[size_t(i)] = int(distinct.points.size()) - 1;
        ++distinct.duplicates;
        continue;
      }
    }
    distinct.representative[size_t(i)] = int(distinct.points.size());
    distinct.points.push_back(p);
  }
  return distinct;
}

// === Neighbour graph: each distinct point joined to its `degree` nearest others
struct NeighbourGraph {
  int degree = 0;
  std::vector<int> out;      // degree entries per point, nearest first; -1 when fewer
  std::vector<int> inStart;  // reverse edges, compressed rows
  std::vector<int> in;

  template <class F>
  void forEachNeighbour(int u, F&& f) const {
    const int* row = out.data() + size_t(u) * size_t(degree);
    for (int j = 0; j < degree; ++j)
      if (row[j] >= 0) f(row[j]);
    for (int e = inStart[size_t(u)]; e < inStart[size_t(u) + 1]; ++e) f(in[size_t(e)]);
  }
};

void addReverseEdges(NeighbourGraph& graph, int count) {
  graph.inStart.assign(size_t(count) + 1, 0);
  for (int v : graph.out)
    if (v >= 0) ++graph.inStart[size_t(v) + 1];
  for (int i = 0; i < count; ++i) graph.inStart[size_t(i) + 1] += graph.inStart[size_t(i)];
  graph.in.resize(size_t(graph.inStart[size_t(count)]));
  std::vector<int> fill(graph.inStart.begin(), graph.inStart.end() - 1);
  for (int u = 0; u < count; ++u) {
    const int* row = graph.out.data() + size_t(u) * size_t(graph.degree);
    for (int j = 0; j < graph.degree; ++j)
      if (row[j] >= 0) graph.in[size_t(fill[size_t(row[j])]++)] = u;
  }
}

// === Plane fit: the least-squares plane through the points `indices`
struct PlaneFit {
  Float3 centroid;
  float thickness = 0;  // root mean square distance of the points to the plane
  float tolerance = 0;  // how far off the plane a point may lie and still be on it
  float variation = 0;  // smallest eigenvalue over the sum: 0 on a flat patch
};

// False when the points span no plane (one place or one line).
bool fitPlane(const std::vector<Float3>& points, const int* indices, int n, Float3& normal,
              PlaneFit& fit, Eigen::Matrix3d* axes = nullptr) {
  if (n < 3) return false;
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (int j = 0; j < n; ++j) {
    const Float3& p = points[size_t(indices[j])];
    centroid += Eigen::Vector3d(p.x, p.y, p.z);
  }
  centroid /= n;
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
  for (int j = 0; j < n; ++j) {
    const Float3& p = points[size_t(indices[j])];
    const Eigen::Vector3d d = Eigen::Vector3d(p.x, p.y, p.z) - centroid;
    covariance.selfadjointView<Eigen::Lower>().rankUpdate(d);
  }
  covariance = covariance.selfadjointView<Eigen::Lower>();
  covariance /= n;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  solver.computeDirect(covariance);
  const Eigen::Vector3d values = solver.eigenvalues();  // ascending
  // The middle extent must not vanish against the largest: a line has no
  // plane. Below a thousandth of it (a millionth in variance) the direct
  // eigensolver cannot tell a line from a sliver.
  if (!(values(2) > 0) || !(values(1) > 1e-6 * values(2))) return false;
  const Eigen::Vector3d v = solver.eigenvectors().col(0).normalized();
  if (!v.allFinite()) return false;
  normal = {float(v.x()), float(v.y()), float(v.z())};
  if (axes) *axes = solver.eigenvectors();
  const double smallest = std::max(values(0), 0.0);
  fit.centroid = {float(centroid.x()), float(centroid.y()), float(centroid.z())};
  fit.thickness = float(std::sqrt(smallest));
  fit.tolerance = float(2 * std::sqrt(smallest) + 1e-3 * std::sqrt(values(1) + values(2)));
  fit.variation = float(smallest / (smallest + values(1) + values(2)));
  return true;
}

// === Jet fit
// The plane through a curved neighbourhood tilts wherever the neighbourhood
// is not centred on the point (a sparse or uneven sampling, a boundary, a
// ridge): its normal is that of the centroid's chord, not of the point. A
// quadratic height function over the plane, w = a + b u + c v + d u^2 +
// e uv + f v^2 in the plane's frame centred at the point, follows the
// curvature, and its gradient at the point gives the point's own normal.
// False when the fit is ill-posed (fewer than 6 points, a degenerate
// spread); the plane's normal then stands.
bool jetNormal(const std::vector<Float3>& points, const int* indices, int n, const Float3& at,
               const Eigen::Matrix3d& axes, Float3& normal) {
  if (n < 6) return false;
  const Eigen::Vector3d o(at.x, at.y, at.z);
  const Eigen::Vector3d nw = axes.col(0), tu = axes.col(2), tv = axes.col(1);
  double scale = 0;
  for (int j = 0; j < n; ++j) {
    const Float3& q = points[size_t(indices[j])];
    const Eigen::Vector3d d = Eigen::Vector3d(q.x, q.y, q.z) - o;
    scale = std::max(scale, std::max(std::abs(d.dot(tu)), std::abs(d.dot(tv))));
  }
  if (!(scale > 0)) return false;
  Eigen::Matrix<double, 6, 6> ata = Eigen::Matrix<double, 6, 6>::Zero();
  Eigen::Matrix<double, 6, 1> atb = Eigen::Matrix<double, 6, 1>::Zero();
  for (int j = 0; j < n; ++j) {
    const Float3& q = points[size_t(indices[j])];
    const Eigen::Vector3d d = Eigen::Vector3d(q.x, q.y, q.z) - o;
    const double u = d.dot(tu) / scale, v = d.dot(tv) / scale, w = d.dot(nw) / scale;
    Eigen::Matrix<double, 6, 1> row;
    row << 1, u, v, u * u, u * v, v * v;
    ata.selfadjointView<Eigen::Lower>().rankUpdate(row);
    atb += w * row;
  }
  ata = ata.selfadjointView<Eigen::Lower>();
  Eigen::LDLT<Eigen::Matrix<double, 6, 6>> solver(ata);
  if (solver.info() != Eigen::Success || !(solver.rcond() > 1e-9)) return false;
  const Eigen::Matrix<double, 6, 1> c = solver.solve(atb);
  if (!c.allFinite()) return false;
  const Eigen::Vector3d m = (nw - c(1) * tu - c(2) * tv).normalized();
  // A gradient steeper than 45 degrees is no surface over this plane.
  if (!m.allFinite() || m.dot(nw) < std::sqrt(0.5)) return false;
  normal = {float(m.x()), float(m.y()), float(m.z())};
  return true;
}

// === Sharp edges
// A neighbourhood that straddles a sharp edge fits a plane between the two
// faces, which rounds the edge off. Each point takes instead the plane of the
// flattest neighbourhood among its own and its neighbours' that it lies on:
// near an edge that is a neighbourhood shifted into the point's own face. The
// sign follows the point's oriented normal, since across an edge of 90
// degrees or more the faces' normals give no sign to propagate. A neighbour's
// plane counts only when its neighbourhood is `flatterBy` times flatter than
// the point's own (1: any flatter one), and its normal's dot product with the
// point's own is at least `closeTo` (-1: any).
void shiftToFlattestPlanes(const std::vector<Float3>& points, const std::vector<PlaneFit>& fits,
                           const std::vector<int>& neighbours, int degree, int threads,
                           double flatterBy, double closeTo, std::vector<Float3>& normals,
                           const std::vector<unsigned char>& own) {
  const std::vector<Float3> oriented = normals;
  parallelFor(
      std::int64_t(points.size()), 4096, threads, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
          if (!own[size_t(i)]) continue;
          const Float3& p = points[size_t(i)];
          int best = int(i);
          float flattest = fits[size_t(i)].variation;
          const int* row = neighbours.data() + size_t(i) * size_t(degree);
          for (int e = 0; e < degree; ++e) {
            const int j = row[e];
            if (j < 0 || !own[size_t(j)] || !(fits[size_t(j)].variation < flattest)) continue;
            if (!(fits[size_t(j)].variation * flatterBy < fits[size_t(i)].variation)) continue;
            const PlaneFit& fit = fits[size_t(j)];
            const Float3 d{p.x - fit.centroid.x, p.y - fit.centroid.y, p.z - fit.centroid.z};
            if (std::abs(dotDouble(oriented[size_t(j)], d)) > fit.tolerance) continue;
            if (std::abs(dotDouble(oriented[size_t(j)], oriented[size_t(i)])) < closeTo) continue;
            best = j;
            flattest = fit.variation;
          }
          const Float3& n = oriented[size_t(best)];
          normals[size_t(i)] = dotDouble(n, oriented[size_t(i)]) < 0 ? negated(n) : n;
        }
      });
}

// === Orientation on the distinct points
struct Orientation {
  std::vector<Float3> normals;     // oriented, (0,0,0) where none
  std::vector<unsigned char> own;  // 1 where the point's own normal was defined
  int components = 0;
};

// Sign of a seed normal n at p, away from c; for a component without a
// certain outward direction (flat: n is at right angles to p - c), the sign
// that makes n's largest coordinate positive.
Float3 outwardSeed(const Float3& n, const Float3& p, const Eigen::Vector3d& c) {
  const Eigen::Vector3d d(p.x - c.x(), p.y - c.y(), p.z - c.z());
  const double s = n.x * d.x() + n.y * d.y() + n.z * d.z();
  if (std::abs(s) > 1e-3 * d.norm()) return s < 0 ? negated(n) : n;
  const float ax = std::abs(n.x), ay = std::abs(n.y), az = std::abs(n.z);
  const float largest = ax >= ay && ax >= az ? n.x : ay >= az ? n.y : n.z;
  return largest < 0 ? negated(n) : n;
}

// Binary min-heap of point indices keyed by a float, with decrease-key; ties
// go to the lower index so that the tree does not depend on heap history.
class IndexedHeap {
 public:
  explicit IndexedHeap(int count) : position_(size_t(count), -1), key_(size_t(count)) {}
  bool empty() const { return heap_.empty(); }
  bool contains(int v) const { return position_[size_t(v)] >= 0; }
  float key(int v) const { return key_[size_t(v)]; }
  void pushOrDecrease(int v, float key) {
    if (!contains(v)) {
      key_[size_t(v)] = key;
      position_[size_t(v)] = int(heap_.size());
      heap_.push_back(v);
    } else if (key < key_[size_t(v)]) {
      key_[size_t(v)] = key;
    } else {
      return;
    }
    up(position_[size_t(v)]);
  }
  int pop() {
    const int top = heap_.front();
    position_[size_t(top)] = -1;
    const int last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
      heap_[0] = last;
      position_[size_t(last)] = 0;
      down(0);
    }
    return top;
  }

 private:
  bool before(int a, int b) const {
    const float ka = key_[size_t(a)], kb = key_[size_t(b)];
    return ka < kb || (ka == kb && a < b);
  }
  void place(int at, int v) {
    heap_[size_t(at)] = v;
    position_[size_t(v)] = at;
  }
  void up(int at) {
    const int v = heap_[size_t(at)];
    while (at > 0) {
      const int parent = (at - 1) / 2;
      if (!before(v, heap_[size_t(parent)])) break;
      place(at, heap_[size_t(parent)]);
      at = parent;
    }
    place(at, v);
  }
  void down(int at) {
    const int n = int(heap_.size());
    const int v = heap_[size_t(at)];
    for (;;) {
      int child = 2 * at + 1;
      if (child >= n) break;
      if (child + 1 < n && before(heap_[size_t(child) + 1], heap_[size_t(child)])) ++child;
      if (!before(heap_[size_t(child)], v)) break;
      place(at, heap_[size_t(child)]);
      at = child;
    }
    place(at, v);
  }

  std::vector<int> heap_;
  std::vector<int> position_;
  std::vector<float> key_;
};

// Edge cost of the spanning tree between points u and v with unit normals
// nu and nv. 1 - |nu.nv| alone joins the two sides of a thin sheet at no cost
// (their normals are parallel) and would hand one side's sign to the other:
// the second term charges an edge that leaves the tangent planes, as such an
// edge does. An end without a normal of its own costs the most, so that signs
// travel through such points only where there is no other way.
float edgeCost(const Float3& pu, const Float3& nu, bool ownU, const Float3& pv, const Float3& nv,
               bool ownV) {
  if (!ownU || !ownV) return 3.0f;
  const Float3 d{pv.x - pu.x, pv.y - pu.y, pv.z - pu.z};
  const double length2 = dotDouble(d, d);
  const double across =
      length2 > 0 ? std::abs(dotDouble(nu, d)) * std::abs(dotDouble(nv, d)) / length2 : 0;
  return float(1.0 - std::abs(dotDouble(nu, nv)) + across);
}

// A cloud is noisy when the median flatness measure of its fits (the
// smallest eigenvalue over their sum) is above 0.05. Measured on 100k
// clouds: clean scans and CAD parts 1e-6 to 0.007, Gaussian noise of 0.25 %
// of the diagonal 0.11 to 0.14, of 1 % 0.19.
bool isNoisy(const std::vector<PlaneFit>& fits, const std::vector<unsigned char>& own) {
  std::vector<float> flatness;
  flatness.reserve(fits.size());
  for (size_t i = 0; i < fits.size(); ++i)
    if (own[i]) flatness.push_back(fits[i].variation);
  if (flatness.empty()) return false;
  std::nth_element(flatness.begin(), flatness.begin() + flatness.size() / 2, flatness.end());
  return flatness[flatness.size() / 2] > 0.05f;
}

// === Smoothing without signs
// The normals the spanning tree walks are smoothed first, and the tree's
// signs then go to the fitted normals: on a noisy cloud the fitted normals
// of neighbours scatter, and every wrong step of the walk turns a whole
// subtree. Each round replaces a normal by the main axis of the sum of n n^T
// over the point and its neighbours, which needs no signs.
std::vector<Float3> smoothedWithoutSigns(const std::vector<Float3>& points,
                                         const NeighbourGraph& graph,
                                         const std::vector<Float3>& normals,
                                         const std::vector<unsigned char>& own, int rounds,
                                         int threads) {
  std::vector<Float3> current = normals, next(normals.size());
  for (int round = 0; round < rounds; ++round) {
    parallelFor(
        std::int64_t(current.size()), 4096, threads, [&](std::int64_t begin, std::int64_t end) {
          for (std::int64_t i = begin; i < end; ++i) {
            next[size_t(i)] = current[size_t(i)];
            if (!own[size_t(i)]) continue;
            Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
            // Neighbours off the point's tangent plane count less: across a
            // thin sheet they belong to the other side.
            const Float3& pi = points[size_t(i)];
            const Float3& ni = current[size_t(i)];
            auto add = [&](int j) {
              if (!own[size_t(j)]) return;
              const Float3& pj = points[size_t(j)];
              const Float3 d{pj.x - pi.x, pj.y - pi.y, pj.z - pi.z};
              const double length2 = dotDouble(d, d);
              const double off = length2 > 0 ? std::abs(dotDouble(ni, d)) / std::sqrt(length2) : 0;
              const Float3& n = current[size_t(j)];
              sum.selfadjointView<Eigen::Lower>().rankUpdate(Eigen::Vector3d(n.x, n.y, n.z),
                                                             (1 - off) * (1 - off));
            };
            add(int(i));
            const int* row = graph.out.data() + size_t(i) * size_t(graph.degree);
            for (int e = 0; e < graph.degree; ++e)
              if (row[e] >= 0) add(row[e]);
            sum = sum.selfadjointView<Eigen::Lower>();
            Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
            solver.computeDirect(sum);
            const Eigen::Vector3d v = solver.eigenvectors().col(2).normalized();
            if (v.allFinite()) next[size_t(i)] = {float(v.x()), float(v.y()), float(v.z())};
          }
        });
    std::swap(current, next);
  }
  return current;
}

// A check on the seed: at the points of the component extreme along +x, -x,
// +y, -y, +z and -z the outward direction is certain as well (the surface
// lies on one side of the axis plane through each). When they vote against
// the signs the tree gave, weighted by how far their normals lie along the
// axis, the whole component turns. A flat component gets no votes.
void turnByExtremePoints(const std::vector<Float3>& points, const std::vector<int>& order,
                         int begin, int end, Orientation& o) {
  int extreme[6] = {-1, -1, -1, -1, -1, -1};
  auto coordinate = [&](int i, int axis) {
    const Float3& p = points[size_t(i)];
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
  };
  for (int r = begin; r < end; ++r) {
    const int i = order[size_t(r)];
    if (!o.own[size_t(i)]) continue;
    for (int axis = 0; axis < 3; ++axis) {
      int& high = extreme[2 * axis];
      int& low = extreme[2 * axis + 1];
      if (high < 0 || coordinate(i, axis) > coordinate(high, axis)) high = i;
      if (low < 0 || coordinate(i, axis) < coordinate(low, axis)) low = i;
    }
  }
  double vote = 0;
  for (int e = 0; e < 6; ++e) {
    if (extreme[e] < 0) return;
    const Float3& n = o.normals[size_t(extreme[e])];
    const double along = e / 2 == 0 ? n.x : e / 2 == 1 ? n.y : n.z;
    vote += e % 2 == 0 ? along : -along;
  }
  if (vote >= 0) return;
  for (int r = begin; r < end; ++r) {
    Float3& n = o.normals[size_t(order[size_t(r)])];
    n = negated(n);
  }
}

// Orients `o.normals` in place along a minimum spanning tree of each
// connected component of `graph`. False when `progress` asked to stop.
bool orientAlongSpanningTree(const std::vector<Float3>& points, const NeighbourGraph& graph,
                             Orientation& o, Progress* progress) {
  const int count = int(points.size());
  // === Components, each a run of `order` in breadth-first order
  std::vector<int> component(size_t(count), -1);
  std::vector<int> order;
  order.reserve(size_t(count));
  std::vector<int> runStart;
  for (int s = 0; s < count; ++s) {
    if (component[size_t(s)] >= 0) continue;
    const int c = int(runStart.size());
    runStart.push_back(int(order.size()));
    component[size_t(s)] = c;
    order.push_back(s);
    for (size_t head = order.size() - 1; head < order.size(); ++head) {
      graph.forEachNeighbour(order[head], [&](int v) {
        if (component[size_t(v)] < 0) {
          component[size_t(v)] = c;
          order.push_back(v);
        }
      });
    }
  }
  runStart.push_back(count);
  o.components = int(runStart.size()) - 1;

  // === Per component: the seed, then Prim's tree grown from it
  IndexedHeap heap(count);
  std::vector<int> parent(size_t(count), -1);
  std::vector<unsigned char> inTree(size_t(count), 0);
  long long done = 0;
  for (int c = 0; c < o.components; ++c) {
    const int begin = runStart[size_t(c)], end = runStart[size_t(c) + 1];
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    for (int r = begin; r < end; ++r) {
      const Float3& p = points[size_t(order[size_t(r)])];
      centroid += Eigen::Vector3d(p.x, p.y, p.z);
    }
    centroid /= double(end - begin);
    // The seed: the point farthest from the centroid, where the surface lies
    // on the centroid's side of its tangent plane, among the points whose
    // normal lies within 60 degrees of their offset (a poor normal cannot
    // seed); failing those, the one with the largest offset along its normal.
    int seed = -1, fallback = -1;
    double farthest = -1, bestAlong = -1;
    for (int r = begin; r < end; ++r) {
      const int i = order[size_t(r)];
      if (!o.own[size_t(i)]) continue;
      const Float3& p = points[size_t(i)];
      const Float3 d{float(p.x - centroid.x()), float(p.y - centroid.y()),
                     float(p.z - centroid.z())};
      const double length = std::sqrt(dotDouble(d, d));
      const double along = std::abs(dotDouble(o.normals[size_t(i)], d));
      if (along > bestAlong) bestAlong = along, fallback = i;
      if (along >= 0.5 * length && length > farthest) farthest = length, seed = i;
    }
    if (seed < 0) seed = fallback;
    if (seed < 0) {  // nothing in this component has a normal to give
      for (int r = begin; r < end; ++r) o.normals[size_t(order[size_t(r)])] = {};
      done += end - begin;
      continue;
    }
    o.normals[size_t(seed)] = outwardSeed(o.normals[size_t(seed)], points[size_t(seed)], centroid);
    heap.pushOrDecrease(seed, 0);
    while (!heap.empty()) {
      const int u = heap.pop();
      inTree[size_t(u)] = 1;
      const int from = parent[size_t(u)];
      if (from >= 0) {
        Float3& n = o.normals[size_t(u)];
        if (!o.own[size_t(u)])
          n = o.normals[size_t(from)];
        else if (dotDouble(n, o.normals[size_t(from)]) < 0)
          n = negated(n);
      }
      graph.forEachNeighbour(u, [&](int v) {
        if (inTree[size_t(v)]) return;
        const float cost = edgeCost(points[size_t(u)], o.normals[size_t(u)], o.own[size_t(u)],
                                    points[size_t(v)], o.normals[size_t(v)], o.own[size_t(v)]);
        if (!heap.contains(v) || cost < heap.key(v)) {
          heap.pushOrDecrease(v, cost);
          parent[size_t(v)] = u;
        }
      });
      if ((++done & 0xFFFF) == 0 && progress && !progress->update(done, count, "points"))
        return false;
    }
    turnByExtremePoints(points, order, begin, end, o);
  }
  return true;
}

// Each point without a normal of its own takes the normal of its nearest
// neighbour that has one.
void borrowFromNeighbours(const NeighbourGraph& graph, Orientation& o) {
  const int count = int(o.normals.size());
  for (int i = 0; i < count; ++i) {
    if (o.own[size_t(i)]) continue;
    const int* row = graph.out.data() + size_t(i) * size_t(graph.degree);
    for (int j = 0; j < graph.degree; ++j)
      if (row[j] >= 0 && o.own[size_t(row[j])]) {
        o.normals[size_t(i)] = o.normals[size_t(row[j])];
        break;
      }
  }
}

std::string checkParameters(const NormalEstimationParameters& p, bool usesRadius) {
  if (p.k < 3)
    return "k must be at least 3 (a plane needs three points); got " + std::to_string(p.k);
  if (usesRadius && (!(p.radius >= 0) || !std::isfinite(p.radius)))
    return "The radius must be 0 (use k) or a positive number.";
  if (p.orientation == NormalOrientation::towardsViewpoint && !finite(p.viewpoint))
    return "The viewpoint must be three finite numbers.";
  return {};
}

std::string pointProblem(const Float3* points, int count) {
  for (int i = 0; i < count; ++i)
    if (!finite(points[i]))
      return "Point " + std::to_string(i + 1) + " of " + std::to_string(count) +
             " has a coordinate that is not a finite number.";
  return {};
}

// The shared road of both entry points. `given` holds normals of unknown
// sign, or is null to estimate them.
NormalEstimationResult run(const Float3* points, const Float3* given, int count,
                           const NormalEstimationParameters& parameters, Progress* progress) {
  if (std::string problem = checkParameters(parameters, given == nullptr); !problem.empty())
    return failure(Status::badParameter, problem);
  if (count < 0) count = 0;
  if (std::string problem = pointProblem(points, count); !problem.empty())
    return failure(Status::notANumber, problem);
  if (given)
    for (int i = 0; i < count; ++i)
      if (!finite(given[i]))
        return failure(Status::notANumber, "The normal of point " + std::to_string(i + 1) +
                                               " is not three finite numbers.");

  DistinctPoints distinct = distinctPoints(points, count);
  const int m = int(distinct.points.size());
  if (m < 3)
    return failure(Status::tooFewPoints,
                   "Normals need at least 3 points at distinct places; the cloud has " +
                       std::to_string(m) + ".");
  const int k = std::min(parameters.k, m);
  const bool byRadius = given == nullptr && parameters.radius > 0;
  const std::vector<Float3>& at = distinct.points;

  // === Neighbour graph and, when estimating, the plane fits
  PointSearch search(at.data(), m);
  NeighbourGraph graph;
  graph.degree = k - 1;
  graph.out.assign(size_t(m) * size_t(graph.degree), -1);
  Orientation o;
  o.normals.assign(size_t(m), Float3{});
  o.own.assign(size_t(m), 0);
  if (given) {
    for (int i = 0; i < count; ++i) {
      const int r = distinct.representative[size_t(i)];
      const Float3& n = given[i];
      const double length = std::sqrt(dotDouble(n, n));
      if (o.own[size_t(r)] || !(length > 0)) continue;
      o.normals[size_t(r)] = {float(n.x / length), float(n.y / length), float(n.z / length)};
      o.own[size_t(r)] = 1;
    }
  }
  std::vector<PlaneFit> fits(given ? 0 : size_t(m));
  const bool jet = !given && parameters.fit == NormalFit::jet;
  std::vector<Float3> jets(jet ? size_t(m) : 0);
  const bool fitted = parallelFor(
      m, kBlock, parameters.threads,
      [&](std::int64_t begin, std::int64_t end) {
        std::vector<int> indices;
        std::vector<float> distances;
        std::vector<std::pair<int, float>> ball;
        std::vector<int> ballIndices;
        for (std::int64_t i = begin; i < end; ++i) {
          search.nearest(at[size_t(i)], k, indices, distances);
          int* row = graph.out.data() + size_t(i) * size_t(graph.degree);
          int filled = 0;
          for (int v : indices)
            if (v != int(i) && filled < graph.degree) row[filled++] = v;
          if (given) continue;
          Float3 normal;
          PlaneFit& fit = fits[size_t(i)];
          bool ok;
          const int* used = indices.data();
          int usedCount = int(indices.size());
          if (byRadius) {
            search.withinRadius(at[size_t(i)], parameters.radius, ball);
            ballIndices.resize(ball.size());
            for (size_t j = 0; j < ball.size(); ++j) ballIndices[j] = ball[j].first;
            used = ballIndices.data();
            usedCount = int(ballIndices.size());
          }
          Eigen::Matrix3d axes;
          ok = fitPlane(at, used, usedCount, normal, fit, &axes);
          if (!ok) continue;
          o.normals[size_t(i)] = normal, o.own[size_t(i)] = 1;
          if (jet) {
            Float3 j = normal;
            jetNormal(at, used, usedCount, at[size_t(i)], axes, j);
            jets[size_t(i)] = j;
          }
        }
      },
      progress);
  if (!fitted) return failure(Status::cancelled, "Normal estimation stopped; nothing was changed.");
  if (std::none_of(o.own.begin(), o.own.end(), [](unsigned char c) { return c != 0; })) {
    if (given)
      return failure(Status::noPlane, "Every normal is zero: there are no directions to orient.");
    return failure(Status::noPlane,
                   byRadius ? "No point has neighbours within the radius that span a plane: the "
                              "radius is too small, or the points lie on one line."
                            : "No neighbourhood spans a plane: the points lie on one line.");
  }

  // A noisy cloud keeps the plane fits: the jets would follow the noise, and
  // the smoothing below does better from the planes.
  const bool noisyCloud = !given && isNoisy(fits, o.own);
  if (jet && !noisyCloud)
    for (int i = 0; i < m; ++i)
      if (o.own[size_t(i)]) o.normals[size_t(i)] = jets[size_t(i)];
  jets = {};

  // === Signs
  NormalEstimationResult result;
  switch (parameters.orientation) {
    case NormalOrientation::spanningTree: {
      addReverseEdges(graph, m);
      Orientation smooth = o;
      smooth.normals = smoothedWithoutSigns(at, graph, o.normals, o.own, parameters.smoothingRounds,
                                            parameters.threads);
      if (!orientAlongSpanningTree(at, graph, smooth, progress))
        return failure(Status::cancelled, "Normal orientation stopped; nothing was changed.");
      // On a noisy cloud the smoothed normals are the better answer too (the
      // fitted ones scatter around them); elsewhere they would round off
      // detail, and the fitted normals only take their signs.
      const bool noisy = noisyCloud && parameters.smoothNoisyClouds;
      for (int i = 0; i < m; ++i) {
        Float3& n = o.normals[size_t(i)];
        const Float3& guide = smooth.normals[size_t(i)];
        if (!o.own[size_t(i)] || noisy)
          n = guide;  // borrowed along the tree, or smoothed
        else if (dotDouble(n, guide) < 0)
          n = negated(n);
      }
      result.smoothed = noisy;
      result.components = smooth.components;
      break;
    }
    case NormalOrientation::towardsViewpoint:
    case NormalOrientation::awayFromCentroid: {
      Float3 centre = parameters.viewpoint;
      if (parameters.orientation == NormalOrientation::awayFromCentroid) {
        double sx = 0, sy = 0, sz = 0;
        for (const Float3& p : at) sx += p.x, sy += p.y, sz += p.z;
        centre = {float(sx / m), float(sy / m), float(sz / m)};
      }
      const double facing = parameters.orientation == NormalOrientation::towardsViewpoint ? 1 : -1;
      for (int i = 0; i < m; ++i) {
        const Float3& p = at[size_t(i)];
        const Float3 toCentre{centre.x - p.x, centre.y - p.y, centre.z - p.z};
        if (o.own[size_t(i)] && facing * dotDouble(o.normals[size_t(i)], toCentre) < 0)
          o.normals[size_t(i)] = negated(o.normals[size_t(i)]);
      }
      borrowFromNeighbours(graph, o);
      break;
    }
  }

  // The jets leave a neighbourhood across a sharp edge rounded off: where it
  // is clearly two planes (a neighbour's neighbourhood ten times flatter, on
  // which the point lies) the point takes that plane. On the benchmark's
  // clean 100k clouds that brought the surfaces from the estimated normals
  // within 7 % of those from the true ones (fandisk from 27 % after the jets
  // alone); a noisy cloud has no clear planes. A plane more than 60 degrees
  // from the point's own jet is the far side of the edge (the jet leans to
  // the point's side): leaving it brought the points of those clouds that
  // took the wrong side from 26 to 15, at no cost in accuracy.
  if (!given && parameters.sharpEdges)
    shiftToFlattestPlanes(at, fits, graph.out, graph.degree, parameters.threads, 1, -1, o.normals,
                          o.own);
  else if (jet && !noisyCloud)
    shiftToFlattestPlanes(at, fits, graph.out, graph.degree, parameters.threads, 10, 0.5, o.normals,
                          o.own);

  // === Back to every input point
  result.k = k;
  result.duplicates = distinct.duplicates;
  result.normals.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    const int r = distinct.representative[size_t(i)];
    const Float3& oriented = o.normals[size_t(r)];
    Float3 n = oriented;
    bool own = o.own[size_t(r)] != 0;
    if (given) {
      const double length = std::sqrt(dotDouble(given[i], given[i]));
      own = length > 0;
      if (own) {
        n = {float(given[i].x / length), float(given[i].y / length), float(given[i].z / length)};
        if (dotDouble(n, oriented) < 0) n = negated(n);
      }
    }
    result.normals[size_t(i)] = n;
    if (n.x == 0 && n.y == 0 && n.z == 0)
      ++result.withoutNormal;
    else if (!own)
      ++result.borrowed;
  }
  return result;
}

NormalEstimationResult guarded(const Float3* points, const Float3* given, int count,
                               const NormalEstimationParameters& parameters, Progress* progress) {
  try {
    return run(points, given, count, parameters, progress);
  } catch (const std::bad_alloc&) {
    return failure(Status::outOfMemory,
                   "Out of memory while estimating normals; nothing was changed.");
  }
}

}  // namespace

NormalEstimationResult estimateNormals(const Float3* points, int count,
                                       const NormalEstimationParameters& parameters,
                                       Progress* progress) {
  return guarded(points, nullptr, count, parameters, progress);
}

NormalEstimationResult orientNormals(const Float3* points, const Float3* normals, int count,
                                     const NormalEstimationParameters& parameters,
                                     Progress* progress) {
  return guarded(points, normals, count, parameters, progress);
}

}  // namespace varnek
