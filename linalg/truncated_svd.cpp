#include "linalg/truncated_svd.h"

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>
#include <cmath>

namespace varnek {

// GCC's optimiser reports parts of Eigen's fixed-size SVD object as maybe
// uninitialised; every one is written before it is read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Eigen's one-sided Jacobi SVD on fixed-size matrices keeps everything on the
// stack; its singular values come out non-negative, and for a square matrix
// no QR preconditioner runs.
template <int N>
void decompose(Eigen::Matrix<float, N, N>& A, Eigen::Matrix<float, N, 1>& w,
               Eigen::Matrix<float, N, N>& V) {
  Eigen::JacobiSVD<Eigen::Matrix<float, N, N>, Eigen::NoQRPreconditioner> svd(
      A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  w = svd.singularValues();
  V = svd.matrixV();
  A = svd.matrixU();
}

// The normal equations are symmetric, and for a symmetric M the eigenvectors
// give an SVD directly: M = Q diag(lambda) Q^T = U diag(|lambda|) V^T with
// V = Q and U = Q with the columns of negative eigenvalues negated. On the
// fits' matrices the symmetric eigensolver beats the Jacobi SVD (a whole
// polygonization of a scan runs about 15 % faster), though not on every
// well-conditioned one. Should it ever fail to converge, the general
// decomposition takes over.
template <int N>
void decomposeSymmetric(Eigen::Matrix<float, N, N>& M, Eigen::Matrix<float, N, 1>& w,
                        Eigen::Matrix<float, N, N>& V) {
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<float, N, N>> eigen(M, Eigen::ComputeEigenvectors);
  if (eigen.info() != Eigen::Success) {
    decompose<N>(M, w, V);
    return;
  }
  V = eigen.eigenvectors();
  M = V;
  for (int j = 0; j < N; ++j) {
    const float lambda = eigen.eigenvalues()(j);
    w(j) = std::fabs(lambda);
    if (lambda < 0) M.col(j) = -M.col(j);
  }
}

template <int N>
void solve(const Eigen::Matrix<float, N, N>& U, const Eigen::Matrix<float, N, 1>& w,
           const Eigen::Matrix<float, N, N>& V, const Eigen::Matrix<float, N, 1>& b,
           Eigen::Matrix<float, N, 1>& x) {
  float t[N];
  for (int j = 0; j < N; ++j) {
    float s = 0;
    if (w(j) != 0) {
      for (int i = 0; i < N; ++i) s += U(i, j) * b(i);
      s /= w(j);
    }
    t[j] = s;
  }
  for (int j = 0; j < N; ++j) {
    float s = 0;
    for (int k = 0; k < N; ++k) s += V(j, k) * t[k];
    x(j) = s;
  }
}

template <int N>
bool solveTruncated(Eigen::Matrix<float, N, N>& M, const Eigen::Matrix<float, N, 1>& b,
                    float absoluteFloor, float relativeTolerance, Eigen::Matrix<float, N, 1>& x) {
  // A non-finite entry (an overflowed sum) has no meaningful decomposition.
  if (!M.allFinite()) return false;
  Eigen::Matrix<float, N, 1> w;
  Eigen::Matrix<float, N, N> V;
  decomposeSymmetric<N>(M, w, V);
  float wMax = 0;
  for (int i = 0; i < N; ++i)
    if (std::fabs(w(i)) > wMax) wMax = std::fabs(w(i));
  // Written as a negated comparison so that a NaN spectrum also counts as
  // degenerate.
  if (!(wMax >= absoluteFloor)) return false;
  const float threshold = relativeTolerance * wMax;
  for (int i = 0; i < N; ++i)
    if (std::fabs(w(i)) < threshold) w(i) = 0;
  solve<N>(M, w, V, b, x);
  return true;
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void svdcmp(Matrix6f& A, Vector6f& w, Matrix6f& V) { decompose<6>(A, w, V); }
void svdcmp(Matrix10f& A, Vector10f& w, Matrix10f& V) { decompose<10>(A, w, V); }

void svdSolve(const Matrix6f& U, const Vector6f& w, const Matrix6f& V, const Vector6f& b,
              Vector6f& x) {
  solve<6>(U, w, V, b, x);
}
void svdSolve(const Matrix10f& U, const Vector10f& w, const Matrix10f& V, const Vector10f& b,
              Vector10f& x) {
  solve<10>(U, w, V, b, x);
}

bool solveTruncatedSVD(Matrix6f& M, const Vector6f& b, float absoluteFloor, float relativeTolerance,
                       Vector6f& x) {
  return solveTruncated<6>(M, b, absoluteFloor, relativeTolerance, x);
}
bool solveTruncatedSVD(Matrix10f& M, const Vector10f& b, float absoluteFloor,
                       float relativeTolerance, Vector10f& x) {
  return solveTruncated<10>(M, b, absoluteFloor, relativeTolerance, x);
}

}  // namespace varnek
