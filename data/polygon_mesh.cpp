#include "data/polygon_mesh.h"

#include <cmath>
#include <cstdio>

namespace varnek {

namespace {

struct Double3 {
  double x = 0, y = 0, z = 0;
};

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
  vertexCount = n;
  vertices.assign(n, Float3{});
}

void PolygonMesh::setPolygonCount(int n) {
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
  indices.resize(indices.size() + (n > 0 ? n : 1), 0);
  indices[polygonStarts[i]] = -1;
}

void PolygonMesh::computeFaceNormals() {
  if (!hasFaceNormals) {
    faceNormals.assign(polygonCount, Float3{});
    hasFaceNormals = true;
  }
  for (int i = 0; i < polygonCount; ++i) {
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
  if (!hasCentroids) {
    centroids.assign(polygonCount, Float3{});
    hasCentroids = true;
  }
  for (int i = 0; i < polygonCount; ++i) {
    Float3 c{};
    const int size = polygonSizes[i];
    const int* idx = polygon(i);
    for (int k = 0; k < size; ++k) {
      c.x += vertices[idx[k]].x;
      c.y += vertices[idx[k]].y;
      c.z += vertices[idx[k]].z;
    }
    float inv = size > 0 ? 1.0f / size : 0.0f;
    centroids[i] = {c.x * inv, c.y * inv, c.z * inv};
  }
}

std::string PolygonMesh::fileExtension() const {
  return hasVertexNormals ? ".polyWithN" : ".poly";
}

// Provisional writer; replaced by the locale-independent one.
FileStatus writePoly(const PolygonMesh& mesh, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return FileStatus::failure(path + ": cannot create");
  std::fprintf(f, "%d\n%d\n", mesh.vertexCount, mesh.polygonCount);
  for (const Float3& v : mesh.vertices) std::fprintf(f, "%f %f %f \n", v.x, v.y, v.z);
  if (mesh.hasVertexNormals)
    for (const Float3& v : mesh.vertexNormals) std::fprintf(f, "%f %f %f \n", v.x, v.y, v.z);
  for (int i = 0; i < mesh.polygonCount; ++i) {
    std::fprintf(f, "%d ", mesh.polygonSize(i));
    for (int k = 0; k < mesh.polygonSize(i); ++k) std::fprintf(f, "%d ", mesh.polygon(i)[k]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  return FileStatus::success();
}

}  // namespace varnek
