// "Polygonize" and "MPU settings": build set A's MPU function and trace its
// zero set into the document's mesh.
#include <cmath>
#include <new>

#include "document/command_support.h"
#include "document/varnek_doc.h"
#include "polygonizer/mesh_builder.h"

namespace varnek {

namespace {

using command_support::Clock;
using command_support::WaitCursor;

bool finite(float v) { return std::isfinite(v); }

}  // namespace

void CVarnekDoc::OnPolygonize() {
  if (!m_pointsA) return skipped();
  polygonizeSetA();
}

void CVarnekDoc::OnMpuSettings() {
  if (!m_platform->runDialog(m_functionPropertiesDlg)) return skipped();
  m_functionA.reset();
  OnPolygonize();
}

void CVarnekDoc::polygonizeSetA() {
  PointSet& set = *m_pointsA;
  if (set.count == 0)
    return fail("Point set A holds no points: there is no surface to polygonize.");

  Float3 lo, hi;
  set.boundingBox(lo, hi);
  CPolygonizationDlg& dlg = m_polygonizationDlg;
  // Only the first run after set A was read proposes its box; later runs keep
  // the user's.
  if (!m_mesh) {
    dlg.m_xMin = lo.x, dlg.m_xMax = hi.x;
    dlg.m_yMin = lo.y, dlg.m_yMax = hi.y;
    dlg.m_zMin = lo.z, dlg.m_zMax = hi.z;
  }
  if (!m_platform->runDialog(dlg)) return skipped();
  if (!m_functionA) {
    const CFunctionPropertiesDlg& props = m_functionPropertiesDlg;
    if (std::string problem = command_support::rootCubeProblem(set, "A", props.m_boundingBoxSize);
        !problem.empty())
      return fail(problem);
    // A support radius of zero refines without end, like a root cube of size zero.
    if (!(props.m_alpha > 0) || !finite(props.m_alpha))
      return fail("Support Size (alpha) must be a positive number.");
  }

  const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  const float diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float cellSize = diagonal * dlg.m_gridSize;
  if (!(cellSize > 0) || !finite(cellSize))
    return fail("Grid_Size must be a positive fraction of the object size (the object size is " +
                std::to_string(diagonal) + ").");
  if (std::string problem = command_support::evaluationProblem(dlg); !problem.empty())
    return fail(problem);
  const float box[6] = {dlg.m_xMax, dlg.m_xMin, dlg.m_yMax, dlg.m_yMin, dlg.m_zMax, dlg.m_zMin};
  for (int axis = 0; axis < 3; ++axis) {
    if (!finite(box[2 * axis]) || !finite(box[2 * axis + 1]) || box[2 * axis] < box[2 * axis + 1])
      return fail(std::string("The polygonization bounding box is empty: ") + "xyz"[axis] +
                  " min is above " + "xyz"[axis] + " max.");
  }

  WaitCursor wait(*m_platform);
  const Clock::time_point startTime = Clock::now();

  // === The function of set A, built once and refined by later runs
  if (!m_functionA) {
    const CFunctionPropertiesDlg& props = m_functionPropertiesDlg;
    FittingParameters parameters;
    parameters.alpha = props.m_alpha;
    parameters.nMin = props.m_nmin;
    parameters.edgeThreshold = props.m_edge;
    parameters.cornerThreshold = props.m_corner;
    parameters.lambda = props.m_lambda;
    parameters.useSharp = props.m_useSharpFeatures != 0;
    try {
      m_functionA = createMPUFunction(set, props.m_boundingBoxSize, 1.0f, parameters);
    } catch (const std::bad_alloc&) {
      m_functionA.reset();
    }
    if (!m_functionA)
      return fail("Out of memory while building the MPU function of set A; nothing was changed.");
  }
  MPUFunction& function = *m_functionA;
  function.maxLevel = dlg.m_maxLevel;
  function.maxError = diagonal * dlg.m_maxError;
  function.isoOffset = diagonal * dlg.m_isovalue;

  // === Start point: the first point strictly inside the dialog's box, else its centre
  Float3 start{(dlg.m_xMin + dlg.m_xMax) / 2, (dlg.m_yMin + dlg.m_yMax) / 2,
               (dlg.m_zMin + dlg.m_zMax) / 2};
  for (int i = 0; i < set.count; ++i) {
    const Float3& p = set.points[i];
    if (dlg.m_xMin < p.x && p.x < dlg.m_xMax && dlg.m_yMin < p.y && p.y < dlg.m_yMax &&
        dlg.m_zMin < p.z && p.z < dlg.m_zMax) {
      start = p;
      break;
    }
  }

  // === Trace
  MeshBuilder builder;
  builder.function = &function;
  builder.threads = m_threads;
  float bounds[6] = {box[0], box[1], box[2], box[3], box[4], box[5]};
  function.evaluationCount = 0;
  MeshBuildResult result;
  {
    std::unique_ptr<Progress> progress = m_platform->beginProgress("Polygonizing");
    try {
      result = builder.buildMesh(cellSize, start, bounds, progress.get());
    } catch (const std::bad_alloc&) {
      result.mesh.reset();
      result.status = PolygonizeStatus::outOfMemory;
    }
  }
  m_lastPolygonizeStatus = result.status;
  if (result.status == PolygonizeStatus::outOfMemory || !result.mesh) {
    // The tree may have been left half refined: drop it, it is rebuilt next time.
    m_functionA.reset();
    return fail(
        "Out of memory while polygonizing; the document was left as it was. "
        "A larger Grid_Size or Max_Error needs less memory.");
  }
  if (result.status == PolygonizeStatus::aborted)
    return fail("Polygonization stopped before it was complete; nothing was changed.");

  // === Results: ok, or no start point (an empty mesh, as the run found nothing)
  m_mesh = std::move(result.mesh);
  setStatistics(command_support::secondsSince(startTime), function.evaluationCount,
                function.tree ? function.tree->cellCount : 0);
  m_platform->setCaption(m_title + "    #triangles:" + std::to_string(m_mesh->polygonCount));
  m_displayMode = 0;
  RefreshView();
}

}  // namespace varnek
