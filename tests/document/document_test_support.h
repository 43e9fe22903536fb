#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/point_set.h"
#include "document/varnek_doc.h"
#include "tests/data/test_files.h"
#include "tests/document/scripted_platform.h"
#include "tests/fixtures/sampled_shapes.h"

namespace varnek::testing {

using fixtures::sampleSphere;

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
