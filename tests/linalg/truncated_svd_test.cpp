/*
 * Checks the decomposition svdcmp, the back substitution svdSolve and the solver
 * solveTruncatedSVD, on matrices of size 6 and 10. The solver takes an absolute floor, below which
 * the whole matrix counts as degenerate, and then a tolerance relative to the largest singular
 * value, below which single directions are dropped. Expected solutions come from diagonal matrices
 * or from a known orthogonal basis, so they don't depend on the code under test.
 */
#include "linalg/truncated_svd.h"

#include <gtest/gtest.h>

#include <Eigen/QR>
#include <random>

namespace varnek {
namespace {

// The Q factor of a random Gaussian matrix is orthogonal up to rounding; the seed fixes the
// generator's sequence.
Matrix10f randomOrthogonal(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g;
  Matrix10f A;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) A(i, j) = g(rng);
  Eigen::HouseholderQR<Matrix10f> qr(A);
  return qr.householderQ();
}

TEST(SvdcmpTest, MeetsTheDecompositionContract) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-2, 2);
  Matrix10f A;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) A(i, j) = u(rng);
  // svdcmp overwrites its first argument with U, so A is kept apart for the product check.
  Matrix10f U = A, V;
  Vector10f w;
  svdcmp(U, w, V);
  for (int i = 0; i < 10; ++i) EXPECT_GE(w(i), 0);
  EXPECT_LT((U * w.asDiagonal() * V.transpose() - A).cwiseAbs().maxCoeff(), 1e-5f);
  EXPECT_LT((U.transpose() * U - Matrix10f::Identity()).cwiseAbs().maxCoeff(), 1e-5f);
  EXPECT_LT((V.transpose() * V - Matrix10f::Identity()).cwiseAbs().maxCoeff(), 1e-5f);
}

TEST(SolveTruncatedSVDTest, ZeroMatrixIsDegenerateAndLeavesXAlone) {
  Matrix10f M = Matrix10f::Zero();
  Vector10f b = Vector10f::Ones(), x = Vector10f::Constant(42);
  EXPECT_FALSE(solveTruncatedSVD(M, b, 1e-12f, 1e-7f, x));
  EXPECT_EQ(x, Vector10f::Constant(42));

  // Not zero, but its singular values of 1e-13 lie under the absolute floor of 1e-12. The relative
  // tolerance alone would keep them, as they are all equal.
  Matrix6f M6 = Matrix6f::Identity() * 1e-13f;
  Vector6f b6 = Vector6f::Ones(), x6 = Vector6f::Constant(-1);
  EXPECT_FALSE(solveTruncatedSVD(M6, b6, 1e-12f, 1e-3f, x6));
  EXPECT_EQ(x6, Vector6f::Constant(-1));
}

TEST(SolveTruncatedSVDTest, NonFiniteMatrixIsDegenerate) {
  Matrix6f M = Matrix6f::Identity();
  M(2, 3) = std::numeric_limits<float>::infinity();
  Vector6f b = Vector6f::Ones(), x = Vector6f::Zero();
  EXPECT_FALSE(solveTruncatedSVD(M, b, 1e-12f, 1e-3f, x));
}

TEST(SolveTruncatedSVDTest, DropsSingularValuesBelowTheRelativeTolerance) {
  Matrix10f M = Matrix10f::Identity();
  // 1e-9 is below 1e-7 * 1, so x(3) must be 0; dividing would give 4 / 1e-9 = 4e9.
  M(3, 3) = 1e-9f;
  Vector10f b;
  for (int i = 0; i < 10; ++i) b(i) = float(i + 1);
  Vector10f x;
  ASSERT_TRUE(solveTruncatedSVD(M, b, 1e-12f, 1e-7f, x));
  Vector10f expected = b;
  expected(3) = 0;
  EXPECT_LT((x - expected).cwiseAbs().maxCoeff(), 1e-6f);
}

TEST(SolveTruncatedSVDTest, KeepsAValueExactlyAtTheThreshold) {
  Matrix6f M = Matrix6f::Identity() * 2;
  M(4, 4) = 2 * 1e-3f;  // exactly relativeTolerance x the largest
  // Confirms that both sides round to the same float, since the test depends on an exact tie.
  ASSERT_EQ(M(4, 4), 1e-3f * 2.0f);
  Vector6f b = Vector6f::Constant(2), x;
  ASSERT_TRUE(solveTruncatedSVD(M, b, 1e-12f, 1e-3f, x));
  // Kept, the value gives 2 / 0.002 = 1000; dropped, it would give 0.
  EXPECT_NEAR(x(4), 1000, 1e-2);
  EXPECT_NEAR(x(0), 1, 1e-6);
}

TEST(SolveTruncatedSVDTest, VanishingDirectionsGiveTheMinimumNormSolution) {
  // M = Q diag(4, 1, 0.5, 0, ..., 0) Q^T with a random orthogonal Q.
  const Matrix10f Q = randomOrthogonal(9);
  Vector10f d = Vector10f::Zero();
  d(0) = 4, d(1) = 1, d(2) = 0.5f;
  Matrix10f M = Q * d.asDiagonal() * Q.transpose();
  Vector10f b;
  for (int i = 0; i < 10; ++i) b(i) = float(i) - 4.5f;
  Vector10f dInverse = Vector10f::Zero();
  // The pseudo-inverse inverts 4, 1 and 0.5 and leaves the zeros at 0. In M those zeros return as
  // rounding noise, which the cut at 1e-3 * 4 = 0.004 removes.
  dInverse(0) = 0.25f, dInverse(1) = 1, dInverse(2) = 2;
  const Vector10f expected = Q * dInverse.asDiagonal() * Q.transpose() * b;
  Vector10f x;
  ASSERT_TRUE(solveTruncatedSVD(M, b, 1e-12f, 1e-3f, x));
  EXPECT_LT((x - expected).cwiseAbs().maxCoeff(), 1e-4f);

  // A matrix whose last columns vanish: those unknowns come out 0.
  Matrix6f M6 = Matrix6f::Zero();
  // This block times (1, 1, 1) gives (3, 3, 1), the head of b6. The entries 5, 6 and 7 meet only
  // zero rows and must not affect x6.
  M6.topLeftCorner<3, 3>() << 2, 1, 0, 1, 2, 0, 0, 0, 1;
  Vector6f b6;
  b6 << 3, 3, 1, 5, 6, 7;
  Vector6f x6;
  ASSERT_TRUE(solveTruncatedSVD(M6, b6, 1e-12f, 1e-3f, x6));
  EXPECT_NEAR(x6(0), 1, 1e-5);
  EXPECT_NEAR(x6(1), 1, 1e-5);
  EXPECT_NEAR(x6(2), 1, 1e-5);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(x6(i), 0);
}

TEST(SvdSolveTest, ZeroedSingularValuesAreSkippedWithoutDivision) {
  Matrix6f U = Matrix6f::Identity(), V = Matrix6f::Identity();
  Vector6f w;
  // With U and V the identity, x(i) is b(i) / w(i), so 1 / 2 and 1 / 4; a zero in w must give 0
  // and not infinity.
  w << 2, 0, 4, 0, 1, 0;
  Vector6f b = Vector6f::Ones(), x;
  svdSolve(U, w, V, b, x);
  Vector6f expected;
  expected << 0.5f, 0, 0.25f, 0, 1, 0;
  EXPECT_EQ(x, expected);
}

}  // namespace
}  // namespace varnek
