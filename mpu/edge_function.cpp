#include "mpu/edge_function.h"

#include "mpu/octree_cell.h"

namespace varnek {

void fitPiece(const PointSet& set, float R, const OctreeCell& cell, const int* indices, int first,
              int end, Quadric& coefficients, Float3& o, Float3& n) {
  (void)set, (void)R, (void)cell, (void)indices, (void)first, (void)end;
  coefficients = Quadric{};
  o = Float3{};
  n = Float3{};
}

bool convexPair(Float3 oA, Float3 nA, Float3 oB, Float3 nB) {
  (void)oA, (void)nA, (void)oB, (void)nB;
  return false;
}

EdgeFunction::EdgeFunction(const PointSet& set, float R0, float R, OctreeCell& cell, int* indices,
                           int count, int s, int m) {
  (void)set, (void)R0, (void)R, (void)cell, (void)indices, (void)count, (void)s, (void)m;
}

float EdgeFunction::value(float x, float y, float z) const {
  float a = pieceA.value(x, y, z);
  float b = pieceB.value(x, y, z);
  return useMax ? (a > b ? a : b) : (a < b ? a : b);
}

void EdgeFunction::gradient(Float3& out, float x, float y, float z) const {
  valueAndGradient(out, x, y, z);
}

float EdgeFunction::valueAndGradient(Float3& out, float x, float y, float z) const {
  float a = pieceA.value(x, y, z);
  float b = pieceB.value(x, y, z);
  bool takeA = useMax ? a > b : a < b;
  if (takeA) {
    pieceA.gradient(out, x, y, z);
    return a;
  }
  pieceB.gradient(out, x, y, z);
  return b;
}

}  // namespace varnek
