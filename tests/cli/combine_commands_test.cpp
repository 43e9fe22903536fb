/*
 * Runs the boolean, morph and combine-points commands on two small sampled spheres and checks exit
 * status, printed statistics and the files written. The fixture puts a.pwn and b.pwn in place
 * before a test body starts, and the tests then pass command lines to run() and read the results
 * back through the library's own readers. Two tests compare whole files byte for byte: one across
 * thread counts, the other between the command line and a document driven by scripted dialog
 * answers. Bad calls are kept in a table of arguments, expected status and expected message.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/file_formats.h"
#include "data/point_set.h"
#include "document/varnek_doc.h"
#include "tests/cli/cli_test_support.h"
#include "tests/document/scripted_platform.h"
#include "tests/experiments/combine_fixtures.h"

namespace varnek {
namespace {

using namespace combine_testing;

class CombineCommandsCli : public testing::CliTest {
 protected:
  // The base set-up comes first because the writes below already need path(). The sizes 400 and
  // 300 are relied on later: the JSON test expects 400 points, and the combine-points test uses
  // their sum, 700, as its upper bound.
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_TRUE(writePwn(sampleSphere(400, kRadiusA, kCentreA), path("a.pwn")).ok);
    ASSERT_TRUE(writePwn(sampleSphere(300, kRadiusB, kCentreB), path("b.pwn")).ok);
  }
};

TEST_F(CombineCommandsCli, BooleanWritesAClosedMeshAndPrintsTheStatistics) {
  for (const char* op : {"union", "intersection", "difference"}) {
    auto r = run(std::string("boolean a.pwn b.pwn --op ") + op +
                 " --grid-size 0.1 --max-error 0.02 -o out.poly");
    // A fatal check, because out.poly is reused by the three operations: after a failed run, the
    // mesh read next could be the one the previous operation left.
    ASSERT_EQ(r.status, 0) << op << ": " << r.err;
    EXPECT_EQ(r.err, "");
    auto mesh = readPoly(path("out.poly"), false);
    ASSERT_TRUE(mesh.ok) << op;
    EXPECT_TRUE(isClosed(mesh)) << op;
    for (const char* label : {"Time (sec.): ", "# function calls: ", "# cells: "})
      EXPECT_NE(r.out.find(label), std::string::npos) << label << " in\n" << r.out;
    // The closing newline makes the match exact: without it, a file of 120 triangles would also
    // accept a printed 1204.
    EXPECT_NE(r.out.find("# triangles: " + std::to_string(mesh.triangles.size()) + "\n"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(CombineCommandsCli, BlendSupportAndJson) {
  auto r =
      run("boolean a.pwn b.pwn --op union --blend 0.25 1 1 --support 3 --grid-size 0.1 --max-error "
          "0.02 "
          "-o blend.polyWithN --json");
  ASSERT_EQ(r.status, 0) << r.err;
  bool ok = false;
  auto values = testing::parseFlatJson(r.out, ok);
  ASSERT_TRUE(ok) << r.out;
  auto mesh = readPoly(path("blend.polyWithN"), true);
  ASSERT_TRUE(mesh.ok);
  EXPECT_EQ(values["triangles"], double(mesh.triangles.size()));
  // The count of a.pwn alone, not the 700 of both inputs.
  EXPECT_EQ(values["points"], 400);
  EXPECT_GT(values["function_calls"], 0);
}

// Times -0.25 and 1.25 extrapolate beyond the two shapes, so only a non-empty mesh is asked for,
// not a closed one.
TEST_F(CombineCommandsCli, MorphAcceptsTimesOutsideTheUnitInterval) {
  for (const char* t : {"0.5", "-0.25", "1.25"}) {
    auto r = run(std::string("morph a.pwn b.pwn --time ") + t +
                 " --grid-size 0.1 --max-error 0.02 -o m.poly");
    ASSERT_EQ(r.status, 0) << "time " << t << ": " << r.err;
    auto mesh = readPoly(path("m.poly"), false);
    ASSERT_TRUE(mesh.ok) << t;
    EXPECT_FALSE(mesh.triangles.empty()) << t;
  }
}

// Boolean and morph at --threads 1, 2 and 7: the same bytes.
using ThreadsCombineCommands = CombineCommandsCli;
// The alias keeps the fixture but gives the test a suite name of its own, so a test filter can
// select it separately.
TEST_F(ThreadsCombineCommands, EveryThreadCountWritesTheSameBytes) {
  for (const std::string command :
       {"boolean a.pwn b.pwn --op difference", "morph a.pwn b.pwn --time 0.5"}) {
    const std::string args = command + " --grid-size 0.04 --max-error 0.01";
    // The single-threaded file is the reference; many.poly is overwritten by the runs with 2 and 7
    // threads.
    ASSERT_EQ(run(args + " --threads 1 -o one.poly").status, 0) << command;
    for (const char* threads : {"2", "7"}) {
      ASSERT_EQ(run(args + " --threads " + threads + " -o many.poly").status, 0) << command;
      EXPECT_EQ(readText(path("many.poly")), readText(path("one.poly"))) << command << threads;
    }
  }
}

TEST_F(CombineCommandsCli, CombinePointsWritesTheKeptSetAtExactlyTheName) {
  auto r = run("combine-points a.pwn b.pwn --op difference --max-error 0.02 -o kept.pwn");
  ASSERT_EQ(r.status, 0) << r.err;
  PointSet kept;
  ASSERT_TRUE(readPwn(kept, path("kept.pwn")).ok);
  EXPECT_FALSE(std::filesystem::exists(path("kept.pwn.pwn")));
  EXPECT_GT(kept.count, 0);
  // Strictly below 400 + 300, so the difference must have dropped at least one point.
  EXPECT_LT(kept.count, 700);
  EXPECT_NE(r.out.find("Points kept: " + std::to_string(kept.count) + "\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("# function calls: 0\n"), std::string::npos) << r.out;

  // Other formats by the name's extension, with the same points.
  r = run("combine-points a.pwn b.pwn --op difference --max-error 0.02 -o kept.XYZN");
  // The format is passed explicitly when reading back, so the upper-case extension puts only the
  // command's choice of format to the test.
  ASSERT_EQ(r.status, 0) << r.err;
  PointSet asText;
  ASSERT_TRUE(readPointCloud(asText, path("kept.XYZN"), FileFormat::xyzn).ok);
  EXPECT_EQ(asText.count, kept.count);
}

// In the table below, status 2 goes with arguments that are wrong in themselves, such as an
// unknown operation or an unsupported output extension, and status 1 with files that are missing,
// empty or cannot be written.
struct BadCall {
  const char* arguments;
  int status;
  const char* message;
};

TEST_F(CombineCommandsCli, BadInputGivesOneErrorLineAndNoFile) {
  const BadCall calls[] = {
      {"boolean a.pwn b.pwn --op xor -o out.poly", 2, "--op"},
      {"boolean a.pwn b.pwn --op union --grid-size 0 -o out.poly", 2, "--grid-size"},
      {"boolean a.pwn missing.pwn --op union -o out.poly", 1, "missing.pwn"},
      {"morph a.pwn b.pwn -o out.poly", 2, "--time"},
      {"morph a.pwn b.pwn --time nan -o out.poly", 2, "--time"},
      {"boolean a.pwn b.pwn --op union --blend 1 inf 1 -o out.poly", 2, "--blend"},
      {"boolean a.pwn b.pwn --op union -o no/dir/out.poly", 1, "no/dir/out.poly"},
      {"morph empty.pwn b.pwn --time 0.5 -o out.poly", 1, "set A"},
      {"combine-points a.pwn empty.pwn --op union -o out.pwn", 1, "set B"},
      {"combine-points a.pwn b.pwn --op union -o out.poly", 2,
       "out.poly: Varnek writes point sets as .pwn, .ply, .xyzn"},
      {"boolean a.pwn b.pwn --op union -o out.vtk", 2, "Varnek writes meshes as"},
  };
  // A file that exists and declares zero points, so these rows fail on the empty set and not on a
  // missing file.
  writeText("empty.pwn", "0\n");
  for (const BadCall& c : calls) expectFailure(c.arguments, c.status, c.message, "out.poly");
}

// Combinations after each other (and after Polygonize) in one document give
// the bytes of the command line, which runs each in a fresh document.
TEST_F(CombineCommandsCli, LaterCombinationsInOneDocumentEqualTheCommandLine) {
  // Clouds large enough that rounding-level differences of the fits reach
  // the six decimals of the file.
  const std::string flags = " --grid-size 0.03 -o cli.poly";
  const std::string sphere = testing::sample("sphere.pwn"), torus = testing::sample("torus.pwn");
  ScriptedPlatform host;
  CVarnekDoc doc(host);
  host.openNames = {sphere, torus};
  doc.onCommand(command::kOpenPwnFile);
  doc.onCommand(command::kReadPointsB);
  host.answerOk<CPolygonizationDlg>();
  doc.onCommand(command::kPolygonize);
  ASSERT_EQ(doc.lastOutcome(), CommandOutcome::done) << doc.lastError();
  // Sets the same 0.03 spacing as the command-line flags; the two must change together or the
  // bytes will differ.
  auto answerGrid = [&host] {
    host.answerOk<CPolygonizationDlg>([](CPolygonizationDlg& d) { d.m_gridSize = 0.03f; });
  };
  // Operation 0 pairs with union and 2 with difference; time is read only for the morph row. The
  // order matters, since each run starts from the state the previous one left in the document.
  const struct {
    const char* arguments;
    int command;
    int operation;
    float time;
  } runs[] = {
      {"boolean --op union", command::kBooleanOperation, 0, 0},
      {"morph --time 0.5", command::kMorphing, 0, 0.5f},
      {"boolean --op difference", command::kBooleanOperation, 2, 0},
      {"boolean --op difference", command::kBooleanOperation, 2, 0},  // a repeat
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.arguments);
    if (r.command == command::kMorphing)
      host.answerOk<CMorphingDlg>([&r](CMorphingDlg& d) { d.m_time = r.time; });
    else
      host.answerOk<CBooleanOperationDlg>(
          [&r](CBooleanOperationDlg& d) { d.m_operation = r.operation; });
    // Queued after the combination's own dialog answer and before the command that uses both.
    answerGrid();
    doc.onCommand(r.command);
    ASSERT_EQ(doc.lastOutcome(), CommandOutcome::done) << doc.lastError();
    ASSERT_TRUE(doc.writeMeshFile(path("doc.poly")));
    const testing::CliResult cli =
        run(std::string(r.arguments) + " '" + sphere + "' '" + torus + "'" + flags);
    ASSERT_EQ(cli.status, 0) << cli.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both mesh files in full.
    EXPECT_TRUE(readText(path("cli.poly")) == readText(path("doc.poly")));
  }
}

}  // namespace
}  // namespace varnek
