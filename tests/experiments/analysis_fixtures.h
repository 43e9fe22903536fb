#pragma once

// Sampled shapes shared by the tests of the analyses of one shape (boundary
// detection, normal smoothing, level report, ray tracing).

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "data/point_set.h"
#include "mpu/mpu_function.h"
#include "tests/fixtures/progress.h"
#include "tests/fixtures/sampled_shapes.h"

namespace varnek::analysis_testing {

using fixtures::sampleHemisphere;
using fixtures::sampleSphere;
using fixtures::StopAfter;

// The function the analysis commands build: enlarged root cube, fixed fitting defaults.
inline std::unique_ptr<MPUFunction> analysisFunction(PointSet& set, float boxSize = 1.2f) {
  return createMPUFunction(set, boxSize, 1.05f, FittingParameters{});
}

// A path in the tests' scratch directory of the build tree.
inline std::string tempPath(const std::string& name) {
  const auto dir = std::filesystem::path(VARNEK_BINARY_DIR) / "tests" / "experiments" / "tmp";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// The whole file, byte for byte; empty when it cannot be read.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Cosine of the angle between a stored normal and the true inward normal of a
// sphere about the origin at point p.
inline double inwardCosine(Float3 p, Float3 n) {
  const double lp = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
  const double ln = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
  return -(double(p.x) * n.x + double(p.y) * n.y + double(p.z) * n.z) / (lp * ln);
}

}  // namespace varnek::analysis_testing
