// Subcommands that analyse or render set A's function: "boundary",
// "smooth-normals", "level-report" and "raytrace".
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "data/atomic_file.h"
#include "data/point_set.h"
#include "document/commands_analysis.h"
#include "experiments/ray_tracer.h"

namespace varnek::cli {

namespace {

// Reports `text` and gives false, for the steps that return success.
bool fails(const std::string& text) {
  failure(text);
  return false;
}

// Writes `size` bytes at `path`, replacing the file only once all of them
// are written; false after reporting.
bool writeBytes(const std::string& path, const char* data, std::size_t size) {
  AtomicFile file;
  // One test after the block covers both failures, because the status of commit() replaces that of
  // open().
  FileStatus status = file.open(path);
  if (status) {
    file.write(data, size);
    status = file.commit();
  }
  if (!status) return fails(status.message);
  return true;
}

// `rgb` holds height rows of width pixels, top row first; compressed by
// libpng (zlib) with its adaptive filters. Empty when libpng fails.
std::vector<unsigned char> encodePng(const std::vector<unsigned char>& rgb, int width, int height) {
  std::vector<unsigned char> png;
  // The first argument is the version of the headers this was built with. libpng compares it with
  // the library it runs on and gives null when the two do not fit.
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!writer) return {};
  png_infop info = png_create_info_struct(writer);
  // libpng reports an error by jumping back to this line, where setjmp then returns nonzero and
  // the branch frees the structures. When `info` is null the || stops before setjmp, and only the
  // writer is there to free.
  if (!info || setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, info ? &info : nullptr);
    return {};
  }
  // The callback is a plain function pointer, so the lambda captures nothing and reaches `png`
  // through the pointer libpng keeps for it. libpng calls it once per piece of output, so it must
  // append and not assign.
  png_set_write_fn(
      writer, &png,
      [](png_structp w, png_bytep data, png_size_t n) {
        auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(w));
        out->insert(out->end(), data, data + n);
      },
      nullptr);
  // Eight bits in each of three channels gives three bytes per pixel, which must agree with the
  // row offsets computed below.
  png_set_IHDR(writer, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // 9 is zlib's strongest level. It costs time, not quality, since PNG compression loses nothing.
  png_set_compression_level(writer, 9);
  // libpng gets pointers into `rgb`, not copies, so `rgb` must stay unchanged until the file is
  // written. Row y starts at byte y * width * 3: with 550 pixels a row takes 1650 bytes and row 2
  // starts at 3300. The cast to size_t comes first so that the product is not formed in int.
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[std::size_t(y)] = const_cast<png_bytep>(rgb.data() + std::size_t(y) * width * 3);
  png_set_rows(writer, info, rows.data());
  // This one call writes the header, the rows set above and the end of the file.
  png_write_png(writer, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&writer, &info);
  return png;
}

// Writes the ray-traced image as PNG, laid out as the PPM file is: top row
// first, columns from the largest x down.
bool writeImagePng(const std::vector<Float3>& image, const std::string& path) {
  // A default RayTracer is made only to read the image's dimensions. The size test below therefore
  // refuses an empty image and one rendered at other dimensions, before any index is formed from
  // them.
  const RayTracer layout;
  const int width = layout.imageWidth, height = layout.imageHeight;
  if (image.size() != std::size_t(width) * height) return fails(path + ": no image to write");
  std::vector<unsigned char> rgb;
  rgb.reserve(image.size() * 3);
  // Both loops run backwards, so the last element of `image` becomes the first pixel of the file.
  // At 550 x 800 that is index 799 * 550 + 549 = 439999, and index 0 comes last.
  for (int i = height - 1; i >= 0; --i)
    for (int j = width - 1; j >= 0; --j) {
      const Float3& c = image[std::size_t(i) * width + j];
      rgb.push_back(static_cast<unsigned char>(RayTracer::channelByte(c.x)));
      rgb.push_back(static_cast<unsigned char>(RayTracer::channelByte(c.y)));
      rgb.push_back(static_cast<unsigned char>(RayTracer::channelByte(c.z)));
    }
  const std::vector<unsigned char> png = encodePng(rgb, width, height);
  if (png.empty()) return fails(path + ": the PNG encoder failed");
  return writeBytes(path, reinterpret_cast<const char*>(png.data()), png.size());
}

// === Runs

struct LevelRun {
  // Settings of one "boundary" or "smooth-normals" call. The flags write into these fields during
  // parsing and runLevelCommand reads them afterwards.
  std::string input;
  std::optional<FileFormat> inputFormat;
  OutputFile output;
  // The defaults are read from freshly made dialogs, so the command line and the dialogs cannot
  // drift apart.
  int level = CBoundaryDetectionDlg{}.m_level;
  float t = CBoundaryDetectionDlg{}.m_t;
  float boxSize = CFunctionPropertiesDlg{}.m_boundingBoxSize;
  bool json = false;
  bool noProgress = false;
  int threads = 0;
};

// The suffix goes after the whole name, extension included: "a.ply" gives "a.ply.marks".
std::string marksPath(const OutputFile& output) { return output.path + ".marks"; }

// The points at `output` and their marks beside it (one line per point, 0 or
// 1, in the file's order): both or neither. The marks are written first and
// put in place after the points; when that fails, the new points file goes.
bool writePointsAndMarks(const PointSet& set, const OutputFile& output) {
  // Each point takes two bytes, the digit and the line end, and line i belongs to point i of the
  // file written below.
  std::string text;
  text.reserve(std::size_t(set.count) * 2);
  for (int i = 0; i < set.count; ++i) {
    text += set.marks[i] ? '1' : '0';
    text += '\n';
  }
  // Opening the marks before the points are written finds a bad marks path while the points file
  // is still untouched. If writing the points fails, the return leaves the marks without a commit.
  AtomicFile marks;
  if (FileStatus status = marks.open(marksPath(output)); !status) return fails(status.message);
  marks.write(text.data(), text.size());
  if (FileStatus status = writePointSet(set, output.path, output.format, output.options); !status)
    return fails(status.message);
  if (FileStatus status = marks.commit(); !status) {
    std::remove(output.path.c_str());
    return fails(status.message + "; " + output.path + " was removed with it");
  }
  return true;
}

// Gives the exit code: 2 when the output name has no usable format, 1 when a check, the command or
// a write fails, 0 when the files are written. The name checks come before the set is read, so a
// bad output name costs no computing time.
int runLevelCommand(LevelRun& run, int commandId) {
  if (!choosePointSetFormat(run.output)) return 2;
  const bool marks = commandId == command::kBoundaryDetection;
  // Without marks the list holds the output path twice. The second check then repeats the first
  // with the same answer.
  for (const std::string& path : {run.output.path, marks ? marksPath(run.output) : run.output.path})
    if (std::string problem = outputProblem(path, {run.input}); !problem.empty())
      return failure(problem);
  CliPlatform host;
  // The flag can only switch progress off. Where the host has already found no terminal, it stays
  // off.
  host.showProgress = host.showProgress && !run.noProgress;
  // The callback holds `run` by reference, which is enough because the command runs inside this
  // function.
  host.boundaryDetection = [&run](CBoundaryDetectionDlg& d) {
    d.m_level = run.level;
    d.m_t = run.t;
  };
  CVarnekDoc doc(host);
  doc.m_inputFormat = run.inputFormat;
  doc.m_threads = run.threads;
  doc.m_functionPropertiesDlg.m_boundingBoxSize = run.boxSize;
  if (!openSetA(doc, host, run.input)) return 1;
  doc.onCommand(commandId);
  if (doc.lastOutcome() != CommandOutcome::done) return 1;

  const PointSet& set = *doc.m_pointsA;
  if (!marks) {
    if (FileStatus status =
            writePointSet(set, run.output.path, run.output.format, run.output.options);
        !status)
      return failure(status.message);
  }
  if (marks) {
    if (!writePointsAndMarks(set, run.output)) return 1;
    // Any nonzero mark counts as one, the same test that writes '1' in writePointsAndMarks, so
    // this figure equals the number of 1 lines in the marks file.
    int marked = 0;
    for (int i = 0; i < set.count; ++i) marked += set.marks[i] != 0;
    if (run.json) {
      std::cout << JsonObject()
                       .add("points", set.count)
                       .add("marked", marked)
                       .add("output", run.output.path)
                       .add("marks", marksPath(run.output));
      return 0;
    }
    std::cout << "Marked: " << marked << " of " << set.count << " points\n";
    std::cout << "Points written to " << run.output.path << ", marks to " << marksPath(run.output)
              << '\n';
  } else if (run.json) {
    std::cout << JsonObject().add("points", set.count).add("output", run.output.path);
  } else {
    std::cout << "Points with smoothed normals written to " << run.output.path << '\n';
  }
  return 0;
}

// Only the Polygonization dialog's evaluation values matter to these two
// commands; its grid size and box play no part.
struct FunctionRun {
  std::string input;
  std::optional<FileFormat> inputFormat;
  // Empty means that no -o was given; each of the two commands then puts in its own default name.
  std::string output;
  // The flags fill this record and prepare() copies three of its values into the dialog the
  // document asks with.
  CPolygonizationDlg evaluation;
  bool noNoiseFloor = false;
  float boxSize = CFunctionPropertiesDlg{}.m_boundingBoxSize;
  bool json = false;
  bool noProgress = false;
  int threads = 0;
};

// Opens set A and prepares the records; false after reporting.
bool prepare(const FunctionRun& run, CVarnekDoc& doc, CliPlatform& host) {
  host.showProgress = host.showProgress && !run.noProgress;
  // Only these three fields are set, so the grid size and box in `d` keep the values they came
  // with. `run` is held by reference and must outlive every command run on `doc`.
  host.polygonization = [&run](CPolygonizationDlg& d) {
    d.m_maxError = run.evaluation.m_maxError;
    d.m_maxLevel = run.evaluation.m_maxLevel;
    d.m_isovalue = run.evaluation.m_isovalue;
  };
  doc.m_functionPropertiesDlg.m_boundingBoxSize = run.boxSize;
  doc.m_inputFormat = run.inputFormat;
  // The flag says "no noise floor" while the document's field says that the floor applies, hence
  // the negation.
  doc.m_noiseFloorBeyondPolygonize = !run.noNoiseFloor;
  doc.m_threads = run.threads;
  return openSetA(doc, host, run.input);
}

// Runs a command that writes a file of the caller's choosing, which the
// command table's handlers (fixed names) do not allow; false after reporting.
bool runWithPath(CVarnekDoc& doc, const char* activity, const std::function<void()>& command) {
  doc.runCommand(activity, command);
  return doc.lastOutcome() == CommandOutcome::done;
}

// The summary: the statistics, or one JSON object; false when it was JSON.
bool printRun(const CVarnekDoc& doc, bool json) {
  // The caller prints its "written to" line only on true. That keeps standard output to a single
  // JSON object with --json.
  if (json) {
    printJsonStatistics(std::cout, doc);
    return false;
  }
  std::cout << "Points: " << doc.m_pointsA->count << '\n';
  printStatistics(std::cout, doc);
  return true;
}

int runLevelReport(const FunctionRun& run) {
  const std::string path = run.output.empty() ? kLevelReportFileName : run.output;
  // The default name goes through the same check as a given one, so an input that is itself the
  // default report file is refused too.
  if (std::string problem = outputProblem(path, {run.input}); !problem.empty())
    return failure(problem);
  CliPlatform host;
  CVarnekDoc doc(host);
  if (!prepare(run, doc, host)) return 1;
  if (!runWithPath(doc, "computing the level report", [&] { levelReportCommand(doc, path); }))
    return 1;
  if (printRun(doc, run.json)) std::cout << "Level report written to " << path << '\n';
  return 0;
}

int runRayTrace(const FunctionRun& run) {
  std::string ppm = run.output.empty() ? kRayTraceFileName : run.output;
  std::string png;
  // A .png name asks for two files: "out/a.png" gives the PNG "out/a.png" and the PPM "out/a.ppm",
  // 4 being the length of ".png". The comparison is exact, so "a.PNG" is taken as the name of the
  // PPM itself.
  if (endsWith(ppm, ".png")) {
    png = ppm;
    ppm = ppm.substr(0, ppm.size() - 4) + ".ppm";
  }
  // `png` is empty when no PNG was asked for and is then skipped. The derived PPM name is checked
  // as well, since the user never typed it and it could name the input.
  for (const std::string& path : {png, ppm})
    if (std::string problem = path.empty() ? "" : outputProblem(path, {run.input});
        !problem.empty())
      return failure(problem);
  CliPlatform host;
  CVarnekDoc doc(host);
  if (!prepare(run, doc, host)) return 1;
  // The workbench renders an empty set as an empty scene; here that is no result.
  if (doc.m_pointsA->count == 0)
    return failure(run.input + ": the point set holds no points: there is no surface to render");
  // The pixels are asked for only when a PNG is wanted; otherwise the command gets a null pointer.
  // The PNG is encoded after the command is done, so a failure there gives exit code 1 with the
  // PPM step already behind it.
  std::vector<Float3> image;
  if (!runWithPath(doc, "ray tracing",
                   [&] { rayTraceCommand(doc, ppm, png.empty() ? nullptr : &image); }))
    return 1;
  if (!png.empty() && !writeImagePng(image, png)) return 1;
  if (printRun(doc, run.json)) {
    std::cout << "Image written to " << ppm;
    if (!png.empty()) std::cout << " and " << png;
    std::cout << '\n';
  }
  return 0;
}

// CLI11 keeps a reference to `boxSize` and writes to it while parsing, so the variable must live
// until then. capture_default_str takes the value held now as the default shown in the help.
void addBoxSize(CLI::App& command, float& boxSize) {
  command
      .add_option("--bbox-size", boxSize,
                  "root cube of a new MPU function: largest extent times this")
      ->check(realCheck(Real::positive))
      ->capture_default_str();
}

// The lowest int as lower bound tells wholeCheck to speak of an upper limit only, since zero and
// negative levels are all valid here.
void addLevel(CLI::App& command, int& level) {
  command.add_option("--level", level, "octree level L; 0 or below: the root cell alone")
      ->check(wholeCheck(std::numeric_limits<int>::min(), kDeepestAnalysisLevel))
      ->capture_default_str();
}

// --max-error --max-level --no-noise-floor, and --isovalue when it matters.
void addEvaluationFlags(CLI::App& command, CPolygonizationDlg& p, bool& noNoiseFloor,
                        const char* isovalueHelp) {
  // A null `isovalueHelp` leaves --isovalue out, and the record then keeps its default iso offset.
  addMaxErrorAndLevel(command, p, "the object size");
  addNoNoiseFloorFlag(command, noNoiseFloor);
  if (isovalueHelp)
    command.add_option("--isovalue", p.m_isovalue, isovalueHelp)
        ->check(realCheck(Real::finite))
        ->capture_default_str();
}

}  // namespace

// The settings of each subcommand live in a shared_ptr that its callback holds by value, because
// CLI11 fills them and runs the callback during parsing, after this function has returned.
// `context` is held by reference and must outlive the parsing. Callbacks return nothing, so the
// exit code travels through it.
void registerAnalysisCommands(CLI::App& app, CliContext& context) {
  // === boundary, smooth-normals
  auto boundary = std::make_shared<LevelRun>();
  CLI::App* b = app.add_subcommand(
      "boundary", "Mark the points where the sampled surface ends, judged on one octree level");
  b->add_option("INPUT", boundary->input, kPointInputHelp)->required();
  addInputFormatFlag(*b, boundary->inputFormat);
  b->add_option("-o,--output", boundary->output.path,
                std::string(kPointSetOutputHelp) +
                    "; the marks go beside it in OUTPUT.marks, one 0 or 1 per line in the same "
                    "point order")
      ->required();
  // False leaves out --normals, which is a flag for meshes.
  addOutputFormatFlags(*b, boundary->output, false);
  addLevel(*b, boundary->level);
  b->add_option("--t", boundary->t, "threshold T: above 1 marks every point, 0 none")
      ->check(realCheck(Real::finite))
      ->capture_default_str();
  addBoxSize(*b, boundary->boxSize);
  // This command prints its own keys, so it does not use addJsonFlag, whose help lists the
  // statistics.
  b->add_flag("--json", boundary->json, "print one JSON object: points, marked, output, marks");
  addNoProgressFlag(*b, boundary->noProgress);
  addThreadsFlag(*b, boundary->threads);
  b->callback([boundary, &context] {
    context.exitCode = runLevelCommand(*boundary, command::kBoundaryDetection);
  });

  // Shares the record and the runner with "boundary" but offers no --t, so `t` keeps its default.
  auto smooth = std::make_shared<LevelRun>();
  CLI::App* s = app.add_subcommand(
      "smooth-normals", "Replace every normal by the weighted mean normal of one octree level");
  s->add_option("INPUT", smooth->input, kPointInputHelp)->required();
  addInputFormatFlag(*s, smooth->inputFormat);
  s->add_option("-o,--output", smooth->output.path, kPointSetOutputHelp)->required();
  addOutputFormatFlags(*s, smooth->output, false);
  addLevel(*s, smooth->level);
  addBoxSize(*s, smooth->boxSize);
  s->add_flag("--json", smooth->json, "print one JSON object: points, output");
  addNoProgressFlag(*s, smooth->noProgress);
  addThreadsFlag(*s, smooth->threads);
  s->callback(
      [smooth, &context] { context.exitCode = runLevelCommand(*smooth, command::kSmoothNormals); });

  // === level-report, raytrace
  auto report = std::make_shared<FunctionRun>();
  CLI::App* l = app.add_subcommand(
      "level-report", "Write the weighted octree depth at every point (\"test.pwnC\")");
  l->add_option("INPUT", report->input, kPointInputHelp)->required();
  addInputFormatFlag(*l, report->inputFormat);
  // Not required, unlike the outputs above: an empty name selects the default in runLevelReport.
  l->add_option("-o,--output", report->output, "report path (default test.pwnC here)");
  // The iso offset plays no part in the depths.
  addEvaluationFlags(*l, report->evaluation, report->noNoiseFloor, nullptr);
  addBoxSize(*l, report->boxSize);
  addJsonFlag(*l, report->json);
  addNoProgressFlag(*l, report->noProgress);
  addThreadsFlag(*l, report->threads);
  l->callback([report, &context] { context.exitCode = runLevelReport(*report); });

  auto trace = std::make_shared<FunctionRun>();
  CLI::App* r = app.add_subcommand(
      "raytrace", "Ray-trace the MPU surface into a 550 x 800 image (\"test.ppm\")");
  r->add_option("INPUT", trace->input, kPointInputHelp)->required();
  addInputFormatFlag(*r, trace->inputFormat);
  r->add_option("-o,--output", trace->output,
                "image path (default test.ppm here); a name ending in .png writes that PNG and "
                "the PPM beside it with the extension .ppm");
  // Passing a help text adds --isovalue here, because the offset moves the surface that is
  // rendered.
  addEvaluationFlags(*r, trace->evaluation, trace->noNoiseFloor,
                     "iso offset, world units (not scaled by the object size)");
  addBoxSize(*r, trace->boxSize);
  addJsonFlag(*r, trace->json);
  addNoProgressFlag(*r, trace->noProgress);
  addThreadsFlag(*r, trace->threads);
  r->callback([trace, &context] { context.exitCode = runRayTrace(*trace); });
}

}  // namespace varnek::cli
