/*
 * Decides which format a file has and reads point clouds, either whole into a PointSet or sample
 * by sample into a sink. One table answers the name lookups, the lists shown in messages and the
 * questions of what can be read or written. A format comes from the caller, else from the
 * extension, else, for what is taken as .pwn, from the first bytes. openInput then yields an open
 * file or the contents in memory, and a reader matching the format takes over. Failures come back
 * as a FileStatus, and the optional PointCloudInfo tells the format used and whether normals were
 * found.
 */
#include "data/file_formats.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "data/file_reading.h"
#include "data/text_file.h"

namespace varnek {

namespace {

// The three flags are independent: points means readable as a cloud, meshes writable as a mesh,
// pointSets writable as a cloud. PLY has all three, LAS only the first.
struct FormatEntry {
  FileFormat format;
  const char* extension;  // the usual one, without the dot
  bool points, meshes, pointSets;
};

// The row order is the order of the lists in messages, and the first row is the fallback of
// entry().
constexpr FormatEntry kFormats[] = {
    {FileFormat::pwn, "pwn", true, false, true},
    {FileFormat::ply, "ply", true, true, true},
    {FileFormat::xyz, "xyz", true, false, false},
    {FileFormat::xyzn, "xyzn", true, false, true},
    {FileFormat::poly, "poly", false, true, false},
    {FileFormat::polyWithN, "polyWithN", false, true, false},
    {FileFormat::obj, "obj", false, true, false},
    {FileFormat::off, "off", false, true, false},
    {FileFormat::stl, "stl", false, true, false},
    {FileFormat::las, "las", true, false, false},
};

// An unlisted value falls back to the first row, .pwn, so that a reference can be returned. A new
// FileFormat therefore needs a row, or it would be treated as .pwn here.
const FormatEntry& entry(FileFormat format) {
  for (const FormatEntry& e : kFormats)
    if (e.format == format) return e;
  return kFormats[0];
}

// Folds only A to Z, so the result does not depend on the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// `wanted` picks the flag column to filter by. FormatEntry::meshes gives ".ply, .poly, .polyWithN,
// .obj, .off, .stl". .txt has no row, being an alias in formatFromName, so it is added by hand
// after .xyzn.
std::string list(bool FormatEntry::*wanted, bool withTxt) {
  std::string text;
  for (const FormatEntry& e : kFormats) {
    if (!(e.*wanted)) continue;
    text += (text.empty() ? "." : ", .") + std::string(e.extension);
    if (withTxt && e.format == FileFormat::xyzn) text += ", .txt";
  }
  return text;
}

constexpr const char* kStandardInput = "standard input";

FileStatus readStandardInput(std::string& contents) {
  contents.clear();
  char block[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, stdin);
    contents.append(block, got);
    // fread returns a short block only at the end of input or on an error, so this ends the loop
    // for both and ferror tells them apart below.
    if (got < sizeof block) break;
  }
  if (std::ferror(stdin)) {
    contents.clear();
    // errno may be 0 here; EIO then stands in so that the message still carries a reason.
    return FileStatus::failure(std::string(kStandardInput) +
                               ": cannot read: " + std::strerror(errno ? errno : EIO));
  }
  return FileStatus::success();
}

// Picks the reader for a source already open. Whatever is not PLY or LAS goes to readXyz, so
// callers must handle .pwn and the mesh formats before coming here.
FileStatus readFromSource(PointSet& set, file_reading::ByteSource& in, FileFormat format,
                          const std::string& name, bool& hasNormals) {
  // Text files from Windows tools may start with a UTF-8 byte-order mark.
  if (in.fill(3) >= 3 && std::memcmp(in.data(), "\xEF\xBB\xBF", 3) == 0) in.advance(3);
  if (format == FileFormat::ply) return file_reading::readPly(set, in, name, hasNormals);
  if (format == FileFormat::las) return file_reading::readLas(set, in, name, hasNormals);
  return file_reading::readXyz(set, in, name, hasNormals);
}

// What a file taken for .pwn holds by its first bytes: LAS by its signature,
// .xyzn when its first line is six numbers (a .pwn starts with its count
// alone). Only regular files are looked at, so a pipe is read once.
FileFormat sniffPwn(const std::string& path) {
  // With an error code the test answers false for a missing path and does not throw. The result is
  // then .pwn, and the reader that opens the file later reports the problem.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return FileFormat::pwn;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return FileFormat::pwn;
  char head[4096];
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  std::string_view text(head, got);
  if (text.starts_with("LASF")) return FileFormat::las;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t eol = text.find('\n');
  // A first line longer than the bytes read is no line of six numbers.
  if (eol == std::string_view::npos && got == sizeof head) return FileFormat::pwn;
  // Without a newline eol is npos and substr takes all the text, so a short file of one unended
  // line is still judged.
  std::string_view line = text.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Room for seven, one more than wanted, so that a longer line of numbers is not mistaken for one
  // of six.
  double values[7];
  std::string_view fields[7];
  file_reading::Number results[7];
  if (file_reading::readNumbers(line, false, 7, values, fields, results) != 6)
    return FileFormat::pwn;
  // The count of fields is not enough: each of the six must also have been read as a proper
  // number.
  for (int k = 0; k < 6; ++k)
    if (results[k] != file_reading::Number::ok) return FileFormat::pwn;
  return FileFormat::xyzn;
}

}  // namespace

// Takes the name without its dot and in any letter case. The aliases come first because they have
// no row: "txt" means xyz and "laz" means las.
std::optional<FileFormat> formatFromName(std::string_view name) {
  if (equalsIgnoringCase(name, "txt")) return FileFormat::xyz;
  if (equalsIgnoringCase(name, "laz")) return FileFormat::las;
  for (const FormatEntry& e : kFormats)
    if (equalsIgnoringCase(name, e.extension)) return e.format;
  return std::nullopt;
}

std::optional<FileFormat> formatOfPath(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  // "scan" has no extension and "scan." has just the dot; both give no format, and "scan.PLY" goes
  // on as "PLY".
  if (extension.size() < 2) return std::nullopt;
  return formatFromName(std::string_view(extension).substr(1));
}

const char* formatName(FileFormat format) { return entry(format).extension; }

bool readsPoints(FileFormat format) { return entry(format).points; }
bool writesMeshes(FileFormat format) { return entry(format).meshes; }
bool writesPoints(FileFormat format) { return entry(format).pointSets; }

std::string pointFormatList() { return list(&FormatEntry::points, true); }
std::string meshFormatList() { return list(&FormatEntry::meshes, false); }
std::string pointSetFormatList() { return list(&FormatEntry::pointSets, false); }

FileStatus readPointCloudFromMemory(PointSet& set, const char* data, std::size_t size,
                                    FileFormat format, const std::string& name,
                                    PointCloudInfo* info) {
  // Cleared first, so that earlier points do not survive a failed read.
  set = PointSet{};
  // Normals are assumed present until a reader says otherwise through the reference; the .pwn
  // reader is not asked and leaves this true.
  PointCloudInfo found{format, true};
  FileStatus status;
  if (!readsPoints(format)) {
    status = FileStatus::failure(name + ": ." + formatName(format) +
                                 " is not a point cloud format (Varnek reads " + pointFormatList() +
                                 ")");
  } else if (format == FileFormat::pwn) {
    status = readPwnFromMemory(set, data, size, name);
  } else {
    file_reading::ByteSource in(data, size);
    status = readFromSource(set, in, format, name, found.hasNormals);
  }
  if (info) *info = found;
  return status;
}

// Passes the samples to the sink while reading. readPly still wants a PointSet, so an unused one
// is supplied. The open file belongs to this function and is closed before returning, whatever the
// status.
FileStatus streamPlyPoints(const std::string& path, const PointSink& sink, PointCloudInfo* info) {
  std::FILE* file = nullptr;
  std::size_t size = 0;
  std::string contents;
  if (FileStatus status = openInput(path, file, size, contents); !status) return status;
  PointCloudInfo found{FileFormat::ply, true};
  PointSet unused;
  const file_reading::SampleSink samples = sink;
  FileStatus status;
  if (file) {
    file_reading::ByteSource in(file, size);
    if (in.fill(3) >= 3 && std::memcmp(in.data(), "\xEF\xBB\xBF", 3) == 0) in.advance(3);
    status = file_reading::readPly(unused, in, path, found.hasNormals, &samples);
    std::fclose(file);
  } else {
    file_reading::ByteSource in(contents.data(), contents.size());
    status = file_reading::readPly(unused, in, path, found.hasNormals, &samples);
  }
  if (info) *info = found;
  return status;
}

// A format given by the caller is final and the file is not looked at. Otherwise "scan.pwn", or a
// name without a known extension, may turn out to be las or xyzn by its first bytes. "-" is not
// sniffed, as it names no file.
FileFormat pointFormatOf(const std::string& path, std::optional<FileFormat> format) {
  if (format) return *format;
  const FileFormat chosen = formatOfPath(path).value_or(FileFormat::pwn);
  return chosen == FileFormat::pwn && path != "-" ? sniffPwn(path) : chosen;
}

bool streamsPoints(FileFormat format) {
  return format == FileFormat::ply || format == FileFormat::pwn || format == FileFormat::xyz ||
         format == FileFormat::xyzn;
}

// Sends .pwn and PLY to their own stream readers and handles .xyz and .xyzn here. The format is
// settled first, so a .pwn file that holds LAS data is refused as not streamable.
FileStatus streamPointCloud(const std::string& path, std::optional<FileFormat> format,
                            const PointStreamSink& sink, PointCloudInfo* info) {
  const FileFormat chosen = pointFormatOf(path, format);
  if (!streamsPoints(chosen))
    return FileStatus::failure(path + ": ." + formatName(chosen) + " is not read as a stream");
  if (chosen == FileFormat::pwn) {
    // Filled before reading, so the caller has the format even if the read fails.
    if (info) *info = {chosen, true};
    return streamPwnPoints(path, sink);
  }
  // Adapts the sink: the readers below deliver a double position and a normal, while the caller's
  // sink also wants the position as floats. It holds `sink` by reference, so it must not outlive
  // this call.
  const PointSink single = [&sink](const double* w, const Float3& normal) {
    return sink(w, Float3{float(w[0]), float(w[1]), float(w[2])}, normal);
  };
  if (chosen == FileFormat::ply) return streamPlyPoints(path, single, info);
  std::FILE* file = nullptr;
  std::size_t size = 0;
  std::string contents;
  if (FileStatus status = openInput(path, file, size, contents); !status) return status;
  if (!file)
    return FileStatus::failure(path + ": a cloud is read as a stream only from a regular file");
  PointCloudInfo found{chosen, true};
  PointSet unused;
  const file_reading::SampleSink samples = single;
  file_reading::ByteSource in(file, size);
  if (in.fill(3) >= 3 && std::memcmp(in.data(), "\xEF\xBB\xBF", 3) == 0) in.advance(3);
  FileStatus status = file_reading::readXyz(unused, in, path, found.hasNormals, &samples);
  std::fclose(file);
  if (info) *info = found;
  return status;
}

FileStatus readPointCloud(PointSet& set, const std::string& path, std::optional<FileFormat> format,
                          PointCloudInfo* info) {
  set = PointSet{};
  if (path == "-") {
    // Standard input has no extension and cannot be sniffed without consuming it, so the caller
    // must name the format.
    if (!format)
      return FileStatus::failure(std::string(kStandardInput) +
                                 ": reading it needs its format to be given");
    std::string contents;
    if (FileStatus status = readStandardInput(contents); !status) return status;
    return readPointCloudFromMemory(set, contents.data(), contents.size(), *format, kStandardInput,
                                    info);
  }
  FileFormat chosen = format ? *format : formatOfPath(path).value_or(FileFormat::pwn);
  if (!format && chosen == FileFormat::pwn) chosen = sniffPwn(path);
  if (!readsPoints(chosen) || chosen == FileFormat::pwn) {
    if (chosen == FileFormat::pwn) {
      if (info) *info = {chosen, true};
      return readPwn(set, path);
    }
    // Reached only with a format that is not a point cloud. The null data is not read: the call is
    // made for its failure message.
    return readPointCloudFromMemory(set, nullptr, 0, chosen, path, info);
  }
  std::FILE* file = nullptr;
  std::size_t size = 0;
  std::string contents;
  if (FileStatus status = openInput(path, file, size, contents); !status) return status;
  // No open file means openInput already put the input into contents, so it is read from memory.
  if (!file)
    return readPointCloudFromMemory(set, contents.data(), contents.size(), chosen, path, info);
  file_reading::ByteSource in(file, size);
  PointCloudInfo found{chosen, true};
  FileStatus status = readFromSource(set, in, chosen, path, found.hasNormals);
  std::fclose(file);
  if (info) *info = found;
  return status;
}

}  // namespace varnek
