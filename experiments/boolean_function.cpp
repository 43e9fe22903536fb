/*
 * Combines two implicit fields into one, by a max/min rule or a smooth sum, and sets up the
 * functions, bounds and start point of a combining command. The constructor turns the operation
 * number into two flags; value() negates the second value if asked, then applies the union or
 * intersection rule, so a difference is an intersection with the negated second field. Calls about
 * concurrent evaluation are passed on to both operands, which are held by pointer and must outlive
 * the combination.
 */
#include "experiments/boolean_function.h"

#include <algorithm>
#include <cmath>

namespace varnek {

bool isBooleanOperation(int operation) { return operation >= 0 && operation <= 2; }

BooleanFlags booleanFlags(int operation) {
  switch (operation) {
    case 1:
      return {false, false};
    case 2:
      return {false, true};
    default:
      return {true, false};
  }
}

BooleanFunction::BooleanFunction(ImplicitFunction& first, ImplicitFunction& second, int operation,
                                 bool blend, float a0, float a1, float a2)
    : first(&first),
      second(&second),
      isUnion(booleanFlags(operation).isUnion),
      negateSecond(booleanFlags(operation).negateSecond),
      blend(blend),
      a0(blend ? a0 : 0),
      a1(blend ? a1 : 1),
      a2(blend ? a2 : 1) {}

BooleanFunction::~BooleanFunction() = default;

bool prepareBoth(ImplicitFunction& first, ImplicitFunction& second, int threads) {
  const bool a = first.prepareConcurrentEvaluation(threads);
  // The second field is readied even when the first declines, since both calls come before the &&.
  const bool b = &second == &first ? a : second.prepareConcurrentEvaluation(threads);
  return a && b;
}

bool BooleanFunction::prepareConcurrentEvaluation(int threads) {
  return prepareBoth(*first, *second, threads);
}

void BooleanFunction::stopConcurrentEvaluation() {
  first->stopConcurrentEvaluation();
  second->stopConcurrentEvaluation();
}

void BooleanFunction::evaluateAhead(float x, float y, float z, ThreadPool& pool) {
  first->evaluateAhead(x, y, z, pool);
  if (second != first) second->evaluateAhead(x, y, z, pool);
}

void BooleanFunction::resumeEvaluation() {
  first->resumeEvaluation();
  second->resumeEvaluation();
}

float BooleanFunction::value(float x, float y, float z) {
  const float vA = first->value(x, y, z);
  float vB = second->value(x, y, z);
  // For a difference with vA = 2 and vB = 3 the result is min(2, -3) = -3: outside, because the
  // point lies inside the second shape.
  if (negateSecond) vB = -vB;

  if (!blend) {
    // Ties go to the second value in both rules.
    if (isUnion) return vA <= vB ? vB : vA;
    return vA < vB ? vA : vB;
  }

  // A zero scale makes its term infinite wherever its value is not 0 (and 0/0
  // where it is), so the displacement vanishes all around: take that limit
  // everywhere instead of handing NaN to the polygonizer.
  float b = 0;
  if (a1 != 0 && a2 != 0) {
    const float tA = vA / a1;
    const float tB = vB / a2;
    // Largest where both values are 0, where it equals a0; at vA = a1 and vB = 0 it has dropped to
    // a0 / 2.
    b = static_cast<float>(a0 / (1.0 + double(tA) * tA + double(tB) * tB));
    if (std::isnan(b)) b = 0;
  }
  // With vA = 3 and vB = 4 the root is 5, so a union gives 12 and an intersection 2. Squaring in
  // double keeps large float values from overflowing.
  const double root = std::sqrt(double(vA) * vA + double(vB) * vB);
  const double sum = double(vA) + double(vB);
  return static_cast<float>((isUnion ? sum + root : sum - root) + b);
}

std::unique_ptr<MPUFunction> createCombiningFunction(PointSet& set, float boundingBoxSize) {
  return createMPUFunction(set, boundingBoxSize, kCombiningEnlargement, FittingParameters{});
}

void setCombiningEvaluation(MPUFunction& function, const PointSet& set, int maxLevel,
                            float maxError, float isovalue) {
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  // In double, unlike boxDiagonal: the combining commands' error threshold
  // has always been scaled so.
  const double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
  const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
  function.maxLevel = maxLevel;
  function.maxError = static_cast<float>(diagonal * maxError);
  function.isoOffset = isovalue;
}

void combinedBounds(const PointSet& a, const PointSet& b, float boundingBoxSize, float bounds[6]) {
  Float3 loA, hiA, loB, hiB;
  a.boundingBox(loA, hiA);
  b.boundingBox(loB, hiB);
  const float extent = std::max({hiA.x - loA.x, hiA.y - loA.y, hiA.z - loA.z});
  // The extent comes from `a` alone, so swapping the sets can change the box. With extent 2 and
  // boundingBoxSize 1.2 the margin is 0.06.
  const float margin = 0.05f * (0.5f * boundingBoxSize * extent);
  bounds[0] = std::max(hiA.x, hiB.x) + margin;
  bounds[1] = std::min(loA.x, loB.x) - margin;
  bounds[2] = std::max(hiA.y, hiB.y) + margin;
  bounds[3] = std::min(loA.y, loB.y) - margin;
  bounds[4] = std::max(hiA.z, hiB.z) + margin;
  bounds[5] = std::min(loA.z, loB.z) - margin;
}

// Integer division keeps the index in range for a single point (1 / 2 = 0). Reordering the set can
// change which point this is.
Float3 combiningStartPoint(const PointSet& a) { return a.points[a.count / 2]; }

}  // namespace varnek
