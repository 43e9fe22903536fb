/*
 * Checks how set B is moved: first the plain functions that rotate, transform and copy a point
 * set, then the tool on a document. Apply builds a moved preview from set B and leaves set B
 * alone; OK moves set B itself, but only once Apply has been used, and drops the preview. The
 * tool's functions receive only the dialog record and reach the document through its pointer. The
 * last part also checks that a moved set B is fitted afresh when it is combined with set A.
 */
#include "document/movement.h"

#include <gtest/gtest.h>

#include "document/varnek_doc.h"
#include "experiments/boolean_function.h"
#include "tests/document/document_test_support.h"

namespace varnek {
namespace {

PointSet onePoint(Float3 p, Float3 n) {
  PointSet set;
  set.allocate(1);
  set.points[0] = p;
  set.normals[0] = n;
  return set;
}

// The tolerance absorbs the rounding of sines and cosines, such as a cosine of 90 degrees that is
// not quite zero. It is absolute: between 16 and 32 neighbouring floats are about 1.9e-6 apart, so
// expected values such as 17 and 30 must be met exactly.
void expectNear(const Float3& got, const Float3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-6f);
  EXPECT_NEAR(got.y, want.y, 1e-6f);
  EXPECT_NEAR(got.z, want.z, 1e-6f);
}

// Angles are in degrees. The two-angle cases pin the order: in yThenZ, (0,0,1) goes to (-1,0,0)
// about y and then to (0,1,0) about z, while z first would end at (-1,0,0).
struct RotationCase {
  const char* name;
  float ax, ay, az;
  Float3 in, out;
};

// Positive angles turn clockwise seen from the axis's positive end, and the
// rotations act in the order x, y, z.
const RotationCase kRotations[] = {
    {"z90", 0, 0, 90, {1, 0, 0}, {0, -1, 0}},    {"x90", 90, 0, 0, {0, 1, 0}, {0, 0, -1}},
    {"y90", 0, 90, 0, {0, 0, 1}, {-1, 0, 0}},    {"y90onX", 0, 90, 0, {1, 0, 0}, {0, 0, 1}},
    {"yThenZ", 0, 90, 90, {0, 0, 1}, {0, 1, 0}}, {"xThenZ", 90, 0, 90, {1, 0, 0}, {0, -1, 0}},
    {"z180", 0, 0, 180, {1, 2, 3}, {-1, -2, 3}}, {"none", 0, 0, 0, {1, 2, 3}, {1, 2, 3}},
};

TEST(MovementRotate, TurnsPointsAndNormalsAlike) {
  for (const RotationCase& c : kRotations) {
    SCOPED_TRACE(c.name);
    // One vector serves as both point and normal, so a single expected value checks that both get
    // the same rotation.
    PointSet set = onePoint(c.in, c.in);
    rotate(set, c.ax, c.ay, c.az);
    expectNear(set.points[0], c.out);
    expectNear(set.normals[0], c.out);
  }
}

// Compared exactly, not within a tolerance; the test of the default preview below expects the same
// exactness.
TEST(MovementRotate, ZeroAnglesLeaveValuesBitForBit) {
  PointSet set = onePoint({0.1f, 0.2f, 0.3f}, {0.6f, 0.0f, 0.8f});
  rotate(set, 0, 0, 0);
  EXPECT_EQ(set.points[0].x, 0.1f);
  EXPECT_EQ(set.points[0].y, 0.2f);
  EXPECT_EQ(set.normals[0].z, 0.8f);
}

TEST(MovementTransform, ScalesBeforeShiftingAndLeavesNormals) {
  CMovementDlg d;
  d.m_scale = 2;
  d.m_shiftX = 1;
  PointSet set = onePoint({1, 1, 1}, {0, 0, 1});
  transformPoints(set, d);
  // Scaling first gives 1 * 2 + 1 = 3 in x; shifting first would give 4.
  expectNear(set.points[0], {3, 2, 2});
  expectNear(set.normals[0], {0, 0, 1});
}

TEST(MovementTransform, NegativeScaleMirrorsPointsNotNormals) {
  CMovementDlg d;
  d.m_scale = -1;
  PointSet set = onePoint({1, -2, 3}, {0.6f, 0, 0.8f});
  transformPoints(set, d);
  expectNear(set.points[0], {-1, 2, -3});
  // Normals take no part in the scale, not even its sign.
  expectNear(set.normals[0], {0.6f, 0, 0.8f});
}

TEST(MovementTransform, ScaleRotateShiftCompose) {
  CMovementDlg d;
  d.m_scale = 3;
  d.m_rotateZ = 90;
  d.m_shiftX = 10;
  d.m_shiftY = 20;
  d.m_shiftZ = 30;
  PointSet set = onePoint({1, 0, 0}, {1, 0, 0});
  transformPoints(set, d);
  // (1,0,0) scales to (3,0,0), turns to (0,-3,0) and shifts to (10,17,30). Shifting before the
  // turn would give (20,-13,30). The normal gets the turn alone.
  expectNear(set.points[0], {10, 17, 30});
  expectNear(set.normals[0], {0, -1, 0});
}

TEST(MovementDuplicate, CopiesPointsAndNormalsWithoutMarksOrTree) {
  PointSet set = testing::sampleSphere(10, 2);
  set.marks[3] = 1;
  PointSet copy = duplicate(set);
  ASSERT_EQ(copy.count, 10);
  EXPECT_EQ(copy.points[5].x, set.points[5].x);
  EXPECT_EQ(copy.normals[5].y, set.normals[5].y);
  EXPECT_EQ(copy.marks[3], 0);
  EXPECT_EQ(copy.tree, nullptr);
}

// === The tool on a document

class MovementTest : public testing::DocumentTest {
 protected:
  // Keeps a copy of set B as it was read, since OK overwrites the points the tests compare with.
  // The assertion leaves only this helper, so after a failed read the copy stays empty and the
  // test goes on.
  void readSetB(int n = 50) {
    host.openNames.push_back(writeSphere("b.pwn", n, 1));
    doc->onCommand(command::kReadPointsB);
    ASSERT_TRUE(doc->m_pointsB);
    original = duplicate(*doc->m_pointsB);
  }
  CMovementDlg& tool() { return doc->m_movementDlg; }
  PointSet original;
};

TEST_F(MovementTest, CommandShowsToolOnlyWithSetB) {
  doc->onCommand(command::kMovement);
  EXPECT_EQ(host.movementShown, 0);
  readSetB();
  doc->onCommand(command::kMovement);
  EXPECT_EQ(host.movementShown, 1);
  EXPECT_EQ(tool().m_doc, doc.get());
}

TEST_F(MovementTest, OkBeforeAnyApplyMovesNothing) {
  readSetB();
  // A nonzero shift, so that a move made by mistake would show in the points.
  tool().m_shiftX = 5;
  movementOk(tool());
  EXPECT_FALSE(tool().m_applied);
  EXPECT_EQ(doc->m_pointsB->points[0].x, original.points[0].x);
  EXPECT_FALSE(doc->m_movedPointsB);
}

TEST_F(MovementTest, DefaultsPreviewEqualsSetB) {
  readSetB();
  movementApply(tool());
  ASSERT_TRUE(doc->m_movedPointsB);
  for (int i = 0; i < original.count; ++i) {
    EXPECT_EQ(doc->m_movedPointsB->points[i].x, original.points[i].x);
    EXPECT_EQ(doc->m_movedPointsB->normals[i].z, original.normals[i].z);
  }
  movementOk(tool());
  EXPECT_EQ(doc->m_pointsB->points[7].y, original.points[7].y);
}

TEST_F(MovementTest, ApplyPreviewsWithoutTouchingSetBAndDoesNotAccumulate) {
  readSetB();
  tool().m_shiftZ = 2;
  movementApply(tool());
  movementApply(tool());
  EXPECT_TRUE(tool().m_applied);
  ASSERT_TRUE(doc->m_movedPointsB);
  // Each Apply starts from set B and not from the last preview: two of them shift z by 2, not 4.
  EXPECT_FLOAT_EQ(doc->m_movedPointsB->points[0].z, original.points[0].z + 2);
  EXPECT_EQ(doc->m_pointsB->points[0].z, original.points[0].z);
  EXPECT_EQ(doc->m_displayMode, 2);
  EXPECT_GE(host.refreshCount, 2);
}

TEST_F(MovementTest, OkAfterApplyMovesSetBAndDropsPreview) {
  readSetB();
  tool().m_scale = 2;
  tool().m_shiftX = 1;
  movementApply(tool());
  movementOk(tool());
  EXPECT_FALSE(doc->m_movedPointsB);
  // With x = 0.5 the first OK gives 2 and the second 5, because OK works on set B as it stands by
  // then.
  EXPECT_FLOAT_EQ(doc->m_pointsB->points[0].x, 2 * original.points[0].x + 1);
  // Applied stays set: every later OK moves set B again.
  movementOk(tool());
  EXPECT_FLOAT_EQ(doc->m_pointsB->points[0].x, 2 * (2 * original.points[0].x + 1) + 1);
}

// Union of set A and set B moved by OK: the same bytes as a fresh document
// given the moved points from the start, so set B's function fits them anew.
TEST_F(MovementTest, CombiningAfterOkFitsTheMovedSetB) {
  const std::string fileA = writeSphere("a.pwn", 400, 1);
  // Takes the host as a parameter because both documents need the same answers. Each dialog type
  // has its own queue, so the order of these two lines doesn't matter.
  auto answerUnion = [](ScriptedPlatform& h) {
    h.answerOk<CBooleanOperationDlg>([](CBooleanOperationDlg& d) { d.m_operation = 0; });
    h.answerOk<CPolygonizationDlg>([](CPolygonizationDlg& d) { d.m_gridSize = 0.1f; });
  };
  open(fileA);
  readSetB(300);
  // Set B's function as a combining command leaves it, fitted where B is now.
  // (Set A is left alone: its order decides the start point.)
  doc->m_functionB = createCombiningFunction(*doc->m_pointsB, 1.2f);
  setCombiningEvaluation(*doc->m_functionB, *doc->m_pointsB, 20, 0.01f, 0);
  // Nine evaluations across the sphere make the function fit set B at its old place. If OK kept
  // that function, the union below would use those stale fits.
  for (float x = -1; x <= 1; x += 0.25f) doc->m_functionB->value(x, 0.1f, 0.2f);
  tool().m_shiftX = 1.5f;
  movementApply(tool());
  movementOk(tool());
  EXPECT_FALSE(doc->m_functionB);
  // Copied before the union runs, because evaluating a function can reorder its set and the order
  // can affect the mesh.
  const PointSet movedB = duplicate(*doc->m_pointsB);  // as the moved file would give it
  answerUnion(host);
  doc->onCommand(command::kBooleanOperation);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  ASSERT_TRUE(doc->writeMeshFile(path("moved.poly")));

  ScriptedPlatform freshHost;
  CVarnekDoc fresh(freshHost);
  freshHost.openNames.push_back(fileA);
  fresh.onCommand(command::kOpenPwnFile);
  // Handed over in memory, so the moved coordinates don't pass through a text file and lose
  // digits.
  fresh.m_pointsB = std::make_unique<PointSet>(duplicate(movedB));
  answerUnion(freshHost);
  fresh.onCommand(command::kBooleanOperation);
  ASSERT_EQ(fresh.lastOutcome(), CommandOutcome::done) << fresh.lastError();
  ASSERT_TRUE(fresh.writeMeshFile(path("fresh.poly")));
  // Two empty meshes would also match, so the comparison counts only if there are triangles.
  EXPECT_GT(fresh.m_mesh->polygonCount, 0);
  EXPECT_TRUE(readText(path("moved.poly")) == readText(path("fresh.poly")))
      << doc->m_mesh->polygonCount << " triangles after the move, " << fresh.m_mesh->polygonCount
      << " fresh";
}

TEST_F(MovementTest, WithoutSetBNeitherButtonChangesPoints) {
  // Both buttons have to cope with a missing set B: Apply creates no preview, and OK afterwards
  // creates no set.
  movementApply(tool());
  movementOk(tool());
  EXPECT_FALSE(doc->m_movedPointsB);
  EXPECT_FALSE(doc->m_pointsB);
}

}  // namespace
}  // namespace varnek
