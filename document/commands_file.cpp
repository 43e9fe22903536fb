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

bool CVarnekDoc::readCloud(PointSet& fresh, const std::string& path, bool bareAllowed) {
  PointCloudInfo info;
  FileStatus status = readPointCloud(fresh, path, m_inputFormat, &info);
  if (!status) {
    fail(status.message);
    return false;
  }
  if (!info.hasNormals && !bareAllowed) {
    fresh = PointSet{};
    fail((path == "-" ? std::string("standard input") : path) + ": " + kNoNormals +
         "; every command here needs one normal per point: estimate them (CloudCompare, "
         "MeshLab or Open3D do) and save the cloud as .ply or .xyzn");
    return false;
  }
  return true;
}

// Both readers read into a fresh set and hand it over only when the whole
// file was read, so a file that cannot be read leaves the document as it was.
void CVarnekDoc::OnOpenPwnFile() {
  std::optional<std::string> path = m_platform->askOpenFileName();
  if (!path) return skipped();
  {
    WaitCursor wait(*m_platform);
    auto fresh = std::make_unique<PointSet>();
    // A cloud without normals is shown; the commands that need normals say
    // so until "Estimate normals" has given it some.
    if (!readCloud(*fresh, *path, true)) return;
    if (m_pointsA) {
      // The function's tree refers into the old set: drop it first.
      m_functionA.reset();
      m_mesh.reset();
    }
    // The two sets share set A's coordinates.
    if (m_pointsB &&
        (m_pointsB->origin.x != fresh->origin.x || m_pointsB->origin.y != fresh->origin.y ||
         m_pointsB->origin.z != fresh->origin.z)) {
      m_functionB.reset();
      m_movedPointsB.reset();
      rebase(*m_pointsB, fresh->origin);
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
  if (!readCloud(*fresh, *path)) return;
  if (m_pointsA) rebase(*fresh, m_pointsA->origin);  // the two sets share set A's coordinates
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
  // Zero normals would make every point of the file one the readers drop.
  if (!pointsAHaveNormals()) return fail(command_support::noNormalsProblem("A"));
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

namespace {

struct ExportFormat {
  FileFormat format;
  const char* filter;
};
constexpr ExportFormat kExportFormats[] = {
    {FileFormat::ply, "PLY mesh (*.ply)"},
    {FileFormat::obj, "Wavefront OBJ (*.obj)"},
    {FileFormat::off, "OFF (*.off)"},
    {FileFormat::stl, "STL (*.stl)"},
};

}  // namespace

// The name's own extension wins when it is one of the formats offered;
// otherwise the chosen filter's extension is appended.
void CVarnekDoc::OnExportMesh() {
  if (!m_mesh) return skipped();
  std::vector<std::string> filters;
  for (const ExportFormat& f : kExportFormats) filters.push_back(f.filter);
  std::optional<Platform::ExportChoice> choice = m_platform->askExportFileName(filters);
  if (!choice) return skipped();
  std::string path = choice->path;
  std::optional<FileFormat> format;
  if (std::optional<FileFormat> named = formatOfPath(path))
    for (const ExportFormat& f : kExportFormats)
      if (f.format == *named) format = named;
  if (!format) {
    if (choice->filter < 0 || choice->filter >= int(std::size(kExportFormats)))
      return fail(path + ": the name says no format; end it in .ply, .obj, .off or .stl");
    format = kExportFormats[choice->filter].format;
    path += std::string(".") + formatName(*format);
    if (fileExists(path) && !m_platform->confirmOverwrite(path)) return skipped();
  }
  FileStatus status = writeMesh(*m_mesh, path, *format);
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
