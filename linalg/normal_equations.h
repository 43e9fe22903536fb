#pragma once

#include <Eigen/Core>

namespace varnek {

// The normal equations M x = b of a weighted least-squares problem in N
// unknowns, in fixed-size storage (no heap). Unknown k of the fits' 1-based
// numbering x1..xN is entry k - 1 here.
template <int N>
struct NormalEquations {
  using Matrix = Eigen::Matrix<float, N, N>;
  using Vector = Eigen::Matrix<float, N, 1>;

  Matrix M = Matrix::Zero();
  Vector b = Vector::Zero();

  // Adds the constraint row "monomials . x = target" with weight `weight`: with
  // r = weight x monomials (stored as floats), M += r r^T and b += (r weight)
  // target, the normal equations of minimising sum weight^2 (m . x - t)^2.
  // A target of 0 leaves b unchanged. M is symmetric, so rows add to its upper
  // triangle only (half the work in the fits' hottest loop); call
  // completeLower() before using M as a whole.
  void addRow(const float monomials[N], float weight, float target) {
    float r[N];
    for (int i = 0; i < N; ++i) r[i] = weight * monomials[i];
    for (int j = 0; j < N; ++j)
      for (int i = 0; i <= j; ++i) M(i, j) += r[i] * r[j];
    if (target != 0)
      for (int i = 0; i < N; ++i) b(i) += r[i] * weight * target;
  }

  // Divides every entry of M's upper triangle by s (in double precision,
  // stored as floats).
  void divideMatrix(double s) {
    for (int j = 0; j < N; ++j)
      for (int i = 0; i <= j; ++i) M(i, j) = float(M(i, j) / s);
  }
  // Copies the upper triangle into the lower one. Each mirrored entry is the
  // same sum of the same products, so the result equals full accumulation.
  void completeLower() {
    for (int j = 0; j < N; ++j)
      for (int i = j + 1; i < N; ++i) M(i, j) = M(j, i);
  }
  // Divides every entry of b by s.
  void divideRightHandSide(double s) {
    for (int i = 0; i < N; ++i) b(i) = float(b(i) / s);
  }
};

}  // namespace varnek
