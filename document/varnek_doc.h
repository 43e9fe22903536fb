#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "data/file_formats.h"
#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "document/parameter_dialogs.h"
#include "document/platform.h"
#include "mpu/mpu_function.h"
#include "polygonizer/polygonizer.h"
#include "reconstruction/reconstruct.h"

namespace varnek {

// Command numbers of the document's command table.
namespace command {
constexpr int kOpenPwnFile = 57601;              // File: "Open pwn file"
constexpr int kTime = 32771;                     // Infomation: "Time"
constexpr int kSaveMesh = 57604;                 // File: "Save mesh"
constexpr int kPolygonize = 32772;               // Edit: "Polygonize"
constexpr int kFlatShading = 32774;              // Visualization: "Flat Shading"
constexpr int kPoint = 32773;                    // Visualization: "Point"
constexpr int kWireframe = 32775;                // Visualization: "Wireframe"
constexpr int kBoundaryDetection = 32776;        // no menu item
constexpr int kSmoothShadingByGradient = 32777;  // Visualization
constexpr int kFlatShadingByGradient = 32778;    // Visualization
constexpr int kBooleanOperation = 32780;         // no menu item
constexpr int kReadPointsB = 32779;              // no menu item
constexpr int kMorphing = 32781;                 // no menu item
constexpr int kSmoothNormals = 32782;            // no menu item
constexpr int kRayTrace = 32783;                 // no menu item
constexpr int kMovement = 32784;                 // no menu item
constexpr int kBooleanPointSets = 32785;         // no menu item
constexpr int kWritePointsA = 32786;             // no menu item
constexpr int kWritePointsB = 32787;             // no menu item
constexpr int kLevelReport = 32788;              // no menu item
constexpr int kMpuSettings = 32789;              // Edit: "MPU settings"
constexpr int kEstimateNormals = 32790;          // Edit: "Estimate normals..."
constexpr int kExportMesh = 32800;               // File: "Export mesh..."
constexpr int kPolygonizeSharp = 32810;          // Edit: "Polygonize with sharp features"
// Ours, beside the table above: turns the trimming of Polygonize to the data
// on and off (Edit: "Trim to data", a check item).
constexpr int kTrimToData = 32801;
// Ours too: keeps Polygonize's cells from refining below the points' noise
// (Edit: "Noise floor", a check item).
constexpr int kNoiseFloor = 32802;
// Ours too: Polygonize chooses its grid size and maximum error from the
// points' spacing and noise (Edit: "Automatic resolution", a check item).
constexpr int kAutomaticResolution = 32803;
// Ours too: makes Polygonize's mesh a closed solid, the holes the data leaves
// capped by the surface (Edit: "Closed solid", a check item).
constexpr int kWatertight = 32820;
}  // namespace command

// How the last command ended, for the host.
enum class CommandOutcome {
  done,     // it did its work
  skipped,  // a precondition was not met or a dialog was cancelled; nothing changed
  failed,   // it reported an error (lastError()); the document is as it was before
};

// The one document type: up to two point sets, the MPU function of each, the
// current mesh, the parameter records, the display mode and the caption text.
// It answers every command of the table and, after a command changed what is
// to be seen, makes its first view render through the platform.
class CVarnekDoc {
 public:
  explicit CVarnekDoc(Platform& platform);
  ~CVarnekDoc();
  CVarnekDoc(const CVarnekDoc&) = delete;
  CVarnekDoc& operator=(const CVarnekDoc&) = delete;

  Platform& platform() { return *m_platform; }
  void setPlatform(Platform& platform) { m_platform = &platform; }

  // Runs command `id` of the table. False when the table has no such command.
  // Hosts go through here: an allocation failure anywhere in a command is
  // caught here and reported as the command's failure (see runCommand).
  bool onCommand(int id);
  // Runs `command` as onCommand() runs a handler of the table, for hosts that
  // call a command's code directly: beginCommand(), then a std::bad_alloc
  // from anywhere inside is caught here and reported as the failure
  // "Out of memory while <activity>; nothing was changed." (`activity` as
  // "ray tracing"; `polygonizes` adds how to need less). By then the
  // command's guards have undone what it changed: functions it replaced are
  // back, a half-refined function is dropped (the next command that needs it
  // builds it again), files are as they were.
  void runCommand(const char* activity, const std::function<void()>& command,
                  bool polygonizes = false);
  CommandOutcome lastOutcome() const { return m_lastOutcome; }
  // The error text of the last command when it failed (also given to the
  // platform's reportError), otherwise empty.
  const std::string& lastError() const { return m_lastError; }

  // === Command handlers, in table order
  void OnOpenPwnFile();              // 57601
  void OnTime();                     // 32771
  void OnSaveMesh();                 // 57604
  void OnPolygonize();               // 32772
  void OnFlatShading();              // 32774
  void OnPoint();                    // 32773
  void OnWireframe();                // 32775
  void OnBoundaryDetection();        // 32776
  void OnSmoothShadingByGradient();  // 32777
  void OnFlatShadingByGradient();    // 32778
  void OnBooleanOperation();         // 32780
  void OnReadPointsB();              // 32779
  void OnMorphing();                 // 32781
  void OnSmoothNormals();            // 32782
  void OnRayTrace();                 // 32783
  void OnMovement();                 // 32784
  void OnBooleanPointSets();         // 32785
  void OnWritePointsA();             // 32786
  void OnWritePointsB();             // 32787
  void OnLevelReport();              // 32788
  void OnMpuSettings();              // 32789
  void OnEstimateNormals();          // 32790
  void OnExportMesh();               // 32800
  // Polygonize with the dual mesher: every component near set A, creases
  // and corners kept, a closed manifold mesh.
  void OnPolygonizeSharp();      // 32810
  void OnTrimToData();           // 32801
  void OnNoiseFloor();           // 32802
  void OnAutomaticResolution();  // 32803
  void OnWatertight();           // 32820

  // === Operations used by commands and hosts
  // False while set A is a cloud read without normals (every normal zero).
  bool pointsAHaveNormals() const;
  // Makes the first view render now.
  void RefreshView();
  // Movement tool: previews set B moved by m_movementDlg's fields in
  // m_movedPointsB, or moves set B itself (and drops the preview).
  void PreviewMovement();
  void ApplyMovement();
  // Writes the mesh at exactly `path` (no extension appended, no overwrite
  // question); false after reporting when it cannot. For hosts that were given
  // the final file name.
  bool writeMeshFile(const std::string& path);

  // === For command implementations (handlers live in several files)
  // onCommand() calls beginCommand() (outcome done, no error) before the
  // handler; a handler that changes nothing says skipped(), one that fails
  // says fail(text), which reports the text through the platform.
  void beginCommand();
  void done() { m_lastOutcome = CommandOutcome::done; }
  void skipped() { m_lastOutcome = CommandOutcome::skipped; }
  void fail(const std::string& text);
  // Replaces the statistics record: m_time = whole seconds (truncated),
  // m_lastRunSeconds = the exact value.
  void setStatistics(double seconds, long long functionCalls, int cells);

  // === Owned data; members are released in this order by the destructor, so
  // that no function outlives the point set it was built over.
  std::unique_ptr<MPUFunction> m_functionA;
  std::unique_ptr<MPUFunction> m_functionB;
  std::unique_ptr<PolygonMesh> m_mesh;
  std::unique_ptr<PointSet> m_pointsA;
  std::unique_ptr<PointSet> m_pointsB;
  std::unique_ptr<PointSet> m_movedPointsB;  // preview of set B under the pending movement

  // === Parameter records, in creation order
  CTimeEvaluationDlg m_statisticsDlg;
  CPolygonizationDlg m_polygonizationDlg;
  CBooleanOperationDlg m_booleanOperationDlg;
  CMorphingDlg m_morphingDlg;
  CBoundaryDetectionDlg m_boundaryDetectionDlg;
  CMovementDlg m_movementDlg;
  CFunctionPropertiesDlg m_functionPropertiesDlg;
  CNormalEstimationDlg m_normalEstimationDlg;

  // Format of the files the two open commands read; empty: by the name's
  // extension (.ply, .xyz, .xyzn, .txt), .pwn for any other name.
  std::optional<FileFormat> m_inputFormat;

  // Set A as it was when m_functionA was built: its first points (Polygonize
  // takes its start point from them) and its middle point (the combining
  // commands' start point). Evaluating the function reorders the set, so later
  // runs start where a fresh run starts. Empty: take them from the set.
  std::vector<Float3> m_buildOrderA;
  std::optional<Float3> m_buildMiddleA;
  // Takes the note for the current set A and function; the note counts only
  // while both are the ones it was taken for.
  void noteBuildOrderA();
  bool buildOrderValid() const {
    return m_functionA && m_pointsA && m_buildOrderFunction == m_functionA.get() &&
           m_buildOrderSet == m_pointsA.get() && !m_buildOrderA.empty();
  }
  const MPUFunction* m_buildOrderFunction = nullptr;
  const PointSet* m_buildOrderSet = nullptr;

  // === Runs that give a fresh document's bytes
  // Evaluating a function refines it and reorders its set, and a fit gathers
  // its points in the order of the moment; a run under other settings than
  // those the function was refined under would fit new cells in an order
  // shaped by the earlier runs, and differ from a fresh run at rounding level.
  // So a run keeps a function only when the last run that refined it had the
  // same settings (a repeat sees just what the first run saw); otherwise it
  // drops the function, puts the set back in the order it was read and builds
  // it afresh. `settings` is a command's whole record of what it evaluates
  // and where (command_support::RunSettings).
  struct RefinementNote {
    const MPUFunction* function = nullptr;  // the function the note is for
    std::string settings;
  };
  RefinementNote m_refinedA, m_refinedB;
  // Whether `function` is there and was last refined under `settings`.
  static bool refinedUnder(const std::unique_ptr<MPUFunction>& function, const RefinementNote& note,
                           const std::string& settings) {
    return function && note.function == function.get() && note.settings == settings;
  }
  // Drops `function` and puts `set`, which it was built over, back in the
  // order it was read: what a function built next sees in a fresh document.
  static void startAfresh(std::unique_ptr<MPUFunction>& function, PointSet& set);

  // 0 flat mesh, 1 wireframe, 2 points, 3 marked points, 4 smooth mesh.
  int m_displayMode = 0;
  // Caption text stored when set A is read: file name and point count.
  std::string m_title;
  // Exact elapsed time of the last run that filled m_statisticsDlg, seconds
  // (m_statisticsDlg.m_time holds it truncated to whole seconds).
  double m_lastRunSeconds = 0;
  // How the last polygonization of set A ended (noSurface leaves an empty
  // mesh without a message, for hosts that want to say so).
  RunStatus m_lastPolygonizeStatus = RunStatus::ok;
  // Polygonize keeps cells from refining below the noise of set A
  // (reconstruction/noise_floor.h); "Noise floor" turns it on and off.
  bool m_noiseFloor = true;
  // Ray tracing, the level report and the commands on two sets keep their
  // cells from refining below each set's noise too: the command line's
  // runs, unless --no-noise-floor. The workbench's take Max_Error as it stands.
  bool m_noiseFloorBeyondPolygonize = false;
  // Polygonize chooses the maximum error from set A's noise and spacing in
  // place of the dialog's Max_Error (the command line's --max-error auto).
  bool m_automaticMaxError = false;
  // Polygonize evaluates on cells at least this deep (the command line's
  // --min-level): the level a tiled run refines to, for comparing with one.
  int m_minLevel = 0;
  // Polygonize chooses the grid size from set A's spacing and noise in place
  // of the dialog's Grid_Size (--grid-size auto); "Automatic resolution"
  // turns it on and off together with m_automaticMaxError.
  bool m_automaticGridSize = false;
  // Of the last polygonization of set A (or ray tracing or level report under
  // m_noiseFloorBeyondPolygonize), fractions of the object size: the
  // estimated noise (-1 when not estimated) and the error cells had to meet.
  float m_lastNoise = -1;
  float m_lastMaxError = 0;
  // Of the last polygonization of set A, fractions of the object size: the
  // grid size used and the points' estimated spacing (-1 when not estimated).
  float m_lastGridSize = 0;
  float m_lastSpacing = -1;
  // What the last "Estimate normals" on set A did, for hosts that report it.
  struct NormalEstimationReport {
    double seconds = 0;     // exact
    int points = 0;         // points of set A afterwards
    int k = 0;              // neighbours per point used
    int components = 0;     // components of the neighbour graph (spanning tree only)
    int duplicates = 0;     // points at the place of an earlier one
    int borrowed = 0;       // points that took a neighbour's normal
    int dropped = 0;        // points removed: nothing near them gave a normal
    bool smoothed = false;  // the cloud was found noisy and its normals smoothed
  } m_lastNormalEstimation;
  // Polygonize traces only where set A's points back the surface (and every
  // piece they back); off: the untrimmed trace through the start point. On in
  // every new document.
  bool m_trimToData = true;
  // Polygonize closes the mesh (PolygonizationOptions::watertight); off in
  // every new document. The last run's capped area, the part of it on the
  // walls of the tracing box and the mesh's area, world units squared; -1
  // when it was not closed. m_cappedMesh: the mesh they are of (compared,
  // never followed: a later command may replace it).
  bool m_watertight = false;
  double m_lastCappedArea = -1, m_lastWallArea = -1, m_lastMeshArea = -1;
  const PolygonMesh* m_cappedMesh = nullptr;
  // Threads for the commands that compute (polygonize, normals, the
  // combining commands, the analyses), 0 for one per core; every command
  // gives the same result for any number. 0 in every new document.
  int m_threads = 0;
  // Whether the last Polygonize traced nothing, and why: the corners of its
  // first lattice cube were all of one sign (a finer grid may find the
  // surface) or not. Hosts word it in their own terms.
  bool m_lastPolygonizeEmpty = false;
  bool m_lastFirstCubeCrossed = false;
  bool m_lastStrayTrace = false;  // the untrimmed trace closed within its first cells

 private:
  bool writePointSet(const PointSet& set);
  // Reads the cloud at `path` into `fresh`; false after reporting, also for
  // a cloud without normals unless `bareAllowed` (set A, which "Estimate
  // normals" can complete).
  bool readCloud(PointSet& fresh, const std::string& path, bool bareAllowed = false);
  // Polygonize from step 2 on; set A exists.
  void polygonizeSetA(Mesher mesher = Mesher::continuation);
  // What Polygonize's function is refined under (see refinedUnder).
  std::string polygonizeSettings(Mesher mesher) const;

  Platform* m_platform;
  CommandOutcome m_lastOutcome = CommandOutcome::skipped;
  std::string m_lastError;
};

}  // namespace varnek
