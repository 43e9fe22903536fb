// "Estimate normals": new normals for set A, fitted to the neighbourhoods of
// its points, or its own normals with their signs made consistent.
#include <cmath>
#include <new>

#include "document/command_support.h"
#include "document/varnek_doc.h"
#include "normals/normal_estimation.h"

namespace varnek {

namespace {

using command_support::Clock;
using command_support::WaitCursor;

}  // namespace

bool CVarnekDoc::pointsAHaveNormals() const {
  return m_pointsA && command_support::hasNormals(*m_pointsA);
}

void CVarnekDoc::OnEstimateNormals() {
  if (!m_pointsA) return skipped();
  if (!m_platform->runDialog(m_normalEstimationDlg)) return skipped();
  const CNormalEstimationDlg& dlg = m_normalEstimationDlg;
  PointSet& set = *m_pointsA;

  NormalEstimationParameters parameters;
  parameters.k = dlg.m_k;
  parameters.threads = dlg.m_threads;
  parameters.sharpEdges = dlg.m_sharpEdges != 0;
  parameters.fit = dlg.m_planeFit != 0 ? NormalFit::plane : NormalFit::jet;
  if (dlg.m_useRadius) {
    Float3 lo, hi;
    set.boundingBox(lo, hi);
    const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    const double diagonal = set.count > 0 ? std::sqrt(dx * dx + dy * dy + dz * dz) : 0;
    if (!(dlg.m_radius > 0) || !std::isfinite(dlg.m_radius))
      return fail("The radius must be a positive fraction of the object size.");
    parameters.radius = float(dlg.m_radius * diagonal);
  }
  switch (dlg.m_orientation) {
    case 1:
      parameters.orientation = NormalOrientation::towardsViewpoint;
      break;
    case 2:
      parameters.orientation = NormalOrientation::awayFromCentroid;
      break;
    default:
      parameters.orientation = NormalOrientation::spanningTree;
  }
  parameters.viewpoint = {dlg.m_viewX, dlg.m_viewY, dlg.m_viewZ};
  const bool keep = dlg.m_keepDirections != 0;
  if (keep && !command_support::hasNormals(set))
    return fail("Point set A has no normals to keep: estimate them instead.");

  WaitCursor wait(*m_platform);
  const Clock::time_point startTime = Clock::now();
  // The neighbour search and the orientation depend on the order of the
  // points: estimate over the order the set was read in, as a fresh document
  // does. The function goes in any case (it is built over the old normals).
  startAfresh(m_functionA, set);
  NormalEstimationResult result;
  {
    std::unique_ptr<Progress> progress = m_platform->beginProgress("Estimating normals");
    if (keep) {
      // The stored normals point inward; their sign is what is being chosen.
      result = orientNormals(set.points.data(), set.normals.data(), set.count, parameters,
                             progress.get());
    } else {
      result = estimateNormals(set.points.data(), set.count, parameters, progress.get());
    }
  }
  if (!result.ok()) return fail(result.message);

  // === The new normals, stored inward; points left without one are dropped,
  // as the reader drops points with a zero normal. The old function and its
  // tree were built over the old normals.
  m_functionA.reset();
  int kept = 0;
  for (int i = 0; i < set.count; ++i) {
    const Float3& n = result.normals[size_t(i)];
    if (n.x == 0 && n.y == 0 && n.z == 0) continue;
    set.points[size_t(kept)] = set.points[size_t(i)];
    set.marks[size_t(kept)] = set.marks[size_t(i)];
    set.normals[size_t(kept)] = {-n.x, -n.y, -n.z};
    ++kept;
  }
  const int dropped = set.count - kept;
  set.count = kept;
  set.readOrder.clear();  // the set as it is now is the one made here

  NormalEstimationReport& report = m_lastNormalEstimation;
  report = {};
  report.seconds = command_support::secondsSince(startTime);
  report.points = kept;
  report.k = result.k;
  report.components = result.components;
  report.duplicates = result.duplicates;
  report.borrowed = result.borrowed;
  report.dropped = dropped;
  report.smoothed = result.smoothed;
  if (dropped > 0) {
    const size_t cut = m_title.rfind("#points: ");
    if (cut != std::string::npos)
      m_title = m_title.substr(0, cut) + "#points: " + std::to_string(kept);
  }
  m_platform->setCaption(m_title);
  m_displayMode = 2;
  RefreshView();
}

}  // namespace varnek
