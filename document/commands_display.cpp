// Display-mode commands of the "Visualization" menu.
#include <cmath>
#include <vector>

#include "document/command_support.h"
#include "document/varnek_doc.h"

namespace varnek {

namespace {

// Unit normal pointing away from where the function is positive: -g / |g|,
// or the zero vector where the gradient vanishes.
Float3 normalFromGradient(const Float3& g) {
  const double length = std::sqrt(double(g.x) * g.x + double(g.y) * g.y + double(g.z) * g.z);
  if (length == 0) return g;
  return {static_cast<float>(-g.x / length), static_cast<float>(-g.y / length),
          static_cast<float>(-g.z / length)};
}

// Gradient normals of set A's function at `at`, with progress; stopped when
// the user cancelled (nothing is then changed). May throw std::bad_alloc.
RunStatus gradientNormals(Platform& platform, MPUFunction& function, const std::vector<Float3>& at,
                          int count, std::vector<Float3>& out) {
  out.assign(count, Float3{});
  std::unique_ptr<Progress> progress = platform.beginProgress("Normals from the gradient");
  for (int i = 0; i < count; ++i) {
    if (progress && (i & 1023) == 0 && !progress->update(i, count, "normals"))
      return RunStatus::stopped;
    Float3 g;
    function.gradient(g, at[i].x, at[i].y, at[i].z);
    out[i] = normalFromGradient(g);
  }
  return RunStatus::ok;
}

}  // namespace

void CVarnekDoc::OnPoint() {
  m_displayMode = 2;
  RefreshView();
}

// Recomputing replaces face normals that came from the gradient.
void CVarnekDoc::OnFlatShading() {
  if (!m_mesh) return skipped();
  m_mesh->computeFaceNormals();
  m_displayMode = 0;
  RefreshView();
}

// Also without a mesh: the view then shows nothing until "Point".
void CVarnekDoc::OnWireframe() {
  m_displayMode = 1;
  RefreshView();
}

void CVarnekDoc::OnSmoothShadingByGradient() {
  if (!m_mesh || !m_functionA) return skipped();
  command_support::SavedFunction saved(m_functionA);  // dropped if memory runs out
  std::vector<Float3> normals;
  if (gradientNormals(*m_platform, *m_functionA, m_mesh->vertices, m_mesh->vertexCount, normals) !=
      RunStatus::ok)
    return skipped();
  m_mesh->computeVertexNormals();
  for (int i = 0; i < m_mesh->vertexCount; ++i) m_mesh->vertexNormals[i] = normals[i];
  m_displayMode = 4;
  RefreshView();
}

void CVarnekDoc::OnFlatShadingByGradient() {
  if (!m_mesh || !m_functionA) return skipped();
  command_support::SavedFunction saved(m_functionA);  // dropped if memory runs out
  m_mesh->computeCentroids();
  std::vector<Float3> normals;
  if (gradientNormals(*m_platform, *m_functionA, m_mesh->centroids, m_mesh->polygonCount,
                      normals) != RunStatus::ok)
    return skipped();
  m_mesh->computeFaceNormals();
  for (int i = 0; i < m_mesh->polygonCount; ++i) m_mesh->faceNormals[i] = normals[i];
  m_displayMode = 0;
  RefreshView();
}

}  // namespace varnek
