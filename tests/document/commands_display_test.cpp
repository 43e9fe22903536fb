/*
 * Sends the shading commands through onCommand and checks the mode number, the outcome and the
 * normals left on the mesh. The first test has no mesh; the others share a fixture that opens a
 * sphere cloud and polygonizes it, because gradient shading needs both a mesh and set A's
 * function. Mode 0 is flat, 1 wireframe, 2 points and 4 smooth by gradient.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "document/varnek_doc.h"
#include "tests/document/document_test_support.h"

namespace varnek {
namespace {

using DisplayTest = testing::DocumentTest;

TEST_F(DisplayTest, WithoutMeshOnlyPointAndWireframeChangeTheMode) {
  // None of the commands below sets 3, so any change of mode would show.
  doc->m_displayMode = 3;
  for (int id : {command::kFlatShading, command::kSmoothShadingByGradient,
                 command::kFlatShadingByGradient}) {
    doc->onCommand(id);
    EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped) << id;
    EXPECT_EQ(doc->m_displayMode, 3) << id;
  }
  EXPECT_EQ(host.refreshCount, 0);
  doc->onCommand(command::kWireframe);
  EXPECT_EQ(doc->m_displayMode, 1);
  doc->onCommand(command::kPoint);
  EXPECT_EQ(doc->m_displayMode, 2);
  EXPECT_EQ(host.refreshCount, 2);
}

class DisplayMeshTest : public testing::DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    open(writeSphere("s.pwn", 1500, 5));
    polygonize(0.05f);
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can
    // dereference m_mesh without checking it.
    ASSERT_TRUE(doc->m_mesh);
    ASSERT_GT(doc->m_mesh->polygonCount, 50);
  }
};

TEST_F(DisplayMeshTest, SmoothByGradientGivesOutwardUnitVertexNormals) {
  doc->onCommand(command::kSmoothShadingByGradient);
  ASSERT_EQ(doc->m_displayMode, 4);
  const PolygonMesh& m = *doc->m_mesh;
  ASSERT_TRUE(m.hasVertexNormals);
  for (int i = 0; i < m.vertexCount; ++i) {
    EXPECT_NEAR(length(m.vertexNormals[i]), 1, 1e-4f);
    // The sphere lies around the origin, so a vertex's own direction points outward; 0.9 allows
    // about 26 degrees.
    EXPECT_GT(dot(m.vertexNormals[i], m.vertices[i]) / length(m.vertices[i]), 0.9f);
  }
}

TEST_F(DisplayMeshTest, FlatByGradientThenFlatShadingRestoresGeometricNormals) {
  PolygonMesh& m = *doc->m_mesh;
  m.computeFaceNormals();
  const std::vector<Float3> geometric = m.faceNormals;
  doc->onCommand(command::kFlatShadingByGradient);
  ASSERT_EQ(doc->m_displayMode, 0);
  int differ = 0;
  for (int i = 0; i < m.polygonCount; ++i) {
    EXPECT_GT(dot(m.faceNormals[i], geometric[i]), 0.9f);
    // Without at least one changed x, a command that left the geometric normals alone would pass
    // the 0.9 test too.
    differ += m.faceNormals[i].x != geometric[i].x;
  }
  EXPECT_GT(differ, 0);
  doc->onCommand(command::kFlatShading);
  for (int i = 0; i < m.polygonCount; ++i) EXPECT_EQ(m.faceNormals[i].x, geometric[i].x);
}

TEST_F(DisplayMeshTest, CancelledGradientLeavesNormalsAndMode) {
  doc->onCommand(command::kFlatShading);
  const std::vector<Float3> before = doc->m_mesh->faceNormals;
  host.cancelProgressAfter = 0;
  doc->onCommand(command::kFlatShadingByGradient);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);
  EXPECT_EQ(doc->m_mesh->faceNormals[0].x, before[0].x);
  doc->onCommand(command::kSmoothShadingByGradient);
  EXPECT_FALSE(doc->m_mesh->hasVertexNormals);
  // Flat by gradient would also give 0; the smooth command would give 4, so this catches a mode
  // set despite the cancel.
  EXPECT_EQ(doc->m_displayMode, 0);
}

TEST_F(DisplayMeshTest, GradientNeedsSetAFunction) {
  doc->m_functionA.reset();
  doc->onCommand(command::kSmoothShadingByGradient);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);
  EXPECT_EQ(doc->m_displayMode, 0);
}

}  // namespace
}  // namespace varnek
