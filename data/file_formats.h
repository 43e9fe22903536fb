#pragma once

// The file formats of Varnek, in and out, for every host (command line,
// workbench, library, benchmarks). Point clouds in: .pwn, .ply, .xyz / .xyzn /
// .txt, .las. Meshes out: .poly, .polyWithN, .ply, .obj, .off, .stl. Point sets
// out: .pwn, .xyzn, .ply. Every writer puts its file in place only when it
// is complete (AtomicFile); every reader keeps nothing from a file that fails.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/file_status.h"
#include "data/point_set.h"
#include "data/polygon_mesh.h"

namespace varnek {

enum class FileFormat { pwn, ply, xyz, xyzn, poly, polyWithN, obj, off, stl, las };

// The format of a file name's extension, case-insensitive (".PLY", ".Xyz");
// nothing for another or no extension.
std::optional<FileFormat> formatOfPath(const std::string& path);
// A format by the name a user gives ("ply", "XYZN", "txt" for xyz, "laz" for
// las, whose reader says that LAZ must be decompressed), case-insensitive.
std::optional<FileFormat> formatFromName(std::string_view name);
// The usual extension without the dot: "ply", "polyWithN".
const char* formatName(FileFormat format);

bool readsPoints(FileFormat format);   // pwn, ply, xyz, xyzn, las
bool writesMeshes(FileFormat format);  // poly, polyWithN, ply, obj, off, stl
bool writesPoints(FileFormat format);  // pwn, xyzn, ply
// ".pwn, .ply, .xyz, .xyzn, .txt" and the like, for messages.
std::string pointFormatList();
std::string meshFormatList();
std::string pointSetFormatList();

// What a reader found beside the points.
struct PointCloudInfo {
  FileFormat format = FileFormat::pwn;
  // False for a file without normals: every point is kept, its normal (0, 0, 0).
  // Commands that need normals say "the file has no normals" (kNoNormals).
  bool hasNormals = true;
};
inline constexpr const char* kNoNormals = "the file has no normals";

// Reads the point cloud at `path` into `set` (normals stored negated, as
// readPwn does). The format is `format` when given, else the extension's,
// else .pwn; where .pwn is not given but taken, a file that starts with
// "LASF" is read as LAS, and one whose first line holds six numbers (x y z nx
// ny nz, no count, as other tools write .pwn) as .xyzn; `info` says which.
// The path "-" reads standard input, which needs a format. On
// failure the set is empty and the status says what was wrong and where.
// The rules of .pwn hold for every format: a zero normal drops its point,
// NaN and infinite values are errors naming the record.
FileStatus readPointCloud(PointSet& set, const std::string& path,
                          std::optional<FileFormat> format = std::nullopt,
                          PointCloudInfo* info = nullptr);

// Reads a .ply cloud without keeping it: each point a set would hold goes to
// `sink` as it is read, in the file's order, under the same rules (zero
// normals dropped, values checked): its position as read (double, world
// units) and its normal as a set stores it (negated). For clouds larger than
// memory; a failure may come after some points went to the sink. A sink
// that returns false stops a binary file's read there (a failure).
using PointSink = std::function<bool(const double* position, const Float3& storedNormal)>;
FileStatus streamPlyPoints(const std::string& path, const PointSink& sink,
                           PointCloudInfo* info = nullptr);

// The format readPointCloud reads `path` in: `format` when given, else the
// extension's, else .pwn, a file taken for .pwn looked at as readPointCloud does.
FileFormat pointFormatOf(const std::string& path, std::optional<FileFormat> format = std::nullopt);

// The point formats read as a stream (streamPointCloud): .ply, .pwn (its two
// blocks from two streams), .xyz and .xyzn. A .las holds no normals, which a
// stream of oriented points needs.
bool streamsPoints(FileFormat format);
// Reads the cloud at `path` (format as pointFormatOf says) without keeping
// it, as streamPlyPoints does, for every format streamsPoints takes; each
// position also in single precision, as a set read whole holds it before its
// origin is chosen. Regular files only.
using PointStreamSink =
    std::function<bool(const double* position, const Float3& single, const Float3& storedNormal)>;
FileStatus streamPointCloud(const std::string& path, std::optional<FileFormat> format,
                            const PointStreamSink& sink, PointCloudInfo* info = nullptr);

// The same reader over `size` bytes in memory; `name` stands for the file in messages.
FileStatus readPointCloudFromMemory(PointSet& set, const char* data, std::size_t size,
                                    FileFormat format, const std::string& name,
                                    PointCloudInfo* info = nullptr);

struct WriteOptions {
  // .ply as text instead of binary little-endian.
  bool ascii = false;
};

// Writes the mesh at exactly `path` in `format` (writesMeshes): .poly and
// .polyWithN as writePoly does; .ply, .obj and .off with the vertex normals
// when the mesh has them; .stl (binary) with each triangle's normal.
// Polygons with more than three corners are kept where the format allows
// (fanned into triangles for .stl; .ply takes up to 255 corners); unset
// polygons and polygons with indices outside the vertices are left out.
FileStatus writeMesh(const PolygonMesh& mesh, const std::string& path, FileFormat format,
                     const WriteOptions& options = {});

// A mesh written record by record as it is made (the tiled weld), never
// held whole: the counts are given first, then every vertex, then every
// triangle. The bytes are writeMesh's for the mesh of those vertices and
// triangles, without normals, in a format whose writer needs no more than
// that (streams()): .ply (binary or text), .off, .obj and .poly. For .ply,
// .off and .obj that holds where writeMesh's weld changes nothing: no two
// vertices at one place, every vertex in a triangle, no triangle with a
// corner twice. The file is put in place by close() only when complete.
class MeshStreamWriter {
 public:
  MeshStreamWriter();
  ~MeshStreamWriter();
  MeshStreamWriter(const MeshStreamWriter&) = delete;
  MeshStreamWriter& operator=(const MeshStreamWriter&) = delete;

  static bool streams(FileFormat format, bool normals);
  // Whether the format's writer welds the vertices at one place (.ply, .off, .obj).
  static bool welds(FileFormat format);
  FileStatus open(const std::string& path, FileFormat format, const WriteOptions& options,
                  int vertices, int triangles, const Double3& origin);
  void vertex(const Float3& v);
  void triangle(const int corners[3]);
  FileStatus close();

 private:
  struct Output;
  std::unique_ptr<Output> out_;
  FileFormat format_ = FileFormat::ply;
  bool ascii_ = false;
  Double3 origin_;
};

// Writes the first `count` points of the set with their normals (turned back
// to the file's direction) at exactly `path` in `format` (writesPoints).
FileStatus writePointSet(const PointSet& set, const std::string& path, FileFormat format,
                         const WriteOptions& options = {});

}  // namespace varnek
