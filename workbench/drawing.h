#pragma once

#include <vector>

#include "data/float3.h"

namespace varnek {

class PolygonMesh;
class PointSet;

// How the drawing routines hand their primitives to OpenGL. Both give the same
// picture: `arrays` sends the same polygons, lines and points, with the same
// normals and colours, through OpenGL 1.1 client vertex arrays (unshared
// vertices, so face normals stay per polygon), which is what keeps a mesh of a
// million triangles turning; `immediate` is glBegin/glEnd per primitive.
enum class DrawPath { immediate, arrays };

// Process-wide choice, arrays unless changed (the benchmark compares both).
void setDrawPath(DrawPath path);
DrawPath drawPath();

// Round points. The driver's smoothed points cost a software renderer two
// triangles and a coverage pass each (1 M points drew 4 to 8 times slower than
// 1 M triangles); a point sprite textured with a disc and cut by the alpha
// test draws as one plain point, round at every size. makeRoundPointTexture
// makes the disc in the current context; while a texture is set, both paths
// draw points with it, with 0 they use the driver's smoothing.
unsigned makeRoundPointTexture();
void setRoundPointTexture(unsigned texture);

// Vertex arrays built from one mesh or point set for the array path. The
// owner (a view) calls `invalidate` whenever the document may have changed;
// between two invalidations the arrays are reused from frame to frame.
class DrawCache {
 public:
  void invalidate() { m_valid = false; }

 private:
  friend struct DrawCacheAccess;
  bool m_valid = false;
  int m_kind = -1;  // which routine built the arrays
  const void* m_source = nullptr;
  int m_count = 0;
  float m_pushBack = 0;  // wireframe: the push-back the surfaces were built with
  std::vector<Float3> m_positions;
  std::vector<Float3> m_normals;
  std::vector<Float3> m_colours;
  std::vector<Float3> m_linePositions;
};

// The drawing routines, called inside the view's model-view transformation
// with its lights and material in place. The mesh routines need the normal
// arrays they use already computed (faceNormals, vertexNormals); polygons whose
// first index is negative are skipped. `cache` may be null (then immediate).
void DrawFlat(const PolygonMesh& mesh, DrawCache* cache);
void DrawSmooth(const PolygonMesh& mesh, DrawCache* cache);
// Black edges, each shared edge once, over lit white surfaces pushed back along
// the vertex normals by fieldOfView / 450 (degrees in, world units out).
void DrawWireframe(const PolygonMesh& mesh, float fieldOfView, DrawCache* cache);
// Lit points with the negated stored normals.
void DrawPoints(const PointSet& set, DrawCache* cache);
// Unlit points, red where marked and blue elsewhere; lighting is on afterwards.
void DrawMarkedPoints(const PointSet& set, DrawCache* cache);

}  // namespace varnek
