#pragma once

#include <atomic>
#include <memory>

#include "data/float3.h"
#include "data/point_set.h"
#include "mpu/implicit_function.h"
#include "mpu/octree_cell.h"

namespace varnek {

// The multi-level partition of unity function of a point set: the weighted
// average of the local fits of the octree cells whose support contains the
// point. Positive inside, negative outside; beyond the root cube it is
// isoOffset - 100000 with gradient 0, and so is a point inside the cube that no
// used cell weighs (an alpha below 0.5). Evaluation fits and subdivides cells
// lazily and reorders the point set; cells are refined to at most
// kMaxCellLevel whatever maxLevel says, and never into children that would
// all share their centre (a cube of size 0).
class MPUFunction : public ImplicitFunction {
 public:
  explicit MPUFunction(std::unique_ptr<MPUTree> tree);
  ~MPUFunction() override;  // clears the point set's tree link

  std::unique_ptr<MPUTree> tree;
  int maxLevel = 20;    // cells at this level or deeper are used whatever their error
  float maxError = 0;   // absolute, world units: a cell is used when its error is at most this
  float isoOffset = 0;  // added to every value, world units
  // value, gradient and valueAndGradient calls since last reset
  std::atomic<long long> evaluationCount{0};
  // The noise and spacing of the points (world units) once estimated; below 0 before.
  float pointNoise = -1, pointSpacing = -1;

  // Orders the tree's points (MPUTree::orderPoints): concurrent evaluations
  // are sound from then on.
  bool prepareConcurrentEvaluation(int threads) override;
  // Stops the fits under way (MPUTree::stopRequested: they throw FitStopped).
  void stopConcurrentEvaluation() override;
  void resumeEvaluation() override;
  // The fits an evaluation at (x, y, z) needs (MPUTree::fitAhead).
  void evaluateAhead(float x, float y, float z, ThreadPool& pool) override;
  // value() and valueAndGradient() with this maxError in place of the
  // member's: what a caller evaluating several thresholds at once from
  // several threads uses.
  float valueWith(float error, float x, float y, float z);
  float valueAndGradientWith(float error, Float3& out, float x, float y, float z);
  float value(float x, float y, float z) override;
  void gradient(Float3& out, float x, float y, float z) override;
  // One walk for both; the same results as value() and gradient(). Counts once.
  float valueAndGradient(Float3& out, float x, float y, float z);
};

// The root cube createMPUFunction gives a set whose bounding box is mn..mx.
void rootCube(Float3 mn, Float3 mx, float boundingBoxFactor, float enlargement, Float3& lower,
              Float3& upper);

// Builds the function of `set` over a root cube centred on the set's bounding
// box, of half size largest extent x boundingBoxFactor x 0.5 x enlargement.
// Sets set.tree. Evaluation parameters are left for the caller to set.
std::unique_ptr<MPUFunction> createMPUFunction(PointSet& set, float boundingBoxFactor,
                                               float enlargement,
                                               const FittingParameters& parameters);

}  // namespace varnek
