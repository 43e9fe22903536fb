/*
 * Runs the document's commands by number and records how each one ended. onCommand() looks up an
 * activity text, then hands the matching handler to runCommand(), which resets the outcome, calls
 * it and turns an allocation failure into fail(). A handler reports back through the shared
 * outcome and error text, so these must be reset before it starts. The rest keeps functions
 * consistent with the point sets they were built over: a note of set A's order, a fresh start, and
 * the release order at destruction.
 */
#include "document/varnek_doc.h"

#include <algorithm>
#include <new>

namespace varnek {

// Must run after the function is built and before it is evaluated, since evaluation reorders the
// set. With set A missing or empty the note stays empty, so buildOrderValid() returns false
// although the two addresses are stored.
void CVarnekDoc::noteBuildOrderA() {
  m_buildOrderA.clear();
  m_buildMiddleA.reset();
  m_buildOrderFunction = m_functionA.get();
  m_buildOrderSet = m_pointsA.get();
  if (!m_pointsA || m_pointsA->count == 0) return;
  const int n = m_pointsA->count;
  // Copies at most 256 points, so a set of 1000 gives its first 256 and a set of 40 gives all 40.
  m_buildOrderA.assign(m_pointsA->points.begin(), m_pointsA->points.begin() + std::min(n, 256));
  // Integer division: 1000 points give index 500, and a single point gives index 0.
  m_buildMiddleA = m_pointsA->points[n / 2];
}

// The caller's own pointer becomes null, so refinedUnder() then returns false and a new function
// has to be built before the next evaluation.
void CVarnekDoc::startAfresh(std::unique_ptr<MPUFunction>& function, PointSet& set) {
  function.reset();  // its tree refers into the set's present order
  restoreReadOrder(set);
}

// The movement record keeps this document's address; the deleted copy operations keep that address
// from ending up in a second document.
CVarnekDoc::CVarnekDoc(Platform& platform) : m_platform(&platform) { m_movementDlg.m_doc = this; }

// The explicit resets are needed because members are otherwise destroyed in reverse order of
// declaration, which would free the point sets before the functions.
CVarnekDoc::~CVarnekDoc() {
  // A function's tree refers into its point set: functions go first.
  m_functionA.reset();
  m_functionB.reset();
  m_mesh.reset();
  m_pointsA.reset();
  m_pointsB.reset();
  m_movedPointsB.reset();
}

namespace {

// What each command of the table does, for the one message that reports it
// running out of memory.
struct CommandActivity {
  int id;
  const char* activity;
  // True adds the advice about Grid_Size and Max_Error to the out-of-memory message.
  bool polygonizes;
};

// Kept in step with the switch in onCommand() by hand. An id missing here still runs if the switch
// has it, but gets the general activity text and no memory advice.
constexpr CommandActivity kActivities[] = {
    {command::kOpenPwnFile, "reading point set A", false},
    {command::kTime, "showing the time", false},
    {command::kSaveMesh, "saving the mesh", false},
    {command::kPolygonize, "polygonizing", true},
    {command::kFlatShading, "computing the face normals", false},
    {command::kPoint, "showing the points", false},
    {command::kWireframe, "showing the wireframe", false},
    {command::kBoundaryDetection, "detecting boundaries", false},
    {command::kSmoothShadingByGradient, "computing normals from the gradient", false},
    {command::kFlatShadingByGradient, "computing normals from the gradient", false},
    {command::kBooleanOperation, "polygonizing the Boolean combination", true},
    {command::kReadPointsB, "reading point set B", false},
    {command::kMorphing, "polygonizing the morph", true},
    {command::kSmoothNormals, "smoothing normals", false},
    {command::kRayTrace, "ray tracing", false},
    {command::kMovement, "opening the movement tool", false},
    {command::kBooleanPointSets, "combining the point sets", false},
    {command::kWritePointsA, "writing point set A", false},
    {command::kWritePointsB, "writing point set B", false},
    {command::kLevelReport, "computing the level report", false},
    {command::kMpuSettings, "polygonizing", true},
    {command::kExportMesh, "exporting the mesh", false},
    {command::kEstimateNormals, "estimating normals", false},
    {command::kTrimToData, "changing the trimming", false},
    {command::kPolygonizeSharp, "polygonizing", true},
    {command::kNoiseFloor, "changing the noise floor", false},
    {command::kAutomaticResolution, "changing the automatic resolution", false},
    {command::kWatertight, "changing the closing of solids", false},
};

const CommandActivity* activityOf(int id) {
  for (const CommandActivity& entry : kActivities)
    if (entry.id == id) return &entry;
  return nullptr;
}

}  // namespace

// The result says only whether the id is known: a handler that failed or was cancelled still gives
// true, and lastOutcome() tells the difference.
bool CVarnekDoc::onCommand(int id) {
  const CommandActivity* entry = activityOf(id);
  const char* activity = entry ? entry->activity : "running the command";  // not in the table
  bool known = true;
  // The lambda may capture locals by reference because runCommand() calls it before returning and
  // does not keep it.
  runCommand(
      activity,
      [&] {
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
          case command::kExportMesh:
            OnExportMesh();
            break;
          case command::kEstimateNormals:
            OnEstimateNormals();
            break;
          case command::kTrimToData:
            OnTrimToData();
            break;
          case command::kPolygonizeSharp:
            OnPolygonizeSharp();
            break;
          case command::kNoiseFloor:
            OnNoiseFloor();
            break;
          case command::kAutomaticResolution:
            OnAutomaticResolution();
            break;
          case command::kWatertight:
            OnWatertight();
            break;
          default:
            // beginCommand() has already set the outcome to done, so without this an unknown id
            // would look like a success.
            skipped();
            known = false;
        }
      },
      entry && entry->polygonizes);
  return known;
}

// Only std::bad_alloc is caught; another exception passes through to the caller, with the outcome
// left as it stood.
void CVarnekDoc::runCommand(const char* activity, const std::function<void()>& command,
                            bool polygonizes) {
  beginCommand();
  try {
    command();
  } catch (const std::bad_alloc&) {
    // The one place a command's allocation failure is reported; the
    // command's guards have already undone its changes.
    std::string text = std::string("Out of memory while ") + activity + "; nothing was changed.";
    if (polygonizes) text += " A larger Grid_Size or Max_Error needs less memory.";
    fail(text);
  }
}

// Starting from done means a handler that finishes without saying anything counts as successful.
void CVarnekDoc::beginCommand() {
  m_lastOutcome = CommandOutcome::done;
  m_lastError.clear();
}

// Stores the outcome and text before calling the platform, so a host that queries lastError() from
// reportError() sees this failure. It does not leave the handler, which must return by itself.
void CVarnekDoc::fail(const std::string& text) {
  m_lastOutcome = CommandOutcome::failed;
  m_lastError = text;
  m_platform->reportError(text);
}

// For example, 2.999 seconds becomes 2999 milliseconds and is shown as 2, while m_lastRunSeconds
// keeps 2.999; a run of 0.4 seconds shows 0.
void CVarnekDoc::setStatistics(double seconds, long long functionCalls, int cells) {
  m_statisticsDlg = CTimeEvaluationDlg{};
  // Whole seconds, truncated, like a millisecond clock divided by 1000.
  long long milliseconds = static_cast<long long>(seconds * 1000.0);
  m_statisticsDlg.m_time = static_cast<float>(milliseconds / 1000);
  m_statisticsDlg.m_functionCalls = functionCalls;
  m_statisticsDlg.m_cells = cells;
  m_lastRunSeconds = seconds;
}

void CVarnekDoc::RefreshView() { m_platform->refreshView(); }

// The result is ignored because this dialog has no Cancel; before the first run it shows zeros.
void CVarnekDoc::OnTime() { m_platform->runDialog(m_statisticsDlg); }

}  // namespace varnek
