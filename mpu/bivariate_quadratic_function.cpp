/*
 * Fits a quadratic height field to the points around a cell and turns it into a quadric in world
 * coordinates. The normal fixes a local frame, the weighted least-squares solve gives six height
 * coefficients in that frame, and the expansion rewrites them as ten coefficients in x, y and z.
 * Coefficients and frame belong together: the same normal and origin must go through all the
 * steps.
 */
#include "mpu/bivariate_quadratic_function.h"

#include <cmath>

#include "linalg/normal_equations.h"
#include "linalg/truncated_svd.h"
#include "mpu/octree_cell.h"

namespace varnek {

namespace {}  // namespace

// The larger of |n.x| and |n.y| picks the branch, so l stays above zero for every non-zero n. For
// n = (0, 0, 1), l is 1, u = (1, 0, 0) and v = (0, 1, 0).
void localFrame(Float3 n, Float3& u, Float3& v) {
  if (std::fabs(n.y) > std::fabs(n.x)) {
    const float l = std::sqrt(n.y * n.y + n.z * n.z);
    u = {0, -n.z / l, n.y / l};
  } else {
    const float l = std::sqrt(n.x * n.x + n.z * n.z);
    // Only a zero n gets here with l = 0; any unit vector will do for u then.
    u = l > 0 ? Float3{n.z / l, 0, -n.x / l} : Float3{1, 0, 0};
  }
  v = {n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x};
}

// One pass and one 6 x 6 solve in fixed-size storage: nothing is allocated
// (bench/mpu_fits_bench).
bool fitHeight(const PointSet& set, const int* indices, int first, int end, float R, Float3 c,
               Float3 o, Float3 n, float absoluteFloor, float x[6], const double* weights) {
  Float3 u, v;
  localFrame(n, u, v);
  NormalEquations<6> equations;
  double S = 0;
  for (int k = first; k < end; ++k) {
    const Float3& p = set.points[indices[k]];
    // Given weights are read by list position k, not by point index, so they must follow the order
    // of indices.
    const double w = weights ? weights[k] : weight(std::sqrt(squaredDistance(p, c)), R);
    S += w;
    const Float3 d{p.x - o.x, p.y - o.y, p.z - o.z};
    const float U = dot(d, u), V = dot(d, v), W = dot(d, n);
    const float m[6] = {1, U, V, U * U, U * V, V * V};
    equations.addRow(m, float(w), W);
  }
  // No point with any weight: nothing to fit.
  if (!(S > 0)) return false;
  // Dividing both sides by S leaves the solution as it is but turns the sums into weighted means,
  // so absoluteFloor does not depend on the point count or total weight.
  equations.divideMatrix(S);
  equations.divideRightHandSide(S);
  equations.completeLower();
  Vector6f solution;
  if (!solveTruncatedSVD(equations.M, equations.b, absoluteFloor, 1e-3f, solution)) return false;
  for (int i = 0; i < 6; ++i) x[i] = solution[i];
  return true;
}

Quadric heightToQuadric(const float x[6], Float3 u, Float3 v, Float3 n, Float3 o) {
  Quadric q;
  q.cxx = -(x[3] * u.x * u.x + x[4] * u.x * v.x + x[5] * v.x * v.x);
  q.cyy = -(x[3] * u.y * u.y + x[4] * u.y * v.y + x[5] * v.y * v.y);
  q.czz = -(x[3] * u.z * u.z + x[4] * u.z * v.z + x[5] * v.z * v.z);
  q.cxy = -(2 * x[3] * u.x * u.y + x[4] * (u.x * v.y + u.y * v.x) + 2 * x[5] * v.x * v.y);
  q.cyz = -(2 * x[3] * u.y * u.z + x[4] * (u.y * v.z + u.z * v.y) + 2 * x[5] * v.y * v.z);
  q.cxz = -(2 * x[3] * u.x * u.z + x[4] * (u.x * v.z + u.z * v.x) + 2 * x[5] * v.x * v.z);
  const Float3 L{n.x - x[1] * u.x - x[2] * v.x, n.y - x[1] * u.y - x[2] * v.y,
                 n.z - x[1] * u.z - x[2] * v.z};
  // Moves the quadric from X - o to X. With x[3] = 1 alone, u = (1, 0, 0), v = (0, 1, 0), n = (0,
  // 0, 1) and o = (1, 0, 2): cxx = -1, cx = 2, cz = 1, c0 = -3, which is (z - 2) - (x - 1)^2.
  q.cx = L.x - 2 * q.cxx * o.x - q.cxy * o.y - q.cxz * o.z;
  q.cy = L.y - 2 * q.cyy * o.y - q.cxy * o.x - q.cyz * o.z;
  q.cz = L.z - 2 * q.czz * o.z - q.cxz * o.x - q.cyz * o.y;
  const float qo = q.cxx * o.x * o.x + q.cyy * o.y * o.y + q.czz * o.z * o.z + q.cxy * o.x * o.y +
                   q.cyz * o.y * o.z + q.cxz * o.x * o.z;
  q.c0 = qo - dot(L, o) - x[0];
  return q;
}

LocalFit BivariateQuadraticFunction::fit(const PointSet& set, float R0, float R,
                                         const OctreeCell& cell, const int* indices, int count,
                                         Float3 o, Float3 n, const double* weights) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<BivariateQuadraticFunction> f(new BivariateQuadraticFunction);
  const float error = f->fitTo(set, R0, R, cell, indices, count, o, n, weights);
  return {std::move(f), error};
}

float BivariateQuadraticFunction::fitTo(const PointSet& set, float R0, float R,
                                        const OctreeCell& cell, const int* indices, int count,
                                        Float3 o, Float3 n, const double* weights) {
  const Float3 c = cell.centre;
  float x[6];
  if (!fitHeight(set, indices, 0, count, R, c, o, n, 1e-12f, x, weights)) {
    // Degenerate: the tangent plane (X - o) . n stands in, with no measured
    // error, so the walk refines past it where the level allows.
    cx = n.x, cy = n.y, cz = n.z;
    c0 = -dot(n, o);
    return kUnmeasuredError;
  }
  Float3 u, v;
  // Yields the very frame fitHeight used, since it depends on n alone; x means nothing in another
  // one.
  localFrame(n, u, v);
  // Must come before fitError, which evaluates this object.
  static_cast<Quadric&>(*this) = heightToQuadric(x, u, v, n, o);
  return fitError(*this, set, R0, c, indices, count, VanishingGradient::valueAlone);
}

}  // namespace varnek
