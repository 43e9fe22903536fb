/*
 * Maps the document's display mode to drawing routines, along two paths. DrawContents reads the
 * document and draws at once. PrepareContents fills the view's caches and returns the mode, which
 * the caller hands to DrawPreparedContents to draw from those caches alone. The mode numbers and
 * the cache each one uses have to agree in all three functions.
 */
#include "workbench/draw_contents.h"

#include <GL/gl.h>

#include <algorithm>
#include <initializer_list>

#include "document/varnek_doc.h"
#include "workbench/drawing.h"
#include "workbench/varnek_view.h"

namespace varnek {

namespace {

// Set B's colour of its own, and set A's white again.
const GLfloat kSetAColour[] = {1, 1, 1, 0.3f}, kSetBColour[] = {1, 0.55f, 0.1f, 0.3f};

}  // namespace

void DrawContents(CVarnekDoc& doc, CVarnekView& view, float firstViewFieldOfView, bool colourSetB) {
  PolygonMesh* mesh = doc.m_mesh.get();
  switch (doc.m_displayMode) {
    case 0:
      if (!mesh) return;
      if (!mesh->hasFaceNormals) mesh->computeFaceNormals();
      DrawFlat(*mesh, &view.meshCache());
      return;
    case 1:
      if (!mesh) return;
      if (!mesh->hasFaceNormals) mesh->computeFaceNormals();
      // The wireframe needs both kinds of normals: face normals light the surfaces, vertex normals
      // give the direction in which they are pushed back.
      if (!mesh->hasVertexNormals) mesh->computeVertexNormals();
      DrawWireframe(*mesh, firstViewFieldOfView, &view.meshCache());
      return;
    case 2:
      if (doc.m_pointsA) DrawPoints(*doc.m_pointsA, &view.pointsACache());
      if (doc.m_pointsB) {
        // The pending movement's preview is drawn in place of set B.
        const PointSet& b = doc.m_movedPointsB ? *doc.m_movedPointsB : *doc.m_pointsB;
        if (colourSetB) glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, kSetBColour);
        DrawPoints(b, &view.pointsBCache());
        // Material colour is OpenGL state that outlasts this call, so without the reset whatever
        // is drawn next would take set B's colour.
        if (colourSetB) glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, kSetAColour);
      }
      return;
    case 3:
      // Shares set A's cache with mode 2. The cache records which routine built it, so changing
      // between the two modes rebuilds the arrays.
      if (doc.m_pointsA) DrawMarkedPoints(*doc.m_pointsA, &view.pointsACache());
      return;
    case 4:
      if (!mesh) return;
      if (!mesh->hasVertexNormals) mesh->computeVertexNormals();
      DrawSmooth(*mesh, &view.meshCache());
      return;
    default:
      return;
  }
}

int PrepareContents(CVarnekDoc& doc, CVarnekView& view, float firstViewFieldOfView, int budget) {
  PolygonMesh* mesh = doc.m_mesh.get();
  const int mode = doc.m_displayMode;
  // What the mode does not draw is dropped, so that nothing older is drawn in its place.
  auto keepOnly = [&](std::initializer_list<DrawCache*> kept) {
    // A null entry in `kept` matches none of the caches, so a missing mesh or point set has its
    // cache dropped as well.
    for (DrawCache* c : {&view.meshCache(), &view.pointsACache(), &view.pointsBCache()})
      if (std::find(kept.begin(), kept.end(), c) == kept.end()) c->invalidate();
  };
  switch (mode) {
    case 0:
    case 1:
    case 4:
      keepOnly({mesh ? &view.meshCache() : nullptr});
      if (!mesh) break;
      // Mode 0 needs face normals, mode 4 vertex normals and mode 1 both, hence the two
      // exclusions.
      if (mode != 4 && !mesh->hasFaceNormals) mesh->computeFaceNormals();
      if (mode != 0 && !mesh->hasVertexNormals) mesh->computeVertexNormals();
      if (mode == 0) PrepareFlat(*mesh, view.meshCache(), budget);
      if (mode == 1) PrepareWireframe(*mesh, firstViewFieldOfView, view.meshCache(), budget);
      if (mode == 4) PrepareSmooth(*mesh, view.meshCache(), budget);
      break;
    case 2:
      keepOnly({doc.m_pointsA ? &view.pointsACache() : nullptr,
                doc.m_pointsB ? &view.pointsBCache() : nullptr});
      // Points take no budget here: they have no coarse arrays and are thinned while drawing, by
      // stepping over entries of the full buffer.
      if (doc.m_pointsA) PreparePoints(*doc.m_pointsA, view.pointsACache());
      if (doc.m_pointsB)
        PreparePoints(doc.m_movedPointsB ? *doc.m_movedPointsB : *doc.m_pointsB,
                      view.pointsBCache());
      break;
    case 3:
      keepOnly({doc.m_pointsA ? &view.pointsACache() : nullptr});
      if (doc.m_pointsA) PrepareMarkedPoints(*doc.m_pointsA, view.pointsACache());
      break;
    default:
      keepOnly({});
      break;
  }
  return mode;
}

void DrawPreparedContents(CVarnekView& view, int mode, bool colourSetB) {
  switch (mode) {
    case 0:
    case 1:
    case 4:
      // One call serves three modes because the cache remembers whether it holds flat, smooth or
      // wireframe arrays.
      DrawPrepared(view.meshCache());
      return;
    case 2:
      DrawPrepared(view.pointsACache());
      if (colourSetB) glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, kSetBColour);
      // Without a set B its cache was dropped during preparation, and DrawPrepared draws nothing
      // from a cache that is not ready.
      DrawPrepared(view.pointsBCache());
      if (colourSetB) glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, kSetAColour);
      return;
    case 3:
      DrawPrepared(view.pointsACache());
      return;
    default:
      return;
  }
}

}  // namespace varnek
