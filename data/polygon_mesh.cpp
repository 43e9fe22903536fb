/*
 * Keeps polygons of mixed size in one flat index array, derives normals and centroids from it, and
 * writes the mesh as text. setPolygonCount() empties that array, so it comes before the
 * setPolygon() calls, which append one range each. Face and vertex normals share one unnormalised
 * Newell sum.
 */
#include "data/polygon_mesh.h"

#include <algorithm>
#include <cmath>

#include "data/text_file.h"

namespace varnek {

namespace {

// Sums over the edges, the last one wrapping to the first vertex. The result is twice the area
// long: (0,0,0), (1,0,0), (0,1,0) gives (0, 0, 1) for an area of 0.5.
Double3 newell(const PolygonMesh& mesh, int i) {
  Double3 n;
  const int size = mesh.polygonSize(i);
  const int* idx = mesh.polygon(i);
  for (int k = 0; k < size; ++k) {
    const Float3& a = mesh.vertices[idx[k]];
    const Float3& b = mesh.vertices[idx[(k + 1) % size]];
    n.x += (double(a.y) - b.y) * (double(a.z) + b.z);
    n.y += (double(a.z) - b.z) * (double(a.x) + b.x);
    n.z += (double(a.x) - b.x) * (double(a.y) + b.y);
  }
  return n;
}

}  // namespace

void PolygonMesh::setVertexCount(int n) {
  if (n < 0) n = 0;
  vertexCount = n;
  vertices.assign(n, Float3{});
}

void PolygonMesh::setPolygonCount(int n) {
  if (n < 0) n = 0;
  polygonCount = n;
  polygonSizes.assign(n, 0);
  polygonStarts.assign(n, 0);
  indices.clear();
  // Every polygon of a polygonization is a triangle.
  indices.reserve(size_t(n) * 3);
}

void PolygonMesh::setPolygon(int i, int n) {
  polygonSizes[i] = n;
  polygonStarts[i] = int(indices.size());
  // At least one slot is added even for n = 0, so that the -1 below has a place. Growing the array
  // may move it, so pointers from polygon() do not survive this call.
  indices.resize(indices.size() + (n > 0 ? n : 1), 0);
  indices[polygonStarts[i]] = -1;
}

void PolygonMesh::computeFaceNormals() {
  if (!hasFaceNormals || faceNormals.size() != size_t(polygonCount)) {
    faceNormals.assign(polygonCount, Float3{});
    hasFaceNormals = true;
  }
  for (int i = 0; i < polygonCount; ++i) {
    // The size test comes first: a polygon never set has start 0 and may have no index to read.
    if (polygonSizes[i] <= 0 || polygon(i)[0] < 0) continue;
    Double3 n = newell(*this, i);
    double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (len == 0)
      faceNormals[i] = {0, 0, 0};
    else
      faceNormals[i] = {float(n.x / len), float(n.y / len), float(n.z / len)};
  }
}

void PolygonMesh::computeVertexNormals() {
  vertexNormals.assign(vertexCount, Float3{});
  hasVertexNormals = true;
  for (int i = 0; i < polygonCount; ++i) {
    if (polygonSizes[i] <= 0 || polygon(i)[0] < 0) continue;
    // Left unnormalised so that larger polygons weigh more: an area of 2 adds a vector of length
    // 4, an area of 0.5 one of length 1.
    Double3 n = newell(*this, i);
    Float3 f{float(n.x), float(n.y), float(n.z)};
    const int* idx = polygon(i);
    for (int k = 0; k < polygonSizes[i]; ++k) {
      Float3& v = vertexNormals[idx[k]];
      v.x += f.x;
      v.y += f.y;
      v.z += f.z;
    }
  }
  for (Float3& v : vertexNormals) {
    double len = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    if (len != 0) v = {float(v.x / len), float(v.y / len), float(v.z / len)};
  }
}

void PolygonMesh::computeCentroids() {
  if (!hasCentroids || centroids.size() != size_t(polygonCount)) {
    centroids.assign(polygonCount, Float3{});
    hasCentroids = true;
  }
  // Every polygon, set or not; an index outside the vertex array (the -1 of an
  // unset polygon) adds nothing instead of reading outside it.
  for (int i = 0; i < polygonCount; ++i) {
    Float3 c{};
    const int size = polygonSizes[i];
    const int* idx = polygon(i);
    for (int k = 0; k < size; ++k) {
      if (idx[k] < 0 || idx[k] >= vertexCount) continue;
      c.x += vertices[idx[k]].x;
      c.y += vertices[idx[k]].y;
      c.z += vertices[idx[k]].z;
    }
    // Size 0 gives the centroid (0, 0, 0) instead of a division by zero.
    float inv = size > 0 ? 1.0f / size : 0.0f;
    centroids[i] = {c.x * inv, c.y * inv, c.z * inv};
  }
}

std::string PolygonMesh::fileExtension() const { return hasVertexNormals ? ".polyWithN" : ".poly"; }

FileStatus writePoly(const PolygonMesh& mesh, const std::string& path) {
  TextFileWriter out;
  FileStatus status = out.open(path);
  if (!status) return status;
  // The count in the header must match the vertex lines below, so it is held to what the array
  // contains.
  const int vertexCount = std::clamp(mesh.vertexCount, 0, int(mesh.vertices.size()));
  out.writeInt(vertexCount, '\n');
  out.writeInt(mesh.polygonCount, '\n');
  for (int i = 0; i < vertexCount; ++i) out.writeFloat3Line(mesh.vertices[i], mesh.origin);
  // Normals are directions, so no origin is added; a vertex without one gets zeros, which keeps
  // one line per vertex.
  if (mesh.hasVertexNormals)
    for (int i = 0; i < vertexCount; ++i)
      out.writeFloat3Line(size_t(i) < mesh.vertexNormals.size() ? mesh.vertexNormals[i] : Float3{});
  for (int i = 0; i < mesh.polygonCount; ++i) {
    const int size = mesh.polygonSize(i);
    out.writeInt(size, ' ');
    const int* idx = mesh.polygon(i);
    for (int k = 0; k < size; ++k) out.writeInt(idx[k], ' ');
    out.writeChar('\n');
  }
  return out.close();
}

}  // namespace varnek
