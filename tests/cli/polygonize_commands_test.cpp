#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/file_formats.h"
#include "document/varnek_doc.h"
#include "tests/cli/cli_test_support.h"
#include "tests/data/las_builder.h"
#include "tests/document/scripted_platform.h"

namespace varnek {
namespace {

using testing::CliTest;
using testing::sample;
using PolygonizeCommandTest = CliTest;

TEST_F(PolygonizeCommandTest, WritesAClosedMeshAtTheGivenPathAndPrintsTheStatistics) {
  auto r = run("polygonize '" + sample("sphere.pwn") + "' -o out.poly --grid-size 0.03");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto mesh = readPoly(path("out.poly"), false);
  ASSERT_TRUE(mesh.ok);
  EXPECT_TRUE(isClosed(mesh));
  EXPECT_FALSE(std::filesystem::exists(path("out.poly.poly")));
  for (const char* label : {"Time (sec.): ", "# function calls: ", "# cells: "})
    EXPECT_NE(r.out.find(label), std::string::npos) << label << " in\n" << r.out;
  EXPECT_NE(r.out.find("# triangles: " + std::to_string(mesh.triangles.size()) + "\n"),
            std::string::npos)
      << r.out;
}

TEST_F(PolygonizeCommandTest, DualMesherWritesAClosedMeshOfTheBoxWithItsCorners) {
  auto r = run("polygonize '" + sample("box.pwn") + "' -o out.poly --grid-size 0.03 --mesher dual");
  ASSERT_EQ(r.status, 0) << r.err;
  auto mesh = readPoly(path("out.poly"), false);
  ASSERT_TRUE(mesh.ok);
  EXPECT_TRUE(isClosed(mesh));
  EXPECT_NE(r.out.find("# triangles: " + std::to_string(mesh.triangles.size()) + "\n"),
            std::string::npos)
      << r.out;
}

// The format follows the name: .polyWithN carries unit vertex normals,
// .poly none; an extension Varnek does not write is refused.
TEST_F(PolygonizeCommandTest, OutputFormatFollowsTheName) {
  auto r = run("polygonize '" + sample("sphere.pwn") + "' -o out.polyWithN --grid-size 0.05");
  ASSERT_EQ(r.status, 0) << r.err;
  auto withNormals = readPoly(path("out.polyWithN"), true);
  ASSERT_TRUE(withNormals.ok);
  for (const Float3& n : withNormals.normals)
    ASSERT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-4);

  r = run("polygonize '" + sample("sphere.pwn") + "' -o mesh.poly --grid-size 0.05");
  ASSERT_EQ(r.status, 0) << r.err;
  auto plain = readPoly(path("mesh.poly"), false);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.vertices.size(), withNormals.vertices.size());
  EXPECT_EQ(plain.triangles, withNormals.triangles);

  for (const char* name : {"mesh.txt", "mesh.vtk", "mesh", "mesh.pwn"})
    expectFailure("polygonize '" + sample("sphere.pwn") + "' -o " + name, 2,
                  ": Varnek writes meshes as .ply, .poly, .polyWithN, .obj, .off, .stl", name);
}

// Every exchange format out holds the same mesh: the PLY's vertices read back
// as a cloud, the STL has one record per triangle, OBJ and OFF one line each.
TEST_F(PolygonizeCommandTest, ExchangeFormatsHoldTheSameMesh) {
  const std::string input = "'" + sample("sphere.pwn") + "' --grid-size 0.05 -o ";
  ASSERT_EQ(run("polygonize " + input + "ref.poly").status, 0);
  const auto reference = readPoly(path("ref.poly"), false);
  ASSERT_TRUE(reference.ok);
  const std::size_t v = reference.vertices.size(), t = reference.triangles.size();
  for (const char* name : {"m.ply", "m.PLY", "m.obj", "m.off", "m.stl"}) {
    const testing::CliResult r = run("polygonize " + input + name + " --normals");
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_NE(r.out.find(std::string("Mesh written to ") + name), std::string::npos);
  }
  PointSet vertices;
  PointCloudInfo info;
  ASSERT_TRUE(readPointCloud(vertices, path("m.ply"), std::nullopt, &info));
  EXPECT_TRUE(info.hasNormals);
  ASSERT_EQ(std::size_t(vertices.count), v);
  EXPECT_NEAR(vertices.points[7].x, reference.vertices[7].x, 1e-6);  // .poly has six decimals
  EXPECT_EQ(readText(path("m.ply")), readText(path("m.PLY")));
  EXPECT_EQ(readText(path("m.stl")).size(), 84 + 50 * t);
  const std::string obj = readText(path("m.obj"));
  EXPECT_EQ(std::count(obj.begin(), obj.end(), 'f'), std::ptrdiff_t(t));
  EXPECT_EQ(readText(path("m.off")).substr(0, 5), "NOFF\n");
  EXPECT_EQ(testing::lineCount(readText(path("m.off"))), int(2 + v + t));

  ASSERT_EQ(run("polygonize " + input + "ascii.ply --ascii").status, 0);
  EXPECT_EQ(readText(path("ascii.ply")).substr(0, 21), "ply\nformat ascii 1.0\n");
  ASSERT_TRUE(readPointCloud(vertices, path("ascii.ply"), std::nullopt, &info));
  EXPECT_FALSE(info.hasNormals);  // no --normals
  EXPECT_EQ(std::size_t(vertices.count), v);
}

// Clouds in as PLY and XYZN (and from standard input) give the mesh the .pwn gives.
TEST_F(PolygonizeCommandTest, CloudsInEveryFormatGiveTheSameMesh) {
  PointSet set;
  ASSERT_TRUE(readPwn(set, sample("sphere.pwn")));
  ASSERT_TRUE(writePointSet(set, path("s.ply"), FileFormat::ply));
  ASSERT_TRUE(writePointSet(set, path("s.xyzn"), FileFormat::xyzn));
  ASSERT_TRUE(writePointSet(set, path("s.pwn"), FileFormat::pwn));
  std::string reference;
  for (const char* input : {"s.ply", "s.xyzn", "--format xyzn -", "--format PLY -"}) {
    const std::string stdinFile =
        std::string(input).find("xyzn -") != std::string::npos ? "s.xyzn" : "s.ply";
    const testing::CliResult r = run(
        std::string("polygonize ") + input + " --grid-size 0.05 -o out.poly", "", path(stdinFile));
    ASSERT_EQ(r.status, 0) << input << ": " << r.err;
    if (reference.empty()) reference = readText(path("out.poly"));
    EXPECT_EQ(readText(path("out.poly")), reference) << input;
  }
  expectFailure("polygonize - -o none.poly", 1, "standard input: reading it needs its format",
                "none.poly");
  expectFailure("polygonize s.ply --format vtk -o none.poly", 2, "--format", "none.poly");
}

TEST_F(PolygonizeCommandTest, ACloudWithoutNormalsSaysSo) {
  writeText("bare.xyz", "0 0 0\n1 0 0\n0 1 0\n");
  expectFailure("polygonize bare.xyz -o out.ply", 1,
                "bare.xyz: the file has no normals; add --estimate-normals", "out.ply");
  const testing::CliResult r = run("info bare.xyz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Points: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Normals: no (the file has no normals)\n"), std::string::npos) << r.out;
}

// A LAS scan in survey coordinates: no normals, so it takes --estimate-normals,
// and the mesh comes out where the survey put it.
TEST_F(PolygonizeCommandTest, ALasScanIsMeshedWithEstimatedNormals) {
  testing::LasBuilder las;
  las.minor = 4;
  las.pointFormat = 6;
  las.scale[0] = las.scale[1] = las.scale[2] = 0.001;
  las.offset[0] = 500000;
  las.offset[1] = 5000000;
  las.offset[2] = 200;
  const int n = 1500;
  for (int i = 0; i < n; ++i) {  // a sphere of 10 m, Fibonacci samples
    const double z = 1 - 2 * (i + 0.5) / n, r = std::sqrt(1 - z * z), phi = 2.39996323 * i;
    las.points.push_back({int(std::lround(10000 * r * std::cos(phi))),
                          int(std::lround(10000 * r * std::sin(phi))),
                          int(std::lround(10000 * z))});
  }
  writeText("scan.las", las.bytes());
  testing::LasBuilder laz = las;
  laz.pointFormat |= 0x80;
  writeText("scan.laz", laz.bytes());
  expectFailure("polygonize scan.las -o out.ply", 1, "scan.las: the file has no normals",
                "out.ply");
  expectFailure("polygonize scan.laz -o out.ply", 1, "decompress it to .las first", "out.ply");
  const testing::CliResult r =
      run("polygonize scan.las --estimate-normals --grid-size 0.05 -o out.obj --no-progress");
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream mesh(path("out.obj"));
  std::string line;
  int vertices = 0;
  while (std::getline(mesh, line)) {
    double x, y, z;
    if (std::sscanf(line.c_str(), "v %lf %lf %lf", &x, &y, &z) != 3) continue;
    ++vertices;
    EXPECT_NEAR(std::hypot(x - 500000, y - 5000000, z - 200), 10, 0.3) << line;
  }
  EXPECT_GT(vertices, 500);
}

TEST_F(PolygonizeCommandTest, JsonIsOneObjectWithTheRunFigures) {
  auto r = run("polygonize '" + sample("sphere.pwn") + "' -o out.poly --grid-size 0.05 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  bool ok = false;
  auto values = testing::parseFlatJson(r.out, ok);
  ASSERT_TRUE(ok) << r.out;
  for (const char* key : {"time_s", "function_calls", "cells", "points", "vertices", "triangles"})
    EXPECT_EQ(values.count(key), 1u) << key;
  auto mesh = readPoly(path("out.poly"), false);
  EXPECT_EQ(values["triangles"], double(mesh.triangles.size()));
  EXPECT_EQ(values["vertices"], double(mesh.vertices.size()));
  EXPECT_EQ(values["points"], 4000);
  EXPECT_GT(values["function_calls"], 0);
  EXPECT_GT(values["time_s"], 0);
  EXPECT_EQ(testing::lineCount(r.out), 1);
}

// With --json a failure is one object on standard output too, whatever the
// command and whether the run or the flags failed.
TEST_F(PolygonizeCommandTest, JsonErrorsAreOneObject) {
  const struct {
    const char* arguments;
    int status;
    const char* mentions;
  } cases[] = {
      {"polygonize missing.pwn -o out.poly --json", 1, "missing.pwn"},
      {"polygonize SPHERE -o out.poly --json --grid-size 0", 2, "--grid-size"},
      {"info missing\\\"quoted.pwn --json", 1, "missing\\\"quoted.pwn"},
      {"boundary missing.pwn -o out.pwn --json", 1, "missing.pwn"},
      {"polygonize SPHERE -o out.poly --json --isovalue -10", 1, "no surface"},
  };
  for (const auto& c : cases) {
    std::string arguments = c.arguments;
    if (auto at = arguments.find("SPHERE"); at != std::string::npos)
      arguments =
          arguments.substr(0, at) + "'" + sample("sphere.pwn") + "'" + arguments.substr(at + 6);
    const auto r = run(arguments);
    EXPECT_EQ(r.status, c.status) << arguments << "\n" << r.out;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << arguments << "\n" << r.err;
    EXPECT_EQ(r.out.rfind("{\"error\": \"", 0), 0u) << arguments << "\n" << r.out;
    EXPECT_TRUE(r.out.ends_with("\"}\n")) << r.out;
    EXPECT_EQ(testing::lineCount(r.out), 1) << r.out;
    EXPECT_NE(r.out.find(c.mentions), std::string::npos) << arguments << "\n" << r.out;
  }
}

// Same input and flags: the same bytes.
TEST_F(PolygonizeCommandTest, RunsAreReproducible) {
  const std::string args = "polygonize '" + sample("torus.pwn") + "' --grid-size 0.04 -o ";
  ASSERT_EQ(run(args + "a.poly").status, 0);
  ASSERT_EQ(run(args + "b.poly").status, 0);
  EXPECT_EQ(readText(path("a.poly")), readText(path("b.poly")));
}

// --threads 1, 2 and 7 write the same bytes, with both meshers and with the
// normals estimated first.
using ThreadsPolygonizeCommand = PolygonizeCommandTest;
TEST_F(ThreadsPolygonizeCommand, EveryThreadCountWritesTheSameBytes) {
  for (const std::string extra : {"", " --mesher dual", " --estimate-normals"}) {
    const std::string args =
        "polygonize '" + sample("torus.pwn") + "' --grid-size 0.03 --no-progress" + extra;
    ASSERT_EQ(run(args + " --threads 1 -o one.poly").status, 0) << extra;
    for (const char* threads : {"2", "7"}) {
      ASSERT_EQ(run(args + " --threads " + threads + " -o many.poly").status, 0) << extra;
      EXPECT_EQ(readText(path("many.poly")), readText(path("one.poly"))) << extra << threads;
    }
  }
}

// The tool and a windowed host running the same commands with the dialogs
// confirmed unchanged write the same bytes.
TEST_F(PolygonizeCommandTest, WritesWhatTheDocumentCommandsWrite) {
  ASSERT_EQ(run("polygonize '" + sample("torus.pwn") + "' -o cli.poly").status, 0);
  ScriptedPlatform host;
  CVarnekDoc doc(host);
  host.openNames.push_back(sample("torus.pwn"));
  doc.onCommand(command::kOpenPwnFile);
  host.answerOk<CPolygonizationDlg>();
  doc.onCommand(command::kPolygonize);
  host.saveNames.push_back(path("doc"));
  doc.onCommand(command::kSaveMesh);
  ASSERT_EQ(doc.lastOutcome(), CommandOutcome::done) << doc.lastError();
  EXPECT_EQ(readText(path("cli.poly")), readText(path("doc.poly")));
}

// --box replaces the points' box: the trace stops a tenth of the box's
// extent (plus a cell) beyond it.
TEST_F(PolygonizeCommandTest, BoxFlagBoundsTheTrace) {
  auto r = run("polygonize '" + sample("sphere.pwn") +
               "' -o half.poly --grid-size 0.03 --box -2 2 -2 2 0.5 2");
  ASSERT_EQ(r.status, 0) << r.err;
  auto mesh = readPoly(path("half.poly"), false);
  ASSERT_TRUE(mesh.ok);
  ASSERT_FALSE(mesh.vertices.empty());
  const float cell = 0.03f * 2 * std::sqrt(3.0f);
  for (const Float3& v : mesh.vertices) ASSERT_GE(v.z, 0.5f - 0.15f - cell);
  EXPECT_FALSE(isClosed(mesh));
}

// The function flags reach the fit: without sharp features the box comes out
// differently.
TEST_F(PolygonizeCommandTest, FunctionFlagsChangeTheFit) {
  const std::string args = "polygonize '" + sample("box.pwn") + "' --grid-size 0.04 ";
  ASSERT_EQ(run(args + "-o sharp.poly").status, 0);
  ASSERT_EQ(run(args + "--no-sharp -o smooth.poly").status, 0);
  ASSERT_EQ(run(args + "--nmin 40 --alpha 0.9 -o wide.poly").status, 0);
  EXPECT_NE(readText(path("sharp.poly")), readText(path("smooth.poly")));
  EXPECT_NE(readText(path("sharp.poly")), readText(path("wide.poly")));
}

TEST_F(PolygonizeCommandTest, BadFlagsAndFilesGiveOneLineAndAFailureStatus) {
  writeText("letters.pwn", "2\n0 0 0\n1 x 1\n0 0 1\n0 0 1\n");
  const std::string sphere = "'" + sample("sphere.pwn") + "'";
  struct Case {
    std::string arguments;
    const char* mentions;  // a word the message must contain
  };
  const Case cases[] = {
      {"polygonize " + sphere + " -o out.poly --bogus", "--bogus"},
      {"polygonize " + sphere + " -o out.poly --grid-size 0", "--grid-size"},
      {"polygonize " + sphere + " -o out.poly --grid-size abc", "--grid-size"},
      {"polygonize " + sphere + " -o out.poly --max-level -1", "--max-level"},
      {"polygonize " + sphere + " -o out.poly --max-level abc", "--max-level"},
      {"polygonize " + sphere + " -o out.poly --isovalue nan", "--isovalue"},
      {"polygonize " + sphere + " -o out.poly --box 0 1 0 inf 0 1", "--box"},
      {"polygonize " + sphere + " -o out.poly --box 1 0 0 1 0 1", "--box"},
      {"polygonize " + sphere + " -o out.poly --box 1 2", "--box"},
      {"polygonize " + sphere + " -o out.poly --mesher marching", "--mesher"},
      {"polygonize " + sphere, "--output"},
      {"polygonize -o out.poly", "INPUT"},
      {"", "subcommand"},
      {"frobnicate", "frobnicate"},
      {"polygonize missing.pwn -o out.poly", "missing.pwn"},
      {"polygonize letters.pwn -o out.poly", "letters.pwn"},
      {"info missing.pwn", "missing.pwn"},
      {"polygonize " + sphere + " -o no/such/dir/out.poly", "no/such/dir"},
      {"polygonize empty.pwn -o out.poly", "no points"},
  };
  writeText("empty.pwn", "0\n");
  for (const Case& c : cases) expectFailure(c.arguments, 0, c.mentions, "out.poly");
  EXPECT_EQ(run("polygonize missing.pwn -o out.poly").status, 1);
}

// The output is checked before the points are read, and a file already there
// is left as it was when the run fails.
TEST_F(PolygonizeCommandTest, OutputIsCheckedBeforeTheWorkAndNotTouchedOnFailure) {
  auto r = run("polygonize missing.pwn -o no/such/dir/out.poly");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no/such/dir/out.poly"), std::string::npos) << r.err;

  writeText("kept.poly", "old contents");
  r = run("polygonize '" + sample("sphere.pwn") +
          "' -o kept.poly --grid-size 0.05 --isovalue -100");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(readText(path("kept.poly")), "old contents");
  r = run("polygonize missing.pwn -o fresh.poly");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(path("fresh.poly")));
}

// No surface, or nothing traced, is never a silent empty file: one line,
// status 1, no file. Untrimmed, an iso offset this large gives a square of two
// triangles on the root cube's face and a box away from the sphere a
// fragment outside it; both stand for "nothing there".
TEST_F(PolygonizeCommandTest, SurfaceNotFoundIsARunFailure) {
  const struct {
    const char* flags;
    const char* says;
  } cases[] = {
      {"--grid-size 0.05 --isovalue -100", "no surface found"},
      {"--grid-size 0.05 --isovalue 0.5", "no surface found near the points"},
      {"--grid-size 0.05 --box 0.8 1 0.8 1 0.8 1", "no surface found near the points"},
      {"--grid-size 0.9 --untrimmed", "no surface crossed the first cell"},
  };
  for (const auto& c : cases) {
    auto r = run("polygonize '" + sample("sphere.pwn") + "' -o out.poly " + c.flags);
    EXPECT_EQ(r.status, 1) << c.flags;
    EXPECT_EQ(testing::lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("out.poly"))) << c.flags;
  }
}

// --untrimmed is the document's trace with "Trim to data" off, byte for byte.
TEST_F(PolygonizeCommandTest, UntrimmedWritesWhatTheUntrimmedDocumentWrites) {
  ASSERT_EQ(run("polygonize '" + sample("bunny.pwn") + "' --untrimmed -o cli.poly").status, 0);
  ScriptedPlatform host;
  CVarnekDoc doc(host);
  host.openNames.push_back(sample("bunny.pwn"));
  doc.onCommand(command::kOpenPwnFile);
  doc.onCommand(command::kTrimToData);
  EXPECT_FALSE(doc.m_trimToData);
  host.answerOk<CPolygonizationDlg>();
  doc.onCommand(command::kPolygonize);
  host.saveNames.push_back(path("doc"));
  doc.onCommand(command::kSaveMesh);
  ASSERT_EQ(doc.lastOutcome(), CommandOutcome::done) << doc.lastError();
  EXPECT_EQ(readText(path("cli.poly")), readText(path("doc.poly")));
}

// --watertight is the document's trace with "Closed solid" on, byte for
// byte, and says how much it capped; an open sheet is closed at the box, and
// the output says that the points enclose no solid there.
TEST_F(PolygonizeCommandTest, WatertightWritesTheClosedDocumentsMeshAndTheCappedArea) {
  const auto r = run("polygonize '" + sample("bunny.pwn") + "' --watertight -o cli.poly");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Capped area: "), std::string::npos) << r.out;
  ScriptedPlatform host;
  CVarnekDoc doc(host);
  host.openNames.push_back(sample("bunny.pwn"));
  doc.onCommand(command::kOpenPwnFile);
  doc.onCommand(command::kWatertight);
  EXPECT_TRUE(doc.m_watertight);
  host.answerOk<CPolygonizationDlg>();
  doc.onCommand(command::kPolygonize);
  EXPECT_GE(doc.m_lastCappedArea, 0);
  host.saveNames.push_back(path("doc"));
  doc.onCommand(command::kSaveMesh);
  ASSERT_EQ(doc.lastOutcome(), CommandOutcome::done) << doc.lastError();
  EXPECT_EQ(readText(path("cli.poly")), readText(path("doc.poly")));

  // The upper half of a unit sphere, as .xyzn with outward normals.
  std::string cloud;
  for (int i = 0; i < 2000; ++i) {
    const double z = 1.0 - (i + 0.5) / 2000, r = std::sqrt(1 - z * z), phi = 2.39996323 * i;
    const std::string p = std::to_string(r * std::cos(phi)) + " " +
                          std::to_string(r * std::sin(phi)) + " " + std::to_string(z);
    cloud += p + " " + p + "\n";
  }
  writeText("cap.xyzn", cloud);
  const auto open = run("polygonize cap.xyzn --watertight --grid-size 0.04 -o cap.ply --json");
  ASSERT_EQ(open.status, 0) << open.err;
  bool ok = false;
  auto values = testing::parseFlatJson(open.out, ok);
  ASSERT_TRUE(ok) << open.out;
  EXPECT_GT(values["box_capped_area"], 0);
  EXPECT_GE(values["capped_area"], values["box_capped_area"]);
  EXPECT_GT(values["area"], values["capped_area"]);
  const auto text = run("polygonize cap.xyzn --watertight --grid-size 0.04 -o cap.ply");
  EXPECT_NE(text.out.find("Closed at the tracing box: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("the points enclose no solid there"), std::string::npos) << text.out;
  // Trimmed, the mesh is what it was: nothing is said of caps.
  const auto trimmed = run("polygonize cap.xyzn --grid-size 0.04 -o cap.ply");
  EXPECT_EQ(trimmed.out.find("Capped"), std::string::npos) << trimmed.out;
  expectFailure("polygonize cap.xyzn --watertight --untrimmed -o none.ply", 2, "excludes",
                "none.ply");
}

// Ctrl+C stops a run through its progress check: one line, status 130, and no
// file. (A background job of a shell starts with SIGINT ignored; the run
// installs its own handler, so the signal still reaches it.)
TEST_F(PolygonizeCommandTest, InterruptStopsTheRunCleanly) {
  const std::string script = "cd '" + path("") + "' && '" + VARNEK_CLI + "' polygonize '" +
                             sample("sphere.pwn") +
                             "' -o out.poly --grid-size 0.0003 >stdout.txt 2>stderr.txt "
                             "</dev/null & pid=$!; sleep 1; kill -INT $pid; wait $pid";
  const int raw = std::system(script.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 130);
  const std::string err = readText(path("stderr.txt"));
  EXPECT_EQ(testing::lineCount(err), 1) << err;
  EXPECT_NE(err.find("stopped"), std::string::npos) << err;
  EXPECT_EQ(readText(path("stdout.txt")), "");
  EXPECT_FALSE(std::filesystem::exists(path("out.poly")));
}

// Running out of memory ends the run with status 1 and a message, not a crash.
TEST_F(PolygonizeCommandTest, OutOfMemoryIsARunFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#else
  auto r = run("polygonize '" + sample("sphere.pwn") + "' -o out.poly --grid-size 0.001",
               "ulimit -v 120000 &&");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(testing::lineCount(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("memory"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("out.poly")));
#endif
}

TEST_F(PolygonizeCommandTest, HelpIsEverywhere) {
  for (const char* arguments : {"--help", "polygonize --help", "info --help"}) {
    auto r = run(arguments);
    EXPECT_EQ(r.status, 0) << arguments;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << arguments;
  }
  EXPECT_NE(run("polygonize --help").out.find("--grid-size"), std::string::npos);
}

TEST_F(PolygonizeCommandTest, UnknownCommandIsAUsageErrorWithOrWithoutHelp) {
  for (const char* arguments :
       {"nosuch", "nosuch --help", "nosuch -h", "nosuch --version", "--help nosuch"})
    expectFailure(arguments, 2, "unknown command nosuch", "out.poly");
  const testing::CliResult r = run("--json nosuch --help");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("{\"error\": \"unknown command nosuch"), std::string::npos) << r.out;
}

TEST_F(PolygonizeCommandTest, VersionIsOneLineAndSuccess) {
  const auto r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "varnek-cli 1.0\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(PolygonizeCommandTest, InfoPrintsCountBoxAndDiagonal) {
  auto r = run("info '" + sample("sphere.pwn") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Points: 4000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Bounding box: x "), std::string::npos) << r.out;
  r = run("info --json '" + sample("sphere.pwn") + "'");
  bool ok = false;
  auto values = testing::parseFlatJson(r.out, ok);
  // min and max are arrays, which the flat reader does not take: check the rest.
  EXPECT_NE(r.out.find("\"points\": 4000"), std::string::npos) << r.out;
  const auto d = r.out.find("\"diagonal\": ");
  ASSERT_NE(d, std::string::npos);
  EXPECT_NEAR(std::stod(r.out.substr(d + 12)), 2 * std::sqrt(3.0), 0.05);
  (void)values;
}

// === Clouds far from zero

// `file` (.pwn) moved by `offset` along every axis, written with six decimals.
std::string movedPwn(const std::string& file, const double offset[3]) {
  std::ifstream in(file);
  long n = 0;
  in >> n;
  std::string text = std::to_string(n) + "\n";
  char line[160];
  for (long i = 0; i < 2 * n; ++i) {
    double v[3];
    in >> v[0] >> v[1] >> v[2];
    const double s = i < n ? 1 : 0;
    std::snprintf(line, sizeof line, "%f %f %f \n", v[0] + s * offset[0], v[1] + s * offset[1],
                  v[2] + s * offset[2]);
    text += line;
  }
  return text;
}

// The vertices and triangle lines of a .poly file, in double precision.
struct WideMesh {
  std::vector<double> vertices;
  std::string triangles;
};
WideMesh readWide(const std::string& file) {
  std::ifstream in(file);
  long nv = 0, nf = 0;
  in >> nv >> nf;
  WideMesh mesh;
  mesh.vertices.resize(3 * std::size_t(nv));
  for (double& v : mesh.vertices) in >> v;
  std::getline(in, mesh.triangles, '\0');
  return mesh;
}

// The same sphere moved to survey coordinates gives the same mesh, moved,
// along any axis: the text's decimals less the origin's give the unmoved
// floats, where the double nearest the moved text, less the origin, rounded
// about one coordinate in a hundred at 5e6 to the next float (up to 1.4e-6 of
// the diagonal off along x).
TEST_F(PolygonizeCommandTest, FarFromZeroTheMeshIsTheSameMoved) {
  const double zero[3] = {0, 0, 0};
  writeText("at0.pwn", movedPwn(sample("sphere.pwn"), zero));
  ASSERT_EQ(run("polygonize at0.pwn -o at0.poly --grid-size 0.02").status, 0);
  const WideMesh reference = readWide(path("at0.poly"));
  ASSERT_GT(reference.vertices.size(), 300u);
  const double diagonal = 2 * std::sqrt(3.0);
  const double offsets[][3] = {{1e5, 1e5, 1e5}, {1e6, 1e6, 1e6}, {5e6, 0, 0},
                               {0, 5e6, 0},     {0, 0, 5e6},     {5e6, 5e6, 5e6}};
  for (const double* offset : offsets) {
    SCOPED_TRACE(std::to_string(offset[0]) + " " + std::to_string(offset[1]) + " " +
                 std::to_string(offset[2]));
    writeText("far.pwn", movedPwn(sample("sphere.pwn"), offset));
    const testing::CliResult r = run("polygonize far.pwn -o far.poly --grid-size 0.02");
    ASSERT_EQ(r.status, 0) << r.err;
    const WideMesh moved = readWide(path("far.poly"));
    ASSERT_EQ(moved.vertices.size(), reference.vertices.size());
    EXPECT_TRUE(moved.triangles == reference.triangles);
    double worst = 0;
    for (std::size_t k = 0; k < moved.vertices.size(); ++k)
      worst = std::max(worst, std::fabs(moved.vertices[k] - offset[k % 3] - reference.vertices[k]));
    EXPECT_LE(worst, 1e-7 * diagonal);
    if (offset[1] != offset[0]) continue;
    // The exchange formats carry the world coordinates too, in double.
    for (const char* format : {"obj", "off"}) {
      SCOPED_TRACE(format);
      const std::string name = std::string("far.") + format;
      ASSERT_EQ(run("polygonize far.pwn -o " + name + " --grid-size 0.02").status, 0);
      std::istringstream text(readText(path(name)));
      const bool off = std::string(format) == "off";
      std::string line;
      long count = -1;  // OFF: the vertex lines follow the counts
      if (off) {
        std::getline(text, line);
        text >> count;
        std::getline(text, line);
      }
      double lo = 1e300, hi = -1e300;
      int vertices = 0;
      while ((!off || vertices < count) && std::getline(text, line)) {
        std::istringstream fields(line);
        std::string tag;
        if (!off && !(fields >> tag && tag == "v")) continue;
        double x = 0;
        ASSERT_TRUE(fields >> x) << line;
        lo = std::min(lo, x - offset[0]), hi = std::max(hi, x - offset[0]);
        ++vertices;
      }
      EXPECT_GT(vertices, 100);
      EXPECT_GT(lo, -1.01);
      EXPECT_LT(hi, 1.01);
    }
  }
}

// === Settings that cannot give a surface are refused before any work

TEST_F(PolygonizeCommandTest, SettingsWithoutASurfaceAreRefusedAtOnce) {
  writeText("two.pwn", "2\n0 0 0\n1 0 0\n0 0 1\n0 0 1\n");
  const std::string sphere = "'" + sample("sphere.pwn") + "'";
  const struct {
    std::string arguments;
    const char* mentions;
  } cases[] = {
      {"two.pwn", "more than the 2 points"},
      {sphere + " --nmin 4001", "more than the 4000 points"},
      {sphere + " --box 0 0 0 0 0 0", "single point"},
      // The lattice would need far more memory than any machine has.
      {sphere + " --grid-size 1e-6", "of at least"},
  };
  for (const auto& c : cases)
    expectFailure("polygonize " + c.arguments + " -o out.poly", 1, c.mentions, "out.poly");
}

// An exactly planar cloud has a box of no thickness: it is grown, and the
// plane is traced across the whole patch, by either mesher.
TEST_F(PolygonizeCommandTest, PlanarCloudIsTracedAcrossItsPatch) {
  std::string text = "400\n", normals;
  char line[64];
  for (int i = 0; i < 400; ++i) {
    std::snprintf(line, sizeof line, "%f %f 0.000000 \n", (i % 20) / 19.0, (i / 20) / 19.0);
    text += line;
    normals += "0 0 1 \n";
  }
  writeText("plane.pwn", text + normals);
  // The dual mesher's mesh is closed: its rim is walled, off the plane.
  const struct {
    const char* mesher;
    int onPlanePercent;
  } meshers[] = {{"continuation", 80}, {"dual", 75}};
  for (const auto [mesher, onPlanePercent] : meshers) {
    SCOPED_TRACE(mesher);
    const testing::CliResult r =
        run(std::string("polygonize plane.pwn -o plane.poly --grid-size 0.05 --mesher ") + mesher);
    ASSERT_EQ(r.status, 0) << r.err;
    const testing::PolyFile mesh = readPoly(path("plane.poly"), false);
    ASSERT_TRUE(mesh.ok);
    // About (1 / (0.05 x 1.41))^2 x 2 triangles, not the two of a flat box.
    EXPECT_GT(mesh.triangles.size(), 200u);
    // Away from the patch's rim the surface is the plane itself.
    std::size_t onPlane = 0;
    for (const Float3& v : mesh.vertices) onPlane += std::fabs(v.z) < 1e-3f;
    EXPECT_GT(onPlane, mesh.vertices.size() * onPlanePercent / 100);
  }
}

// A mesh read back in an order that does not depend on how it was made.
std::pair<std::vector<std::array<float, 3>>, std::vector<std::array<int, 3>>> canonicalPoly(
    const testing::PolyFile& mesh) {
  std::vector<int> order(mesh.vertices.size());
  for (std::size_t v = 0; v < order.size(); ++v) order[v] = int(v);
  const auto at = [&](int v) {
    const Float3& p = mesh.vertices[std::size_t(v)];
    return std::array<float, 3>{p.x, p.y, p.z};
  };
  std::sort(order.begin(), order.end(), [&](int a, int b) { return at(a) < at(b); });
  std::vector<int> rank(order.size());
  std::vector<std::array<float, 3>> vertices;
  for (std::size_t r = 0; r < order.size(); ++r)
    rank[std::size_t(order[r])] = int(r), vertices.push_back(at(order[r]));
  std::vector<std::array<int, 3>> triangles;
  for (std::array<int, 3> t : mesh.triangles) {
    for (int& k : t) k = rank[std::size_t(k)];
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    triangles.push_back(t);
  }
  std::sort(triangles.begin(), triangles.end());
  return {vertices, triangles};
}

TEST_F(PolygonizeCommandTest, TilesGiveTheUntiledDualMeshWithTheSameMinimumLevel) {
  const std::string box = "'" + sample("box.pwn") + "' --grid-size 0.03";
  auto whole = run("polygonize " + box + " -o whole.poly --mesher dual --min-level 5");
  ASSERT_EQ(whole.status, 0) << whole.err;
  auto tiled = run("polygonize " + box + " -o tiled.poly --tile-level 1");
  ASSERT_EQ(tiled.status, 0) << tiled.err;
  EXPECT_NE(tiled.out.find("Tiles: "), std::string::npos) << tiled.out;
  // The same cloud as a .ply, read as a stream into spill files, within a bound.
  ASSERT_EQ(run("convert '" + sample("box.pwn") + "' -o box.ply").status, 0);
  auto streamed =
      run("polygonize box.ply --grid-size 0.03 -o streamed.poly --tiles auto --tile-level 1 "
          "--memory 1G --tile-jobs 2 --spill-dir .");
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  // The .pwn is read as a stream too, its two blocks side by side: the file
  // of the cloud read whole (from standard input).
  auto pwn = run("polygonize " + box + " -o pwn.poly --tile-level 1 --memory 1G");
  ASSERT_EQ(pwn.status, 0) << pwn.err;
  auto piped = run("polygonize - --format pwn --grid-size 0.03 -o piped.poly --tile-level 1", "",
                   sample("box.pwn"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(readText(path("pwn.poly")), readText(path("piped.poly")));
  const auto a = readPoly(path("whole.poly"), false), b = readPoly(path("tiled.poly"), false),
             c = readPoly(path("streamed.poly"), false), d = readPoly(path("pwn.poly"), false);
  ASSERT_TRUE(a.ok && b.ok && c.ok && d.ok);
  EXPECT_TRUE(isClosed(b));
  EXPECT_EQ(canonicalPoly(a), canonicalPoly(b));
  EXPECT_EQ(canonicalPoly(b), canonicalPoly(c));
  EXPECT_EQ(readText(path("tiled.poly")), readText(path("pwn.poly")));
}

TEST_F(PolygonizeCommandTest, TiledRunsRefuseWhatTheyCannotDo) {
  const std::string box = "polygonize '" + sample("box.pwn") + "' -o out.poly ";
  expectFailure(box + "--tiles auto --mesher continuation", 2, "dual mesher", "out.poly");
  expectFailure(box + "--memory 8G", 2, "--tiles auto", "out.poly");
  expectFailure(box + "--tiles auto --memory 8X", 2, "memory size", "out.poly");
  // Standard input is read whole, so no bound holds for it.
  const auto piped =
      run("polygonize - --format pwn -o out.poly --tiles auto --memory 8G", "", sample("box.pwn"));
  EXPECT_EQ(piped.status, 1);
  EXPECT_NE(piped.err.find("read whole"), std::string::npos) << piped.err;
  ASSERT_EQ(run("convert '" + sample("box.pwn") + "' -o box.ply").status, 0);
  expectFailure("polygonize box.ply -o out.poly --tiles auto --memory 4K", 1, "memory bound",
                "out.poly");
}

}  // namespace
}  // namespace varnek
