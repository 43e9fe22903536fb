#pragma once

#include <cmath>

#include "data/float3.h"
#include "data/point_set.h"
#include "mpu/local_function.h"
#include "mpu/octree_cell.h"

namespace varnek {

class OctreeCell;

// Ten quadric coefficients in world coordinates:
// f = c0 + cx x + cy y + cz z + cxx x^2 + cyy y^2 + czz z^2 + cxy xy + cyz yz + cxz xz.
struct Quadric {
  float c0 = 0, cx = 0, cy = 0, cz = 0;
  float cxx = 0, cyy = 0, czz = 0;
  float cxy = 0, cyz = 0, cxz = 0;

  float value(float x, float y, float z) const {
    return c0 + cx * x + cy * y + cz * z + cxx * x * x + cyy * y * y + czz * z * z + cxy * x * y +
           cyz * y * z + cxz * x * z;
  }
  void gradient(Float3& out, float x, float y, float z) const {
    out.x = cx + 2 * cxx * x + cxy * y + cxz * z;
    out.y = cy + 2 * cyy * y + cxy * x + cyz * z;
    out.z = cz + 2 * czz * z + cyz * y + cxz * x;
  }
  float valueAndGradient(Float3& out, float x, float y, float z) const {
    gradient(out, x, y, z);
    return value(x, y, z);
  }
};

// How fitError counts a point where the gradient vanishes.
enum class VanishingGradient {
  divide,      // the plain quotient: infinite, or NaN (never the largest) where f = 0 too
  valueAlone,  // |f|
};

// A fit's error: the largest |f| / |grad f| of f over the
// unmarked points of indices[0, count) within R0 of the cell centre c (world
// units); 0 when R0 = 0. Real is the precision of the quotients; f is
// anything with valueAndGradient (a Quadric, a LocalFunction).
template <typename Real, typename Function>
float maximumFitError(const Function& f, const PointSet& set, float R0, Float3 c,
                      const int* indices, int count, VanishingGradient rule) {
  if (R0 == 0) return 0;
  Real E = 0;
  const double R0R0 = double(R0) * R0;
  for (int k = 0; k < count; ++k) {
    const int i = indices[k];
    if (set.marks[i] != 0) continue;
    const Float3& p = set.points[i];
    if (squaredDistance(p, c) > R0R0) continue;
    Float3 g;
    const Real value = std::fabs(Real(f.valueAndGradient(g, p.x, p.y, p.z)));
    const Real length = std::sqrt(Real(g.x) * g.x + Real(g.y) * g.y + Real(g.z) * g.z);
    const Real term = length != 0 || rule == VanishingGradient::divide ? value / length : value;
    if (term > E) E = term;
  }
  return float(E);
}

// The error of the quadric and height-field fits, in single precision.
inline float fitError(const Quadric& q, const PointSet& set, float R0, Float3 c, const int* indices,
                      int count, VanishingGradient rule) {
  return maximumFitError<float>(q, set, R0, c, indices, count, rule);
}

// The general local fit: one quadric through the cell's points, with signed
// off-surface targets at the cell's corners and centre.
class QuadricFunction : public LocalFunction, public Quadric {
 public:
  // Fits to indices[0, count) (points within R of the cell centre; o is their
  // weighted centroid) and measures the error. R0 is the cell's support radius
  // before enlargement, R the fit radius; world units. weights, where given,
  // holds the points' weights (as weight() gives them) in list order.
  static LocalFit fit(const PointSet& set, float R0, float R, const OctreeCell& cell,
                      const int* indices, int count, Float3 o, const double* weights = nullptr);

  float value(float x, float y, float z) const override { return Quadric::value(x, y, z); }
  void gradient(Float3& out, float x, float y, float z) const override {
    Quadric::gradient(out, x, y, z);
  }
  float valueAndGradient(Float3& out, float x, float y, float z) const override {
    return Quadric::valueAndGradient(out, x, y, z);
  }

 protected:
  QuadricFunction() = default;  // all coefficients 0

 private:
  float fitTo(const PointSet& set, float R0, float R, const OctreeCell& cell, const int* indices,
              int count, Float3 o, const double* weights);
};

}  // namespace varnek
