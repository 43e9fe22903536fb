// The movement tool for set B: a preview on APPLY, the move itself on OK.
#include "document/movement.h"

#include <cmath>

#include "document/varnek_doc.h"

namespace varnek {

namespace {

// One plane rotation of (u, v) by the angle whose cosine and sine are c and s.
inline void turn(float& u, float& v, double c, double s) {
  const double nu = c * u + s * v;
  const double nv = c * v - s * u;
  u = static_cast<float>(nu);
  v = static_cast<float>(nv);
}

}  // namespace

PointSet duplicate(const PointSet& set) {
  PointSet copy;
  copy.allocate(set.count);
  copy.origin = set.origin;
  for (int i = 0; i < set.count; ++i) {
    copy.points[i] = set.points[i];
    copy.normals[i] = set.normals[i];
  }
  return copy;
}

void rotate(PointSet& set, float ax, float ay, float az) {
  const float rx = static_cast<float>(ax * 0.017453292519943295);
  const float ry = static_cast<float>(ay * 0.017453292519943295);
  const float rz = static_cast<float>(az * 0.017453292519943295);
  for (std::vector<Float3>* array : {&set.points, &set.normals}) {
    std::vector<Float3>& v = *array;
    if (rx != 0) {
      const double c = std::cos(rx), s = std::sin(rx);
      for (int i = 0; i < set.count; ++i) turn(v[i].y, v[i].z, c, s);
    }
    if (ry != 0) {
      const double c = std::cos(ry), s = std::sin(ry);
      for (int i = 0; i < set.count; ++i) turn(v[i].z, v[i].x, c, s);
    }
    if (rz != 0) {
      const double c = std::cos(rz), s = std::sin(rz);
      for (int i = 0; i < set.count; ++i) turn(v[i].x, v[i].y, c, s);
    }
  }
}

void transformPoints(PointSet& set, const CMovementDlg& dialog) {
  const float s = dialog.m_scale;
  for (int i = 0; i < set.count; ++i) {
    Float3& p = set.points[i];
    p = {s * p.x, s * p.y, s * p.z};
  }
  rotate(set, dialog.m_rotateX, dialog.m_rotateY, dialog.m_rotateZ);
  for (int i = 0; i < set.count; ++i) {
    Float3& p = set.points[i];
    p = {p.x + dialog.m_shiftX, p.y + dialog.m_shiftY, p.z + dialog.m_shiftZ};
  }
}

void movementApply(CMovementDlg& dialog) {
  dialog.m_applied = true;
  if (dialog.m_doc) dialog.m_doc->PreviewMovement();
}

void movementOk(CMovementDlg& dialog) {
  if (dialog.m_applied && dialog.m_doc) dialog.m_doc->ApplyMovement();
}

void CVarnekDoc::OnMovement() {
  if (!m_pointsB) return skipped();
  m_platform->showMovementDialog(m_movementDlg);
}

// Every APPLY starts again from the untouched set B, so previews never add up.
void CVarnekDoc::PreviewMovement() {
  if (!m_pointsB) return;
  auto preview = std::make_unique<PointSet>(duplicate(*m_pointsB));
  transformPoints(*preview, m_movementDlg);
  m_movedPointsB = std::move(preview);
  RefreshView();
}

// Set B's function was fitted to the old positions (and its tree refers into
// the points moved here): it goes, and the next command that needs it fits the
// moved points.
void CVarnekDoc::ApplyMovement() {
  if (!m_pointsB) return;
  m_movedPointsB.reset();
  m_functionB.reset();
  transformPoints(*m_pointsB, m_movementDlg);
  RefreshView();
}

}  // namespace varnek
