#pragma once

#include <string>
#include <vector>

#include "data/float3.h"
#include "document/varnek_doc.h"

namespace varnek {

// Files the ray-traced image and the level report write in the working
// directory, overwritten on every run.
constexpr const char* kRayTraceFileName = "test.ppm";
constexpr const char* kLevelReportFileName = "test.pwnC";

// The ray-traced image command (32783) writing its image at `path`;
// OnRayTrace runs it with kRayTraceFileName. When `image` is given it receives
// the rendered colours (800 rows of 550, row 0 the lowest, column 0 the
// smallest x) after a successful run. Sets the document's outcome. Like every
// handler it may throw std::bad_alloc, having undone its changes: run it
// through CVarnekDoc::runCommand, which reports it.
void rayTraceCommand(CVarnekDoc& doc, const std::string& path,
                     std::vector<Float3>* image = nullptr);

// The level report command (32788) writing its report at `path`; OnLevelReport
// runs it with kLevelReportFileName. Sets the document's outcome; run it
// through CVarnekDoc::runCommand, as rayTraceCommand.
void levelReportCommand(CVarnekDoc& doc, const std::string& path);

// The deepest octree level boundary detection and normal smoothing accept:
// below it cells are smaller than the precision of single-precision coordinates.
constexpr int kDeepestAnalysisLevel = 24;

}  // namespace varnek
