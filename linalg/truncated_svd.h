#pragma once

#include <Eigen/Core>

namespace varnek {

// Dense singular value decomposition and truncated least-squares solves for
// the fits' small normal equations (6 x 6 and 10 x 10). Everything is single
// precision and fixed size: no heap allocation per solve (watched by
// bench/mpu_fits_bench).

using Matrix6f = Eigen::Matrix<float, 6, 6>;
using Vector6f = Eigen::Matrix<float, 6, 1>;
using Matrix10f = Eigen::Matrix<float, 10, 10>;
using Vector10f = Eigen::Matrix<float, 10, 1>;

// Decomposes A = U diag(w) V^T in place: A is overwritten with U (orthonormal
// columns), w receives the singular values (never negative, in no promised
// order), V receives V itself (not its transpose).
void svdcmp(Matrix6f& A, Vector6f& w, Matrix6f& V);
void svdcmp(Matrix10f& A, Vector10f& w, Matrix10f& V);

// x = V diag(1/w_j, or 0 where w_j is exactly 0) U^T b: with some w_j zeroed,
// the minimum-norm least-squares solution over the remaining directions.
void svdSolve(const Matrix6f& U, const Vector6f& w, const Matrix6f& V, const Vector6f& b,
              Vector6f& x);
void svdSolve(const Matrix10f& U, const Vector10f& w, const Matrix10f& V, const Vector10f& b,
              Vector10f& x);

// Solves M x = b for a symmetric M (normal equations; only its lower triangle
// is read) through the SVD of M, dropping the singular values strictly
// below relativeTolerance x the largest. Returns false, leaving x untouched,
// when the largest singular value is below absoluteFloor (the system is
// degenerate). M is consumed (overwritten with U) in both cases.
// The fits' tolerances: quadric 1e-12 / 1e-7; height field 1e-12 / 1e-3;
// pieces of sharp-feature fits 1e-11 / 1e-3.
bool solveTruncatedSVD(Matrix6f& M, const Vector6f& b, float absoluteFloor, float relativeTolerance,
                       Vector6f& x);
bool solveTruncatedSVD(Matrix10f& M, const Vector10f& b, float absoluteFloor,
                       float relativeTolerance, Vector10f& x);

}  // namespace varnek
