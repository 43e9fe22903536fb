#include "normals/noise_estimate.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "normals/parallel_for.h"
#include "normals/point_search.h"

namespace varnek {

namespace {

// Neighbours of a sampled point, itself included, at the first scale: enough
// for the six coefficients of a quadratic with a residual left to measure,
// few enough that the neighbourhood stays small against the surface's
// curvature. Where the residual is not small against the neighbourhood's
// radius, the neighbourhood is too small to see the noise (the points lie in
// a blob, not a layer): it grows by kScaleStep, at most kScales times.
constexpr int kNeighbours = 20;
constexpr int kScaleStep = 4;
constexpr int kScales = 3;
constexpr double kLayer = 0.25;  // residual / radius below which a neighbourhood is a layer
constexpr int kSampleTarget = 8192;
constexpr double kQuantile = 0.25;
// The lower quartile of the residuals, not the median: clean detail (scales,
// folds) raises the residual of some neighbourhoods, noise that of all.
// Scaled so that Gaussian noise of deviation s gives s (measured on noisy
// spheres and on the benchmark clouds with noise).
constexpr double kQuantileScale = 1.35;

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

}  // namespace

NoiseEstimate estimateNoise(const Float3* points, int count, int threads) {
  NoiseEstimate estimate;
  if (count < 10) return estimate;

  // === The sample: points whose position hashes into one bucket of `stride`
  const std::uint64_t stride = std::uint64_t(std::max(1, count / kSampleTarget));
  std::vector<int> sample;
  for (int i = 0; i < count; ++i)
    if (hashPosition(points[i]) % stride == 0) sample.push_back(i);

  const PointSearch search(points, count);
  std::vector<double> residuals(sample.size()), spacings(sample.size());
  parallelFor(std::int64_t(sample.size()), 256, threads, [&](std::int64_t begin, std::int64_t end) {
    std::vector<int> indices;
    std::vector<float> squaredDistances;
    std::vector<Float3> scratch;
    for (std::int64_t s = begin; s < end; ++s) {
      int k = kNeighbours;
      for (int scale = 0; scale < kScales; ++scale, k *= kScaleStep) {
        search.nearest(points[sample[size_t(s)]], k, indices, squaredDistances);
        const Measure m = measure(points, indices, squaredDistances, scratch);
        if (scale == 0) spacings[size_t(s)] = m.spacing;
        residuals[size_t(s)] = m.residual;
        const double radius = std::sqrt(double(squaredDistances.back()));
        if (!(m.residual > kLayer * radius) || int(indices.size()) < k) break;
      }
    }
  });
  estimate.samples =
      int(std::count_if(residuals.begin(), residuals.end(), [](double v) { return v >= 0; }));
  estimate.noise = float(kQuantileScale * quantile(residuals, kQuantile));
  estimate.spacing = quantile(spacings, 0.5);
  return estimate;
}

}  // namespace varnek
