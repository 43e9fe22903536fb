/*
 * Walks the document's positions twice: the first pass grows the box, and the second measures
 * distances from its centre, which is known only once the first has ended.
 */
#include "workbench/scene_bounds.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/varnek_doc.h"

namespace varnek {

namespace {

bool finite(const Float3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

template <typename Visit>
void forEachPosition(const CVarnekDoc& doc, Visit visit) {
  auto points = [&](const PointSet* set) {
    if (!set) return;
    for (int i = 0; i < set->count; ++i) visit(set->points[i]);
  };
  points(doc.m_pointsA.get());
  points(doc.m_movedPointsB ? doc.m_movedPointsB.get() : doc.m_pointsB.get());
  if (doc.m_mesh)
    for (int i = 0; i < doc.m_mesh->vertexCount; ++i) visit(doc.m_mesh->vertices[i]);
}

}  // namespace

SceneBounds documentBounds(const CVarnekDoc& doc) {
  SceneBounds b;
  forEachPosition(doc, [&](const Float3& p) {
    if (!finite(p)) return;
    const double q[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      // The first finite point sets both ends; otherwise the initial zeros would pull the origin
      // into the box.
      b.min[k] = b.empty ? q[k] : std::min(b.min[k], q[k]);
      b.max[k] = b.empty ? q[k] : std::max(b.max[k], q[k]);
    }
    b.empty = false;
  });
  if (b.empty) return b;
  for (int k = 0; k < 3; ++k) b.centre[k] = 0.5 * (b.min[k] + b.max[k]);
  double r2 = 0;
  forEachPosition(doc, [&](const Float3& p) {
    // Must skip what the first pass skipped: one infinite coordinate would make the radius
    // infinite.
    if (!finite(p)) return;
    const double d[3] = {p.x - b.centre[0], p.y - b.centre[1], p.z - b.centre[2]};
    r2 = std::max(r2, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  });
  // Points (0,1,0), (2,1,0), (1,0,0) and (1,2,0) give centre (1,1,0) and radius 1, less than the
  // box's half diagonal of about 1.41.
  b.radius = std::sqrt(r2);
  return b;
}

}  // namespace varnek
