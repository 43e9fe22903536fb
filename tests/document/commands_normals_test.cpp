/*
 * Runs the normal estimation command on a document and checks the normals it stores, the outcome
 * it reports and what becomes of a function built earlier. Each test that needs set A first opens
 * a sphere file with scrambled normals, then queues the dialog's answer on the scripted host and
 * sends the command, which takes that answer. Results are read from the document's set A, whose
 * points lie around the origin.
 */
#include <cmath>
#include <string>

#include "tests/document/document_test_support.h"

namespace varnek {
namespace {

using testing::DocumentTest;
using testing::sampleSphere;

// Stored normals point inward: against the offset from the sphere's centre.
int inwardCount(const PointSet& set) {
  int n = 0;
  for (int i = 0; i < set.count; ++i) {
    const Float3 &p = set.points[i], &q = set.normals[i];
    // The point itself serves as the offset, so this holds only for a sphere centred at the
    // origin. Lengths don't matter, and a normal at right angles is not counted.
    if (p.x * q.x + p.y * q.y + p.z * q.z < 0) ++n;
  }
  return n;
}

class NormalsCommand : public DocumentTest {
 protected:
  // A sphere file whose normals point every which way, along the right lines.
  void openScrambledSphere(int n = 1500) {
    PointSet set = sampleSphere(n, 1);
    for (int i = 0; i < n; i += 2)
      set.normals[i] = {-set.normals[i].x, -set.normals[i].y, -set.normals[i].z};
    // Steps of 6 from 1 reach only odd indices, so no flipped normal is also tilted: 250 of 1500.
    // The dot product with the old normal is just 0.5 * z.
    for (int i = 1; i < n; i += 6) set.normals[i] = {set.normals[i].y, -set.normals[i].x, 0.5f};
    ASSERT_TRUE(writePwn(set, path("scrambled.pwn")).ok);
    open(path("scrambled.pwn"));
  }
  void estimate(std::function<void(CNormalEstimationDlg&)> edit = {}) {
    // The answer must be queued before the command runs, or the host cancels the dialog. Without
    // an edit the dialog's own values are accepted.
    host.answerOk<CNormalEstimationDlg>(std::move(edit));
    doc->onCommand(command::kEstimateNormals);
  }
};

TEST_F(NormalsCommand, EstimatedNormalsReplaceTheSetsAndShowThePoints) {
  openScrambledSphere();
  polygonize();
  ASSERT_TRUE(doc->m_functionA);
  estimate();
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  const PointSet& set = *doc->m_pointsA;
  EXPECT_EQ(set.count, 1500);
  EXPECT_EQ(inwardCount(set), 1500);
  EXPECT_FALSE(doc->m_functionA);  // built over the old normals
  EXPECT_EQ(doc->m_displayMode, 2);
  EXPECT_EQ(doc->m_lastNormalEstimation.k, 20);
  EXPECT_EQ(doc->m_lastNormalEstimation.components, 1);
  // The next polygonization builds on the new normals.
  polygonize();
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  EXPECT_GT(doc->m_mesh->polygonCount, 100);
}

TEST_F(NormalsCommand, KeepingDirectionsChangesOnlySigns) {
  openScrambledSphere();
  const PointSet before = *doc->m_pointsA;
  estimate([](CNormalEstimationDlg& d) { d.m_keepDirections = 1; });
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  const PointSet& set = *doc->m_pointsA;
  int turned = 0;
  for (int i = 0; i < set.count; ++i) {
    const Float3 &a = before.normals[i], &b = set.normals[i];
    const double la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    const double cosine = (a.x * b.x + a.y * b.y + a.z * b.z) / la;
    // Only the old length is divided out, so this also requires the new normal to have unit
    // length. Points are matched by index, so the command must keep their order.
    ASSERT_NEAR(std::abs(cosine), 1, 1e-5) << i;
    turned += cosine < 0;
  }
  // The 750 even points and the 500 untilted odd ones start out facing opposite ways, so one whole
  // group has to turn.
  EXPECT_GT(turned, 500);
  // Every third of the odd points was tilted off the sphere's normal; the
  // rest must face inward.
  EXPECT_GE(inwardCount(set), 1500 - 250);
}

TEST_F(NormalsCommand, ViewpointAndRadiusFromTheDialog) {
  openScrambledSphere();
  estimate([](CNormalEstimationDlg& d) {
    d.m_useRadius = 1;
    d.m_radius = 0.05f;  // of a diagonal of about 3.46
    d.m_orientation = 1;
    d.m_viewX = d.m_viewY = d.m_viewZ = 0;  // the centre: file normals inward, stored outward
  });
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  EXPECT_EQ(inwardCount(*doc->m_pointsA), 0);
}

TEST_F(NormalsCommand, CancelAndFailureLeaveTheSetAsItWas) {
  openScrambledSphere();
  const PointSet before = *doc->m_pointsA;
  host.answerCancel<CNormalEstimationDlg>();
  doc->onCommand(command::kEstimateNormals);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);

  estimate([](CNormalEstimationDlg& d) { d.m_k = 2; });
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_NE(doc->lastError().find("k must be at least 3"), std::string::npos);

  host.cancelProgressAfter = 0;
  // The OK above wrote k = 2 back to the record, so k is set again to make this run fail on the
  // stop alone.
  estimate([](CNormalEstimationDlg& d) { d.m_k = 20; });
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_NE(doc->lastError().find("stopped"), std::string::npos);
  for (int i = 0; i < before.count; ++i) {
    ASSERT_EQ(doc->m_pointsA->normals[i].x, before.normals[i].x);
    ASSERT_EQ(doc->m_pointsA->normals[i].z, before.normals[i].z);
  }
}

TEST_F(NormalsCommand, WithoutSetAThereIsNothingToAsk) {
  doc->onCommand(command::kEstimateNormals);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);
  EXPECT_TRUE(host.dialogsShown.empty());
}

}  // namespace
}  // namespace varnek
