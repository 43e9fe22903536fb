#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <utility>

#include "document/varnek_doc.h"
#include "tests/document/document_test_support.h"
#include "tests/fixtures/mesh_checks.h"

namespace varnek {
namespace {

using testing::DocumentTest;
using PolygonizeTest = DocumentTest;

float diagonalOf(const PointSet& set) {
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST_F(PolygonizeTest, WithoutSetAShowsNoDialog) {
  doc->onCommand(command::kPolygonize);
  EXPECT_TRUE(host.dialogsShown.empty());
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);
}

TEST_F(PolygonizeTest, CancelChangesNothingButTheProposedBox) {
  open(writeSphere("s.pwn", 500));
  host.answerCancel<CPolygonizationDlg>([](CPolygonizationDlg& d) { d.m_gridSize = 0.5f; });
  doc->onCommand(command::kPolygonize);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);
  EXPECT_FALSE(doc->m_functionA);
  EXPECT_FALSE(doc->m_mesh);
  EXPECT_FLOAT_EQ(doc->m_polygonizationDlg.m_gridSize, 0.01f);
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, 0);
  EXPECT_EQ(host.captions.size(), 1u);
  EXPECT_EQ(doc->m_displayMode, 2);
}

TEST_F(PolygonizeTest, RunBuildsMeshStatisticsCaptionAndShowsIt) {
  open(writeSphere("sphere.pwn", 2000));
  const int refreshes = host.refreshCount;
  polygonize(0.03f);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  ASSERT_TRUE(doc->m_mesh);
  ASSERT_TRUE(doc->m_functionA);
  const int triangles = doc->m_mesh->polygonCount;
  EXPECT_GT(triangles, 100);
  EXPECT_EQ(host.captions.back(),
            "sphere.pwn     #points: 2000    #triangles:" + std::to_string(triangles));
  EXPECT_EQ(doc->m_title, "sphere.pwn     #points: 2000");
  EXPECT_EQ(doc->m_displayMode, 0);
  EXPECT_EQ(host.refreshCount, refreshes + 1);
  EXPECT_EQ(host.waitDepth, 0);
  EXPECT_GT(doc->m_statisticsDlg.m_functionCalls, 0);
  EXPECT_EQ(doc->m_statisticsDlg.m_cells, doc->m_functionA->tree->cellCount);
  EXPECT_EQ(doc->m_statisticsDlg.m_time, std::floor(doc->m_lastRunSeconds));
  // Evaluation parameters are fractions of the diagonal.
  const float d = diagonalOf(*doc->m_pointsA);
  EXPECT_FLOAT_EQ(doc->m_functionA->maxError, d * 0.005f);
  EXPECT_EQ(doc->m_functionA->maxLevel, 20);
}

// "Polygonize with sharp features" meshes every component of set A, trimmed
// or not; the untrimmed continuation mesher traces the one at the first point.
TEST_F(PolygonizeTest, SharpFeaturesCommandMeshesEveryComponentClosed) {
  PointSet left = testing::sampleSphere(1500, 0.5f, {-1, 0, 0});
  PointSet right = testing::sampleSphere(1500, 0.5f, {1, 0, 0});
  PointSet both;
  both.allocate(3000);
  for (int i = 0; i < 1500; ++i) {
    both.points[i] = left.points[i], both.normals[i] = left.normals[i];
    both.points[1500 + i] = right.points[i], both.normals[1500 + i] = right.normals[i];
  }
  ASSERT_TRUE(writePwn(both, path("two.pwn")).ok);
  open(path("two.pwn"));
  auto sides = [&] {
    int left = 0, right = 0;
    for (const Float3& v : doc->m_mesh->vertices) (v.x < 0 ? left : right) += 1;
    return (left > 0) + (right > 0);
  };
  doc->m_trimToData = false;
  polygonize(0.03f);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  EXPECT_EQ(sides(), 1);

  for (bool trim : {false, true}) {
    doc->m_trimToData = trim;
    host.answerOk<CPolygonizationDlg>([](CPolygonizationDlg& d) { d.m_gridSize = 0.03f; });
    doc->onCommand(command::kPolygonizeSharp);
    ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
    EXPECT_EQ(sides(), 2);
    EXPECT_TRUE(fixtures::isClosed(*doc->m_mesh));
  }
  EXPECT_EQ(host.captions.back(),
            "two.pwn     #points: 3000    #triangles:" + std::to_string(doc->m_mesh->polygonCount));
}

// Every vertex of the traced sphere lies within one lattice cell of it.
TEST_F(PolygonizeTest, SphereMeshLiesOnTheSphere) {
  open(writeSphere("sphere.pwn", 3000, 2.0f));
  polygonize(0.02f);
  ASSERT_TRUE(doc->m_mesh);
  const PolygonMesh& mesh = *doc->m_mesh;
  ASSERT_GT(mesh.vertexCount, 0);
  const float cell = diagonalOf(*doc->m_pointsA) * 0.02f;
  for (int i = 0; i < mesh.vertexCount; ++i) {
    const Float3& v = mesh.vertices[i];
    float r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    ASSERT_NEAR(r, 2.0f, cell) << "vertex " << i;
  }
}

TEST_F(PolygonizeTest, BoxIsProposedOnlyWhileThereIsNoMesh) {
  open(writeSphere("s.pwn", 1000));
  polygonize(0.05f);
  ASSERT_TRUE(host.lastShown<CPolygonizationDlg>());
  Float3 lo, hi;
  doc->m_pointsA->boundingBox(lo, hi);
  CPolygonizationDlg first = *host.lastShown<CPolygonizationDlg>();
  EXPECT_EQ(first.m_xMin, lo.x);
  EXPECT_EQ(first.m_xMax, hi.x);
  EXPECT_EQ(first.m_zMin, lo.z);
  EXPECT_EQ(first.m_zMax, hi.z);

  // The second run proposes the box of the first; the user's edit then stays.
  host.answerOk<CPolygonizationDlg>([](CPolygonizationDlg& d) { d.m_xMax = 0.5f; });
  doc->onCommand(command::kPolygonize);
  EXPECT_EQ(host.lastShown<CPolygonizationDlg>()->m_xMax, hi.x);
  host.answerOk<CPolygonizationDlg>();
  doc->onCommand(command::kPolygonize);
  EXPECT_EQ(host.lastShown<CPolygonizationDlg>()->m_xMax, 0.5f);
  EXPECT_EQ(host.lastShown<CPolygonizationDlg>()->m_xMin, lo.x);
}

TEST_F(PolygonizeTest, SecondRunCountsOnlyItsOwnEvaluations) {
  open(writeSphere("s.pwn", 1000));
  polygonize(0.04f);
  const int firstCalls = doc->m_statisticsDlg.m_functionCalls;
  const int firstCells = doc->m_statisticsDlg.m_cells;
  const MPUFunction* function = doc->m_functionA.get();
  host.answerOk<CPolygonizationDlg>();
  doc->onCommand(command::kPolygonize);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done);
  EXPECT_EQ(doc->m_functionA.get(), function);  // reused
  EXPECT_GT(doc->m_statisticsDlg.m_functionCalls, 0);
  EXPECT_LT(doc->m_statisticsDlg.m_functionCalls, firstCalls * 3 / 2);
  EXPECT_GE(doc->m_statisticsDlg.m_cells, firstCells);
  // The caption starts again from the stored title.
  EXPECT_EQ(host.captions.back().find("#triangles:"), host.captions.back().rfind("#triangles:"));
}

TEST_F(PolygonizeTest, MpuSettingsRebuildsTheFunctionWithTheNewParameters) {
  open(writeSphere("s.pwn", 1000));
  polygonize(0.05f);
  const PolygonMesh* mesh = doc->m_mesh.get();
  const CTimeEvaluationDlg stats = doc->m_statisticsDlg;

  // Cancel in the Polygonization dialog leaves no function, and the rest as it was.
  host.answerOk<CFunctionPropertiesDlg>([](CFunctionPropertiesDlg& d) { d.m_nmin = 30; });
  host.answerCancel<CPolygonizationDlg>();
  doc->onCommand(command::kMpuSettings);
  EXPECT_FALSE(doc->m_functionA);
  EXPECT_EQ(doc->m_mesh.get(), mesh);
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, stats.m_functionCalls);
  EXPECT_EQ(doc->m_functionPropertiesDlg.m_nmin, 30);

  host.answerOk<CFunctionPropertiesDlg>([](CFunctionPropertiesDlg& d) { d.m_alpha = 0.9f; });
  host.answerOk<CPolygonizationDlg>();
  doc->onCommand(command::kMpuSettings);
  ASSERT_TRUE(doc->m_functionA);
  EXPECT_FLOAT_EQ(doc->m_functionA->tree->parameters.alpha, 0.9f);
  EXPECT_EQ(doc->m_functionA->tree->parameters.nMin, 30);
  EXPECT_NE(doc->m_mesh.get(), mesh);

  // Cancel in the Function Properties dialog: nothing at all.
  const MPUFunction* function = doc->m_functionA.get();
  host.answerCancel<CFunctionPropertiesDlg>([](CFunctionPropertiesDlg& d) { d.m_nmin = 5; });
  doc->onCommand(command::kMpuSettings);
  EXPECT_EQ(doc->m_functionA.get(), function);
  EXPECT_EQ(doc->m_functionPropertiesDlg.m_nmin, 30);
}

// A run stopped through the progress leaves mesh, statistics and caption as
// they were and says so.
TEST_F(PolygonizeTest, CancelledRunKeepsThePreviousResult) {
  open(writeSphere("s.pwn", 1000));
  polygonize(0.05f);
  const PolygonMesh* mesh = doc->m_mesh.get();
  const long long calls = doc->m_statisticsDlg.m_functionCalls;
  const size_t captions = host.captions.size();
  doc->m_displayMode = 2;
  host.cancelProgressAfter = 0;
  polygonize(0.01f);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(doc->m_mesh.get(), mesh);
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, calls);
  EXPECT_EQ(host.captions.size(), captions);
  EXPECT_EQ(doc->m_displayMode, 2);
  EXPECT_EQ(host.waitDepth, 0);
}

// A function negative everywhere has no surface: an empty mesh and
// "#triangles:0", as the run found nothing, and a word to the user.
// With Nmin near the point count every fit gathers most of the set, for
// seconds each: Cancel reaches into the fit, and the run leaves the document
// as it was.
TEST_F(PolygonizeTest, FitsOfMostOfTheSetAreRefusedWithAnEstimate) {
  open(writeSphere("s.pwn", 2000));
  polygonize(0.05f);
  const PolygonMesh* mesh = doc->m_mesh.get();
  doc->m_functionPropertiesDlg.m_nmin = 2000;
  doc->m_functionA.reset();  // as "MPU settings" does
  polygonize(0.01f);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_EQ(doc->lastError(),
            "nMin 2000 is more than 70 % of the 2000 points: every fit would gather most of them "
            "and could not follow the surface, and the fits would take about 24 seconds; an nMin "
            "of 1400 or less is quick.");
  EXPECT_EQ(doc->m_mesh.get(), mesh);
  EXPECT_EQ(doc->m_functionA->tree->cellCount, 1);
}

TEST_F(PolygonizeTest, CancelReachesIntoALongFit) {
  open(writeSphere("s.pwn", 2000));
  polygonize(0.05f);
  const PolygonMesh* mesh = doc->m_mesh.get();
  doc->m_functionPropertiesDlg.m_nmin = 1400;  // 70 % of the points, the most a run takes
  doc->m_functionA.reset();                    // as "MPU settings" does
  host.cancelProgressAfter = 0;
  polygonize(0.05f);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_EQ(doc->lastError(),
            "Polygonization stopped before it was complete; nothing was changed.");
  EXPECT_EQ(doc->m_mesh.get(), mesh);
  EXPECT_EQ(host.waitDepth, 0);
}

TEST_F(PolygonizeTest, NoStartPointGivesAnEmptyMesh) {
  open(writeSphere("s.pwn", 1000));
  host.answerOk<CPolygonizationDlg>([](CPolygonizationDlg& d) {
    d.m_gridSize = 0.05f;
    d.m_isovalue = -100;
  });
  doc->onCommand(command::kPolygonize);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::done);
  ASSERT_TRUE(doc->m_mesh);
  EXPECT_EQ(doc->m_mesh->polygonCount, 0);
  EXPECT_EQ(doc->m_lastPolygonizeStatus, RunStatus::noSurface);
  EXPECT_EQ(host.captions.back(), "s.pwn     #points: 1000    #triangles:0");
  EXPECT_TRUE(doc->m_lastPolygonizeEmpty);
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_NE(host.notices[0].find("No surface found"), std::string::npos) << host.notices[0];
  EXPECT_TRUE(host.errors.empty());
}

// An iso offset beyond the shape moves the zero set onto the root cube's
// faces, away from every point: trimmed, nothing is traced and the user is
// told; untrimmed, the two-triangle square on a face stays, as it always was.
TEST_F(PolygonizeTest, SurfaceAwayFromThePointsIsNotTracedAndSaidSo) {
  open(writeSphere("s.pwn", 1000));
  const auto farIso = [](CPolygonizationDlg& d) {
    d.m_gridSize = 0.05f;
    d.m_isovalue = 0.5f;
  };
  host.answerOk<CPolygonizationDlg>(farIso);
  doc->onCommand(command::kPolygonize);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::done);
  ASSERT_TRUE(doc->m_mesh);
  EXPECT_EQ(doc->m_mesh->polygonCount, 0);
  EXPECT_EQ(doc->m_mesh->vertexCount, 0);
  EXPECT_TRUE(doc->m_lastPolygonizeEmpty);
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_NE(host.notices[0].find("near the points"), std::string::npos) << host.notices[0];

  // Untrimmed, the trace closes after its first cells in a square on a face
  // of the box, far from the data: said the same way.
  doc->onCommand(command::kTrimToData);
  host.answerOk<CPolygonizationDlg>(farIso);
  doc->onCommand(command::kPolygonize);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::done);
  EXPECT_EQ(doc->m_mesh->polygonCount, 0);
  EXPECT_TRUE(doc->m_lastPolygonizeEmpty);
  EXPECT_TRUE(doc->m_lastStrayTrace);
  ASSERT_EQ(host.notices.size(), 2u);
  EXPECT_NE(host.notices[1].find("closed within its first cells"), std::string::npos)
      << host.notices[1];
}

// Entries the run cannot use are reported before any work, and nothing changes.
TEST_F(PolygonizeTest, UnusableParametersAreReported) {
  open(writeSphere("s.pwn", 200));
  const auto zeroGrid = [](CPolygonizationDlg& d) { d.m_gridSize = 0; };
  const auto negativeGrid = [](CPolygonizationDlg& d) { d.m_gridSize = -0.01f; };
  const auto reversedBox = [](CPolygonizationDlg& d) { d.m_yMin = d.m_yMax + 1; };
  const auto notANumber = [](CPolygonizationDlg& d) { d.m_maxError = std::nanf(""); };
  for (const std::function<void(CPolygonizationDlg&)>& edit :
       {std::function<void(CPolygonizationDlg&)>(zeroGrid),
        {negativeGrid},
        {reversedBox},
        {notANumber}}) {
    host.errors.clear();
    doc->m_polygonizationDlg = CPolygonizationDlg{};
    host.answerOk<CPolygonizationDlg>(edit);
    doc->onCommand(command::kPolygonize);
    EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
    EXPECT_EQ(host.errors.size(), 1u);
    EXPECT_FALSE(doc->m_mesh);
    EXPECT_FALSE(doc->m_functionA);
  }
}

// A root cube or support radius of size zero gives cells whose support balls
// share one centre, where evaluation would refine without end: such a set or
// setting is reported before any work.
TEST_F(PolygonizeTest, ZeroSizedRootCubeOrSupportIsReported) {
  struct Case {
    std::string file;
    float boxSize;
    float alpha;
    const char* mentions;
  };
  const Case cases[] = {
      {writeText("one.pwn", "1\n0.5 0.5 0.5\n0 0 1\n"), 1.2f, 0.75f, "no extent"},
      {writeText("same.pwn", "2\n1 2 3\n1 2 3\n0 0 1\n1 0 0\n"), 1.2f, 0.75f, "no extent"},
      {writeSphere("s.pwn", 200), 0, 0.75f, "Bounding Box Size"},
      {writeSphere("s.pwn", 200), 1.2f, 0, "alpha"},
  };
  for (const Case& c : cases) {
    open(c.file);
    host.errors.clear();
    doc->m_functionPropertiesDlg.m_boundingBoxSize = c.boxSize;
    doc->m_functionPropertiesDlg.m_alpha = c.alpha;
    host.answerOk<CPolygonizationDlg>();
    doc->onCommand(command::kPolygonize);
    EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed) << c.mentions;
    ASSERT_EQ(host.errors.size(), 1u) << c.mentions;
    EXPECT_NE(host.errors[0].find(c.mentions), std::string::npos) << host.errors[0];
    EXPECT_FALSE(doc->m_mesh);
    EXPECT_FALSE(doc->m_functionA);
  }
}

TEST_F(PolygonizeTest, EmptySetARunsOnToAnEmptyMesh) {
  // The dialog proposes the empty set's inverted box; the function is
  // negative everywhere, so no start point is found and the mesh is empty.
  open(writeText("empty.pwn", "0\n"));
  host.answerOk<CPolygonizationDlg>();
  doc->onCommand(command::kPolygonize);
  ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  EXPECT_TRUE(host.errors.empty());
  EXPECT_EQ(doc->m_polygonizationDlg.m_xMin, 1e10f);
  EXPECT_EQ(doc->m_polygonizationDlg.m_xMax, -1e10f);
  ASSERT_TRUE(doc->m_mesh);
  EXPECT_EQ(doc->m_mesh->polygonCount, 0);
  EXPECT_EQ(doc->m_mesh->vertexCount, 0);
  EXPECT_EQ(doc->m_statisticsDlg.m_cells, 1);
  EXPECT_EQ(doc->m_statisticsDlg.m_functionCalls, 100000);  // the search for a positive point
  ASSERT_FALSE(host.captions.empty());
  EXPECT_NE(host.captions.back().find("    #triangles:0"), std::string::npos);
}

// Each run refines set A's function and reorders the set; a later run, with
// the same settings or others, still gives the bytes of a fresh run.
TEST_F(PolygonizeTest, LaterRunsGiveTheBytesOfAFreshRun) {
  const std::string file = std::string(VARNEK_SOURCE_DIR) + "/samples/bunny.pwn";
  struct Run {
    float grid, maxError;
    int command;
  };
  const Run runs[] = {
      {0.02f, 0.005f, command::kPolygonize},
      {0.03f, 0.005f, command::kPolygonize},  // another grid
      {0.03f, 0.005f, command::kPolygonize},  // a repeat keeps the function
      {0.03f, 0.01f, command::kPolygonize},   // another Max_Error
      {0.03f, 0.01f, command::kPolygonizeSharp},
      {0.02f, 0.005f, command::kPolygonize},  // back to the first
  };
  auto answer = [](ScriptedPlatform& h, const Run& run) {
    h.answerOk<CPolygonizationDlg>([run](CPolygonizationDlg& d) {
      d.m_gridSize = run.grid;
      d.m_maxError = run.maxError;
    });
  };
  auto fresh = [&](const Run& run) {
    ScriptedPlatform freshHost;
    CVarnekDoc other(freshHost);
    freshHost.openNames.push_back(file);
    other.onCommand(command::kOpenPwnFile);
    answer(freshHost, run);
    other.onCommand(run.command);
    EXPECT_TRUE(other.writeMeshFile(path("fresh.poly")));
    return std::pair{readText(path("fresh.poly")), other.m_statisticsDlg.m_cells};
  };
  open(file);
  const MPUFunction* previous = nullptr;
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    answer(host, runs[i]);
    doc->onCommand(runs[i].command);
    ASSERT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
    ASSERT_TRUE(doc->writeMeshFile(path("again.poly")));
    const auto [bytes, cells] = fresh(runs[i]);
    EXPECT_TRUE(readText(path("again.poly")) == bytes);
    if (i == 2) {
      EXPECT_EQ(doc->m_functionA.get(), previous);  // the repeat refined nothing anew
    } else {
      EXPECT_EQ(doc->m_statisticsDlg.m_cells, cells);  // a fresh run's statistics
    }
    previous = doc->m_functionA.get();
  }
}

}  // namespace
}  // namespace varnek
