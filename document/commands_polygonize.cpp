// "Polygonize" and "MPU settings": build set A's MPU function and trace its
// zero set into the document's mesh.
#include <cmath>

#include "document/command_support.h"
#include "document/varnek_doc.h"
#include "polygonizer/mesh_builder.h"
#include "reconstruction/reconstruct.h"
#include "reconstruction/watertight.h"

namespace varnek {

namespace {

using command_support::Clock;
using command_support::WaitCursor;

bool finite(float v) { return std::isfinite(v); }

// An empty set's run: the library refuses it, the workbench traces it as any
// other. Its function is negative everywhere, so the start search fails and
// the mesh stays empty; the statistics count the search. May throw
// std::bad_alloc.
ReconstructResult traceEmptySet(MPUFunction& function, const CPolygonizationDlg& dlg,
                                float diagonal, const float box[6], int threads,
                                Progress* progress) {
  function.maxLevel = dlg.m_maxLevel;
  function.maxError = diagonal * dlg.m_maxError;
  function.isoOffset = diagonal * dlg.m_isovalue;
  const float cellSize = diagonal * dlg.m_gridSize;
  MeshBuilder builder;
  builder.function = &function;
  builder.threads = threads;
  float bounds[6] = {box[0], box[1], box[2], box[3], box[4], box[5]};
  const Float3 start{(box[0] + box[1]) / 2, (box[2] + box[3]) / 2, (box[4] + box[5]) / 2};
  function.evaluationCount = 0;
  MeshBuildResult run = builder.buildMesh(cellSize, start, bounds, progress);
  ReconstructResult result;
  result.statistics.evaluations = function.evaluationCount;
  result.statistics.cells = function.tree->cellCount;
  if (run.status == RunStatus::outOfMemory || !run.mesh) command_support::raiseOutOfMemory();
  result.mesh = std::move(run.mesh);
  result.status = run.status;
  return result;
}

}  // namespace

void CVarnekDoc::OnPolygonize() {
  if (!m_pointsA) return skipped();
  polygonizeSetA();
}

void CVarnekDoc::OnPolygonizeSharp() {
  if (!m_pointsA) return skipped();
  polygonizeSetA(Mesher::dual);
}
void CVarnekDoc::OnTrimToData() { m_trimToData = !m_trimToData; }

void CVarnekDoc::OnNoiseFloor() { m_noiseFloor = !m_noiseFloor; }

void CVarnekDoc::OnAutomaticResolution() {
  m_automaticGridSize = !m_automaticGridSize;
  m_automaticMaxError = m_automaticGridSize;
}

void CVarnekDoc::OnWatertight() { m_watertight = !m_watertight; }

void CVarnekDoc::OnMpuSettings() {
  if (!m_platform->runDialog(m_functionPropertiesDlg)) return skipped();
  m_functionA.reset();
  OnPolygonize();
}

std::string CVarnekDoc::polygonizeSettings(Mesher mesher) const {
  const CPolygonizationDlg& dlg = m_polygonizationDlg;
  const CFunctionPropertiesDlg& props = m_functionPropertiesDlg;
  const float box[6] = {dlg.m_xMin, dlg.m_xMax, dlg.m_yMin, dlg.m_yMax, dlg.m_zMin, dlg.m_zMax};
  command_support::RunSettings settings("Polygonize");
  settings.add(int(mesher)).add(dlg.m_gridSize).add(dlg.m_maxError).add(dlg.m_maxLevel);
  settings.add(dlg.m_isovalue).add(box, 6);
  settings.add(int(m_trimToData)).add(int(m_noiseFloor)).add(int(m_automaticMaxError));
  settings.add(int(m_automaticGridSize));
  settings.add(int(m_watertight));
  settings.add(props.m_alpha).add(props.m_boundingBoxSize).add(props.m_nmin).add(props.m_edge);
  settings.add(props.m_corner).add(props.m_lambda).add(props.m_useSharpFeatures);
  return settings.text();
}

void CVarnekDoc::polygonizeSetA(Mesher mesher) {
  PointSet& set = *m_pointsA;
  // An empty set runs on to an empty mesh: its box is inverted (1e10 to
  // -1e10), its function negative everywhere, and no start point is found.
  const bool empty = set.count == 0;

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
  const std::string settings = polygonizeSettings(mesher);
  const bool keepFunction = refinedUnder(m_functionA, m_refinedA, settings);
  if (!keepFunction && !empty) {
    const CFunctionPropertiesDlg& props = m_functionPropertiesDlg;
    if (std::string problem = command_support::rootCubeProblem(set, "A", props.m_boundingBoxSize);
        !problem.empty())
      return fail(problem);
    // A support radius of zero refines without end, like a root cube of size zero.
    if (!(props.m_alpha > 0) || !finite(props.m_alpha))
      return fail("Support Size (alpha) must be a positive number.");
    // More than the set holds can never be gathered; the fits would grow
    // their balls without end.
    if (props.m_nmin > set.count)
      return fail("Min number of points (" + std::to_string(props.m_nmin) + ") is more than the " +
                  std::to_string(set.count) + " points of set A: no fit can gather that many.");
  }

  const float diagonal = boxDiagonal(lo, hi);
  const float cellSize = diagonal * dlg.m_gridSize;
  if (!(cellSize > 0) || !finite(cellSize))
    return fail("Grid_Size must be a positive fraction of the object size (the object size is " +
                std::to_string(diagonal) + ").");
  if (std::string problem = command_support::evaluationProblem(dlg); !problem.empty())
    return fail(problem);
  const float box[6] = {dlg.m_xMax, dlg.m_xMin, dlg.m_yMax, dlg.m_yMin, dlg.m_zMax, dlg.m_zMin};
  for (int axis = 0; axis < 3 && !empty; ++axis) {
    if (!finite(box[2 * axis]) || !finite(box[2 * axis + 1]) || box[2 * axis] < box[2 * axis + 1])
      return fail(std::string("The polygonization bounding box is empty: ") + "xyz"[axis] +
                  " min is above " + "xyz"[axis] + " max.");
  }

  WaitCursor wait(*m_platform);
  const Clock::time_point startTime = Clock::now();
  // Running out of memory drops the function, which may be half refined; it
  // is built again next time.
  if (!keepFunction) startAfresh(m_functionA, set);
  command_support::SavedFunction saved(m_functionA);

  // === The function of set A, built afresh unless this run repeats the last
  if (!m_functionA) {
    const CFunctionPropertiesDlg& props = m_functionPropertiesDlg;
    FunctionOptions options;
    options.alpha = props.m_alpha;
    options.boundingBoxSize = props.m_boundingBoxSize;
    options.nMin = props.m_nmin;
    options.edgeThreshold = props.m_edge;
    options.cornerThreshold = props.m_corner;
    options.lambda = props.m_lambda;
    options.useSharpFeatures = props.m_useSharpFeatures != 0;
    m_functionA = buildFunction(set, options);
    noteBuildOrderA();
    if (!m_functionA) command_support::raiseOutOfMemory();
  }
  m_refinedA = {m_functionA.get(), settings};
  MPUFunction& function = *m_functionA;

  // === Trace, as every host of the library does
  PolygonizationOptions options;
  options.unit = LengthUnit::objectSize;
  options.gridSize = dlg.m_gridSize;
  options.maxError = dlg.m_maxError;
  options.maxLevel = dlg.m_maxLevel;
  options.isovalue = dlg.m_isovalue;
  options.box = Box{{dlg.m_xMin, dlg.m_yMin, dlg.m_zMin}, {dlg.m_xMax, dlg.m_yMax, dlg.m_zMax}};
  if (buildOrderValid()) {
    options.startCandidates = m_buildOrderA.data();
    options.startCandidateCount = int(m_buildOrderA.size());
  }
  options.mesher = mesher;
  options.trim = m_trimToData;
  options.watertight = m_watertight;
  options.noiseFloor = m_noiseFloor;
  options.automaticError = m_automaticMaxError;
  options.minLevel = m_minLevel;
  options.automaticGridSize = m_automaticGridSize;
  options.threads = m_threads;
  ReconstructResult result;
  {
    std::unique_ptr<Progress> progress = m_platform->beginProgress("Polygonizing");
    result = empty ? traceEmptySet(function, dlg, diagonal, box, m_threads, progress.get())
                   : polygonizeFunction(set, function, options, progress.get());
  }
  // badInput was checked above with the dialogs' own messages.
  m_lastPolygonizeStatus = result.status == RunStatus::badInput ? RunStatus::ok : result.status;
  m_lastPolygonizeEmpty = false;
  m_lastStrayTrace = false;
  if (result.status == RunStatus::badInput) return fail(result.message);
  if (result.status == RunStatus::outOfMemory || !result.mesh) command_support::raiseOutOfMemory();
  if (result.status == RunStatus::stopped)
    return fail("Polygonization stopped before it was complete; nothing was changed.");

  // === Results: ok, or no start point (an empty mesh, as the run found nothing)
  m_mesh = std::move(result.mesh);
  m_lastNoise =
      result.statistics.noise < 0 || !(diagonal > 0) ? -1 : result.statistics.noise / diagonal;
  m_lastMaxError = diagonal > 0 ? result.statistics.maxError / diagonal : 0;
  m_lastGridSize = empty ? dlg.m_gridSize : result.statistics.gridSize / diagonal;
  m_lastSpacing = m_lastNoise < 0 ? -1 : result.statistics.spacing / diagonal;
  m_lastCappedArea = result.statistics.cappedArea;
  m_lastWallArea = result.statistics.wallArea;
  m_lastMeshArea = m_lastCappedArea < 0 ? -1 : meshArea(*m_mesh);
  m_cappedMesh = m_lastCappedArea < 0 ? nullptr : m_mesh.get();
  setStatistics(command_support::secondsSince(startTime), result.statistics.evaluations,
                result.statistics.cells);
  m_platform->setCaption(m_title + "    #triangles:" + std::to_string(m_mesh->polygonCount));
  m_displayMode = 0;
  RefreshView();

  // === Nothing traced: said, not left to an empty window
  if (m_mesh->polygonCount == 0) {
    m_lastPolygonizeEmpty = true;
    m_lastFirstCubeCrossed = result.firstCubeCrossed;
    m_lastStrayTrace = result.strayTrace;
    if (result.status == ReconstructStatus::noSurface)
      m_platform->reportNotice(
          "No surface found: the function has one sign everywhere around the start point. "
          "Check the box and the Isovalue.");
    else if (m_trimToData)
      m_platform->reportNotice(
          "No surface found near the points inside the box. Check the box and the Isovalue; "
          "a smaller Grid_Size may find a surface the lattice missed.");
    else if (result.strayTrace)
      m_platform->reportNotice(
          "The trace from the start point closed within its first cells, far smaller than the "
          "data; a smaller Grid_Size may find the surface.");
    else
      m_platform->reportNotice(
          "No surface crossed the first cell; a smaller Grid_Size may find it.");
  }
}

}  // namespace varnek
