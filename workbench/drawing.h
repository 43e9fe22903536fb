#pragma once

#include <cstddef>
#include <memory>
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

// While the view moves: meshes of more than `primitives` triangles are drawn
// as a coarser mesh of about that many (appendCoarseTriangles; a wireframe of
// about that many edges and triangles together, appendCoarseWireframe), point
// sets of more than that many points every k-th point, so that a frame stays
// quick on a software renderer; the frame after the movement draws
// everything. 0 (the default) draws everything. The immediate path is always
// drawn whole.
void setInteractiveBudget(int primitives);
int interactiveBudget();

// Vertex arrays built from one mesh or point set for the array path. The
// owner (a view) calls `invalidate` whenever the document may have changed;
// between two invalidations the arrays are reused from frame to frame.
// The arrays are kept in a buffer object on the driver's side, filled once
// per rebuild (the copies in memory are then let go), so that a frame sends
// nothing; the buffer belongs to the share group of the context it was made
// in, and `releaseBuffer` (with such a context current) deletes it.
class DrawCache {
 public:
  DrawCache() = default;
  DrawCache(const DrawCache&) = delete;
  DrawCache& operator=(const DrawCache&) = delete;
  ~DrawCache();
  void invalidate() {
    m_valid = false;
    if (m_coarse) m_coarse->invalidate();
  }
  void releaseBuffer();
  // The arrays, in buffer order.
  enum Array { kPositions, kNormals, kColours, kLines, kArrays };

 private:
  friend struct DrawCacheAccess;
  unsigned m_buffer = 0;
  bool m_uploaded = false;
  std::size_t m_offsets[kArrays] = {};  // bytes into the buffer
  int m_sizes[kArrays] = {};            // entries
  bool m_valid = false;
  int m_kind = -1;  // which routine built the arrays
  const void* m_source = nullptr;
  int m_count = 0;
  float m_pushBack = 0;  // wireframe: the push-back the surfaces were built with
  Float3 m_lastColour;   // marked points: the colour of the last point
  std::vector<Float3> m_positions;
  std::vector<Float3> m_normals;
  std::vector<Float3> m_colours;
  std::vector<Float3> m_linePositions;
  std::unique_ptr<DrawCache> m_coarse;  // the coarser mesh drawn while the view moves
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

// The same arrays built into `cache` and sent to the driver without drawing
// anything (the array path only), with the coarse mesh for a movement under
// `budget` (0: none): afterwards DrawPrepared draws them as the routine would,
// without the mesh or point set, which another thread may then be changing.
void PrepareFlat(const PolygonMesh& mesh, DrawCache& cache, int budget);
void PrepareSmooth(const PolygonMesh& mesh, DrawCache& cache, int budget);
void PrepareWireframe(const PolygonMesh& mesh, float fieldOfView, DrawCache& cache, int budget);
void PreparePoints(const PointSet& set, DrawCache& cache);
void PrepareMarkedPoints(const PointSet& set, DrawCache& cache);
// Draws what `cache` holds as the routine that built it draws it (coarse under
// the interactive budget where it has a coarse mesh); nothing when it holds
// nothing. Reads only the cache.
void DrawPrepared(DrawCache& cache);

}  // namespace varnek
