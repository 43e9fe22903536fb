#pragma once

// Point sets for the fitting and evaluation tests: the shared sampled shapes.

#include "tests/fixtures/sampled_shapes.h"

namespace varnek::testing {

using fixtures::planePatch;
using fixtures::sampledCube;
using fixtures::sampledCubes;
using fixtures::sampledTorus;
using fixtures::sampleSphere;
using fixtures::torusDepth;

}  // namespace varnek::testing
