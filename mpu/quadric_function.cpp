#include "mpu/quadric_function.h"

#include <cmath>

#include "linalg/normal_equations.h"
#include "linalg/truncated_svd.h"
#include "mpu/octree_cell.h"

namespace varnek {

namespace {

// The ten monomials of local coordinates u, in the order of the coefficients
// x1..x10: 1, u1, u2, u3, u1^2, u2^2, u3^2, u1 u2, u2 u3, u1 u3.
void monomials(float u1, float u2, float u3, float m[10]) {
  m[0] = 1, m[1] = u1, m[2] = u2, m[3] = u3;
  m[4] = u1 * u1, m[5] = u2 * u2, m[6] = u3 * u3;
  m[7] = u1 * u2, m[8] = u2 * u3, m[9] = u1 * u3;
}

// The three listed points nearest to one auxiliary point, farthest in slot 0.
struct NearestThree {
  double distance[3] = {1e10, 1e10, 1e10};
  int index[3] = {-1, -1, -1};

  // A point as near as one already kept goes to the farther side of it.
  void offer(double s, int i) {
    if (!(s < distance[0])) return;
    int J = 0;
    while (J < 2 && s < distance[J + 1]) ++J;
    for (int k = 0; k < J; ++k) distance[k] = distance[k + 1], index[k] = index[k + 1];
    distance[J] = s;
    index[J] = i;
  }
};

}  // namespace

// Fits in one pass over the list plus one 10 x 10 solve, all in fixed-size
// storage: nothing is allocated (bench/mpu_fits_bench).
LocalFit QuadricFunction::fit(const PointSet& set, float R0, float R, const OctreeCell& cell,
                              const int* indices, int count, Float3 o, const double* weights) {
  std::unique_ptr<QuadricFunction> f(new QuadricFunction);
  const float error = f->fitTo(set, R0, R, cell, indices, count, o, weights);
  return {std::move(f), error};
}

float QuadricFunction::fitTo(const PointSet& set, float R0, float R, const OctreeCell& cell,
                             const int* indices, int count, Float3 o, const double* weights) {
  const Float3 c = cell.centre;
  const float h = cell.halfSize;

  // === Auxiliary points: the cube's corners (x fastest), then its centre.
  Float3 q[9];
  for (int k = 0; k < 8; ++k)
    q[k] = {c.x + ((k & 1) ? h : -h), c.y + ((k & 2) ? h : -h), c.z + ((k & 4) ? h : -h)};
  q[8] = c;
  NearestThree nearest[9];
  double qx[9], qy[9], qz[9];
  for (int a = 0; a < 9; ++a) qx[a] = q[a].x, qy[a] = q[a].y, qz[a] = q[a].z;

  // === Rows of the points, target 0, normalised by the weight sum.
  NormalEquations<10> equations;
  double S = 0;
  float m[10];
  for (int k = 0; k < count; ++k) {
    const int i = indices[k];
    const Float3& p = set.points[i];
    const double w = weights ? weights[k] : weight(std::sqrt(squaredDistance(p, c)), R);
    S += w;
    monomials(p.x - o.x, p.y - o.y, p.z - o.z, m);
    equations.addRow(m, float(w), 0);
    // squaredDistance(p, q[a]) for all nine at once (a loop the compiler
    // vectorises), then the offers, most of which the nearest list turns down.
    const double px = p.x, py = p.y, pz = p.z;
    double s[9];
    for (int a = 0; a < 9; ++a) {
      const double dx = px - qx[a], dy = py - qy[a], dz = pz - qz[a];
      s[a] = dx * dx + dy * dy + dz * dz;
    }
    for (int a = 0; a < 9; ++a)
      if (s[a] < nearest[a].distance[0]) nearest[a].offer(s[a], i);
  }
  // With no weight at all the matrix is zero: there is nothing to normalise.
  if (S > 0) equations.divideMatrix(S);

  // === Off-surface rows: signed distances from the nearest tangent planes,
  // used only where all three agree in sign.
  const float ninth = 1.0f / 9.0f;
  for (int a = 0; a < 9; ++a) {
    const NearestThree& list = nearest[a];
    if (list.index[0] < 0 || list.index[1] < 0 || list.index[2] < 0) continue;
    float d[3];
    for (int j = 0; j < 3; ++j) {
      const Float3& p = set.points[list.index[j]];
      const Float3& nj = set.normals[list.index[j]];
      d[j] = (q[a].x - p.x) * nj.x + (q[a].y - p.y) * nj.y + (q[a].z - p.z) * nj.z;
    }
    if (!(d[1] * d[0] > 0 && d[2] * d[0] > 0)) continue;
    const float average = (d[0] + d[1] + d[2]) * (1.0f / 3.0f);
    monomials(q[a].x - o.x, q[a].y - o.y, q[a].z - o.z, m);
    equations.addRow(m, ninth, average);
  }

  // === Solve and convert to world coefficients. A degenerate system keeps
  // the zero quadric.
  equations.completeLower();
  Vector10f x;
  if (solveTruncatedSVD(equations.M, equations.b, 1e-12f, 1e-7f, x)) {
    const float ox = o.x, oy = o.y, oz = o.z;
    cxx = x[4], cyy = x[5], czz = x[6], cxy = x[7], cyz = x[8], cxz = x[9];
    cx = x[1] - 2 * x[4] * ox - x[7] * oy - x[9] * oz;
    cy = x[2] - 2 * x[5] * oy - x[7] * ox - x[8] * oz;
    cz = x[3] - 2 * x[6] * oz - x[9] * ox - x[8] * oy;
    c0 = x[0] - x[1] * ox - x[2] * oy - x[3] * oz + x[4] * ox * ox + x[5] * oy * oy +
         x[6] * oz * oz + x[7] * ox * oy + x[8] * oy * oz + x[9] * ox * oz;
  }

  return fitError(*this, set, R0, c, indices, count, VanishingGradient::divide);
}

}  // namespace varnek
