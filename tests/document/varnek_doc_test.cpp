#include "document/varnek_doc.h"

#include <gtest/gtest.h>

#include "tests/document/document_test_support.h"

namespace varnek {
namespace {

using testing::DocumentTest;

using DocumentStateTest = DocumentTest;

TEST_F(DocumentStateTest, TimeOnANewDocumentShowsZeros) {
  host.answerOk<CTimeEvaluationDlg>();
  EXPECT_TRUE(doc->onCommand(command::kTime));
  ASSERT_TRUE(host.lastShown<CTimeEvaluationDlg>().has_value());
  const CTimeEvaluationDlg& shown = *host.lastShown<CTimeEvaluationDlg>();
  EXPECT_EQ(shown.m_time, 0);
  EXPECT_EQ(shown.m_functionCalls, 0);
  EXPECT_EQ(shown.m_cells, 0);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::done);
}

TEST_F(DocumentStateTest, NewDocumentHoldsNothingAndTheDefaultRecords) {
  EXPECT_FALSE(doc->m_pointsA || doc->m_pointsB || doc->m_movedPointsB || doc->m_mesh ||
               doc->m_functionA || doc->m_functionB);
  EXPECT_EQ(doc->m_title, "");
  EXPECT_EQ(doc->m_movementDlg.m_doc, doc.get());
  EXPECT_FALSE(doc->m_movementDlg.m_applied);
  const CPolygonizationDlg& p = doc->m_polygonizationDlg;
  EXPECT_FLOAT_EQ(p.m_gridSize, 0.01f);
  EXPECT_FLOAT_EQ(p.m_maxError, 0.005f);
  EXPECT_EQ(p.m_maxLevel, 20);
  EXPECT_EQ(p.m_isovalue, 0);
  const CFunctionPropertiesDlg& f = doc->m_functionPropertiesDlg;
  EXPECT_FLOAT_EQ(f.m_alpha, 0.75f);
  EXPECT_FLOAT_EQ(f.m_boundingBoxSize, 1.2f);
  EXPECT_FLOAT_EQ(f.m_corner, 0.7f);
  EXPECT_FLOAT_EQ(f.m_edge, 0.9f);
  EXPECT_FLOAT_EQ(f.m_lambda, 0.1f);
  EXPECT_EQ(f.m_nmin, 15);
  EXPECT_EQ(f.m_useSharpFeatures, 1);
  EXPECT_FLOAT_EQ(doc->m_booleanOperationDlg.m_a0, 0.25f);
  EXPECT_EQ(doc->m_boundaryDetectionDlg.m_level, 7);
  EXPECT_FLOAT_EQ(doc->m_boundaryDetectionDlg.m_t, 0.9f);
  EXPECT_EQ(doc->m_movementDlg.m_scale, 1);
}

TEST_F(DocumentStateTest, UnknownCommandIsRejected) {
  EXPECT_FALSE(doc->onCommand(57600));  // New belongs to the application
  EXPECT_FALSE(doc->onCommand(0));
}

// On an empty document every command of the table is answered; only those
// that need no data ask anything: "Open pwn file" and read set B ask for a
// file, "Time" and "MPU settings" show their dialogs.
TEST_F(DocumentStateTest, CommandsWithNothingToWorkOnAskNothing) {
  const int table[] = {57601, 32771, 57604, 32772, 32774, 32773, 32775, 32776, 32777, 32778, 32780,
                       32779, 32781, 32782, 32783, 32784, 32785, 32786, 32787, 32788, 32789};
  host.openNames = {std::nullopt, std::nullopt};
  host.answerOk<CTimeEvaluationDlg>();
  host.answerCancel<CFunctionPropertiesDlg>();
  for (int id : table) EXPECT_TRUE(doc->onCommand(id)) << id;
  EXPECT_EQ(host.dialogsShown,
            (std::vector<std::string>{"Time & Evaluation", "Function Properties"}));
  EXPECT_TRUE(host.openNames.empty());
  EXPECT_TRUE(host.unexpected.empty()) << host.unexpected.front();
  EXPECT_TRUE(host.errors.empty());
  EXPECT_EQ(host.movementShown, 0);
  EXPECT_TRUE(host.captions.empty());
  EXPECT_FALSE(doc->m_pointsA || doc->m_mesh || doc->m_functionA);
}

// The function's tree refers into set A; the destructor must release the
// functions before the sets (the sanitizer build catches the other order).
TEST_F(DocumentStateTest, DestroyingADocumentWithEverythingIsClean) {
  open(writeSphere("a.pwn", 500));
  host.openNames.push_back(path("a.pwn"));
  doc->onCommand(command::kReadPointsB);
  polygonize(0.05f);
  ASSERT_TRUE(doc->m_functionA && doc->m_mesh && doc->m_pointsB);
  doc->m_movedPointsB = std::make_unique<PointSet>(*doc->m_pointsB);
  doc.reset();
  SUCCEED();
}

}  // namespace
}  // namespace varnek
