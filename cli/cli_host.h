#pragma once

// The command-line host of the document: dialogs are answered from flags,
// file names from arguments. Shared by every subcommand of varnek-cli.

#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/json.h"
#include "data/file_formats.h"
#include "document/platform.h"
#include "document/varnek_doc.h"

namespace varnek::cli {

// Answers every dialog with OK after applying the edit set for its record
// (none: the record's current values). File names come from the queues.
class CliPlatform : public Platform {
 public:
  CliPlatform();

  std::function<void(CPolygonizationDlg&)> polygonization;
  std::function<void(CBooleanOperationDlg&)> booleanOperation;
  std::function<void(CMorphingDlg&)> morphing;
  std::function<void(CBoundaryDetectionDlg&)> boundaryDetection;
  std::function<void(CFunctionPropertiesDlg&)> functionProperties;
  std::function<void(CNormalEstimationDlg&)> normalEstimation;
  std::vector<std::string> openNames;  // used front first
  std::vector<std::string> saveNames;
  // Names on the command line are the user's explicit choice.
  bool overwrite = true;
  // Progress lines on standard error; on by default when it is a terminal.
  bool showProgress = false;

  std::vector<std::string> errors;  // also printed, one line each

  bool runDialog(CTimeEvaluationDlg& dialog) override;
  bool runDialog(CPolygonizationDlg& dialog) override;
  bool runDialog(CBooleanOperationDlg& dialog) override;
  bool runDialog(CMorphingDlg& dialog) override;
  bool runDialog(CBoundaryDetectionDlg& dialog) override;
  bool runDialog(CFunctionPropertiesDlg& dialog) override;
  bool runDialog(CNormalEstimationDlg& dialog) override;
  void showMovementDialog(CMovementDlg& dialog) override;
  std::optional<std::string> askOpenFileName() override;
  std::optional<std::string> askSaveFileName() override;
  bool confirmOverwrite(const std::string& path) override;
  void setCaption(const std::string& text) override;
  void refreshView() override;
  std::unique_ptr<Progress> beginProgress(const std::string& title) override;
  void reportError(const std::string& text) override;
  // Kept, not printed: the subcommand words its own line in flag terms.
  void reportNotice(const std::string& text) override;
  std::vector<std::string> notices;
};

// State shared by the subcommands: the exit status the chosen one sets.
struct CliContext {
  int exitCode = 0;
};

// Prints "varnek-cli: error: <text>" on standard error and returns 1; under
// --json (setJsonErrors) prints {"error": "<text>"} on standard output instead,
// so that the output is one JSON object whatever happened.
int failure(const std::string& text);
// The same for a usage error (a flag or value the run cannot take): returns 2.
int usageFailure(const std::string& text);
void setJsonErrors(bool json);

bool endsWith(const std::string& text, const std::string& suffix);

// Empty when `path` can be written, otherwise "PATH: cannot create: reason",
// or the refusal of an output that is one of `inputs` (the same path, a hard
// link or a symbolic link to it). Checked before the long work; a file that
// is there is left as it is.
std::string outputProblem(const std::string& path, const std::vector<std::string>& inputs);

// Installs the Ctrl+C handler for the whole run: the first Ctrl+C stops the
// run's progress and any file being written (which then stays as it was);
// a second one ends the program at once. wasInterrupted() says whether it came.
void catchInterrupt();
bool wasInterrupted();

// === Flag checks with short messages ("--grid-size: must be above 0, got 0")
enum class Real { finite, nonNegative, positive };
CLI::Validator realCheck(Real kind);
CLI::Validator wholeCheck(int least, int most);

// === Polygonization and function-property flags, defaults from the records
struct PolygonizeOptions {
  CPolygonizationDlg polygonization;
  CFunctionPropertiesDlg function;
  std::vector<double> box;  // xmin xmax ymin ymax zmin zmax, world units, or empty: set A's box
  bool noSharp = false;
  bool autoMaxError = false;  // --max-error auto
  bool autoGridSize = false;  // --grid-size auto: --max-error auto too, unless an error is given
  bool maxErrorGiven = false;
  bool noNoiseFloor = false;  // --no-noise-floor
};
// --max-error (`maxErrorHelp` says what it is a fraction of) and --max-level.
void addMaxErrorAndLevel(CLI::App& app, CPolygonizationDlg& p, const char* maxErrorHelp);
// --no-noise-floor: cells refine below the points' estimated noise.
void addNoNoiseFloorFlag(CLI::App& app, bool& noNoiseFloor);
// --json (the figures of the run as one object) and --no-progress.
void addJsonFlag(CLI::App& app, bool& json);
void addNoProgressFlag(CLI::App& app, bool& noProgress);
// --threads N: the document's m_threads (0, the default: one per core).
void addThreadsFlag(CLI::App& app, int& threads);
// Adds --grid-size --max-error (a number or auto) --max-level --isovalue --box
// --no-noise-floor to `app`.
void addPolygonizationFlags(CLI::App& app, PolygonizeOptions& options);
// Adds --alpha --bbox-size --lambda --nmin --edge --corner --no-sharp.
void addFunctionFlags(CLI::App& app, PolygonizeOptions& options);
// Copies the flags into the records; the box only when --box was given.
// `origin` is set A's (the box flag is in world units).
void applyPolygonization(const PolygonizeOptions& options, CPolygonizationDlg& dialog,
                         const Double3& origin = {});
void applyFunctionProperties(const PolygonizeOptions& options, CFunctionPropertiesDlg& dialog);
// A box with min above max on an axis, as an error text; empty when fine.
std::string checkBox(const std::vector<double>& box);

// === File formats
inline constexpr const char* kPointInputHelp =
    "oriented point cloud: .pwn, .ply, .xyz, .xyzn, .txt or .las (by the extension, .pwn for "
    "others); - reads standard input (with --format)";
inline constexpr const char* kMeshOutputHelp =
    "mesh file, written at exactly this path, in the format of its extension: .ply, .obj, "
    ".off, .stl, .poly or .polyWithN (with vertex normals)";
inline constexpr const char* kPointSetOutputHelp =
    "point set, written at exactly this path, in the format of its extension: .pwn, .ply or "
    ".xyzn";
// --format NAME: the format of every point file the command reads (else each
// name's extension decides, .pwn for others); needed to read "-", standard input.
void addInputFormatFlag(CLI::App& app, std::optional<FileFormat>& format);
// How a mesh or point set is written: the format by the output name's
// extension, --ascii for PLY text, --normals for the vertex normals.
struct OutputFile {
  std::string path;
  FileFormat format = FileFormat::poly;
  WriteOptions options;
  bool normals = false;  // meshes: compute and write vertex normals (.ply, .obj, .off)
};
// --ascii and, for meshes, --normals.
void addOutputFormatFlags(CLI::App& app, OutputFile& output, bool mesh);
// Sets output.format from the name; an extension Varnek does not write gives
// false after printing one line naming the formats it writes (a usage error,
// exit status 2).
bool chooseMeshFormat(OutputFile& output);
bool choosePointSetFormat(OutputFile& output);
// Writes set A's points as `output` says; false after reporting.
bool savePointSet(CVarnekDoc& doc, CliPlatform& host, const OutputFile& output);

// === Document steps; each reports its failure (already printed) as false
bool openSetA(CVarnekDoc& doc, CliPlatform& host, const std::string& path);
bool readSetB(CVarnekDoc& doc, CliPlatform& host, const std::string& path);
// Writes the mesh at exactly `output.path` in its format: .polyWithN with
// geometric vertex normals computed, .poly without; .ply, .obj and .off with
// them when output.normals.
bool saveMesh(CVarnekDoc& doc, CliPlatform& host, const OutputFile& output);

// Runs mesh command `id` (Polygonize, Boolean, morph), writes the mesh at
// `output` and prints `pointsLine` and the statistics, or one JSON object.
// `noSurface` explains a run that found no start point, `emptyTrace` one
// that traced no triangle; neither writes a file. Returns the exit status.
struct MeshCommandOutput {
  OutputFile output;
  bool json = false;
  std::string noSurface;
  std::string pointsLine;
  std::string emptyTrace = "no surface crossed the first cell; a smaller --grid-size may find it";
};
int runMeshCommand(CVarnekDoc& doc, CliPlatform& host, int id, const MeshCommandOutput& out);

// === Output
// "Time (sec.)", "# function calls", "# cells", then "# triangles" when there is a mesh.
void printStatistics(std::ostream& out, const CVarnekDoc& doc);
// One JSON object: time_s (exact seconds), function_calls, cells, points,
// vertices, triangles; with --watertight area, capped_area and
// box_capped_area (world units squared).
void printJsonStatistics(std::ostream& out, const CVarnekDoc& doc);
// Locale-independent shortest text of a number.
std::string formatNumber(double value);
std::string formatNumber(float value);

}  // namespace varnek::cli
