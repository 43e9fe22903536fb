#include "mpu/edge_function.h"

#include <cmath>
#include <utility>

#include "mpu/bivariate_quadratic_function.h"
#include "mpu/octree_cell.h"

namespace varnek {

namespace {

bool isEmptyPiece(const Float3& n) { return n.x == 0 && n.y == 0 && n.z == 0; }

}  // namespace

void fitPiece(const PointSet& set, float R, const OctreeCell& cell, const int* indices, int first,
              int end, Quadric& coefficients, Float3& o, Float3& n) {
  const Float3 c = cell.centre;
  Float3 sumP, sumN;
  double S;
  weightedSums(set, indices, first, end, c, R, sumP, sumN, S);
  float length = std::sqrt(dot(sumN, sumN));
  // No weight or cancelling normals: the piece has no orientation. It is
  // reported with a zero normal (and zero coefficients) so callers can leave it
  // out of the combination.
  if (S == 0 || !(length > 0) || !std::isfinite(length)) {
    coefficients = Quadric{};
    n = Float3{};
    o = S > 0 ? Float3{float(sumP.x / S), float(sumP.y / S), float(sumP.z / S)} : Float3{};
    return;
  }
  n = {sumN.x / length, sumN.y / length, sumN.z / length};
  o = {float(sumP.x / S), float(sumP.y / S), float(sumP.z / S)};

  if (end - first >= 6) {
    float x[6];
    if (fitHeight(set, indices, first, end, R, c, o, n, 1e-11f, x)) {
      Float3 u, v;
      localFrame(n, u, v);
      coefficients = heightToQuadric(x, u, v, n, o);
      return;
    }
  }
  coefficients = Quadric{};
  coefficients.cx = n.x, coefficients.cy = n.y, coefficients.cz = n.z;
  coefficients.c0 = -dot(n, o);
}

bool convexPair(Float3 oA, Float3 nA, Float3 oB, Float3 nB) {
  const double dx = double(oA.x) - oB.x, dy = double(oA.y) - oB.y, dz = double(oA.z) - oB.z;
  const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Coinciding centroids give no direction to lean away from; join by min, as
  // the plain arithmetic would (its angles come out undefined and the test fails).
  if (!(length > 0)) return false;
  const double k = 1.0 / length;
  double cosA = k * (dx * nA.x + dy * nA.y + dz * nA.z);
  double cosB = -k * (dx * nB.x + dy * nB.y + dz * nB.z);
  cosA = cosA < -1 ? -1 : (cosA > 1 ? 1 : cosA);
  cosB = cosB < -1 ? -1 : (cosB > 1 ? 1 : cosB);
  return std::acos(cosA) + std::acos(cosB) < 3.141592653589793;
}

float sharpFitError(const PointSet& set, float R0, const OctreeCell& cell, const int* indices,
                    int count, const LocalFunction& f) {
  return maximumFitError<double>(f, set, R0, cell.centre, indices, count,
                                 VanishingGradient::valueAlone);
}

LocalFit EdgeFunction::fit(const PointSet& set, float R0, float R, const OctreeCell& cell,
                           int* indices, int count, int s, int m) {
  std::unique_ptr<EdgeFunction> f(new EdgeFunction);
  const float error = f->fitTo(set, R0, R, cell, indices, count, s, m);
  return {std::move(f), error};
}

float EdgeFunction::fitTo(const PointSet& set, float R0, float R, const OctreeCell& cell,
                          int* indices, int count, int s, int m) {
  // Front group: normals strictly closer to s's than to m's; ties go to the back.
  const Float3 ns = set.normals[s];
  const Float3 nm = set.normals[m];
  int i = 0, last = count - 1;
  while (i <= last) {
    const Float3& nk = set.normals[indices[i]];
    if (dot(nk, nm) < dot(nk, ns)) {
      ++i;
    } else {
      std::swap(indices[i], indices[last]);
      --last;
    }
  }

  Float3 oA, nA, oB, nB;
  fitPiece(set, R, cell, indices, 0, i, pieceA, oA, nA);
  fitPiece(set, R, cell, indices, i, count, pieceB, oB, nB);

  const bool emptyA = isEmptyPiece(nA), emptyB = isEmptyPiece(nB);
  if (emptyA && emptyB) {
    // Nothing to fit: the zero function, with no measured error so the tree
    // refines past it.
    useMax = 0;
    return kUnmeasuredError;
  }
  if (emptyA || emptyB) {
    // One sheet only: both pieces become that sheet, so the join is the sheet.
    if (emptyA)
      pieceA = pieceB;
    else
      pieceB = pieceA;
    useMax = 1;
  } else {
    useMax = convexPair(oA, nA, oB, nB) ? 1 : 0;
  }
  return sharpFitError(set, R0, cell, indices, count, *this);
}

float EdgeFunction::value(float x, float y, float z) const {
  const float a = pieceA.value(x, y, z);
  const float b = pieceB.value(x, y, z);
  if (useMax) return a > b ? a : b;
  return a < b ? a : b;
}

void EdgeFunction::gradient(Float3& out, float x, float y, float z) const {
  valueAndGradient(out, x, y, z);
}

float EdgeFunction::valueAndGradient(Float3& out, float x, float y, float z) const {
  // Two quadric evaluations and one comparison; no allocation.
  const float a = pieceA.value(x, y, z);
  const float b = pieceB.value(x, y, z);
  const bool takeA = useMax ? a > b : a < b;
  if (takeA) {
    pieceA.gradient(out, x, y, z);
    return a;
  }
  pieceB.gradient(out, x, y, z);
  return b;
}

}  // namespace varnek
