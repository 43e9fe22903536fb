/*
 * Evaluates the field of a point set by blending the local fits of octree cells. An evaluation
 * tests the root cube, then walks down from the root, summing weighted values in V and weights in
 * W, and returns V / W plus isoOffset. The walk fits and subdivides cells as it goes, so
 * evaluations change the shared tree, and prepareConcurrentEvaluation must come before several
 * threads evaluate.
 */
#include "mpu/mpu_function.h"

#include <utility>

namespace varnek {

namespace {

// The root's closed cube; a coordinate that does not compare (NaN) is outside.
bool insideCube(const OctreeCell& root, float x, float y, float z) {
  const float h = root.halfSize;
  const Float3& c = root.centre;
  return x >= c.x - h && x <= c.x + h && y >= c.y - h && y <= c.y + h && z >= c.z - h &&
         z <= c.z + h;
}

}  // namespace

MPUFunction::MPUFunction(std::unique_ptr<MPUTree> t) : tree(std::move(t)) {}

MPUFunction::~MPUFunction() {
  // A later tree over the same set overwrites this link, so it is cleared only while it still
  // names this tree. The set is accessed here and must outlive the function.
  if (tree && tree->pointSet && tree->pointSet->tree == tree.get()) tree->pointSet->tree = nullptr;
}

// Hot path: once the cells around the point are fitted, value, gradient and
// valueAndGradient allocate nothing (bench/mpu_function_bench, warm pass).
// Where no used cell weighs the point (W = 0) it is treated as far outside.
bool MPUFunction::prepareConcurrentEvaluation(int threads) {
  if (!tree) return true;
  // Ordering moves points, so it must finish before concurrent walks start; subdivision then only
  // looks up its ranges.
  tree->orderPoints(threads);
  tree->stopRequested.store(false, std::memory_order_relaxed);
  return true;
}

void MPUFunction::stopConcurrentEvaluation() {
  if (tree) tree->stopRequested.store(true, std::memory_order_relaxed);
}

void MPUFunction::evaluateAhead(float x, float y, float z, ThreadPool& pool) {
  if (tree && tree->root && insideCube(*tree->root, x, y, z))
    tree->fitAhead(x, y, z, maxLevel, maxError, pool);
}

void MPUFunction::resumeEvaluation() {
  if (tree) tree->stopRequested.store(false, std::memory_order_relaxed);
}

float MPUFunction::value(float x, float y, float z) { return valueWith(maxError, x, y, z); }

float MPUFunction::valueWith(float error, float x, float y, float z) {
  evaluationCount.fetch_add(1, std::memory_order_relaxed);
  const float outside = isoOffset - 100000.0f;
  if (!tree || !tree->root || !insideCube(*tree->root, x, y, z)) return outside;
  double V = 0, W = 0;
  tree->root->accumulateValue(x, y, z, maxLevel, error, V, W);
  // Negated so that a NaN weight sum also counts as outside.
  if (!(W > 0)) return outside;
  return float(V / W + isoOffset);
}

void MPUFunction::gradient(Float3& out, float x, float y, float z) {
  valueAndGradient(out, x, y, z);
}

float MPUFunction::valueAndGradient(Float3& out, float x, float y, float z) {
  return valueAndGradientWith(maxError, out, x, y, z);
}

float MPUFunction::valueAndGradientWith(float error, Float3& out, float x, float y, float z) {
  evaluationCount.fetch_add(1, std::memory_order_relaxed);
  // Cleared first, so that the early returns leave a zero gradient.
  out = Float3{};
  const float outside = isoOffset - 100000.0f;
  if (!tree || !tree->root || !insideCube(*tree->root, x, y, z)) return outside;
  double V = 0, W = 0, GV[3] = {0, 0, 0}, GW[3] = {0, 0, 0};
  tree->root->accumulateGradient(x, y, z, maxLevel, error, V, W, GV, GW);
  if (!(W > 0)) return outside;
  const double WW = W * W;
  // Quotient rule for V / W; the constant isoOffset adds nothing. With V = 2, W = 4, GV = 3 and GW
  // = 1, a component is 3/4 - 2 x 1/16 = 0.625.
  out.x = float(GV[0] / W - V * GW[0] / WW);
  out.y = float(GV[1] / W - V * GW[1] / WW);
  out.z = float(GV[2] / W - V * GW[2] / WW);
  return float(V / W + isoOffset);
}

void rootCube(Float3 mn, Float3 mx, float boundingBoxFactor, float enlargement, Float3& lower,
              Float3& upper) {
  const Float3 c{(mn.x + mx.x) / 2, (mn.y + mx.y) / 2, (mn.z + mx.z) / 2};
  float m = mx.x - mn.x;
  if (mx.y - mn.y > m) m = mx.y - mn.y;
  if (mx.z - mn.z > m) m = mx.z - mn.z;
  // Extents 2, 4 and 1 with factor 1.2 and enlargement 1 give h = 4 x 1.2 x 0.5 = 2.4.
  const float h = m * boundingBoxFactor * 0.5f * enlargement;
  lower = {c.x - h, c.y - h, c.z - h};
  upper = {c.x + h, c.y + h, c.z + h};
}

std::unique_ptr<MPUFunction> createMPUFunction(PointSet& set, float boundingBoxFactor,
                                               float enlargement,
                                               const FittingParameters& parameters) {
  Float3 mn, mx;
  set.boundingBox(mn, mx);
  Float3 lower, upper;
  rootCube(mn, mx, boundingBoxFactor, enlargement, lower, upper);
  return std::make_unique<MPUFunction>(std::make_unique<MPUTree>(set, lower, upper, parameters));
}

}  // namespace varnek
