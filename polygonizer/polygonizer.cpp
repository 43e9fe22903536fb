#include "polygonizer/polygonizer.h"

#include "data/polygon_mesh.h"

namespace varnek {

Polygonizer::~Polygonizer() = default;

PolygonizeResult Polygonizer::polygonize(PolygonMesh& mesh, double size,
                                         const float bounds[6], double startX,
                                         double startY, double startZ,
                                         int mode) {
  (void)mesh, (void)size, (void)bounds, (void)startX, (void)startY,
      (void)startZ, (void)mode;
  return {PolygonizeStatus::noStartPoint, "can't find starting point"};
}

}  // namespace varnek
