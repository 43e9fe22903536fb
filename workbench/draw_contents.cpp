#include "workbench/draw_contents.h"

#include <GL/gl.h>

#include "document/varnek_doc.h"
#include "workbench/drawing.h"
#include "workbench/varnek_view.h"

namespace varnek {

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
      if (!mesh->hasVertexNormals) mesh->computeVertexNormals();
      DrawWireframe(*mesh, firstViewFieldOfView, &view.meshCache());
      return;
    case 2:
      if (doc.m_pointsA) DrawPoints(*doc.m_pointsA, &view.pointsACache());
      if (doc.m_pointsB) {
        // The pending movement's preview is drawn in place of set B.
        const PointSet& b = doc.m_movedPointsB ? *doc.m_movedPointsB : *doc.m_pointsB;
        const GLfloat white[] = {1, 1, 1, 0.3f}, warm[] = {1, 0.55f, 0.1f, 0.3f};
        if (colourSetB) glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, warm);
        DrawPoints(b, &view.pointsBCache());
        if (colourSetB) glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
      }
      return;
    case 3:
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

}  // namespace varnek
