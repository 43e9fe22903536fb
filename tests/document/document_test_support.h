#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "data/point_set.h"
#include "document/varnek_doc.h"
#include "tests/data/test_files.h"
#include "tests/document/scripted_platform.h"

namespace varnek::testing {

// `n` points on the sphere of `radius` about `centre` (a Fibonacci spiral),
// normals pointing out of the sphere in the file.
inline PointSet sampleSphere(int n, float radius, Float3 centre = {}) {
  PointSet set;
  set.allocate(n);
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    double z = 1.0 - 2.0 * (i + 0.5) / n;
    double r = std::sqrt(1.0 - z * z);
    double phi = golden * i;
    float nx = static_cast<float>(r * std::cos(phi)), ny = static_cast<float>(r * std::sin(phi)),
          nz = static_cast<float>(z);
    set.setPoint(i, centre.x + radius * nx, centre.y + radius * ny, centre.z + radius * nz);
    // Stored normals are the file's negated.
    set.setNormal(i, -nx, -ny, -nz);
  }
  return set;
}

// A document on a scripted host, and a fresh directory for its files.
class DocumentTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    doc = std::make_unique<CVarnekDoc>(host);
  }
  void TearDown() override {
    doc.reset();
    TempDirTest::TearDown();
  }

  std::string writeSphere(const std::string& name, int n = 2000, float radius = 1) const {
    PointSet set = sampleSphere(n, radius);
    EXPECT_TRUE(writePwn(set, path(name)).ok);
    return path(name);
  }

  // Runs "Open pwn file" on `file`.
  void open(const std::string& file) {
    host.openNames.push_back(file);
    doc->onCommand(command::kOpenPwnFile);
  }

  // Runs "Polygonize" with OK at the given grid size (fraction of the diagonal).
  void polygonize(float gridSize = 0.03f) {
    host.answerOk<CPolygonizationDlg>(
        [gridSize](CPolygonizationDlg& d) { d.m_gridSize = gridSize; });
    doc->onCommand(command::kPolygonize);
  }

  ScriptedPlatform host;
  std::unique_ptr<CVarnekDoc> doc;
};

}  // namespace varnek::testing
