#pragma once

#include "data/float3.h"
#include "data/point_set.h"
#include "mpu/quadric_function.h"

namespace varnek {

class OctreeCell;

// An orthonormal basis (u, v) of the plane perpendicular to the unit vector n,
// with u x v = n.
void localFrame(Float3 n, Float3& u, Float3& v);

// Weighted least-squares height field h(U, V) = x[0] + x[1] U + x[2] V + x[3] U^2
// + x[4] U V + x[5] V^2 over the plane through o with normal n, fitted to
// indices[first, end); weights from the distance to the cell centre c and radius R
// (or weights[first, end) where given: the same values, computed before).
// Returns false when the system is degenerate (x is then untouched).
bool fitHeight(const PointSet& set, const int* indices, int first, int end, float R, Float3 c,
               Float3 o, Float3 n, float absoluteFloor, float x[6],
               const double* weights = nullptr);

// The quadric of f(X) = W - h(U, V), with U, V, W the coordinates of X - o in
// the frame (u, v, n): positive on the side n points to.
Quadric heightToQuadric(const float x[6], Float3 u, Float3 v, Float3 n, Float3 o);

// The local fit for a single sheet: a height field over the plane of the
// weighted average normal n, through the weighted centroid o.
class BivariateQuadraticFunction : public QuadricFunction {
 public:
  // Fits to indices[0, count) as QuadricFunction::fit does. A degenerate
  // system gives the tangent plane and no measured error.
  static LocalFit fit(const PointSet& set, float R0, float R, const OctreeCell& cell,
                      const int* indices, int count, Float3 o, Float3 n,
                      const double* weights = nullptr);

 private:
  BivariateQuadraticFunction() = default;
  float fitTo(const PointSet& set, float R0, float R, const OctreeCell& cell, const int* indices,
              int count, Float3 o, Float3 n, const double* weights);
};

}  // namespace varnek
