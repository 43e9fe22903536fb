#pragma once

#include <memory>

#include "data/point_set.h"
#include "mpu/implicit_function.h"
#include "mpu/mpu_function.h"

namespace varnek {

// The three operations of the Boolean Operation dialog ("Union" 0,
// "Intersection" 1, "Difference" 2) as the two flags the combining rules use.
struct BooleanFlags {
  bool isUnion = true;        // union rule instead of the intersection rule
  bool negateSecond = false;  // the second value is negated before combining
};

// True for 0, 1 and 2.
bool isBooleanOperation(int operation);
// Flags of `operation`; anything but 1 and 2 is taken as "Union".
BooleanFlags booleanFlags(int operation);

// Union, intersection or difference of two fields (positive inside), optionally
// rounded off by a blending term:
//   without blending  max(fA, fB), min(fA, fB), min(fA, -fB);
//   with blending     fA + fB +- sqrt(fA^2 + fB^2) + a0 / (1 + (fA/a1)^2 + (fB/a2)^2)
//                     (R-function disjunction / conjunction plus a displacement).
// Each value() evaluates `first` once, then `second` once. Only value() is
// defined; gradient() keeps the base behaviour and leaves its output untouched.
class BooleanFunction : public ImplicitFunction {
 public:
  // operation: 0 union, 1 intersection, 2 difference (see booleanFlags).
  // blend false ignores a0, a1, a2.
  BooleanFunction(ImplicitFunction& first, ImplicitFunction& second, int operation, bool blend,
                  float a0, float a1, float a2);
  ~BooleanFunction() override;

  ImplicitFunction* first;   // not owned
  ImplicitFunction* second;  // not owned
  bool isUnion;
  bool negateSecond;
  bool blend;
  float a0;  // blending amplitude
  float a1;  // scale of the first value in the blending term
  float a2;  // scale of the second value in the blending term

  // Concurrent values where both fields take them.
  bool prepareConcurrentEvaluation(int threads) override;
  void stopConcurrentEvaluation() override;
  void resumeEvaluation() override;
  void evaluateAhead(float x, float y, float z, ThreadPool& pool) override;
  float value(float x, float y, float z) override;
};

// Readies `first` and `second` (once where they are one field) for
// concurrent values; whether both take them.
bool prepareBoth(ImplicitFunction& first, ImplicitFunction& second, int threads);

// === Functions of the combining commands
// Root cube enlargement the combining commands give a new function (Polygonize uses 1).
constexpr float kCombiningEnlargement = 1.05f;

// A new MPU function of `set` as the combining commands build it: root cube of
// half size largest extent x boundingBoxSize x 0.5 x 1.05 around the set's
// bounding box, and the fixed fitting defaults whatever "MPU settings" holds.
// The set must not be empty.
std::unique_ptr<MPUFunction> createCombiningFunction(PointSet& set, float boundingBoxSize);

// Evaluation parameters of a combining command:
//   maxLevel   absolute
//   maxError   fraction of the set's bounding-box diagonal
//   isovalue   absolute, world units (Polygonize scales it by the diagonal)
void setCombiningEvaluation(MPUFunction& function, const PointSet& set, int maxLevel,
                            float maxError, float isovalue);

// The polygonization box of two sets, as x max, x min, y max, y min, z max,
// z min: the union of their bounding boxes widened on every side by
// 0.05 x (0.5 x boundingBoxSize x largest extent of `a`).
void combinedBounds(const PointSet& a, const PointSet& b, float boundingBoxSize, float bounds[6]);

// Where the combining commands start the surface search: point count / 2 of
// `a` in its current order. `a` must not be empty.
Float3 combiningStartPoint(const PointSet& a);

}  // namespace varnek
