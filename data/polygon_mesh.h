#pragma once

#include <string>
#include <vector>

#include "data/file_status.h"
#include "data/float3.h"

namespace varnek {

// Vertices and polygons of variable length, with face normals, vertex normals
// and centroids computed on demand. A polygon whose first index is negative is
// unset and is skipped by the normal computations and the drawing.
class PolygonMesh {
 public:
  virtual ~PolygonMesh() = default;

  int polygonCount = 0;
  int vertexCount = 0;
  std::vector<Float3> vertices;
  // World position of the mesh's (0, 0, 0): vertex i lies at origin +
  // vertices[i]. The origin of the point set it was traced from.
  Double3 origin;

  void setVertexCount(int n);
  void setPolygonCount(int n);
  // Gives polygon i room for n indices, the first one set to -1.
  void setPolygon(int i, int n);

  int polygonSize(int i) const { return polygonSizes[i]; }
  int* polygon(int i) { return indices.data() + polygonStarts[i]; }
  const int* polygon(int i) const { return indices.data() + polygonStarts[i]; }

  // Derived arrays, empty until first computed (the flags say whether they exist,
  // since an empty mesh can have computed ones).
  std::vector<Float3> faceNormals;
  std::vector<Float3> vertexNormals;
  std::vector<Float3> centroids;
  bool hasFaceNormals = false;
  bool hasVertexNormals = false;
  bool hasCentroids = false;

  // Unit Newell normal per polygon, (0, 0, 0) for a zero-area polygon.
  void computeFaceNormals();
  // Sum of the unnormalised Newell vectors of the polygons around each vertex,
  // normalised; (0, 0, 0) for a vertex that no polygon uses.
  void computeVertexNormals();
  // Mean vertex position per polygon.
  void computeCentroids();

  // ".polyWithN" when the mesh has vertex normals, otherwise ".poly".
  std::string fileExtension() const;

 private:
  // Polygon i occupies indices[polygonStarts[i] .. + polygonSizes[i]).
  std::vector<int> polygonSizes;
  std::vector<int> polygonStarts;
  std::vector<int> indices;
};

// Writes the mesh at exactly `path`: counts, vertices, vertex normals when the
// mesh has them, then one line per polygon ("3 i j k ").
FileStatus writePoly(const PolygonMesh& mesh, const std::string& path);

}  // namespace varnek
