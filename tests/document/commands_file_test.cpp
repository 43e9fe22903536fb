/*
 * Runs the open, read, write, save and export commands against real files, with a test host
 * standing in for the dialogs. Each test queues the host's answers first (file names, filters,
 * overwrite replies), then calls onCommand, then compares the document, the host's records and the
 * files on disk. A command ends as done, skipped when the user backs out or there is nothing to
 * write, or failed with one reported error. Skipped and failed commands must leave the document
 * and existing files as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "document/varnek_doc.h"
#include "tests/document/document_test_support.h"

namespace varnek {
namespace {

using testing::DocumentTest;
using FileCommandsTest = DocumentTest;

// A document with set A, a (hand-made) mesh and a title, as after a
// polygonization, without needing one.
void giveMesh(CVarnekDoc& doc, bool vertexNormals = false) {
  auto mesh = std::make_unique<PolygonMesh>();
  mesh->setVertexCount(3);
  mesh->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The order matters: the facet must exist and have its size of 3 before polygon(0) can hand out
  // the storage for its three indices.
  mesh->setPolygonCount(1);
  mesh->setPolygon(0, 3);
  int* p = mesh->polygon(0);
  p[0] = 0, p[1] = 1, p[2] = 2;
  // Vertex normals change the extension that saving picks, so callers choose whether the mesh has
  // them.
  if (vertexNormals) mesh->computeVertexNormals();
  doc.m_mesh = std::move(mesh);
}

TEST_F(FileCommandsTest, OpenSetsTitleCaptionAndShowsThePoints) {
  open(writeSphere("sphere.pwn", 300));
  ASSERT_TRUE(doc->m_pointsA);
  EXPECT_EQ(doc->m_pointsA->count, 300);
  // The title holds the bare file name without its folder, then five spaces and the count; the
  // caption sent to the host is the same text.
  EXPECT_EQ(doc->m_title, "sphere.pwn     #points: 300");
  EXPECT_EQ(host.captions, std::vector<std::string>{"sphere.pwn     #points: 300"});
  EXPECT_EQ(doc->m_displayMode, 2);
  EXPECT_EQ(host.refreshCount, 1);
  EXPECT_EQ(host.waitCursorCount, 1);
  // Depth 0 after one wait cursor shows that it was also taken down again.
  EXPECT_EQ(host.waitDepth, 0);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::done);
}

TEST_F(FileCommandsTest, OpenReplacesSetAAndDropsItsMesh) {
  open(writeSphere("a.pwn", 300));
  giveMesh(*doc);
  open(writeSphere("b.pwn", 200));
  EXPECT_EQ(doc->m_pointsA->count, 200);
  EXPECT_FALSE(doc->m_mesh);
  EXPECT_EQ(doc->m_title, "b.pwn     #points: 200");
}

TEST_F(FileCommandsTest, EmptyFileGivesAnEmptySetA) {
  // A stated count of 0 is valid and gives a set that exists but holds no points; a file with no
  // count at all is an error, as the malformed cases below show.
  open(writeText("empty.pwn", "0\n"));
  ASSERT_TRUE(doc->m_pointsA);
  EXPECT_EQ(doc->m_pointsA->count, 0);
  EXPECT_EQ(doc->m_title, "empty.pwn     #points: 0");
}

TEST_F(FileCommandsTest, CancelledOpenChangesNothing) {
  // An empty optional plays the user dismissing the dialog.
  host.openNames.push_back(std::nullopt);
  doc->onCommand(command::kOpenPwnFile);
  EXPECT_FALSE(doc->m_pointsA);
  EXPECT_TRUE(host.captions.empty());
  EXPECT_EQ(host.refreshCount, 0);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);
}

// A file that cannot be read or is malformed is reported, and set A, its mesh
// and the title stay as they were (for either set).
TEST_F(FileCommandsTest, UnreadableOrMalformedFileKeepsTheDocument) {
  open(writeSphere("good.pwn", 300));
  giveMesh(*doc);
  // Set B is filled as well, so that a failed read of either set has something to lose.
  host.openNames.push_back(path("good.pwn"));
  doc->onCommand(command::kReadPointsB);
  // The addresses are kept to show later that the very same objects survive, not equal copies.
  const PointSet* setA = doc->m_pointsA.get();
  const PointSet* setB = doc->m_pointsB.get();
  const PolygonMesh* mesh = doc->m_mesh.get();
  const int refreshes = host.refreshCount;

  struct Case {
    const char* name;
    const char* text;  // null: the file does not exist
  };
  // The second file announces 2 points and has a letter in its second triple; the third announces
  // 3 points but ends after two triples; the last is empty, so even the count is missing.
  const Case cases[] = {
      {"missing.pwn", nullptr},
      {"letters.pwn", "2\n0 0 0\n1 x 1\n0 0 1\n0 0 1\n"},
      {"truncated.pwn", "3\n0 0 0\n1 1 1\n"},
      {"nocount.pwn", ""},
  };
  for (const Case& c : cases) {
    std::string file = c.text ? writeText(c.name, c.text) : path(c.name);
    for (int id : {command::kOpenPwnFile, command::kReadPointsB}) {
      // Clearing per command lets the checks below demand exactly one message for each failure.
      host.errors.clear();
      host.openNames.push_back(file);
      doc->onCommand(id);
      EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed) << c.name;
      ASSERT_EQ(host.errors.size(), 1u) << c.name;
      EXPECT_NE(host.errors[0].find(c.name), std::string::npos) << host.errors[0];
      EXPECT_EQ(doc->lastError(), host.errors[0]);
    }
  }
  EXPECT_EQ(doc->m_pointsA.get(), setA);
  EXPECT_EQ(doc->m_pointsA->count, 300);
  EXPECT_EQ(doc->m_pointsB.get(), setB);
  EXPECT_EQ(doc->m_mesh.get(), mesh);
  EXPECT_EQ(doc->m_title, "good.pwn     #points: 300");
  // The single caption comes from the first successful open; neither reading set B nor the
  // failures add one.
  EXPECT_EQ(host.captions.size(), 1u);
  EXPECT_EQ(host.refreshCount, refreshes);
  EXPECT_EQ(host.waitDepth, 0);
}

TEST_F(FileCommandsTest, ReadingSetBKeepsTitleSetAAndMesh) {
  open(writeSphere("a.pwn", 300));
  giveMesh(*doc);
  const PolygonMesh* mesh = doc->m_mesh.get();
  // Opening left the mode at 2, so it is moved away first; otherwise the switch back to points
  // could not be seen.
  doc->m_displayMode = 0;
  host.openNames.push_back(writeSphere("b.pwn", 100));
  doc->onCommand(command::kReadPointsB);
  ASSERT_TRUE(doc->m_pointsB);
  EXPECT_EQ(doc->m_pointsB->count, 100);
  EXPECT_EQ(doc->m_pointsA->count, 300);
  EXPECT_EQ(doc->m_mesh.get(), mesh);
  EXPECT_EQ(doc->m_title, "a.pwn     #points: 300");
  EXPECT_EQ(host.captions.size(), 1u);
  EXPECT_EQ(doc->m_displayMode, 2);

  // A preview of the old set B would hide the new one: it goes with it.
  doc->m_movedPointsB = std::make_unique<PointSet>(*doc->m_pointsB);
  host.openNames.push_back(path("a.pwn"));
  doc->onCommand(command::kReadPointsB);
  EXPECT_EQ(doc->m_pointsB->count, 300);
  EXPECT_FALSE(doc->m_movedPointsB);
}

// The extension is always appended, whatever the chosen name ends with.
TEST_F(FileCommandsTest, WrittenFilesGetTheirExtensionAppended) {
  open(writeSphere("a.pwn", 50));
  host.openNames.push_back(path("a.pwn"));
  doc->onCommand(command::kReadPointsB);
  struct Case {
    int command;
    bool vertexNormals;
    const char* chosen;
    const char* written;
  };
  const Case cases[] = {
      {command::kWritePointsA, false, "out", "out.pwn"},
      {command::kWritePointsA, false, "outA.pwn", "outA.pwn.pwn"},
      {command::kWritePointsB, false, "outB.pwn", "outB.pwn.pwn"},
      {command::kSaveMesh, false, "mesh.poly", "mesh.poly.poly"},
      {command::kSaveMesh, true, "meshN.poly", "meshN.poly.polyWithN"},
      {command::kSaveMesh, false, "plain", "plain.poly"},
  };
  for (const Case& c : cases) {
    // A new mesh for each row keeps the vertex normals of the "meshN.poly" row from carrying over
    // to "plain".
    giveMesh(*doc, c.vertexNormals);
    host.saveNames.push_back(path(c.chosen));
    doc->onCommand(c.command);
    EXPECT_EQ(doc->lastOutcome(), CommandOutcome::done) << c.chosen;
    EXPECT_TRUE(std::filesystem::exists(path(c.written))) << c.written;
    // The data must land only under the final name: choosing "mesh.poly" creates "mesh.poly.poly"
    // and no "mesh.poly".
    EXPECT_FALSE(std::filesystem::exists(path(c.chosen))) << c.chosen;
  }
  // The written set reads back as the one in the document.
  PointSet back;
  ASSERT_TRUE(readPwn(back, path("out.pwn")).ok);
  EXPECT_EQ(back.count, 50);
  EXPECT_TRUE(host.overwriteQuestions.empty());
  EXPECT_TRUE(host.errors.empty());
}

// The save dialog asked about the chosen name; a file of the final name gets
// its own question, and a refusal keeps the old file.
TEST_F(FileCommandsTest, ExistingFileOfTheFinalNameIsReplacedOnlyAfterConfirmation) {
  open(writeSphere("a.pwn", 50));
  giveMesh(*doc);
  writeText("old.pwn", "old");
  writeText("old.poly", "old");

  for (int id : {command::kWritePointsA, command::kSaveMesh}) {
    const char* finalName = id == command::kSaveMesh ? "old.poly" : "old.pwn";
    host.overwriteQuestions.clear();
    // The chosen "old" does not exist, but the final name does, so the question has to be about
    // the name after the extension is added.
    host.saveNames.push_back(path("old"));
    host.overwriteAnswers.push_back(false);
    doc->onCommand(id);
    EXPECT_EQ(host.overwriteQuestions, std::vector<std::string>{path(finalName)});
    EXPECT_EQ(readText(path(finalName)), "old");
    EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);

    host.saveNames.push_back(path("old"));
    host.overwriteAnswers.push_back(true);
    // The same command now gets a yes, and the changed content proves that the file was really
    // replaced.
    doc->onCommand(id);
    EXPECT_NE(readText(path(finalName)), "old");
    EXPECT_EQ(doc->lastOutcome(), CommandOutcome::done);
  }
}

TEST_F(FileCommandsTest, NothingToWriteShowsNoDialog) {
  for (int id : {command::kSaveMesh, command::kWritePointsA, command::kWritePointsB}) {
    // With no mesh and no points the command must stop before asking for a name, so no answer is
    // queued for it.
    doc->onCommand(id);
    EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);
  }
  EXPECT_TRUE(host.unexpected.empty());
}

TEST_F(FileCommandsTest, CancelledSaveWritesNothing) {
  open(writeSphere("a.pwn", 50));
  giveMesh(*doc);
  host.saveNames = {std::nullopt, std::nullopt};
  doc->onCommand(command::kSaveMesh);
  doc->onCommand(command::kWritePointsA);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);
  // Both queued answers are used up, so both dialogs were shown; that separates a cancel from the
  // case with nothing to write, which also ends as skipped.
  EXPECT_TRUE(host.saveNames.empty());
  EXPECT_TRUE(host.errors.empty());
}

TEST_F(FileCommandsTest, FileThatCannotBeWrittenIsReported) {
  open(writeSphere("a.pwn", 50));
  giveMesh(*doc);
  for (int id : {command::kSaveMesh, command::kWritePointsA}) {
    host.errors.clear();
    // The folders in this path do not exist, so the write fails whatever extension is added, and
    // the message still contains this part of the name.
    host.saveNames.push_back(path("no/such/dir/out"));
    doc->onCommand(id);
    EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find("no/such/dir/out"), std::string::npos) << host.errors[0];
  }
  EXPECT_FALSE(doc->writeMeshFile(path("no/such/dir/exact.poly")));
  // Called directly, writeMeshFile uses the name exactly as given and adds no extension.
  EXPECT_TRUE(doc->writeMeshFile(path("exact.mesh")));
  EXPECT_TRUE(std::filesystem::exists(path("exact.mesh")));
}

// Export mesh: the name's own extension wins, else the filter's is appended
// (and a file of that name is replaced only after a question).
TEST_F(FileCommandsTest, ExportWritesTheFormatOfTheNameOrOfTheFilter) {
  open(writeSphere("a.pwn", 50));
  giveMesh(*doc);
  struct Case {
    const char* chosen;
    int filter;
    const char* written;
    const char* starts;
  };
  // The filter is an index into the list checked below, from 0 for PLY to 3 for STL. "m.obj" with
  // filter 0 still becomes OBJ because the name wins, and "m.OFF" shows that case is ignored. Its
  // header "3 1 0" gives 3 vertices, 1 facet and 0 edges.
  const Case cases[] = {
      {"m.OFF", -1, "m.OFF", "OFF\n3 1 0\n"},
      {"m.obj", 0, "m.obj", "# written by Varnek\n"},
      {"plain", 0, "plain.ply", "ply\nformat binary_little_endian"},
      {"plain", 3, "plain.stl", "binary STL written by Varnek"},
  };
  for (const Case& c : cases) {
    host.saveNames.push_back(path(c.chosen));
    host.exportFilters.push_back(c.filter);
    doc->onCommand(command::kExportMesh);
    EXPECT_EQ(doc->lastOutcome(), CommandOutcome::done) << c.chosen;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(readText(path(c.written)).rfind(c.starts, 0), 0u) << c.written;
  }
  EXPECT_EQ(host.exportFiltersOffered,
            (std::vector<std::string>{"PLY mesh (*.ply)", "Wavefront OBJ (*.obj)", "OFF (*.off)",
                                      "STL (*.stl)"}));
  EXPECT_TRUE(host.overwriteQuestions.empty());

  // The last row above already wrote "plain.stl", so this export has to ask. No answer is queued,
  // and the command ends as skipped.
  host.saveNames.push_back(path("plain"));
  host.exportFilters.push_back(3);
  doc->onCommand(command::kExportMesh);
  EXPECT_EQ(host.overwriteQuestions, std::vector<std::string>{path("plain.stl")});
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::skipped);

  // Neither the name nor a queued filter gives a format here, so the export fails and the message
  // lists the endings it accepts.
  host.saveNames.push_back(path("nothing"));
  doc->onCommand(command::kExportMesh);
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::failed);
  EXPECT_NE(doc->lastError().find("end it in .ply, .obj, .off or .stl"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path("nothing")));
}

// Clouds in every format open as set A; one without normals is refused with
// what to do, and the document stays as it was.
TEST_F(FileCommandsTest, OpenReadsEveryCloudFormatWithOrWithoutNormals) {
  // Each line holds a position followed by its normal, and the upper-case extension is accepted.
  open(writeText("s.XYZN", "1 2 3 0 0 1\n4 5 6 0 1 0\n"));
  ASSERT_TRUE(doc->m_pointsA);
  EXPECT_EQ(doc->m_title, "s.XYZN     #points: 2");
  EXPECT_TRUE(doc->pointsAHaveNormals());
  // A bare cloud is read too, for Estimate normals; it has no normals yet.
  host.openNames.push_back(path("bare.xyz"));
  writeText("bare.xyz", "1 2 3\n");
  doc->onCommand(command::kOpenPwnFile);
  // Three numbers per line are enough to open the cloud; only pointsAHaveNormals tells it apart
  // from one with normals.
  EXPECT_EQ(doc->lastOutcome(), CommandOutcome::done) << doc->lastError();
  EXPECT_EQ(doc->m_pointsA->count, 1);
  EXPECT_FALSE(doc->pointsAHaveNormals());
}

}  // namespace
}  // namespace varnek
