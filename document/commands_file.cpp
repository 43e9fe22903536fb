// File commands: read and write the point sets, save the mesh.
#include <filesystem>
#include <system_error>

#include "document/command_support.h"
#include "document/varnek_doc.h"

namespace varnek {

namespace {

using command_support::WaitCursor;

bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

// Both readers read into a fresh set and hand it over only when the whole
// file was read, so a file that cannot be read leaves the document as it was.
void CVarnekDoc::OnOpenPwnFile() {
  std::optional<std::string> path = m_platform->askOpenFileName();
  if (!path) return skipped();
  {
    WaitCursor wait(*m_platform);
    auto fresh = std::make_unique<PointSet>();
    FileStatus status = readPwn(*fresh, *path);
    if (!status) return fail(status.message);
    if (m_pointsA) {
      // The function's tree refers into the old set: drop it first.
      m_functionA.reset();
      m_mesh.reset();
    }
    m_pointsA = std::move(fresh);
  }
  m_title = std::filesystem::path(*path).filename().string() +
            "     #points: " + std::to_string(m_pointsA->count);
  m_platform->setCaption(m_title);
  m_displayMode = 2;
  RefreshView();
}

void CVarnekDoc::OnReadPointsB() {
  std::optional<std::string> path = m_platform->askOpenFileName();
  if (!path) return skipped();
  auto fresh = std::make_unique<PointSet>();
  FileStatus status = readPwn(*fresh, *path);
  if (!status) return fail(status.message);
  m_functionB.reset();
  // A movement preview shows the old set B moved; it would be drawn in place
  // of the new one.
  m_movedPointsB.reset();
  m_pointsB = std::move(fresh);
  m_displayMode = 2;
  RefreshView();
}

// The extension is appended after the file dialog, so the dialog's own
// overwrite question was about another name: a file of the final name gets
// its own question.
bool CVarnekDoc::writePointSet(const PointSet& set) {
  std::optional<std::string> chosen = m_platform->askSaveFileName();
  if (!chosen) {
    skipped();
    return false;
  }
  std::string path = *chosen + ".pwn";
  if (fileExists(path) && !m_platform->confirmOverwrite(path)) {
    skipped();
    return false;
  }
  FileStatus status = writePwn(set, path);
  if (!status) {
    fail(status.message);
    return false;
  }
  return true;
}

void CVarnekDoc::OnWritePointsA() {
  if (!m_pointsA) return skipped();
  writePointSet(*m_pointsA);
}

void CVarnekDoc::OnWritePointsB() {
  if (!m_pointsB) return skipped();
  writePointSet(*m_pointsB);
}

void CVarnekDoc::OnSaveMesh() {
  if (!m_mesh) return skipped();
  std::optional<std::string> chosen = m_platform->askSaveFileName();
  if (!chosen) return skipped();
  std::string path = *chosen + m_mesh->fileExtension();
  if (fileExists(path) && !m_platform->confirmOverwrite(path)) return skipped();
  FileStatus status = writePoly(*m_mesh, path);
  if (!status) fail(status.message);
}

bool CVarnekDoc::writeMeshFile(const std::string& path) {
  if (!m_mesh) {
    fail("There is no mesh to save.");
    return false;
  }
  FileStatus status = writePoly(*m_mesh, path);
  if (!status) {
    fail(status.message);
    return false;
  }
  return true;
}

}  // namespace varnek
