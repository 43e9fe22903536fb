#include "document/varnek_doc.h"

#include <new>

namespace varnek {

CVarnekDoc::CVarnekDoc(Platform& platform) : m_platform(&platform) { m_movementDlg.m_doc = this; }

CVarnekDoc::~CVarnekDoc() {
  // A function's tree refers into its point set: functions go first.
  m_functionA.reset();
  m_functionB.reset();
  m_mesh.reset();
  m_pointsA.reset();
  m_pointsB.reset();
  m_movedPointsB.reset();
}

bool CVarnekDoc::onCommand(int id) {
  beginCommand();
  try {
    switch (id) {
      case command::kOpenPwnFile:
        OnOpenPwnFile();
        break;
      case command::kTime:
        OnTime();
        break;
      case command::kSaveMesh:
        OnSaveMesh();
        break;
      case command::kPolygonize:
        OnPolygonize();
        break;
      case command::kFlatShading:
        OnFlatShading();
        break;
      case command::kPoint:
        OnPoint();
        break;
      case command::kWireframe:
        OnWireframe();
        break;
      case command::kBoundaryDetection:
        OnBoundaryDetection();
        break;
      case command::kSmoothShadingByGradient:
        OnSmoothShadingByGradient();
        break;
      case command::kFlatShadingByGradient:
        OnFlatShadingByGradient();
        break;
      case command::kBooleanOperation:
        OnBooleanOperation();
        break;
      case command::kReadPointsB:
        OnReadPointsB();
        break;
      case command::kMorphing:
        OnMorphing();
        break;
      case command::kSmoothNormals:
        OnSmoothNormals();
        break;
      case command::kRayTrace:
        OnRayTrace();
        break;
      case command::kMovement:
        OnMovement();
        break;
      case command::kBooleanPointSets:
        OnBooleanPointSets();
        break;
      case command::kWritePointsA:
        OnWritePointsA();
        break;
      case command::kWritePointsB:
        OnWritePointsB();
        break;
      case command::kLevelReport:
        OnLevelReport();
        break;
      case command::kMpuSettings:
        OnMpuSettings();
        break;
      case command::kEstimateNormals:
        OnEstimateNormals();
        break;
      case command::kExportMesh:
        OnExportMesh();
        break;
      case command::kNoiseFloor:
        OnNoiseFloor();
        break;
      default:
        skipped();
        return false;
    }
  } catch (const std::bad_alloc&) {
    // Last line of defence; commands that build large structures catch it
    // themselves and restore what they replaced.
    fail("Out of memory: the command was stopped.");
  }
  return true;
}

void CVarnekDoc::beginCommand() {
  m_lastOutcome = CommandOutcome::done;
  m_lastError.clear();
}

void CVarnekDoc::fail(const std::string& text) {
  m_lastOutcome = CommandOutcome::failed;
  m_lastError = text;
  m_platform->reportError(text);
}

void CVarnekDoc::setStatistics(double seconds, int functionCalls, int cells) {
  m_statisticsDlg = CTimeEvaluationDlg{};
  // Whole seconds, truncated, like a millisecond clock divided by 1000.
  long long milliseconds = static_cast<long long>(seconds * 1000.0);
  m_statisticsDlg.m_time = static_cast<float>(milliseconds / 1000);
  m_statisticsDlg.m_functionCalls = functionCalls;
  m_statisticsDlg.m_cells = cells;
  m_lastRunSeconds = seconds;
}

void CVarnekDoc::RefreshView() { m_platform->refreshView(); }

void CVarnekDoc::OnTime() { m_platform->runDialog(m_statisticsDlg); }

}  // namespace varnek
