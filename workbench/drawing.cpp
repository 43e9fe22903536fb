#include "workbench/drawing.h"

#include <algorithm>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "workbench/coarse_mesh.h"

namespace varnek {

namespace {

DrawPath g_drawPath = DrawPath::arrays;
GLuint g_roundPointTexture = 0;
int g_interactiveBudget = 0;

// Every how many points a set of `count` is drawn under the budget.
int pointStep(int count) {
  return g_interactiveBudget > 0 && count > g_interactiveBudget
             ? (count + g_interactiveBudget - 1) / g_interactiveBudget
             : 1;
}
int steppedCount(int count, int step) { return count > 0 ? (count - 1) / step + 1 : 0; }

// Points between construction and destruction are drawn as round sprites
// when a disc texture is set; the state is put back afterwards.
class RoundPoints {
 public:
  RoundPoints() {
    if (!g_roundPointTexture) return;
    glDisable(GL_POINT_SMOOTH);
    glEnable(GL_POINT_SPRITE);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, g_roundPointTexture);
    // An alpha texture under GL_REPLACE keeps the lit colour and takes its alpha.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
  }
  ~RoundPoints() {
    if (!g_roundPointTexture) return;
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_FALSE);
    glDisable(GL_POINT_SPRITE);
    glEnable(GL_POINT_SMOOTH);
  }
  RoundPoints(const RoundPoints&) = delete;
  RoundPoints& operator=(const RoundPoints&) = delete;
};

enum Kind { kFlat, kSmooth, kWireframe, kPoints, kMarked };

Float3 negated(const Float3& v) { return {-v.x, -v.y, -v.z}; }

bool polygonIsSet(const PolygonMesh& mesh, int i) {
  return mesh.polygonSize(i) > 0 && mesh.polygon(i)[0] >= 0;
}

// Same rounding as the immediate path: h is a float, the product and the
// difference are taken in single precision.
Float3 pushedBack(const Float3& p, const Float3& n, float h) {
  return {p.x - h * n.x, p.y - h * n.y, p.z - h * n.z};
}

// Appends polygon i as a fan of triangles around its first vertex, each
// triangle's corners in the order the driver itself splits a GL_POLYGON into
// (k, k + 1, 0), so that both paths interpolate and fill the same pixels.
template <typename Vertex, typename Normal>
void appendFan(const PolygonMesh& mesh, int i, std::vector<Float3>& positions,
               std::vector<Float3>& normals, Vertex vertex, Normal normal) {
  const int* p = mesh.polygon(i);
  const int n = mesh.polygonSize(i);
  for (int k = 1; k + 1 < n; ++k) {
    for (int c : {p[k], p[k + 1], p[0]}) {
      positions.push_back(vertex(c));
      normals.push_back(normal(c));
    }
  }
}

// Every set polygon of the mesh as fans (appendFan), normal(i, v) giving the
// normal of vertex v of polygon i.
template <typename Vertex, typename Normal>
void appendFans(const PolygonMesh& mesh, std::vector<Float3>& positions,
                std::vector<Float3>& normals, Vertex vertex, Normal normal) {
  positions.reserve(3 * static_cast<size_t>(mesh.polygonCount));
  normals.reserve(positions.capacity());
  for (int i = 0; i < mesh.polygonCount; ++i) {
    if (!polygonIsSet(mesh, i)) continue;
    appendFan(mesh, i, positions, normals, vertex, [&](int v) { return normal(i, v); });
  }
}

// Calls edge(a, b) once for every edge of the set polygons: a shared edge
// appears once as a > b and once as a < b.
template <typename Edge>
void forEachEdgeOnce(const PolygonMesh& mesh, Edge edge) {
  for (int i = 0; i < mesh.polygonCount; ++i) {
    if (!polygonIsSet(mesh, i)) continue;
    const int n = mesh.polygonSize(i);
    const int* p = mesh.polygon(i);
    for (int k = 0; k < n; ++k) {
      const int a = p[k], b = p[(k + 1) % n];
      if (a > b) edge(a, b);
    }
  }
}

}  // namespace

// Lets the routines below reach the cache's arrays without making them public.
struct DrawCacheAccess {
  // True when the cache already holds the arrays of this routine and source;
  // otherwise empties it and marks it as built for them.
  static bool reuse(DrawCache& c, int kind, const void* source, int count, float pushBack = 0) {
    if (c.m_valid && c.m_kind == kind && c.m_source == source && c.m_count == count &&
        c.m_pushBack == pushBack)
      return true;
    c.m_positions.clear();
    c.m_normals.clear();
    c.m_colours.clear();
    c.m_linePositions.clear();
    c.m_valid = true;
    c.m_uploaded = false;
    c.m_kind = kind;
    c.m_source = source;
    c.m_count = count;
    c.m_pushBack = pushBack;
    return false;
  }
  static std::vector<Float3>& positions(DrawCache& c) { return c.m_positions; }
  static std::vector<Float3>& normals(DrawCache& c) { return c.m_normals; }
  static std::vector<Float3>& colours(DrawCache& c) { return c.m_colours; }
  static std::vector<Float3>& lines(DrawCache& c) { return c.m_linePositions; }

  // Binds the cache's buffer, first filling it from the arrays when they were
  // rebuilt since; then the arrays are in the buffer only.
  static void bind(DrawCache& c) {
    if (!c.m_buffer) glGenBuffers(1, &c.m_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, c.m_buffer);
    if (c.m_uploaded) return;
    std::vector<Float3>* arrays[DrawCache::kArrays] = {&c.m_positions, &c.m_normals, &c.m_colours,
                                                       &c.m_linePositions};
    std::size_t total = 0;
    for (int k = 0; k < DrawCache::kArrays; ++k) {
      c.m_offsets[k] = total;
      c.m_sizes[k] = static_cast<int>(arrays[k]->size());
      total += arrays[k]->size() * sizeof(Float3);
    }
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(total), nullptr, GL_STATIC_DRAW);
    for (int k = 0; k < DrawCache::kArrays; ++k) {
      if (arrays[k]->empty()) continue;
      glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(c.m_offsets[k]),
                      static_cast<GLsizeiptr>(arrays[k]->size() * sizeof(Float3)),
                      arrays[k]->data());
      std::vector<Float3>().swap(*arrays[k]);
    }
    c.m_uploaded = true;
  }
  // Where array k starts in the bound buffer, as the pointer argument of the
  // gl*Pointer calls, and its number of entries.
  static const void* at(const DrawCache& c, int k) {
    return reinterpret_cast<const void*>(c.m_offsets[k]);
  }
  static int size(const DrawCache& c, int k) { return c.m_sizes[k]; }
  static int kind(const DrawCache& c) { return c.m_kind; }
  static int count(const DrawCache& c) { return c.m_count; }
  // Built and uploaded: drawable without its source.
  static bool ready(const DrawCache& c) { return c.m_valid && c.m_uploaded; }
  static void setLastColour(DrawCache& c, const Float3& colour) { c.m_lastColour = colour; }
  static const Float3& lastColour(const DrawCache& c) { return c.m_lastColour; }
  static DrawCache* coarseIfAny(DrawCache& c) { return c.m_coarse.get(); }
  static DrawCache& coarse(DrawCache& c) {
    if (!c.m_coarse) c.m_coarse = std::make_unique<DrawCache>();
    return *c.m_coarse;
  }
};

using A = DrawCacheAccess;

namespace {

void drawTriangleArrays(DrawCache& cache) {
  DrawCacheAccess::bind(cache);
  if (DrawCacheAccess::size(cache, DrawCache::kPositions) > 0) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(Float3), DrawCacheAccess::at(cache, DrawCache::kPositions));
    glNormalPointer(GL_FLOAT, sizeof(Float3), DrawCacheAccess::at(cache, DrawCache::kNormals));
    glDrawArrays(GL_TRIANGLES, 0, DrawCacheAccess::size(cache, DrawCache::kPositions));
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// A mesh of more triangles than `budget` gets its coarse arrays too, uploaded.
void buildCoarse(const PolygonMesh& mesh, DrawCache& cache, int kind, bool smooth, int budget) {
  if (budget <= 0 || mesh.polygonCount <= budget) return;
  DrawCache& c = DrawCacheAccess::coarse(cache);
  if (!DrawCacheAccess::reuse(c, kind, &mesh, mesh.polygonCount))
    appendCoarseTriangles(mesh, budget, smooth, DrawCacheAccess::positions(c),
                          DrawCacheAccess::normals(c));
  DrawCacheAccess::bind(c);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Black edges, each once, then the lit white surfaces pushed back behind
// them, hiding the far side's edges.
void drawWireframeArrays(DrawCache& cache) {
  glDisable(GL_LIGHTING);
  glColor3f(0, 0, 0);
  DrawCacheAccess::bind(cache);
  if (DrawCacheAccess::size(cache, DrawCache::kLines) > 0) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(Float3), DrawCacheAccess::at(cache, DrawCache::kLines));
    glDrawArrays(GL_LINES, 0, DrawCacheAccess::size(cache, DrawCache::kLines));
    glDisableClientState(GL_VERTEX_ARRAY);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnable(GL_LIGHTING);
  glColor3f(1, 1, 1);
  drawTriangleArrays(cache);
}

// Under the budget, a mesh of more triangles is drawn from its coarse arrays
// (triangles, or a wireframe for kWireframe); false when it has none (or they
// have no area), to be drawn whole.
bool drawCoarse(DrawCache& cache, int kind) {
  const int budget = g_interactiveBudget;
  if (budget <= 0 || DrawCacheAccess::count(cache) <= budget) return false;
  DrawCache* c = DrawCacheAccess::coarseIfAny(cache);
  if (!c || !DrawCacheAccess::ready(*c) || DrawCacheAccess::size(*c, DrawCache::kPositions) == 0)
    return false;
  if (kind == kWireframe)
    drawWireframeArrays(*c);
  else
    drawTriangleArrays(*c);
  return true;
}

void buildFlat(const PolygonMesh& mesh, DrawCache& cache, int budget) {
  if (!A::reuse(cache, kFlat, &mesh, mesh.polygonCount))
    appendFans(
        mesh, A::positions(cache), A::normals(cache), [&](int v) { return mesh.vertices[v]; },
        [&](int i, int) { return mesh.faceNormals[i]; });
  A::bind(cache);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  buildCoarse(mesh, cache, kFlat, false, budget);
}

void buildSmooth(const PolygonMesh& mesh, DrawCache& cache, int budget) {
  if (!A::reuse(cache, kSmooth, &mesh, mesh.polygonCount))
    appendFans(
        mesh, A::positions(cache), A::normals(cache), [&](int v) { return mesh.vertices[v]; },
        [&](int, int v) { return mesh.vertexNormals[v]; });
  A::bind(cache);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  buildCoarse(mesh, cache, kSmooth, true, budget);
}

float pushBack(float fieldOfView) { return fieldOfView * (1.0f / 450.0f); }

// Edges and pushed-back triangles share the budget: about 2.5 primitives a triangle.
int wireframeTarget(int budget) { return budget * 2 / 5; }

void buildWireframe(const PolygonMesh& mesh, float fieldOfView, DrawCache& cache, int budget) {
  const float h = pushBack(fieldOfView);
  if (!A::reuse(cache, kWireframe, &mesh, mesh.polygonCount, h)) {
    auto& lines = A::lines(cache);
    forEachEdgeOnce(mesh, [&](int a, int b) {
      lines.push_back(mesh.vertices[a]);
      lines.push_back(mesh.vertices[b]);
    });
    appendFans(
        mesh, A::positions(cache), A::normals(cache),
        [&](int v) { return pushedBack(mesh.vertices[v], mesh.vertexNormals[v], h); },
        [&](int i, int) { return mesh.faceNormals[i]; });
  }
  A::bind(cache);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (budget <= 0 || mesh.polygonCount <= budget) return;
  DrawCache& c = A::coarse(cache);
  if (!A::reuse(c, kWireframe, &mesh, mesh.polygonCount, h))
    appendCoarseWireframe(mesh, wireframeTarget(budget), h, A::lines(c), A::positions(c),
                          A::normals(c));
  A::bind(c);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void buildPoints(const PointSet& set, DrawCache& cache) {
  if (set.count <= 0) return cache.invalidate();
  if (!A::reuse(cache, kPoints, &set, set.count)) {
    A::positions(cache).assign(set.points.begin(), set.points.begin() + set.count);
    auto& nor = A::normals(cache);
    nor.resize(set.count);
    for (int i = 0; i < set.count; ++i) nor[i] = negated(set.normals[i]);
  }
  A::bind(cache);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void buildMarkedPoints(const PointSet& set, DrawCache& cache) {
  if (set.count <= 0) return cache.invalidate();
  if (!A::reuse(cache, kMarked, &set, set.count)) {
    const Float3 red{1, 0, 0}, blue{0, 0, 1};
    A::positions(cache).assign(set.points.begin(), set.points.begin() + set.count);
    auto& col = A::colours(cache);
    col.resize(set.count);
    for (int i = 0; i < set.count; ++i) col[i] = set.marks[i] ? red : blue;
    A::setLastColour(cache, col.back());
  }
  A::bind(cache);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The arrays of a cache as the routine that built them draws them.
void drawBuilt(DrawCache& cache) {
  glShadeModel(GL_SMOOTH);
  switch (A::kind(cache)) {
    case kFlat:
    case kSmooth:
      if (!drawCoarse(cache, kFlat)) drawTriangleArrays(cache);
      return;
    case kWireframe:
      if (!drawCoarse(cache, kWireframe)) drawWireframeArrays(cache);
      return;
    case kPoints: {
      const RoundPoints round;
      const int count = A::count(cache);
      A::bind(cache);
      const int step = pointStep(count);
      const GLsizei stride = static_cast<GLsizei>(step * sizeof(Float3));
      glEnableClientState(GL_VERTEX_ARRAY);
      glEnableClientState(GL_NORMAL_ARRAY);
      glVertexPointer(3, GL_FLOAT, stride, A::at(cache, DrawCache::kPositions));
      glNormalPointer(GL_FLOAT, stride, A::at(cache, DrawCache::kNormals));
      glDrawArrays(GL_POINTS, 0, steppedCount(count, step));
      glDisableClientState(GL_NORMAL_ARRAY);
      glDisableClientState(GL_VERTEX_ARRAY);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      return;
    }
    case kMarked: {
      const RoundPoints round;
      glDisable(GL_LIGHTING);
      const int count = A::count(cache);
      A::bind(cache);
      const int step = pointStep(count);
      const GLsizei stride = static_cast<GLsizei>(step * sizeof(Float3));
      glEnableClientState(GL_VERTEX_ARRAY);
      glEnableClientState(GL_COLOR_ARRAY);
      glVertexPointer(3, GL_FLOAT, stride, A::at(cache, DrawCache::kPositions));
      glColorPointer(3, GL_FLOAT, stride, A::at(cache, DrawCache::kColours));
      glDrawArrays(GL_POINTS, 0, steppedCount(count, step));
      glDisableClientState(GL_COLOR_ARRAY);
      glDisableClientState(GL_VERTEX_ARRAY);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      // The current colour is left undefined by a colour array; leave it as
      // the immediate path does, at the last point's colour.
      glColor3fv(&A::lastColour(cache).x);
      glEnable(GL_LIGHTING);
      return;
    }
    default:
      return;
  }
}

bool useArrays(const DrawCache* cache) { return cache && g_drawPath == DrawPath::arrays; }

}  // namespace

DrawCache::~DrawCache() = default;

void DrawCache::releaseBuffer() {
  if (m_buffer) {
    const GLuint buffer = m_buffer;
    glDeleteBuffers(1, &buffer);
  }
  m_buffer = 0;
  m_uploaded = false;
  m_valid = false;
  if (m_coarse) m_coarse->releaseBuffer();
}

void setDrawPath(DrawPath path) { g_drawPath = path; }
DrawPath drawPath() { return g_drawPath; }

unsigned makeRoundPointTexture() {
  constexpr int kSize = 32;
  std::vector<unsigned char> disc(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const float dx = x + 0.5f - kSize / 2.0f, dy = y + 0.5f - kSize / 2.0f;
      disc[y * kSize + x] = dx * dx + dy * dy <= kSize * kSize / 4.0f ? 255 : 0;
    }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, kSize, kSize, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
               disc.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

void setRoundPointTexture(unsigned texture) { g_roundPointTexture = texture; }

void setInteractiveBudget(int primitives) { g_interactiveBudget = std::max(0, primitives); }
int interactiveBudget() { return g_interactiveBudget; }

void DrawFlat(const PolygonMesh& mesh, DrawCache* cache) {
  glShadeModel(GL_SMOOTH);
  if (useArrays(cache)) {
    buildFlat(mesh, *cache, g_interactiveBudget);
    return drawBuilt(*cache);
  }
  for (int i = 0; i < mesh.polygonCount; ++i) {
    if (!polygonIsSet(mesh, i)) continue;
    const int* p = mesh.polygon(i);
    glBegin(GL_POLYGON);
    glNormal3fv(&mesh.faceNormals[i].x);
    for (int k = 0; k < mesh.polygonSize(i); ++k) glVertex3fv(&mesh.vertices[p[k]].x);
    glEnd();
  }
}

void DrawSmooth(const PolygonMesh& mesh, DrawCache* cache) {
  glShadeModel(GL_SMOOTH);
  if (useArrays(cache)) {
    buildSmooth(mesh, *cache, g_interactiveBudget);
    return drawBuilt(*cache);
  }
  for (int i = 0; i < mesh.polygonCount; ++i) {
    if (!polygonIsSet(mesh, i)) continue;
    const int* p = mesh.polygon(i);
    glBegin(GL_POLYGON);
    for (int k = 0; k < mesh.polygonSize(i); ++k) {
      glNormal3fv(&mesh.vertexNormals[p[k]].x);
      glVertex3fv(&mesh.vertices[p[k]].x);
    }
    glEnd();
  }
}

void DrawWireframe(const PolygonMesh& mesh, float fieldOfView, DrawCache* cache) {
  glShadeModel(GL_SMOOTH);
  if (useArrays(cache)) {
    buildWireframe(mesh, fieldOfView, *cache, g_interactiveBudget);
    return drawBuilt(*cache);
  }
  const float h = pushBack(fieldOfView);
  // Edges, each once.
  glDisable(GL_LIGHTING);
  glColor3f(0, 0, 0);
  glBegin(GL_LINES);
  forEachEdgeOnce(mesh, [&](int a, int b) {
    glVertex3fv(&mesh.vertices[a].x);
    glVertex3fv(&mesh.vertices[b].x);
  });
  glEnd();
  // Surfaces pushed back behind the lines, hiding the far side's edges.
  glEnable(GL_LIGHTING);
  glColor3f(1, 1, 1);
  for (int i = 0; i < mesh.polygonCount; ++i) {
    if (!polygonIsSet(mesh, i)) continue;
    const int* p = mesh.polygon(i);
    glBegin(GL_POLYGON);
    glNormal3fv(&mesh.faceNormals[i].x);
    for (int k = 0; k < mesh.polygonSize(i); ++k) {
      const Float3 q = pushedBack(mesh.vertices[p[k]], mesh.vertexNormals[p[k]], h);
      glVertex3fv(&q.x);
    }
    glEnd();
  }
}

void DrawPoints(const PointSet& set, DrawCache* cache) {
  glShadeModel(GL_SMOOTH);
  if (useArrays(cache)) {
    buildPoints(set, *cache);
    if (set.count > 0) drawBuilt(*cache);
    return;
  }
  const RoundPoints round;
  glBegin(GL_POINTS);
  for (int i = 0; i < set.count; ++i) {
    const Float3 n = negated(set.normals[i]);
    glNormal3fv(&n.x);
    glVertex3fv(&set.points[i].x);
  }
  glEnd();
}

void DrawMarkedPoints(const PointSet& set, DrawCache* cache) {
  glShadeModel(GL_SMOOTH);
  if (useArrays(cache)) {
    buildMarkedPoints(set, *cache);
    if (set.count > 0) {
      drawBuilt(*cache);
    } else {
      // Lighting ends on, as after any marked points.
      glEnable(GL_LIGHTING);
    }
    return;
  }
  const RoundPoints round;
  glDisable(GL_LIGHTING);
  const Float3 red{1, 0, 0}, blue{0, 0, 1};
  glBegin(GL_POINTS);
  for (int i = 0; i < set.count; ++i) {
    glColor3fv(set.marks[i] ? &red.x : &blue.x);
    glVertex3fv(&set.points[i].x);
  }
  glEnd();
  glEnable(GL_LIGHTING);
}

void PrepareFlat(const PolygonMesh& mesh, DrawCache& cache, int budget) {
  buildFlat(mesh, cache, budget);
}
void PrepareSmooth(const PolygonMesh& mesh, DrawCache& cache, int budget) {
  buildSmooth(mesh, cache, budget);
}
void PrepareWireframe(const PolygonMesh& mesh, float fieldOfView, DrawCache& cache, int budget) {
  buildWireframe(mesh, fieldOfView, cache, budget);
}
void PreparePoints(const PointSet& set, DrawCache& cache) { buildPoints(set, cache); }
void PrepareMarkedPoints(const PointSet& set, DrawCache& cache) { buildMarkedPoints(set, cache); }

void DrawPrepared(DrawCache& cache) {
  if (!A::ready(cache)) return;
  drawBuilt(cache);
}

}  // namespace varnek
