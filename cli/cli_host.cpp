/*
 * Runs the document's commands without a window and turns command-line text into their settings. A
 * command asks its questions through CliPlatform, which answers dialogs from callbacks and
 * file-name requests from queues, so both must be filled before the command is issued; the result
 * is then read from the document's last outcome. Errors meet in failure(), which picks plain text
 * or JSON by one process-wide switch. A second shared flag, set by Ctrl+C, stops computing through
 * the progress object and writing through the file writers. The remaining functions register and
 * check flags, choose file formats, save results and print the statistics.
 */
#include "cli/cli_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <ostream>
#include <system_error>

#include "data/atomic_file.h"
#include "data/parallel_for.h"
#include "data/stage_timer.h"

namespace varnek::cli {

namespace {

constexpr const char* kProgramName = "varnek-cli";

// Ctrl+C stops a long run through the Progress and a file being written
// through the writers' stop flag; a second Ctrl+C ends the program at once.
std::atomic<bool> interrupted{false};

// This runs in the middle of whatever the program was doing, so it only sets the flag and restores
// the default action; printing or allocating here could deadlock. The work notices the flag at its
// next progress update or write.
extern "C" void onInterrupt(int) {
  interrupted = true;
  std::signal(SIGINT, SIG_DFL);
}

// One line on standard error, rewritten in place. Its second task works even when nothing is
// shown: update() returns false once Ctrl+C was pressed, which asks the caller to stop. Copying is
// barred because the destructor wipes the line, and a copy would wipe it a second time.
class TerminalProgress : public Progress {
 public:
  TerminalProgress(std::string title, bool show) : title_(std::move(title)), show_(show) {}
  ~TerminalProgress() override {
    // "\r" goes back to the first column and "\033[K" erases to the end of the line. Without the
    // test, these control codes would end up in a redirected error stream.
    if (printed_) std::cerr << "\r\033[K" << std::flush;
  }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  bool update(long long done, long long total, const char* unit) override {
    // This test must stay ahead of the one on `show_`, or Ctrl+C would not stop a run with hidden
    // progress.
    if (interrupted) return false;
    if (!show_) return true;
    const auto now = std::chrono::steady_clock::now();
    // Draws at most every 100 ms, so frequent calls stay cheap: of calls at 0, 40 and 120 ms, the
    // first and third draw. `printed_` lets the first call through, when `last_` holds no time
    // yet.
    if (printed_ && now - last_ < std::chrono::milliseconds(100)) return true;
    last_ = now;
    printed_ = true;
    std::cerr << "\r" << title_ << ": " << done;
    // A total of zero or less is left out, and the line then shows the count alone.
    if (total > 0) std::cerr << " of " << total;
    // Erasing to the end of the line removes what is left of a longer line drawn before.
    std::cerr << " " << (unit ? unit : "") << "\033[K" << std::flush;
    return true;
  }

 private:
  std::string title_;
  bool show_;
  bool printed_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Without a callback the dialog keeps the values it came with. The answer is true either way, so
// no dialog is ever cancelled from here.
template <class Dlg>
bool answer(const std::function<void(Dlg&)>& edit, Dlg& dialog) {
  if (edit) edit(dialog);
  return true;
}

// Names leave in the order they were queued, so they must be queued in the order the commands ask.
// An empty queue gives no name at all, which differs from an empty name.
std::optional<std::string> takeFront(std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  std::string name = names.front();
  names.erase(names.begin());
  return name;
}

template <class T>
std::string shortest(T value) {
  // Without a precision, to_chars writes the fewest digits that read back as the same value,
  // whatever the locale. The longest float or double needs far fewer than 64 characters, so the
  // result's error code needs no test.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// Progress is on only when standard error is a terminal. Callers may switch it off before a
// command starts, but beginProgress reads it only once per run.
CliPlatform::CliPlatform() : showProgress(isatty(STDERR_FILENO) != 0) {}

// Nothing is shown at this point; printStatistics and printJsonStatistics read the figures from
// the document afterwards.
bool CliPlatform::runDialog(CTimeEvaluationDlg&) { return true; }
bool CliPlatform::runDialog(CPolygonizationDlg& d) { return answer(polygonization, d); }
bool CliPlatform::runDialog(CBooleanOperationDlg& d) { return answer(booleanOperation, d); }
bool CliPlatform::runDialog(CMorphingDlg& d) { return answer(morphing, d); }
bool CliPlatform::runDialog(CBoundaryDetectionDlg& d) { return answer(boundaryDetection, d); }
bool CliPlatform::runDialog(CFunctionPropertiesDlg& d) { return answer(functionProperties, d); }
bool CliPlatform::runDialog(CNormalEstimationDlg& d) { return answer(normalEstimation, d); }
void CliPlatform::showMovementDialog(CMovementDlg&) {}
std::optional<std::string> CliPlatform::askOpenFileName() { return takeFront(openNames); }
std::optional<std::string> CliPlatform::askSaveFileName() { return takeFront(saveNames); }
bool CliPlatform::confirmOverwrite(const std::string&) { return overwrite; }
void CliPlatform::setCaption(const std::string&) {}
void CliPlatform::refreshView() {}

std::unique_ptr<Progress> CliPlatform::beginProgress(const std::string& title) {
  return std::make_unique<TerminalProgress>(title, showProgress);
}

// The text is printed at once and also kept in `errors`, so that the caller can look at it after
// the command.
void CliPlatform::reportError(const std::string& text) {
  errors.push_back(text);
  failure(text);
}

namespace {
// Holds for the whole process and must be set before the first failure() it should affect.
bool jsonErrors = false;
}  // namespace

void setJsonErrors(bool json) { jsonErrors = json; }
// Notices are only collected; unlike errors, nothing is printed for them here.
void CliPlatform::reportNotice(const std::string& text) { notices.push_back(text); }

// Returns 1, so a caller can report and leave with `return failure(...)`. In JSON mode the error
// goes to standard output as an object with the key "error", where a script reads the normal
// result too.
int failure(const std::string& text) {
  if (jsonErrors)
    std::cout << JsonObject().add("error", text);
  else
    std::cerr << kProgramName << ": error: " << text << '\n';
  return 1;
}

// Exit code 2 tells a wrong call from a failed run, which gives 1.
int usageFailure(const std::string& text) {
  failure(text);
  return 2;
}

// The length test must come first, since the subtraction is unsigned and would wrap around for a
// text shorter than the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void catchInterrupt() {
  // A background job of a shell starts with SIGINT ignored; the handler is
  // installed all the same, so that the signal still stops the run.
  std::signal(SIGINT, onInterrupt);
  // The writers get the address of the same flag the handler sets. It has static storage, so the
  // pointer stays valid until the program ends.
  setWriteStopFlag(&interrupted);
}

bool wasInterrupted() { return interrupted; }

namespace {

// Both name one file (the same path, a hard link, a symbolic link to it).
bool sameFile(const std::string& a, const std::string& b) {
  // stat() follows symbolic links, and device plus inode number identify a file whatever it is
  // called. If either path does not exist the answer is false, so a new output never counts as the
  // input.
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

// Gives an empty string when `path` can be written, otherwise the message to report. It is meant
// to be called before the long work starts. An input of "-" is standard input and has no file to
// compare with.
std::string outputProblem(const std::string& path, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs)
    if (input != "-" && sameFile(path, input))
      return path + ": is the input file " + input +
             " (the same file): writing it would destroy the input; choose another output, "
             "nothing was done";
  std::error_code error;
  // This must be asked before fopen, which creates a missing file. Asked afterwards, the answer
  // would be yes and the empty file made by the probe would stay behind.
  const bool existed = std::filesystem::exists(path, error);
  // Appending nothing changes nothing in a file that is there.
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (!file) return path + ": cannot create: " + std::strerror(errno);
  std::fclose(file);
  if (!existed) std::remove(path.c_str());
  return {};
}

CLI::Validator realCheck(Real kind) {
  // Indexed by the value of `kind`, so the order must follow the Real enumeration. The empty first
  // entry belongs to the finite kind, which accepts every number that gets that far.
  static constexpr const char* kRequirement[] = {"", "must be 0 or more", "must be above 0"};
  return CLI::Validator(
      [kind](std::string& text) -> std::string {
        double value = 0;
        const char* end = text.data() + text.size();
        auto result = std::from_chars(text.data(), end, value);
        // The number must use up the whole text: "1.5x" stops at the x and is refused. from_chars
        // also reads "inf" and "nan", hence the test for a finite value. An empty string returned
        // by a CLI11 validator means that the text is accepted.
        if (result.ec != std::errc{} || result.ptr != end || !std::isfinite(value))
          return "not a number: " + text;
        const bool fits =
            kind == Real::finite || (kind == Real::nonNegative ? value >= 0 : value > 0);
        if (!fits) return std::string(kRequirement[int(kind)]) + ", got " + text;
        return {};
      },
      kind == Real::finite        ? ""
      : kind == Real::nonNegative ? ">= 0"
                                  : "> 0");
}

// Accepts whole numbers from `least` to `most`, both included. When `least` is the lowest int, the
// message and the help name only the upper limit.
CLI::Validator wholeCheck(int least, int most) {
  return CLI::Validator(
      [least, most](std::string& text) -> std::string {
        // Wider than int, so that 3000000000 is read and refused with the allowed range instead of
        // being called no number. As in realCheck the whole text must be used up, so "2.5" is
        // refused.
        long long value = 0;
        const char* end = text.data() + text.size();
        auto result = std::from_chars(text.data(), end, value);
        if (result.ec != std::errc{} || result.ptr != end) return "not a whole number: " + text;
        if (value >= least && value <= most) return {};
        if (least == std::numeric_limits<int>::min())
          return "must be at most " + std::to_string(most) + ", got " + text;
        return "must be from " + std::to_string(least) + " to " + std::to_string(most) + ", got " +
               text;
      },
      least == std::numeric_limits<int>::min()
          ? "<= " + std::to_string(most)
          : std::to_string(least) + ".." + std::to_string(most));
}

// === Flags

void addMaxErrorAndLevel(CLI::App& app, CPolygonizationDlg& p, const char* maxErrorHelp) {
  // The caller supplies only the unit: "the object size" ends up as "fitting error threshold,
  // times the object size". Both options write straight into `p`, which must outlive the parsing.
  app.add_option("--max-error", p.m_maxError,
                 std::string("fitting error threshold, times ") + maxErrorHelp)
      ->check(realCheck(Real::nonNegative))
      ->capture_default_str();
  app.add_option("--max-level", p.m_maxLevel, "deepest octree level")
      ->check(wholeCheck(0, 30))
      ->capture_default_str();
}

// The help names the six keys that printJsonStatistics writes on every call; its noise, spacing
// and area keys depend on the run.
void addJsonFlag(CLI::App& app, bool& json) {
  app.add_flag("--json", json,
               "print one JSON object: time_s, function_calls, cells, points, vertices, triangles");
}

void addNoProgressFlag(CLI::App& app, bool& noProgress) {
  app.add_flag("--no-progress", noProgress, "no progress line on a terminal");
}

void addThreadsFlag(CLI::App& app, int& threads) {
  app.add_option("--threads", threads,
                 "threads to use, 0 for one per core (the default); the result is the same for any "
                 "number")
      ->check(wholeCheck(0, kMaxParallelWorkers));
}

void addNoNoiseFloorFlag(CLI::App& app, bool& noNoiseFloor) {
  app.add_flag("--no-noise-floor", noNoiseFloor,
               "let cells refine below the points' estimated noise (the error threshold alone "
               "decides)");
}

// --grid-size and --max-error accept the word "auto" besides a number, so they are read as text
// and a callback splits the two cases. The other options bind directly to their fields. `o` is
// held by reference and must outlive the parsing.
void addPolygonizationFlags(CLI::App& app, PolygonizeOptions& o) {
  CPolygonizationDlg& p = o.polygonization;
  const CLI::Validator positive = realCheck(Real::positive);
  app.add_option_function<std::string>(
         "--grid-size",
         [&o](const std::string& text) {
           // For "0.01" this stores false and reads 0.01 into the record; for "auto" it stores
           // true and leaves the number at its default. The check below has run before this
           // callback, so the text is known to be one or the other.
           o.autoGridSize = text == "auto";
           if (!o.autoGridSize)
             std::from_chars(text.data(), text.data() + text.size(), o.polygonization.m_gridSize);
         },
         "lattice spacing, times the object size (bounding-box diagonal); auto: from the points' "
         "spacing and estimated noise, with --max-error auto unless an error is given")
      ->check(CLI::Validator(
          [positive](std::string& text) { return text == "auto" ? std::string() : positive(text); },
          "auto or > 0"))
      ->default_str(shortest(p.m_gridSize));
  // Zero is allowed for the error threshold, whereas a grid size must be above zero.
  const CLI::Validator number = realCheck(Real::nonNegative);
  app.add_option_function<std::string>(
         "--max-error",
         [&o](const std::string& text) {
           // Records that the user chose a value, even one equal to the default. An automatic grid
           // size brings an automatic error threshold only when this is false.
           o.maxErrorGiven = true;
           o.autoMaxError = text == "auto";
           if (!o.autoMaxError)
             std::from_chars(text.data(), text.data() + text.size(), o.polygonization.m_maxError);
         },
         "fitting error threshold, times the object size; auto: from the points' estimated noise "
         "and spacing")
      ->check(CLI::Validator(
          [number](std::string& text) { return text == "auto" ? std::string() : number(text); },
          "auto or >= 0"))
      ->default_str(shortest(p.m_maxError));
  app.add_option("--max-level", p.m_maxLevel, "deepest octree level")
      ->check(wholeCheck(0, 30))
      ->capture_default_str();
  addNoNoiseFloorFlag(app, o.noNoiseFloor);
  // This offset is scaled by the object size, unlike the --isovalue of "raytrace", which is in
  // world units.
  app.add_option("--isovalue", p.m_isovalue, "iso offset, times the object size")
      ->check(realCheck(Real::finite))
      ->capture_default_str();
  // Only the count and the finiteness are checked here; checkBox compares each minimum with its
  // maximum.
  app.add_option(
         "--box", o.box,
         "polygonization box XMIN XMAX YMIN YMAX ZMIN ZMAX (world units; default: the points' box)")
      ->expected(6)
      ->check(realCheck(Real::finite));
}

void addFunctionFlags(CLI::App& app, PolygonizeOptions& o) {
  CFunctionPropertiesDlg& f = o.function;
  app.add_option("--alpha", f.m_alpha, "support size: support radius = alpha x cell diagonal")
      ->check(realCheck(Real::positive))
      ->capture_default_str();
  app.add_option("--bbox-size", f.m_boundingBoxSize, "root cube, times the largest extent")
      ->check(realCheck(Real::positive))
      ->capture_default_str();
  app.add_option("--lambda", f.m_lambda, "support growth per step for sparse cells")
      ->check(realCheck(Real::positive))
      ->capture_default_str();
  // The lower limit of 1 keeps a fit from being asked to work on no points.
  app.add_option("--nmin", f.m_nmin, "fewest points a fit gathers")
      ->check(wholeCheck(1, 1000000))
      ->capture_default_str();
  app.add_option("--edge", f.m_edge, "sharp-edge threshold (normal dot product)")
      ->check(realCheck(Real::finite))
      ->capture_default_str();
  app.add_option("--corner", f.m_corner, "sharp-corner threshold")
      ->check(realCheck(Real::finite))
      ->capture_default_str();
  // Kept apart from the record in `o.function` and applied by applyFunctionProperties.
  app.add_flag("--no-sharp", o.noSharp, "no edge and corner fits");
}

// Copies the chosen numbers into the dialog the command asks with. The automatic choices are not
// handled here, and without --box the dialog's own box stays.
void applyPolygonization(const PolygonizeOptions& o, CPolygonizationDlg& d, const Double3& origin) {
  const CPolygonizationDlg& p = o.polygonization;
  d.m_gridSize = p.m_gridSize;
  d.m_maxError = p.m_maxError;
  d.m_maxLevel = p.m_maxLevel;
  d.m_isovalue = p.m_isovalue;
  // The subtraction is done in double and only the small result is narrowed. With the origin at
  // 500000, an input of 500000.03 gives about 0.03. Narrowed first, it would become 500000.03125,
  // because floats of that size lie 0.03125 apart.
  if (o.box.size() == 6) {
    // World units in, the set's own coordinates in the record.
    d.m_xMin = float(o.box[0] - origin.x), d.m_xMax = float(o.box[1] - origin.x);
    d.m_yMin = float(o.box[2] - origin.y), d.m_yMax = float(o.box[3] - origin.y);
    d.m_zMin = float(o.box[4] - origin.z), d.m_zMax = float(o.box[5] - origin.z);
  }
}

void applyFunctionProperties(const PolygonizeOptions& o, CFunctionPropertiesDlg& d) {
  // The whole record is copied first. Setting the switch before the copy would lose it.
  d = o.function;
  if (o.noSharp) d.m_useSharpFeatures = 0;
}

// Gives an empty string for a usable box and for no box at all, since --box is optional.
std::string checkBox(const std::vector<double>& box) {
  if (box.empty()) return {};
  if (box.size() != 6) return "--box takes six numbers: XMIN XMAX YMIN YMAX ZMIN ZMAX";
  // Each axis has its minimum at 2 * axis and its maximum right after it, so y sits at 2 and 3. A
  // minimum of 5 and a maximum of 3 there give "--box: y min 5 is above y max 3". Equal values
  // pass, which allows a flat box.
  for (int axis = 0; axis < 3; ++axis)
    if (!(box[2 * axis] <= box[2 * axis + 1]))
      return std::string("--box: ") + "xyz"[axis] + " min " + shortest(box[2 * axis]) +
             " is above " + "xyz"[axis] + " max " + shortest(box[2 * axis + 1]);
  return {};
}

// === Document steps

bool openSetA(CVarnekDoc& doc, CliPlatform& host, const std::string& path) {
  // The command takes its file name through askOpenFileName, so the name must be queued first. The
  // queue should be empty at that time, or the command would take an older name.
  host.openNames.push_back(path);
  doc.onCommand(command::kOpenPwnFile);
  return doc.lastOutcome() == CommandOutcome::done;
}

bool readSetB(CVarnekDoc& doc, CliPlatform& host, const std::string& path) {
  // Set B draws on the same queue as set A, so each name has to be used up before the next is
  // queued.
  host.openNames.push_back(path);
  doc.onCommand(command::kReadPointsB);
  return doc.lastOutcome() == CommandOutcome::done;
}

bool saveMesh(CVarnekDoc& doc, CliPlatform& host, const OutputFile& output) {
  if (!doc.m_mesh) {
    failure("there is no mesh to write");
    return false;
  }
  PolygonMesh& mesh = *doc.m_mesh;
  // The format can overrule the flag: polyWithN gets normals in any case, poly never does, and the
  // other formats follow --normals.
  const bool normals = output.format == FileFormat::polyWithN ||
                       (output.normals && output.format != FileFormat::poly);
  if (normals) {
    mesh.computeVertexNormals();
  } else {
    // Normals already on the mesh are dropped and the marker reset with them, so that the two
    // never disagree.
    mesh.vertexNormals.clear();
    mesh.hasVertexNormals = false;
  }
  // These formats do not go through the "Save mesh" command and are written directly, with the
  // options such as --ascii.
  if (output.format != FileFormat::poly && output.format != FileFormat::polyWithN) {
    FileStatus status = writeMesh(mesh, output.path, output.format, output.options);
    if (!status) failure(status.message);
    return bool(status);
  }
  // "Save mesh" appends the extension; when the name already carries it, hand
  // the command the rest, so the file lands at exactly `output`.
  const std::string extension = mesh.fileExtension();
  // With the extension ".poly", "out.poly" is queued as "out". A path that is nothing but the
  // extension would leave an empty name, so it goes to writeMeshFile instead, as does one with
  // another ending.
  if (endsWith(output.path, extension) && output.path.size() > extension.size()) {
    host.saveNames.push_back(output.path.substr(0, output.path.size() - extension.size()));
    doc.onCommand(command::kSaveMesh);
    return doc.lastOutcome() == CommandOutcome::done;
  }
  return doc.writeMeshFile(output.path);
}

bool savePointSet(CVarnekDoc& doc, CliPlatform& host, const OutputFile& output) {
  // "Write set A" appends ".pwn"; hand it the rest of a name that already
  // ends so, and write any other format as the name says.
  if (output.format == FileFormat::pwn && endsWith(output.path, ".pwn") && output.path.size() > 4) {
    // 4 is the length of ".pwn": "set.pwn" is queued as "set". The size test above keeps a file
    // called just ".pwn" from giving an empty name.
    host.saveNames.push_back(output.path.substr(0, output.path.size() - 4));
    doc.onCommand(command::kWritePointsA);
    return doc.lastOutcome() == CommandOutcome::done;
  }
  FileStatus status = writePointSet(*doc.m_pointsA, output.path, output.format, output.options);
  if (!status) failure(status.message);
  return bool(status);
}

// === File formats

void addInputFormatFlag(CLI::App& app, std::optional<FileFormat>& format) {
  // Without the flag `format` stays empty, and the format is then chosen by extension. The check
  // runs before the callback, so an unknown name never gets stored.
  app.add_option_function<std::string>(
         "--format", [&format](const std::string& name) { format = formatFromName(name); },
         "format of the point files read: pwn, ply, xyz, xyzn, txt or las (default: by extension, "
         ".pwn for others); needed to read - (standard input)")
      ->check(CLI::Validator(
          [](std::string& name) -> std::string {
            // A known format that holds no points is refused with the same message as an unknown
            // name.
            const std::optional<FileFormat> f = formatFromName(name);
            if (f && readsPoints(*f)) return {};
            return "Varnek reads point clouds as " + pointFormatList() + ", not " + name;
          },
          "FORMAT"));
}

void addOutputFormatFlags(CLI::App& app, OutputFile& output, bool mesh) {
  app.add_flag("--ascii", output.options.ascii,
               "write .ply as text (default: binary little-endian)");
  if (mesh)
    app.add_flag("--normals", output.normals,
                 "write the vertex normals (.ply, .obj, .off; .polyWithN always has them)");
}

namespace {

// `writes` decides which formats count, so meshes and point sets share this code. `output.format`
// changes only on success. Called before any input is read, it stops a run whose result could not
// be written.
bool chooseFormat(OutputFile& output, bool (*writes)(FileFormat), const char* what,
                  const std::string& formats) {
  const std::optional<FileFormat> format = formatOfPath(output.path);
  if (format && writes(*format)) {
    output.format = *format;
    return true;
  }
  failure(output.path + ": Varnek writes " + what + " as " + formats +
          " (chosen by the name's extension); nothing was written");
  return false;
}

}  // namespace

bool chooseMeshFormat(OutputFile& output) {
  return chooseFormat(output, writesMeshes, "meshes", meshFormatList());
}

bool choosePointSetFormat(OutputFile& output) {
  return chooseFormat(output, writesPoints, "point sets", pointSetFormatList());
}

// Issues the command, saves the mesh and prints the summary, giving the exit code. The output
// format must have been chosen before, since saveMesh goes by it.
int runMeshCommand(CVarnekDoc& doc, CliPlatform& host, int id, const MeshCommandOutput& out) {
  {
    // The braces end the timer's life right after the command, so that writing the mesh is
    // measured as a stage of its own.
    const StageTimer timer("command");
    doc.onCommand(id);
  }
  // A failed command returns without a further message here; any other outcome short of done, or a
  // missing mesh, gets the message below.
  if (doc.lastOutcome() == CommandOutcome::failed) return 1;
  if (doc.lastOutcome() != CommandOutcome::done || !doc.m_mesh)
    return failure("nothing was polygonized");
  // The tests go from the most specific cause to the most general. A mesh without polygons is
  // explained by the stray trace if there was one, and by the caller's text otherwise. In each
  // case the function returns before saveMesh, so an existing output file is left alone.
  if (doc.m_lastPolygonizeStatus == RunStatus::noSurface)
    return failure(out.noSurface + "; nothing was written");
  if (doc.m_mesh->polygonCount == 0 && doc.m_lastStrayTrace)
    return failure(
        "the trace from the start point closed within its first cells, far smaller than the data "
        "(a smaller --grid-size may find the surface); nothing was written");
  if (doc.m_mesh->polygonCount == 0) return failure(out.emptyTrace + "; nothing was written");
  {
    const StageTimer timer("write mesh");
    if (!saveMesh(doc, host, out.output)) return 1;
  }
  // The summary comes after the save, so printing it implies that the mesh was written.
  if (out.json) {
    printJsonStatistics(std::cout, doc);
  } else {
    std::cout << out.pointsLine << '\n';
    printStatistics(std::cout, doc);
    std::cout << "Mesh written to " << out.output.path << '\n';
  }
  return 0;
}

// === Output

std::string formatNumber(double value) { return shortest(value); }
// A float needs its own overload: 0.1f prints as "0.1", but converted to double first it would
// print as 0.10000000149011612.
std::string formatNumber(float value) { return shortest(value); }

void printStatistics(std::ostream& out, const CVarnekDoc& doc) {
  const CTimeEvaluationDlg& s = doc.m_statisticsDlg;
  // The time appears twice: the dialog's figure, then the measured seconds with three decimals in
  // brackets, so 2.5 shows as (2.500).
  char exact[32];
  auto end =
      std::to_chars(exact, exact + sizeof exact, doc.m_lastRunSeconds, std::chars_format::fixed, 3)
          .ptr;
  out << CTimeEvaluationDlg::kTimeLabel << ": " << shortest(s.m_time) << " ("
      << std::string(exact, end) << ")\n";
  out << CTimeEvaluationDlg::kFunctionCallsLabel << ": " << s.m_functionCalls << '\n';
  out << CTimeEvaluationDlg::kCellsLabel << ": " << s.m_cells << '\n';
  // A negative noise means that there is no estimate to show. Spacing and grid size are added only
  // when the grid size was chosen automatically, as a size given by the user needs no explanation.
  if (doc.m_lastNoise >= 0 && doc.m_automaticGridSize)
    out << "Noise: " << shortest(doc.m_lastNoise) << " of the object size, spacing "
        << shortest(doc.m_lastSpacing) << " (grid size " << shortest(doc.m_lastGridSize)
        << ", cells refined to error " << shortest(doc.m_lastMaxError) << ")\n";
  else if (doc.m_lastNoise >= 0)
    out << "Noise: " << shortest(doc.m_lastNoise) << " of the object size (cells refined to error "
        << shortest(doc.m_lastMaxError) << ")\n";
  // Commands that build no mesh, such as the level report, leave this line out.
  if (doc.m_mesh) out << "# triangles: " << doc.m_mesh->polygonCount << '\n';
  if (doc.m_lastCappedArea >= 0) {
    // The guard avoids a division by zero when the mesh has no area. With 2 of 8 capped the
    // fraction is 0.25 and the line reads 25 %.
    const double fraction = doc.m_lastMeshArea > 0 ? doc.m_lastCappedArea / doc.m_lastMeshArea : 0;
    // Areas in world units squared, to single precision: a figure to read.
    out << "Capped area: " << shortest(float(doc.m_lastCappedArea)) << " of "
        << shortest(float(doc.m_lastMeshArea)) << " (" << shortest(float(100 * fraction))
        << " %, not within reach of the points)\n";
    // The wall area is shown as part of the capped area, hence "of it", and only when there is
    // some.
    if (doc.m_lastWallArea > 0)
      out << "Closed at the tracing box: " << shortest(float(doc.m_lastWallArea))
          << " of it; the points enclose no solid there (an open scan or sheet)\n";
  }
}

void printJsonStatistics(std::ostream& out, const CVarnekDoc& doc) {
  const CTimeEvaluationDlg& s = doc.m_statisticsDlg;
  // The first six keys are written on every call, with 0 where there is no set or mesh, so a
  // script can rely on them.
  JsonObject object;
  object.add("time_s", doc.m_lastRunSeconds)
      .add("function_calls", s.m_functionCalls)
      .add("cells", s.m_cells)
      .add("points", doc.m_pointsA ? doc.m_pointsA->count : 0)
      .add("vertices", doc.m_mesh ? doc.m_mesh->vertexCount : 0)
      .add("triangles", doc.m_mesh ? doc.m_mesh->polygonCount : 0);
  if (doc.m_lastNoise >= 0)
    object.add("noise", doc.m_lastNoise).add("max_error", doc.m_lastMaxError);
  if (doc.m_lastNoise >= 0 && doc.m_automaticGridSize)
    object.add("grid_size", doc.m_lastGridSize).add("spacing", doc.m_lastSpacing);
  // All three areas depend on the capped area being known, and a wall area of 0 is still written
  // here, unlike in the text form.
  if (doc.m_lastCappedArea >= 0)
    object.add("area", doc.m_lastMeshArea)
        .add("capped_area", doc.m_lastCappedArea)
        .add("box_capped_area", doc.m_lastWallArea);
  out << object;
}

}  // namespace varnek::cli
