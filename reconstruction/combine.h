#pragma once

// Two oriented point clouds combined through their MPU functions: the
// Boolean union, intersection or difference, optionally blended, and the
// morph between them, traced into one mesh. The same inputs and settings give
// the meshes of `varnek-cli boolean` and `varnek-cli morph`.

#include <optional>

#include "reconstruction/reconstruct.h"

namespace varnek {

enum class BooleanOperation {
  unionOf,       // inside either
  intersection,  // inside both
  difference,    // inside the first, outside the second
};

// The rounding term of a blended combination, a0 / (1 + (fA/a1)^2 + (fB/a2)^2)
// (experiments/boolean_function.h).
struct Blending {
  float a0 = 0.25f;  // amplitude, in the units of the values
  float a1 = 1;      // scale of the first value
  float a2 = 1;      // scale of the second value
};

// Settings of the combining commands, which take lengths in their own units
// (the command line's --grid-size and --isovalue of boolean and morph).
// Each function is built with the fixed fitting defaults over a root cube of
// boundingBoxSize x its largest extent, enlarged by 5 %; the traced box is
// the union of the two bounding boxes with a margin, and the search for the
// surface starts at the middle point of the first cloud.
struct CombineOptions {
  float gridSize = 0.01f;        // lattice spacing, world units; above 0
  float maxError = 0.005f;       // a fraction of each cloud's object size
  int maxLevel = 20;             // cells this deep are used whatever their error
  float isovalue = 0;            // added to both functions, world units
  float boundingBoxSize = 1.2f;  // root cubes, times each cloud's largest extent; above 0
  // Each function's cells do not refine below its cloud's noise, as
  // EvaluationOptions::noiseFloor (the command line's default).
  bool noiseFloor = true;
  // Threads (0: one per core, at most 1024); the mesh is the same for any number.
  int threads = 0;
};

// points/normals of each cloud as for reconstruct() (normals point out).
// Statistics count the evaluations and cells of the first function and the
// points of both. Never throws.
ReconstructResult booleanCombination(PointArray pointsA, PointArray normalsA, PointArray pointsB,
                                     PointArray normalsB, BooleanOperation operation,
                                     std::optional<Blending> blending = std::nullopt,
                                     const CombineOptions& options = {},
                                     Progress* progress = nullptr);

// The in-between shape (1 - time) x fA + time x fB: time 0 gives the first
// surface, 1 the second; other values extrapolate.
ReconstructResult morph(PointArray pointsA, PointArray normalsA, PointArray pointsB,
                        PointArray normalsB, float time, const CombineOptions& options = {},
                        Progress* progress = nullptr);

}  // namespace varnek
