#include "mpu/corner_function.h"

#include "mpu/octree_cell.h"

namespace varnek {

CornerFunction::CornerFunction(const PointSet& set, float R0, float R, OctreeCell& cell,
                               int* indices, int count, int s, int m, bool& success,
                               float edgeThreshold) {
  (void)set, (void)R0, (void)R, (void)cell, (void)indices, (void)count, (void)s, (void)m;
  (void)edgeThreshold;
  pieceCount = 3;
  success = false;
}

float CornerFunction::value(float x, float y, float z) const {
  Float3 g;
  return valueAndGradient(g, x, y, z);
}

void CornerFunction::gradient(Float3& out, float x, float y, float z) const {
  valueAndGradient(out, x, y, z);
}

float CornerFunction::valueAndGradient(Float3& out, float x, float y, float z) const {
  int best = 0;
  float f = pieces[0].value(x, y, z);
  for (int i = 1; i < pieceCount; ++i) {
    float g = pieces[i].value(x, y, z);
    if (combineMax[i - 1] ? g > f : g < f) {
      f = g;
      best = i;
    }
  }
  pieces[best].gradient(out, x, y, z);
  return f;
}

}  // namespace varnek
