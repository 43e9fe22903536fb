#include "normals/noise_estimate.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "data/parallel_for.h"
#include "normals/point_search.h"

namespace varnek {

namespace {

// Neighbours of a sampled point, itself included: enough for the six
// coefficients of a quadratic with a residual left to measure, few enough
// that the neighbourhood stays small against the surface's curvature.
constexpr int kNeighbours = 20;
constexpr int kSampleTarget = 8192;
// Where the typical residual is not small against the neighbourhood's radius,
// the neighbourhoods are too small to see the noise: the points lie in a blob,
// not a layer, and the residual is below the noise. The residual of a blob
// grows with its radius; that of a layer stays at the noise. kLayer: the
// median ratio of residual to radius below which the neighbourhoods are layers.
constexpr double kLayer = 0.25;
// Larger neighbourhoods come from thinner clouds, each one point in
// kThinning of the one before (chosen by position), with the same number of
// neighbours: every scale costs about the same, and on a layer the radius
// doubles from one to the next. A thinned cloud of fewer than
// kThinnedMinimum points is not used: its neighbourhoods would span the
// object rather than a patch of its surface.
constexpr std::uint64_t kThinning = 4;
constexpr int kThinnedMinimum = 512;
constexpr double kQuantile = 0.25;
// The lower quartile of the residuals, not the median: clean detail (scales,
// folds) raises the residual of some neighbourhoods, noise that of all.
// Scaled so that Gaussian noise of deviation s gives s: on a layer of the
// whole cloud by 1.35 (measured on noisy spheres and the benchmark clouds
// with noise); where thinned neighbourhoods turn from blobs into layers by
// 1.2, near 1 / 0.85, the lower quartile of an RMS residual with 14 degrees
// of freedom (measured: 0.87 to 1.14 times the noise on the benchmark clouds
// with noise of 0.25 % and 1 % at 100k and 1M points, 0.86 to 0.91 on noisy
// spheres, which have no detail to raise it).
constexpr double kQuantileScale = 1.35;
constexpr double kThinnedQuantileScale = 1.2;

std::uint64_t mix(std::uint64_t h) {  // splitmix64's finaliser
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

std::uint64_t hashPosition(const Float3& p) {
  std::uint32_t bits[3];
  std::memcpy(&bits[0], &p.x, 4);
  std::memcpy(&bits[1], &p.y, 4);
  std::memcpy(&bits[2], &p.z, 4);
  std::uint64_t h = 0;
  for (std::uint32_t b : bits) h = mix(h ^ b);
  return h;
}

bool before(const Float3& a, const Float3& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

struct Measure {
  double residual = std::numeric_limits<double>::quiet_NaN();
  double spacing = std::numeric_limits<double>::quiet_NaN();
};

// The neighbourhood is put in coordinate order first, so that its sums do
// not depend on the order of the cloud.
Measure measure(const Float3* points, const std::vector<int>& indices,
                const std::vector<float>& squaredDistances, std::vector<Float3>& scratch) {
  Measure m;
  for (float d : squaredDistances)
    if (d > 0) {
      m.spacing = std::sqrt(double(d));
      break;
    }
  const int k = int(indices.size());
  if (k < 10) return m;
  scratch.resize(size_t(k));
  for (int i = 0; i < k; ++i) scratch[size_t(i)] = points[indices[size_t(i)]];
  std::sort(scratch.begin(), scratch.end(), before);

  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (const Float3& p : scratch) centroid += Eigen::Vector3d(p.x, p.y, p.z);
  centroid /= k;
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
  for (const Float3& p : scratch) {
    const Eigen::Vector3d d = Eigen::Vector3d(p.x, p.y, p.z) - centroid;
    covariance += d * d.transpose();
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(covariance);
  if (eigen.info() != Eigen::Success) return m;
  // Eigenvalues ascending: the normal first, then the two tangents.
  const Eigen::Matrix3d frame = eigen.eigenvectors();
  if (!(eigen.eigenvalues()(1) > 0)) return m;  // on a line

  // === Height over the plane, h = a + b u + c v + d u^2 + e uv + f v^2
  Eigen::MatrixXd design(k, 6);
  Eigen::VectorXd height(k);
  const double scale = 1 / std::sqrt(eigen.eigenvalues()(2) / k);  // conditions the solve
  for (int i = 0; i < k; ++i) {
    const Float3& p = scratch[size_t(i)];
    const Eigen::Vector3d d = Eigen::Vector3d(p.x, p.y, p.z) - centroid;
    const double u = d.dot(frame.col(1)) * scale, v = d.dot(frame.col(2)) * scale;
    design.row(i) << 1, u, v, u * u, u * v, v * v;
    height(i) = d.dot(frame.col(0));
  }
  const Eigen::VectorXd coefficients = design.colPivHouseholderQr().solve(height);
  const double squares = (design * coefficients - height).squaredNorm();
  m.residual = std::sqrt(squares / (k - 6));
  return m;
}

float quantile(std::vector<double>& values, double q) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !(v >= 0); }),
               values.end());
  if (values.empty()) return 0;
  const auto middle = values.begin() + std::ptrdiff_t(double(values.size() - 1) * q);
  std::nth_element(values.begin(), middle, values.end());
  return float(*middle);
}

double coordinate(const Float3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// Nearest neighbours in a cloud cut into parts by median planes, each part
// with a tree of its own, the trees built in parallel: one tree of a million
// points takes most of a second on one core. The neighbours are those of one
// tree over the whole cloud; their indices are into points().
class PartedSearch {
 public:
  PartedSearch(const Float3* points, int count, int threads) {
    // Each point with its place in `points`: the partition compares the
    // positions only, so it moves them as it would move the positions alone.
    std::vector<Indexed> indexed(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) indexed[size_t(i)] = {points[i], i};
    const int levels = count >= kPartedMinimum ? kPartLevels : 0;
    std::vector<std::pair<int, int>> ranges{{0, count}};
    for (int level = 0; level < levels; ++level) {
      std::vector<std::pair<int, int>> halves;
      for (const auto& [begin, end] : ranges) {
        const Box box = bound(indexed, begin, end);
        const Float3 extent = box.hi - box.lo;
        const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0
                         : extent.y >= extent.z                       ? 1
                                                                      : 2;
        const int middle = begin + (end - begin) / 2;
        std::nth_element(indexed.begin() + begin, indexed.begin() + middle, indexed.begin() + end,
                         [axis](const Indexed& a, const Indexed& b) {
                           return coordinate(a.point, axis) < coordinate(b.point, axis);
                         });
        halves.push_back({begin, middle});
        halves.push_back({middle, end});
      }
      ranges = std::move(halves);
    }
    points_.resize(indexed.size());
    places_.resize(indexed.size());
    for (size_t i = 0; i < indexed.size(); ++i) {
      points_[i] = indexed[i].point;
      places_[i] = indexed[i].place;
    }
    parts_.resize(ranges.size());
    parallelFor(std::int64_t(ranges.size()), 1, threads, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) {
        Part& part = parts_[size_t(i)];
        part.begin = ranges[size_t(i)].first;
        part.box = bound(indexed, part.begin, ranges[size_t(i)].second);
        part.search = std::make_unique<PointSearch>(points_.data() + part.begin,
                                                    ranges[size_t(i)].second - part.begin);
      }
    });
  }

  const Float3* points() const { return points_.data(); }
  // The place in the given points of points()[i].
  int place(int i) const { return places_[size_t(i)]; }

  // The k nearest, nearest first, as PointSearch::nearest gives them.
  void nearest(const Float3& query, int k, std::vector<int>& indices,
               std::vector<float>& squaredDistances, std::vector<std::pair<float, int>>& found,
               std::vector<std::pair<double, int>>& order) const {
    if (parts_.size() == 1) {
      parts_[0].search->nearest(query, k, indices, squaredDistances);
      return;
    }
    order.clear();
    for (size_t i = 0; i < parts_.size(); ++i)
      order.push_back({boxDistance(parts_[i].box, query), int(i)});
    std::sort(order.begin(), order.end());
    found.clear();
    for (const auto& [distance, i] : order) {
      // Conservative: a part is left out only when every point in it is farther.
      if (int(found.size()) >= k && distance * (1 - 1e-6) > double(found[size_t(k - 1)].first))
        break;
      const Part& part = parts_[size_t(i)];
      part.search->nearest(query, k, indices, squaredDistances);
      for (size_t j = 0; j < indices.size(); ++j)
        found.push_back({squaredDistances[j], indices[j] + part.begin});
      std::stable_sort(found.begin(), found.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      if (int(found.size()) > k) found.resize(size_t(k));
    }
    indices.resize(found.size());
    squaredDistances.resize(found.size());
    for (size_t j = 0; j < found.size(); ++j) {
      squaredDistances[j] = found[j].first;
      indices[j] = found[j].second;
    }
  }

 private:
  static constexpr int kPartedMinimum = 1 << 16;
  static constexpr int kPartLevels = 3;  // eight parts
  struct Box {
    Float3 lo, hi;
  };
  struct Part {
    int begin = 0;
    Box box;
    std::unique_ptr<PointSearch> search;
  };

  struct Indexed {
    Float3 point;
    int place;
  };

  static Box bound(const std::vector<Indexed>& indexed, int begin, int end) {
    Box box{indexed[size_t(begin)].point, indexed[size_t(begin)].point};
    for (int i = begin; i < end; ++i) {
      const Float3& p = indexed[size_t(i)].point;
      box.lo = {std::min(box.lo.x, p.x), std::min(box.lo.y, p.y), std::min(box.lo.z, p.z)};
      box.hi = {std::max(box.hi.x, p.x), std::max(box.hi.y, p.y), std::max(box.hi.z, p.z)};
    }
    return box;
  }
  // Squared distance from `q` to the box, 0 inside.
  static double boxDistance(const Box& box, const Float3& q) {
    double sum = 0;
    for (int a = 0; a < 3; ++a) {
      const double c = coordinate(q, a);
      const double d = std::max({coordinate(box.lo, a) - c, c - coordinate(box.hi, a), 0.0});
      sum += d * d;
    }
    return sum;
  }

  std::vector<Float3> points_;
  std::vector<int> places_;
  std::vector<Part> parts_;
};

// The residuals of the sample's neighbourhoods in one cloud, and the median
// ratio of residual to radius.
struct Scale {
  std::vector<double> residuals;
  double layer = std::numeric_limits<double>::quiet_NaN();  // median residual / radius
};

// normals, cloudNormals: those of `points` and `cloud`, or null. A neighbour
// whose normal points against the sampled point's is on the other side of a
// thin part, not noise about the same side, and is left out.
Scale measureScale(const Float3* points, int count, const Float3* cloud,
                   const std::vector<int>& sample, int threads, std::vector<double>* spacings,
                   const Float3* normals = nullptr, const Float3* cloudNormals = nullptr) {
  const PartedSearch search(points, count, threads);
  Scale scale;
  scale.residuals.resize(sample.size());
  std::vector<double> ratios(sample.size());
  parallelFor(std::int64_t(sample.size()), 256, threads, [&](std::int64_t begin, std::int64_t end) {
    std::vector<int> indices;
    std::vector<float> squaredDistances;
    std::vector<Float3> scratch;
    std::vector<std::pair<float, int>> found;
    std::vector<std::pair<double, int>> order;
    for (std::int64_t s = begin; s < end; ++s) {
      search.nearest(cloud[sample[size_t(s)]], kNeighbours, indices, squaredDistances, found,
                     order);
      if (normals && cloudNormals) {
        const Float3& own = cloudNormals[sample[size_t(s)]];
        size_t kept = 0;
        for (size_t j = 0; j < indices.size(); ++j) {
          const Float3& n = normals[search.place(indices[j])];
          if (double(n.x) * own.x + double(n.y) * own.y + double(n.z) * own.z < 0) continue;
          indices[kept] = indices[j];
          squaredDistances[kept++] = squaredDistances[j];
        }
        indices.resize(kept);
        squaredDistances.resize(kept);
        if (kept == 0) {
          const double none = std::numeric_limits<double>::quiet_NaN();
          if (spacings) (*spacings)[size_t(s)] = none;
          scale.residuals[size_t(s)] = ratios[size_t(s)] = none;
          continue;
        }
      }
      const Measure m = measure(search.points(), indices, squaredDistances, scratch);
      if (spacings) (*spacings)[size_t(s)] = m.spacing;
      scale.residuals[size_t(s)] = m.residual;
      ratios[size_t(s)] = m.residual / std::sqrt(double(squaredDistances.back()));
    }
  });
  if (std::count_if(ratios.begin(), ratios.end(), [](double v) { return v >= 0; }) > 0)
    scale.layer = quantile(ratios, 0.5);
  return scale;
}

}  // namespace

NoiseEstimate estimateNoise(const Float3* points, int count, int threads, const Float3* normals) {
  NoiseEstimate estimate;
  if (count < 10) return estimate;

  // === The sample: points whose position hashes into one bucket of `stride`
  const std::uint64_t stride = std::uint64_t(std::max(1, count / kSampleTarget));
  std::vector<int> sample;
  for (int i = 0; i < count; ++i)
    if (hashPosition(points[i]) % stride == 0) sample.push_back(i);

  // === The whole cloud: a layer, unless the noise is not small against the spacing
  std::vector<double> spacings(sample.size());
  Scale scale = measureScale(points, count, points, sample, threads, &spacings, normals, normals);
  estimate.samples = int(std::count_if(scale.residuals.begin(), scale.residuals.end(),
                                       [](double v) { return v >= 0; }));
  estimate.spacing = quantile(spacings, 0.5);
  if (!(scale.layer > kLayer)) {
    estimate.noise = float(kQuantileScale * quantile(scale.residuals, kQuantile));
    return estimate;
  }

  // === Thinner clouds until the neighbourhoods are layers
  // Thinned by a second hash of the position, not the sample's, so that a
  // sampled point is no likelier than another to stay. The reading is taken
  // where the median ratio crosses kLayer, between the last blob and the
  // first layer: the residual still grows there, and a whole step of
  // thinning would move the reading by a good part of the noise.
  double lastLayer = scale.layer;
  double lastNoise = kThinnedQuantileScale * quantile(scale.residuals, kQuantile);
  double noise = lastNoise;
  std::vector<std::uint64_t> keys;
  std::vector<Float3> thinned, thinnedNormals;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t key = mix(hashPosition(points[i]) ^ 0x9E3779B97F4A7C15ull);
    if (key % kThinning == 0) {
      keys.push_back(key / kThinning);
      thinned.push_back(points[i]);
      if (normals) thinnedNormals.push_back(normals[i]);
    }
  }
  while (int(thinned.size()) >= kThinnedMinimum) {
    scale = measureScale(thinned.data(), int(thinned.size()), points, sample, threads, nullptr,
                         normals ? thinnedNormals.data() : nullptr, normals);
    if (!(scale.layer >= 0)) break;
    noise = kThinnedQuantileScale * quantile(scale.residuals, kQuantile);
    if (scale.layer <= kLayer) {
      const double t = (lastLayer - kLayer) / (lastLayer - scale.layer);
      noise = lastNoise + t * (noise - lastNoise);
      break;
    }
    lastLayer = scale.layer;
    lastNoise = noise;
    size_t kept = 0;
    for (size_t i = 0; i < thinned.size(); ++i)
      if (keys[i] % kThinning == 0) {
        keys[kept] = keys[i] / kThinning;
        if (normals) thinnedNormals[kept] = thinnedNormals[i];
        thinned[kept++] = thinned[i];
      }
    keys.resize(kept);
    thinned.resize(kept);
    if (normals) thinnedNormals.resize(kept);
  }
  estimate.noise = float(noise);
  return estimate;
}

}  // namespace varnek
