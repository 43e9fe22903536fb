// Writers of the exchange formats: meshes as .ply, .obj, .off and .stl,
// point sets as .xyzn and .ply. Text values are the shortest text that reads
// back as the same float; binary values are little-endian.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/file_formats.h"
#include "data/stage_timer.h"
#include "data/text_file.h"

namespace varnek {

namespace {

// Little-endian bytes of a 32- or 64-bit value, whatever the host.
template <class T>
void putLittle(char* out, T value) {
  // The width of T decides how many bytes go out, so a caller picks the field size by the type it
  // passes: a float writes 4 bytes, a double 8. memcpy takes the bits without conversion and lets
  // `out` sit at an unaligned offset, such as just after the one-byte corner count of a PLY face.
  // 1.0f, whose bits are 0x3f800000, goes out as 00 00 80 3f.
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) == 4) {
    std::uint32_t u;
    std::memcpy(&u, &value, 4);
    if constexpr (std::endian::native == std::endian::big) u = __builtin_bswap32(u);
    std::memcpy(out, &u, 4);
  } else {
    std::uint64_t u;
    std::memcpy(&u, &value, 8);
    if constexpr (std::endian::native == std::endian::big) u = __builtin_bswap64(u);
    std::memcpy(out, &u, 8);
  }
}

// Polygons another program can take: at least three corners, every index a vertex.
std::vector<int> usablePolygons(const PolygonMesh& mesh, int vertexCount) {
  std::vector<int> usable;
  // A negative count is raised to 0 first, since converted to size_t it would ask for an enormous
  // reservation.
  usable.reserve(std::size_t(std::max(mesh.polygonCount, 0)));
  for (int i = 0; i < mesh.polygonCount; ++i) {
    const int size = mesh.polygonSize(i);
    // Tested before the corners are looked at, because all_of would accept a polygon with no
    // corners.
    if (size < 3) continue;
    const int* idx = mesh.polygon(i);
    if (std::all_of(idx, idx + size, [&](int v) { return v >= 0 && v < vertexCount; }))
      usable.push_back(i);
  }
  return usable;
}

// What a writer may use of a mesh. The header counts and the record loops both take their numbers
// from here, so they agree.
struct MeshView {
  int vertexCount;
  bool normals;
  std::vector<int> polygons;
};

MeshView viewOf(const PolygonMesh& mesh) {
  MeshView view;
  // The count is held to the vertices that are really there, and the polygons are then checked
  // against this smaller number, not against mesh.vertexCount.
  view.vertexCount = std::clamp(mesh.vertexCount, 0, int(mesh.vertices.size()));
  // Normals are all or nothing: with fewer normals than vertices none are written, because the
  // records have one fixed layout.
  view.normals =
      mesh.hasVertexNormals && mesh.vertexNormals.size() >= std::size_t(view.vertexCount);
  view.polygons = usablePolygons(mesh, view.vertexCount);
  return view;
}

void writeFloat3Binary(TextFileWriter& out, const Float3& v) {
  char bytes[12];
  putLittle(bytes, v.x);
  putLittle(bytes + 4, v.y);
  putLittle(bytes + 8, v.z);
  out.writeBytes(bytes, 12);
}

// `last` follows the z value: a blank when more values come on the same line, a line break when
// the record ends.
void writeFloat3Text(TextFileWriter& out, const Float3& v, char last) {
  out.writeShortest(v.x, ' ');
  out.writeShortest(v.y, ' ');
  out.writeShortest(v.z, last);
}

// Positions: origin + v, in double precision when the origin is not zero
// (a cloud far from zero), else the floats as they are.
void writePositionBinary(TextFileWriter& out, const Float3& v, const Double3& origin) {
  // The same isZero test picks the property type in the PLY header. Both must agree, since a
  // position takes 12 bytes here and 24 below, and a mismatch would shift every later record.
  if (isZero(origin)) return writeFloat3Binary(out, v);
  char bytes[24];
  putLittle(bytes, origin.x + double(v.x));
  putLittle(bytes + 8, origin.y + double(v.y));
  putLittle(bytes + 16, origin.z + double(v.z));
  out.writeBytes(bytes, 24);
}

void writePositionText(TextFileWriter& out, const Float3& v, const Double3& origin, char last) {
  if (isZero(origin)) return writeFloat3Text(out, v, last);
  // The sum is made in double because a float near 500000 moves in steps of 1/32: an offset of
  // 0.01 from such an origin would vanish.
  out.writeShortest(origin.x + double(v.x), ' ');
  out.writeShortest(origin.y + double(v.y), ' ');
  out.writeShortest(origin.z + double(v.z), last);
}

// `doublePositions` must be true exactly when the origin is not zero, and `normals` exactly when
// each vertex record carries one. Normals stay float either way, so a binary vertex with both
// takes 36 bytes with an origin and 24 without.
std::string plyHeader(bool ascii, int vertices, bool normals, int faces, bool withFaces,
                      bool doublePositions = false) {
  std::string h = "ply\nformat ";
  h += ascii ? "ascii" : "binary_little_endian";
  h += " 1.0\ncomment written by Varnek\nelement vertex " + std::to_string(vertices) +
       (doublePositions ? "\nproperty double x\nproperty double y\nproperty double z\n"
                        : "\nproperty float x\nproperty float y\nproperty float z\n");
  if (normals) h += "property float nx\nproperty float ny\nproperty float nz\n";
  // A point set gets no face element at all, while a mesh without polygons still declares one with
  // a count of 0.
  if (withFaces)
    h += "element face " + std::to_string(faces) + "\nproperty list uchar int vertex_indices\n";
  return h + "end_header\n";
}

// === Meshes

// Hot path of mesh writing (watched by point_cloud_io_bench): one record per
// vertex and face into the writer's block, nothing allocated per record.
FileStatus writePlyMesh(const PolygonMesh& mesh, const std::string& path, bool ascii) {
  // Not const: the face list is shortened below, which has to happen before the header states its
  // length.
  MeshView view = viewOf(mesh);
  // PLY lists here count in one byte.
  std::erase_if(view.polygons, [&](int i) { return mesh.polygonSize(i) > 255; });
  TextFileWriter out;
  if (FileStatus s = out.open(path); !s) return s;
  out.writeText(plyHeader(ascii, view.vertexCount, view.normals, int(view.polygons.size()), true,
                          !isZero(mesh.origin)));
  for (int i = 0; i < view.vertexCount; ++i) {
    if (ascii) {
      writePositionText(out, mesh.vertices[i], mesh.origin, view.normals ? ' ' : '\n');
      if (view.normals) writeFloat3Text(out, mesh.vertexNormals[i], '\n');
    } else {
      writePositionBinary(out, mesh.vertices[i], mesh.origin);
      if (view.normals) writeFloat3Binary(out, mesh.vertexNormals[i]);
    }
  }
  for (int i : view.polygons) {
    const int size = mesh.polygonSize(i);
    const int* idx = mesh.polygon(i);
    if (ascii) {
      out.writeInt(size, ' ');
      for (int k = 0; k < size; ++k) out.writeInt(idx[k], k + 1 < size ? ' ' : '\n');
      continue;
    }
    // Room for the largest face the filter above lets through: one count byte and 255 indices of 4
    // bytes.
    char bytes[1 + 4 * 255];
    // A size above 127 may turn negative as a char, but the byte is the one an unsigned reader
    // expects: 200 is stored as 0xc8.
    bytes[0] = char(size);
    for (int k = 0; k < size; ++k) putLittle(bytes + 1 + 4 * k, std::int32_t(idx[k]));
    out.writeBytes(bytes, 1 + 4 * std::size_t(size));
  }
  return out.close();
}

FileStatus writeObj(const PolygonMesh& mesh, const std::string& path) {
  const MeshView view = viewOf(mesh);
  TextFileWriter out;
  if (FileStatus s = out.open(path); !s) return s;
  out.writeText("# written by Varnek\n");
  for (int i = 0; i < view.vertexCount; ++i) {
    out.writeText("v ");
    writePositionText(out, mesh.vertices[i], mesh.origin, '\n');
  }
  // All normals follow all positions in the same order, so vertex i and its normal share the
  // number i + 1. The face lines rely on that.
  if (view.normals)
    for (int i = 0; i < view.vertexCount; ++i) {
      out.writeText("vn ");
      writeFloat3Text(out, mesh.vertexNormals[i], '\n');
    }
  for (int i : view.polygons) {
    const int size = mesh.polygonSize(i);
    const int* idx = mesh.polygon(i);
    out.writeChar('f');
    for (int k = 0; k < size; ++k) {
      // 1-based; "v//vn" pairs each corner with its vertex's normal.
      out.writeChar(' ');
      if (view.normals) {
        // Index 6 with normals becomes "7//7"; the empty middle place is the texture coordinate,
        // which is not written.
        out.writeInt(idx[k] + 1, '/');
        out.writeChar('/');
      }
      out.writeInt(idx[k] + 1, k + 1 < size ? '\0' : '\n');
    }
  }
  return out.close();
}

FileStatus writeOff(const PolygonMesh& mesh, const std::string& path) {
  const MeshView view = viewOf(mesh);
  TextFileWriter out;
  if (FileStatus s = out.open(path); !s) return s;
  // NOFF: each vertex line carries its normal after the position.
  out.writeText(view.normals ? "NOFF\n" : "OFF\n");
  out.writeInt(view.vertexCount, ' ');
  out.writeInt(int(view.polygons.size()), ' ');
  // The third count of the OFF header is the number of edges, which readers commonly ignore.
  out.writeInt(0, '\n');
  for (int i = 0; i < view.vertexCount; ++i) {
    writePositionText(out, mesh.vertices[i], mesh.origin, view.normals ? ' ' : '\n');
    if (view.normals) writeFloat3Text(out, mesh.vertexNormals[i], '\n');
  }
  for (int i : view.polygons) {
    const int size = mesh.polygonSize(i);
    const int* idx = mesh.polygon(i);
    out.writeInt(size, ' ');
    for (int k = 0; k < size; ++k) out.writeInt(idx[k], k + 1 < size ? ' ' : '\n');
  }
  return out.close();
}

FileStatus writeStl(const PolygonMesh& mesh, const std::string& path) {
  const MeshView view = viewOf(mesh);
  std::uint64_t triangles = 0;
  // A polygon of n corners gives n - 2 triangles, so a pentagon counts 3. The sum must match the
  // records of the fan loop below, since the file states it ahead of them.
  for (int i : view.polygons) triangles += std::uint64_t(mesh.polygonSize(i) - 2);
  // The count field has 32 bits. Checking before open() means a mesh that is too large fails
  // without the output path being touched.
  if (triangles > 0xffffffffULL) return FileStatus::failure(path + ": too many triangles for STL");
  TextFileWriter out;
  if (FileStatus s = out.open(path); !s) return s;
  // Zeros fill the 80 bytes behind the text. The text must not begin with "solid", by which many
  // readers recognise the ASCII variant.
  char header[80] = {};
  std::memcpy(header, "binary STL written by Varnek", 28);
  out.writeBytes(header, 80);
  char count[4];
  putLittle(count, std::uint32_t(triangles));
  out.writeBytes(count, 4);
  for (int i : view.polygons) {
    const int size = mesh.polygonSize(i);
    const int* idx = mesh.polygon(i);
    // Polygons become fans of triangles around their first corner.
    for (int k = 1; k + 1 < size; ++k) {
      // Every triangle starts at corner 0 and takes two neighbouring corners: a pentagon gives 0 1
      // 2, 0 2 3 and 0 3 4, which keeps the winding of the polygon.
      const Float3& a = mesh.vertices[idx[0]];
      const Float3& b = mesh.vertices[idx[k]];
      const Float3& c = mesh.vertices[idx[k + 1]];
      // The edges come from the coordinates relative to the origin. Moving the mesh does not
      // change a normal, and adding a large origin first would only cost digits.
      const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
      const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
      double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
      const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
      // A triangle without area, such as three corners in a row within a fan, keeps the normal 0 0
      // 0 instead of dividing by zero. It is still written, because the count includes it.
      if (length > 0) nx /= length, ny /= length, nz /= length;
      // One record: the normal at bytes 0 to 11, the corners at 12, 24 and 36, and two bytes at
      // 48.
      char record[50];
      putLittle(record, float(nx));
      putLittle(record + 4, float(ny));
      putLittle(record + 8, float(nz));
      // STL holds single precision only: world positions rounded to it.
      const Float3* corners[3] = {&a, &b, &c};
      const Double3& o = mesh.origin;
      for (int j = 0; j < 3; ++j) {
        putLittle(record + 12 + 12 * j, float(o.x + double(corners[j]->x)));
        putLittle(record + 16 + 12 * j, float(o.y + double(corners[j]->y)));
        putLittle(record + 20 + 12 * j, float(o.z + double(corners[j]->z)));
      }
      // The attribute byte count that ends each STL record; zero says nothing follows it.
      record[48] = record[49] = 0;
      out.writeBytes(record, 50);
    }
  }
  return out.close();
}

// === Point sets

int pointCount(const PointSet& set) {
  // A point needs both a position and a normal to be written, so the shorter array limits the
  // count.
  return std::clamp(set.count, 0, int(std::min(set.points.size(), set.normals.size())));
}

// The set holds normals with the opposite sign to the file's, as the readers store them; negating
// again restores the direction. A stored 0 0 -1 is written as 0 0 1.
Float3 fileNormal(const Float3& stored) { return {-stored.x, -stored.y, -stored.z}; }

FileStatus writeXyzn(const PointSet& set, const std::string& path) {
  TextFileWriter out;
  if (FileStatus s = out.open(path); !s) return s;
  const int n = pointCount(set);
  for (int i = 0; i < n; ++i) {
    writePositionText(out, set.points[i], set.origin, ' ');
    writeFloat3Text(out, fileNormal(set.normals[i]), '\n');
  }
  return out.close();
}

FileStatus writePlyPoints(const PointSet& set, const std::string& path, bool ascii) {
  TextFileWriter out;
  if (FileStatus s = out.open(path); !s) return s;
  const int n = pointCount(set);
  out.writeText(plyHeader(ascii, n, true, 0, false, !isZero(set.origin)));
  for (int i = 0; i < n; ++i) {
    if (ascii) {
      writePositionText(out, set.points[i], set.origin, ' ');
      writeFloat3Text(out, fileNormal(set.normals[i]), '\n');
    } else {
      writePositionBinary(out, set.points[i], set.origin);
      writeFloat3Binary(out, fileNormal(set.normals[i]));
    }
  }
  return out.close();
}

std::string refused(const std::string& path, FileFormat format, const std::string& what,
                    const std::string& formats) {
  return path + ": Varnek does not write " + what + " as ." + formatName(format) + " (it writes " +
         formats + ")";
}

}  // namespace

// Narrows `first` (each vertex's first vertex at its place) to the welds
// that keep the surface as it is: vertices at one place become one when an
// edge joins them (a collapsed edge) or when each lies on an open edge (the
// seams of separate triangles, which the weld sews). Two vertices of a closed
// surface that only touch at one place stay apart: one would pinch it into a
// non-manifold vertex or edge.
static void keepSurfacesApart(const PolygonMesh& mesh, std::vector<int>& first) {
  const int n = int(first.size());
  std::vector<char> shared(first.size(), 0);  // at a place with another vertex
  bool any = false;
  for (int i = 0; i < n; ++i)
    if (first[i] != i) shared[i] = shared[first[i]] = 1, any = true;
  if (!any) return;
  // The edges at shared vertices, with the polygons on each.
  std::unordered_map<std::uint64_t, int> edges;
  const auto key = [](int a, int b) {
    return std::uint64_t(std::uint32_t(std::min(a, b))) << 32 | std::uint32_t(std::max(a, b));
  };
  const auto eachEdge = [&](auto&& visit) {
    for (int p = 0; p < mesh.polygonCount; ++p) {
      const int size = mesh.polygonSize(p);
      const int* q = mesh.polygon(p);
      if (size < 3 || !std::all_of(q, q + size, [&](int v) { return v >= 0 && v < n; })) continue;
      for (int k = 0; k < size; ++k) {
        const int a = q[k], b = q[(k + 1) % size];
        if (a != b && (shared[a] || shared[b])) visit(a, b);
      }
    }
  };
  eachEdge([&](int a, int b) { ++edges[key(a, b)]; });
  std::vector<char> onOpen(first.size(), 0);
  for (const auto& [edge, count] : edges)
    if (count == 1) onOpen[edge >> 32] = onOpen[edge & 0xffffffffu] = 1;
  // Each vertex joins the least vertex of its welds.
  std::vector<int> parent(first.size());
  for (int i = 0; i < n; ++i) parent[i] = i;
  const auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  const auto join = [&](int a, int b) {
    a = find(a), b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  };
  eachEdge([&](int a, int b) {
    if (first[a] == first[b]) join(a, b);
  });
  std::vector<int> seam(first.size(), -1);  // per place: its first vertex on an open edge
  for (int i = 0; i < n; ++i) {
    if (!shared[i] || !onOpen[i]) continue;
    int& at = seam[first[i]];
    if (at < 0)
      at = i;
    else
      join(at, i);
  }
  for (int i = 0; i < n; ++i)
    if (shared[i]) first[i] = find(i);
}

// Each vertex's first vertex at the same place, bit for bit (+0 and -0 are
// one place). An open-addressing table of vertex indices: far quicker than a
// node-based map on the millions of vertices of a large mesh, and the same
// answer (the first vertex met keeps the place). False when every vertex is
// its own first.
static bool firstAtEachPlace(const PolygonMesh& mesh, int n, std::vector<int>& first) {
  first.resize(std::size_t(std::max(n, 0)));
  // Each slot holds its place's bits beside the vertex, so that a probe
  // touches one cache line.
  struct Slot {
    std::uint32_t x, y, z;
    int vertex;
  };
  std::size_t size = 16;
  while (3 * size < 4 * std::size_t(std::max(n, 0))) size *= 2;
  const std::size_t mask = size - 1;
  std::vector<Slot> table(size, Slot{0, 0, 0, -1});
  bool any = false;
  for (int i = 0; i < n; ++i) {
    const Float3& v = mesh.vertices[i];
    const float c[3] = {v.x + 0.0f, v.y + 0.0f, v.z + 0.0f};
    std::uint32_t k[3];
    std::memcpy(k, c, sizeof c);
    std::uint64_t h = (std::uint64_t(k[0]) << 32 | k[1]) * 0x9E3779B97F4A7C15ull ^ k[2];
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    for (std::size_t at = std::size_t(h) & mask;; at = (at + 1) & mask) {
      Slot& slot = table[at];
      if (slot.vertex < 0) {
        slot = {k[0], k[1], k[2], i};
        first[i] = i;
        break;
      }
      if (slot.x == k[0] && slot.y == k[1] && slot.z == k[2]) {
        first[i] = slot.vertex;
        any = true;
        break;
      }
    }
  }
  return any;
}

// The mesh as the exchange formats get it: vertices at one place welded into
// one (as keepSurfacesApart allows), polygons the weld leaves with a repeated corner left out, and
// the vertices no polygon uses dropped. The .poly layouts keep every vertex.
// Null when that is the mesh itself (the usual case of a polygonization):
// it is then written as it is, without a copy.
static std::unique_ptr<PolygonMesh> weldedForExchange(const PolygonMesh& mesh) {
  const int n = mesh.vertexCount;
  const bool normals =
      mesh.hasVertexNormals && mesh.vertexNormals.size() >= std::size_t(std::max(n, 0));
  // Each vertex maps to the first one at the same place (bit for bit).
  std::vector<int> first;
  bool changed = false;
  {
    const StageTimer timer("places");
    changed = firstAtEachPlace(mesh, n, first);
    if (changed) keepSurfacesApart(mesh, first);
  }
  if (!changed && mesh.vertices.size() == std::size_t(n) && normals == mesh.hasVertexNormals) {
    // Nothing welded: the mesh is written as it is when every polygon is
    // usable and every vertex used.
    std::vector<char> used(std::size_t(std::max(n, 0)), 0);
    bool usable = true;
    for (int p = 0; p < mesh.polygonCount && usable; ++p) {
      const int size = mesh.polygonSize(p);
      const int* q = mesh.polygon(p);
      usable = size >= 3;
      for (int a = 0; a < size && usable; ++a) {
        usable = q[a] >= 0 && q[a] < n;
        for (int b = 0; b < a && usable; ++b) usable = q[a] != q[b];
        if (usable) used[q[a]] = 1;
      }
    }
    if (usable && std::find(used.begin(), used.end(), 0) == used.end()) return nullptr;
  }
  // A corner at the place of the one before it is an edge the weld
  // collapsed: it goes, and a polygon left with fewer than three corners, or
  // with a corner twice, goes with it. Slivers of next to no area stay: each
  // is part of the surface, and leaving one out would open a hole of three
  // edges in a closed mesh. The kept polygons' corners, one after another.
  std::vector<int> corners, starts;
  corners.reserve(std::size_t(std::max(mesh.polygonCount, 0)) * 3);
  starts.reserve(std::size_t(std::max(mesh.polygonCount, 0)) + 1);
  for (int p = 0; p < mesh.polygonCount; ++p) {
    const int size = mesh.polygonSize(p);
    const int* q = mesh.polygon(p);
    const std::size_t start = corners.size();
    bool valid = size >= 3;
    for (int k = 0; k < size && valid; ++k) {
      if (q[k] < 0 || q[k] >= n)
        valid = false;
      else if (corners.size() == start || corners.back() != first[q[k]])
        corners.push_back(first[q[k]]);
    }
    if (valid) {
      while (corners.size() > start + 1 && corners.back() == corners[start]) corners.pop_back();
      bool repeated = corners.size() < start + 3;
      for (std::size_t a = start; a < corners.size() && !repeated; ++a)
        for (std::size_t b = a + 1; b < corners.size(); ++b)
          if (corners[a] == corners[b]) repeated = true;
      valid = !repeated;
    }
    if (!valid) {
      corners.resize(start);
      changed = true;
      continue;
    }
    if (corners.size() - start != std::size_t(size)) changed = true;
    starts.push_back(int(start));
  }
  starts.push_back(int(corners.size()));
  // Vertices in their first order, those no polygon uses left out.
  std::vector<int> index(std::size_t(std::max(n, 0)), -1);
  int count = 0;
  for (int v : corners) index[v] = 0;
  for (int i = 0; i < n; ++i)
    if (index[i] == 0) index[i] = count++;
  if (!changed && count == n && normals == mesh.hasVertexNormals &&
      mesh.vertices.size() == std::size_t(n))
    return nullptr;
  auto out = std::make_unique<PolygonMesh>();
  out->setVertexCount(count);
  if (normals) out->vertexNormals.assign(std::size_t(count), Float3{});
  for (int i = 0; i < n; ++i) {
    if (index[i] < 0) continue;
    out->vertices[index[i]] = mesh.vertices[i];
    if (normals) out->vertexNormals[index[i]] = mesh.vertexNormals[i];
  }
  out->hasVertexNormals = normals;
  out->origin = mesh.origin;
  out->setPolygonCount(int(starts.size()) - 1);
  for (int p = 0; p < out->polygonCount; ++p) {
    const int size = starts[p + 1] - starts[p];
    out->setPolygon(p, size);
    int* q = out->polygon(p);
    for (int k = 0; k < size; ++k) q[k] = index[corners[std::size_t(starts[p] + k)]];
  }
  return out;
}

FileStatus writeMesh(const PolygonMesh& mesh, const std::string& path, FileFormat format,
                     const WriteOptions& options) {
  if (format == FileFormat::poly || format == FileFormat::polyWithN) return writePoly(mesh, path);
  if (format == FileFormat::ply || format == FileFormat::obj || format == FileFormat::off ||
      format == FileFormat::stl) {
    std::unique_ptr<PolygonMesh> weld;
    {
      const StageTimer timer("weld");
      weld = weldedForExchange(mesh);
    }
    const PolygonMesh& welded = weld ? *weld : mesh;
    const StageTimer timer("write file");
    switch (format) {
      case FileFormat::ply:
        return writePlyMesh(welded, path, options.ascii);
      case FileFormat::obj:
        return writeObj(welded, path);
      case FileFormat::off:
        return writeOff(welded, path);
      default:
        return writeStl(welded, path);
    }
  }
  switch (format) {
    default:
      return FileStatus::failure(refused(path, format, "meshes", meshFormatList()));
  }
}

// === Meshes written as they are made

struct MeshStreamWriter::Output {
  TextFileWriter file;
};

MeshStreamWriter::MeshStreamWriter() = default;
MeshStreamWriter::~MeshStreamWriter() = default;

bool MeshStreamWriter::streams(FileFormat format, bool normals) {
  return !normals && (format == FileFormat::ply || format == FileFormat::off ||
                      format == FileFormat::obj || format == FileFormat::poly);
}

bool MeshStreamWriter::welds(FileFormat format) {
  return format == FileFormat::ply || format == FileFormat::off || format == FileFormat::obj;
}

FileStatus MeshStreamWriter::open(const std::string& path, FileFormat format,
                                  const WriteOptions& options, int vertices, int triangles,
                                  const Double3& origin) {
  if (!streams(format, false))
    return FileStatus::failure(path + ": ." + formatName(format) + " is not written as a stream");
  out_ = std::make_unique<Output>();
  if (FileStatus s = out_->file.open(path); !s) {
    out_.reset();
    return s;
  }
  format_ = format;
  ascii_ = options.ascii;
  origin_ = origin;
  TextFileWriter& out = out_->file;
  switch (format) {
    case FileFormat::ply:
      out.writeText(plyHeader(ascii_, vertices, false, triangles, true, !isZero(origin)));
      break;
    case FileFormat::off:
      out.writeText("OFF\n");
      out.writeInt(vertices, ' ');
      out.writeInt(triangles, ' ');
      out.writeInt(0, '\n');
      break;
    case FileFormat::obj:
      out.writeText("# written by Varnek\n");
      break;
    default:  // .poly
      out.writeInt(vertices, '\n');
      out.writeInt(triangles, '\n');
      break;
  }
  return FileStatus::success();
}

void MeshStreamWriter::vertex(const Float3& v) {
  TextFileWriter& out = out_->file;
  switch (format_) {
    case FileFormat::ply:
      if (ascii_)
        writePositionText(out, v, origin_, '\n');
      else
        writePositionBinary(out, v, origin_);
      break;
    case FileFormat::off:
      writePositionText(out, v, origin_, '\n');
      break;
    case FileFormat::obj:
      out.writeText("v ");
      writePositionText(out, v, origin_, '\n');
      break;
    default:
      out.writeFloat3Line(v, origin_);
      break;
  }
}

void MeshStreamWriter::triangle(const int corners[3]) {
  TextFileWriter& out = out_->file;
  switch (format_) {
    case FileFormat::ply:
      if (!ascii_) {
        char bytes[13];
        bytes[0] = 3;
        for (int k = 0; k < 3; ++k) putLittle(bytes + 1 + 4 * k, std::int32_t(corners[k]));
        out.writeBytes(bytes, 13);
        break;
      }
      [[fallthrough]];
    case FileFormat::off:
      out.writeInt(3, ' ');
      for (int k = 0; k < 3; ++k) out.writeInt(corners[k], k < 2 ? ' ' : '\n');
      break;
    case FileFormat::obj:
      out.writeChar('f');
      for (int k = 0; k < 3; ++k) {
        out.writeChar(' ');
        out.writeInt(corners[k] + 1, k < 2 ? '\0' : '\n');
      }
      break;
    default:
      out.writeInt(3, ' ');
      for (int k = 0; k < 3; ++k) out.writeInt(corners[k], ' ');
      out.writeChar('\n');
      break;
  }
}

FileStatus MeshStreamWriter::close() {
  if (!out_) return FileStatus::failure("no mesh file is open");
  FileStatus status = out_->file.close();
  out_.reset();
  return status;
}

FileStatus writePointSet(const PointSet& set, const std::string& path, FileFormat format,
                         const WriteOptions& options) {
  // Point sets are written as they are, with no welding: points at the same place all stay.
  // options.ascii matters for PLY alone.
  switch (format) {
    case FileFormat::pwn:
      return writePwn(set, path);
    case FileFormat::xyzn:
      return writeXyzn(set, path);
    case FileFormat::ply:
      return writePlyPoints(set, path, options.ascii);
    default:
      return FileStatus::failure(refused(path, format, "point sets", pointSetFormatList()));
  }
}

}  // namespace varnek
