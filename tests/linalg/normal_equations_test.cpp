#include "linalg/normal_equations.h"

#include <gtest/gtest.h>

namespace varnek {
namespace {

TEST(NormalEquationsTest, RowsBuildWeightedNormalEquations) {
  // Rows m with weights w and targets t: M = sum (w m)(w m)^T, b = sum w^2 t m.
  NormalEquations<3> e;
  const float rows[][3] = {{1, 2, 3}, {1, -1, 0.5f}, {1, 0, 4}};
  const float weights[] = {0.5f, 2, 1};
  const float targets[] = {1, 0, -2};
  Eigen::Matrix3f M = Eigen::Matrix3f::Zero();
  Eigen::Vector3f b = Eigen::Vector3f::Zero();
  for (int r = 0; r < 3; ++r) {
    e.addRow(rows[r], weights[r], targets[r]);
    const Eigen::Vector3f m(rows[r][0], rows[r][1], rows[r][2]);
    M += weights[r] * weights[r] * m * m.transpose();
    b += weights[r] * weights[r] * targets[r] * m;
  }
  e.completeLower();
  EXPECT_LT((e.M - M).cwiseAbs().maxCoeff(), 1e-6f);
  EXPECT_LT((e.b - b).cwiseAbs().maxCoeff(), 1e-6f);
  EXPECT_EQ(e.M, e.M.transpose());
}

TEST(NormalEquationsTest, TargetZeroLeavesTheRightHandSideAndDivisionScales) {
  NormalEquations<2> e;
  const float m[2] = {1, 3};
  e.addRow(m, 2, 0);
  EXPECT_EQ(e.b, Eigen::Vector2f::Zero());
  EXPECT_EQ(e.M(1, 1), 36);
  e.addRow(m, 1, 2);
  e.divideMatrix(4);
  e.divideRightHandSide(2);
  e.completeLower();
  EXPECT_EQ(e.M(1, 0), e.M(0, 1));
  EXPECT_EQ(e.M(0, 0), 5.0f / 4);
  EXPECT_EQ(e.b(1), 3);
}

TEST(NormalEquationsTest, RightHandSideMultipliesTheWeightedRowByWeightThenTarget) {
  // (r w) t and r (w t) round differently for these values; the sums are
  // those of the weighted row times the weight, then times the target.
  NormalEquations<1> e;
  const float m[1] = {0.1f};
  const float w = 0.7f, t = 0.3f;
  e.addRow(m, w, t);
  volatile float r = w * m[0];
  volatile float rw = r * w;
  const float expected = rw * t;
  EXPECT_EQ(e.b(0), expected);
}

}  // namespace
}  // namespace varnek
