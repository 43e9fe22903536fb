#include "mpu/corner_function.h"

#include <cmath>
#include <utility>
#include <vector>

#include "mpu/edge_function.h"
#include "mpu/octree_cell.h"

namespace varnek {

namespace {

// The joins of three pieces from their pairwise convexity: when the pairs
// agree, all max or all min; otherwise the piece shared by the two agreeing
// pairs goes last, joined with their operation, and the other two are joined
// first with the operation of their own pair.
void combineThree(Quadric pieces[], bool convex01, bool convex12, bool convex20,
                  unsigned char combineMax[]) {
  if (convex01 == convex12 && convex12 == convex20) {
    combineMax[0] = combineMax[1] = convex01 ? 1 : 0;
    return;
  }
  if (convex12 == convex20) {  // piece 2 is shared, already last
    combineMax[0] = convex01 ? 1 : 0;
    combineMax[1] = convex12 ? 1 : 0;
  } else if (convex01 == convex12) {  // piece 1 is shared
    std::swap(pieces[1], pieces[2]);
    combineMax[0] = convex20 ? 1 : 0;
    combineMax[1] = convex01 ? 1 : 0;
  } else {  // convex01 == convex20: piece 0 is shared
    std::swap(pieces[0], pieces[2]);
    combineMax[0] = convex12 ? 1 : 0;
    combineMax[1] = convex01 ? 1 : 0;
  }
}

}  // namespace

LocalFit CornerFunction::fit(const PointSet& set, float R0, float R, const OctreeCell& cell,
                             int* indices, int count, int s, int m, float edgeThreshold,
                             std::vector<float>& scratch) {
  std::unique_ptr<CornerFunction> f(new CornerFunction);
  const std::optional<float> error =
      f->fitTo(set, R0, R, cell, indices, count, s, m, edgeThreshold, scratch);
  if (!error) return {};
  return {std::move(f), *error};
}

std::optional<float> CornerFunction::fitTo(const PointSet& set, float R0, float R,
                                           const OctreeCell& cell, int* indices, int count, int s,
                                           int m, float edgeThreshold,
                                           std::vector<float>& scratch) {
  const Float3 ns = set.normals[s];
  const Float3 nm = set.normals[m];

  // === Label: 0 and 1 resemble ns or nm more than the third direction c.
  Float3 c = {ns.y * nm.z - ns.z * nm.y, ns.z * nm.x - ns.x * nm.z, ns.x * nm.y - ns.y * nm.x};
  const float length = std::sqrt(dot(c, c));
  if (length > 0)
    c = {c.x / length, c.y / length, c.z / length};
  else
    c = Float3{};

  std::vector<unsigned char> labels(count > 0 ? count : 0);
  for (int k = 0; k < count; ++k) {
    const Float3& nk = set.normals[indices[k]];
    const float a = dot(nk, ns), b = dot(nk, nm);
    const float towardsC = std::fabs(dot(nk, c));
    if (a > b)
      labels[k] = towardsC < std::fabs(a) ? 0 : 2;
    else
      labels[k] = towardsC < std::fabs(b) ? 1 : 2;
  }

  // === The two most different normals among the label-2 points: the first
  // pair in list order with the least dot product below 1, as the tree's
  // pair test finds it.
  std::vector<int> third;
  for (int k = 0; k < count; ++k)
    if (labels[k] == 2) third.push_back(indices[k]);
  const NormalPair pair = leastAlikePair(set, third.data(), int(third.size()), scratch);
  const float minDot = pair.minDot;
  const int first = pair.a >= 0 ? third[pair.a] : -1;
  const int second = pair.b >= 0 ? third[pair.b] : -1;

  // A fourth sheet only when a pair was found: with an "Edge" threshold above
  // 1 the test alone would ask for one even without two label-2 points.
  int N = 3;
  if (first >= 0 && minDot < edgeThreshold) {
    N = 4;
    const Float3 nFirst = set.normals[first], nSecond = set.normals[second];
    for (int k = 0; k < count; ++k) {
      if (labels[k] != 2) continue;
      const Float3& nk = set.normals[indices[k]];
      if (dot(nk, nSecond) > dot(nk, nFirst)) labels[k] = 3;
    }
  }

  // === Group the list by label, in place.
  int start[5];
  start[0] = 0;
  for (int L = 0; L < N - 1; ++L) {
    int i = start[L];
    for (int j = start[L]; j < count; ++j) {
      if (labels[j] == L) {
        std::swap(indices[j], indices[i]);
        std::swap(labels[j], labels[i]);
        ++i;
      }
    }
    start[L + 1] = i;
  }
  start[N] = count > 0 ? count : 0;

  // === Fit the pieces; pieces without orientation are left out.
  Float3 o[4], n[4];
  int fitted = 0;
  for (int i = 0; i < N; ++i) {
    fitPiece(set, R, cell, indices, start[i], start[i + 1], pieces[fitted], o[fitted], n[fitted]);
    if (n[fitted].x != 0 || n[fitted].y != 0 || n[fitted].z != 0) ++fitted;
  }
  if (fitted == 0) {
    pieceCount = 3;
    for (Quadric& piece : pieces) piece = Quadric{};
    return std::nullopt;
  }

  // === Joins.
  if (fitted == 4) {
    const bool c01 = convexPair(o[0], n[0], o[1], n[1]);
    const bool all =
        convexPair(o[0], n[0], o[2], n[2]) == c01 && convexPair(o[0], n[0], o[3], n[3]) == c01 &&
        convexPair(o[1], n[1], o[2], n[2]) == c01 && convexPair(o[1], n[1], o[3], n[3]) == c01 &&
        convexPair(o[2], n[2], o[3], n[3]) == c01;
    pieceCount = 4;
    if (!all) return std::nullopt;  // the cell falls back to a general quadric
    combineMax[0] = combineMax[1] = combineMax[2] = c01 ? 1 : 0;
  } else if (fitted == 3) {
    combineThree(pieces, convexPair(o[0], n[0], o[1], n[1]), convexPair(o[1], n[1], o[2], n[2]),
                 convexPair(o[2], n[2], o[0], n[0]), combineMax);
    pieceCount = 3;
  } else {
    // One or two sheets: pad to three pieces by repeating the last one with
    // the last join, which leaves the function unchanged.
    const unsigned char join = fitted == 2 ? (convexPair(o[0], n[0], o[1], n[1]) ? 1 : 0) : 1;
    for (int i = fitted; i < 3; ++i) pieces[i] = pieces[fitted - 1];
    combineMax[0] = combineMax[1] = join;
    pieceCount = 3;
  }
  for (int i = pieceCount; i < 4; ++i) pieces[i] = Quadric{};
  return sharpFitError(set, R0, cell, indices, count, *this);
}

float CornerFunction::value(float x, float y, float z) const {
  float r = pieces[0].value(x, y, z);
  for (int i = 1; i < pieceCount; ++i) {
    const float f = pieces[i].value(x, y, z);
    if (combineMax[i - 1] ? f > r : f < r) r = f;
  }
  return r;
}

void CornerFunction::gradient(Float3& out, float x, float y, float z) const {
  valueAndGradient(out, x, y, z);
}

float CornerFunction::valueAndGradient(Float3& out, float x, float y, float z) const {
  // pieceCount quadric evaluations and one gradient; no allocation.
  int selected = 0;
  float r = pieces[0].value(x, y, z);
  for (int i = 1; i < pieceCount; ++i) {
    const float f = pieces[i].value(x, y, z);
    if (combineMax[i - 1] ? f > r : f < r) {
      r = f;
      selected = i;
    }
  }
  pieces[selected].gradient(out, x, y, z);
  return r;
}

}  // namespace varnek
