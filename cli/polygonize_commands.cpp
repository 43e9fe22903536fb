// "polygonize" and "info": the main road from a point file to a mesh file.
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "data/stage_timer.h"
#include "reconstruction/tiles.h"
#include "reconstruction/tiles_file.h"

namespace varnek::cli {

namespace {

// Holds what the flags of one polygonize call leave behind. registerPolygonizeCommands binds the
// options to these members, so the initial values are what a run sees when a flag is not given.
// runPolygonize reads them after parsing and hands the same object to runTiledPolygonize when
// tiled() holds.
struct PolygonizeRun {
  std::string input;
  std::optional<FileFormat> inputFormat;
  OutputFile output;
  PolygonizeOptions options;
  bool json = false;
  bool noProgress = false;
  std::string mesher = "continuation";
  bool estimateNormals = false;
  NormalOptions normals;
  bool untrimmed = false;
  // Lets the tiled run tell a typed "--mesher continuation" from the untouched default, since both
  // leave the same text in mesher.
  CLI::Option* mesherFlag = nullptr;
  // Tiles (reconstruction/tiles.h)
  std::string tiles;  // "auto"
  // -1 stands for "not given", because 0 is a level the flag accepts.
  int tileLevel = -1;
  int minLevel = -1;
  // 0 means no bound was given; parseMemory also returns 0 for bad text, so a real bound is above
  // 0.
  double memory = 0;  // bytes
  int tileJobs = 0;
  std::string spillDirectory;
  // Either --tiles auto or --tile-level alone selects the tiled run; --min-level does not, since
  // the untiled run uses it too.
  bool tiled() const { return !tiles.empty() || tileLevel >= 0; }
  bool watertight = false;
  int threads = 0;
};

// "8G", "512M", "1.5T", "100000" (bytes): powers of 1024; 0 for a text that is not a size.
double parseMemory(const std::string& text) {
  // from_chars leaves p at the first character it did not use, and the unit is read from there.
  // "1.5T" gives 1.5 with p at 'T', then 1.5 * 2^40 = 1649267441664 bytes.
  double value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  // Written as !(value > 0) so that a NaN, which from_chars can parse, is refused along with zero
  // and negative numbers.
  if (ec != std::errc{} || !(value > 0)) return 0;
  double unit = 1;
  if (p != end) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    const char c = char(std::toupper(static_cast<unsigned char>(*p)));
    const int power = c == 'K' ? 1 : c == 'M' ? 2 : c == 'G' ? 3 : c == 'T' ? 4 : 0;
    if (power == 0) return 0;
    // Each power is a factor of 1024: 'M' has power 2, so the unit is 2^20 = 1048576.
    unit = std::ldexp(1.0, 10 * power);
    ++p;
    // A B may follow the unit letter, so "8GB" equals "8G". It is no unit by itself: "100B" stops
    // at the power test above and gives 0.
    if (p != end && (*p == 'B' || *p == 'b')) ++p;
    // Leftover text makes the whole size invalid, so "8Gx" is refused and not read as 8G.
    if (p != end) return 0;
  }
  return value * unit;
}

// Stands between the tiled run and the host's progress display, which may be null. The run can
// then be handed the address of a real object in either case, and update() answers true when there
// is no display.
class TileProgress : public Progress {
 public:
  explicit TileProgress(std::unique_ptr<Progress> shown) : shown_(std::move(shown)) {}
  bool update(long long done, long long total, const char* unit) override {
    return !shown_ || shown_->update(done, total, unit);
  }

 private:
  std::unique_ptr<Progress> shown_;
};

// polygonize --tiles: the library's tiled run, a .ply file as a stream and
// other formats read whole, the mesh written as every polygonize writes it.
int runTiledPolygonize(PolygonizeRun& run) {
  // Options the tiled run cannot honour are refused here, before the input is read, so that none
  // of them is silently ignored.
  if (run.estimateNormals) {
    failure(
        "--estimate-normals does not run in tiles: estimate the normals first (the normals "
        "command), then polygonize the result");
    return 2;
  }
  if (run.options.autoGridSize || run.watertight)
    return usageFailure(std::string(run.watertight ? "--watertight" : "--grid-size auto") +
                        " does not run in tiles: give a grid size in numbers");
  // count() is above 0 only when the flag was typed. The default "continuation" therefore passes,
  // and Mesher::dual is set below whatever run.mesher says.
  if (run.mesherFlag && run.mesherFlag->count() > 0 && run.mesher != "dual") {
    failure(
        "tiles trace with the dual mesher: --mesher continuation traces from one start "
        "point across the whole surface");
    return 2;
  }
  if (!chooseMeshFormat(run.output)) return 2;
  // Asked before the points are read, so that an output problem does not surface after a long run.
  if (std::string problem = outputProblem(run.output.path, {run.input}); !problem.empty())
    return failure(problem);
  ReconstructOptions options;
  {
    // The function values take a detour through the dialog structure because
    // applyFunctionProperties, which the untiled run also calls, fills that type. Using it in both
    // places keeps one meaning for the flags; a property added there must also be copied below to
    // reach the tiled run.
    CFunctionPropertiesDlg f;
    applyFunctionProperties(run.options, f);
    options.function.alpha = f.m_alpha;
    options.function.boundingBoxSize = f.m_boundingBoxSize;
    options.function.nMin = f.m_nmin;
    options.function.edgeThreshold = f.m_edge;
    options.function.cornerThreshold = f.m_corner;
    options.function.lambda = f.m_lambda;
    options.function.useSharpFeatures = f.m_useSharpFeatures != 0;
    const CPolygonizationDlg& d = run.options.polygonization;
    PolygonizationOptions& p = options.polygonization;
    p.unit = LengthUnit::objectSize;
    p.gridSize = d.m_gridSize;
    p.maxError = d.m_maxError;
    p.maxLevel = d.m_maxLevel;
    p.isovalue = d.m_isovalue;
    p.mesher = Mesher::dual;
    p.trim = !run.untrimmed;
    p.noiseFloor = !run.options.noNoiseFloor;
    p.automaticError = run.options.autoMaxError;
  }
  const std::vector<double>& b = run.options.box;
  TileOptions tiles;
  // The levels go on as they are, so -1 tells the library that the flag was not given.
  tiles.level = run.tileLevel;
  tiles.minLevel = run.minLevel;
  tiles.jobs = run.tileJobs;
  tiles.memory = run.memory;
  CliPlatform host;
  // --no-progress can switch off a display the platform chose to show, but its absence does not
  // switch one on.
  host.showProgress = host.showProgress && !run.noProgress;
  TileProgress progress(host.beginProgress("Polygonizing in tiles"));

  const FileFormat format = pointFormatOf(run.input, run.inputFormat);
  // The mesh goes to its file as it is welded where the format allows;
  // normals and .stl need the whole mesh.
  const OutputFile& output = run.output;
  // .polyWithN carries normals whatever the flag says, and .poly does not carry them even when
  // asked; for the other formats the flag decides.
  const bool normals = output.format == FileFormat::polyWithN ||
                       (output.normals && output.format != FileFormat::poly);
  std::optional<TileMeshFile> file;
  if (MeshStreamWriter::streams(output.format, normals))
    file = TileMeshFile{output.path, output.format, output.options, run.spillDirectory};
  // Serves as pointer and as flag from here on: null means the mesh comes back in result.mesh,
  // otherwise it goes to the file. It points into `file`, which must stay alive through the
  // reconstruct calls.
  const TileMeshFile* streamed = file ? &*file : nullptr;
  ReconstructResult result;
  // Standard input takes the other branch even in a streamable format, because the stream reader
  // is given a path.
  if (streamsPoints(format) && run.input != "-") {
    // The box holds six numbers as limit pairs per axis, and they are regrouped into two corners:
    // 0 1 2 3 4 5 becomes (0, 2, 4) and (1, 3, 5). An empty vector means no box was given. No
    // origin is subtracted here, unlike in the branch for files read whole.
    if (b.size() == 6)
      options.polygonization.box =
          Box{{float(b[0]), float(b[2]), float(b[4])}, {float(b[1]), float(b[3]), float(b[5])}};
    result = reconstructTiledFile(run.input, options, tiles, run.spillDirectory, &progress,
                                  streamed, format);
  } else {
    // Refused and not ignored: the points are read whole in this branch, so the bound could not
    // cover them.
    if (run.memory > 0)
      return failure(run.input +
                     ": --memory bounds a tiled run over a file read as a stream (.ply, .pwn, "
                     ".xyz, .xyzn); ." +
                     formatName(format) + (run.input == "-" ? " from standard input" : " files") +
                     " are read whole");
    PointSet set;
    PointCloudInfo info;
    if (FileStatus status = readPointCloud(set, run.input, run.inputFormat, &info); !status)
      return failure(status.message);
    if (!info.hasNormals) return failure(run.input + ": " + kNoNormals);
    // The set's points are stored relative to its origin, so the box has to be moved into the same
    // frame. The subtraction is done in double before narrowing: 5000000.25 minus an origin of
    // 5000000 gives exactly 0.25, while a float near five million moves in steps of 0.5.
    if (b.size() == 6) {
      const Double3& o = set.origin;
      options.polygonization.box = Box{{float(b[0] - o.x), float(b[2] - o.y), float(b[4] - o.z)},
                                       {float(b[1] - o.x), float(b[3] - o.y), float(b[5] - o.z)}};
    }
    result = reconstructTiled(set, options, tiles, &progress, streamed);
  }
  // Tested ahead of the general failure so that this outcome gets advice about the flags in place
  // of the library's message.
  if (result.status == RunStatus::noSurface)
    return failure(
        "no surface found near the points inside the box (check --box and "
        "--isovalue); nothing was written");
  // A missing mesh is expected when it was streamed to the file; without streaming it counts as a
  // failure even if the status is ok.
  if (!result.ok() || (!result.mesh && !streamed)) return failure(result.message);
  const ReconstructStatistics& s = result.statistics;
  long long vertices = s.vertices, triangles = s.triangles;
  // saveMesh takes its mesh from a document, so one is made just to carry it. The counts are read
  // first, because the move leaves result.mesh empty. A streamed mesh is already in its file, and
  // its counts come from the statistics.
  if (!streamed) {
    CVarnekDoc doc(host);
    vertices = result.mesh->vertexCount;
    triangles = result.mesh->polygonCount;
    doc.m_mesh = std::move(result.mesh);
    if (!saveMesh(doc, host, run.output)) return 1;
  }
  if (run.json) {
    JsonObject object;
    object.add("time_s", s.seconds)
        .add("function_calls", s.evaluations)
        .add("cells", s.cells)
        .add("points", s.points)
        .add("vertices", vertices)
        .add("triangles", triangles)
        .add("tiles", s.tiles)
        .add("tile_runs", s.tilesRun);
    std::cout << object;
    return 0;
  }
  std::cout << "Points: " << s.points << '\n'
            << "Tiles: " << s.tiles << " (" << s.tilesRun << " runs)\n"
            << "Time (sec.): " << formatNumber(s.seconds) << '\n'
            << "# function calls: " << s.evaluations << '\n'
            << "# cells: " << s.cells << '\n'
            << "# triangles: " << triangles << '\n'
            << "Mesh written to " << run.output.path << '\n';
  return 0;
}

// Checks the options, branches off the tiled run, then sets up a document, reads the points,
// estimates normals if asked and runs the mesh command. The settings must be in the document
// before that command, which builds the function from them.
int runPolygonize(PolygonizeRun& run) {
  if (std::string problem = checkBox(run.options.box); !problem.empty())
    return usageFailure(problem);
  if (std::string problem = resolveOrientation(run.normals); !problem.empty())
    return usageFailure(problem);
  // Comes after the box and orientation checks so that they cover both kinds of run.
  if (run.tiled()) return runTiledPolygonize(run);
  // These three have no effect without tiles. --min-level is left out of the test because it is
  // passed to the document below.
  if (run.memory > 0 || run.tileJobs != 0 || !run.spillDirectory.empty())
    return usageFailure(
        "--memory, --tile-jobs and --spill-dir are for a tiled run: add --tiles auto");
  if (!chooseMeshFormat(run.output)) return 2;
  if (std::string problem = outputProblem(run.output.path, {run.input}); !problem.empty())
    return failure(problem);
  CliPlatform host;
  host.showProgress = host.showProgress && !run.noProgress;
  // Locals are destroyed in reverse order, so this must stay declared before doc for the time to
  // include freeing it.
  const StageTimer command("polygonize command");  // ends after the document is freed
  CVarnekDoc doc(host);
  doc.m_threads = run.threads;
  run.normals.dialog.m_threads = run.threads;
  // Stored here and called later. The origin is looked up at the time of the call, so the box can
  // be shifted by the origin of the points read in the meantime; with no set A yet it counts as
  // zero. The lambda refers to run and doc, which must outlive its use.
  host.polygonization = [&run, &doc](CPolygonizationDlg& d) {
    applyPolygonization(run.options, d, doc.m_pointsA ? doc.m_pointsA->origin : Double3{});
  };
  doc.m_inputFormat = run.inputFormat;
  doc.m_noiseFloor = !run.options.noNoiseFloor;
  doc.m_automaticGridSize = run.options.autoGridSize;
  // --grid-size auto also makes the maximum error automatic, unless the user gave one: with both
  // "--grid-size auto" and an explicit error, the explicit error stands.
  doc.m_automaticMaxError =
      run.options.autoMaxError || (run.options.autoGridSize && !run.options.maxErrorGiven);
  // The function is built by the first Polygonize, from these values.
  applyFunctionProperties(run.options, doc.m_functionPropertiesDlg);

  doc.m_trimToData = !run.untrimmed;
  // Both "not given" (-1) and 0 leave the document's own minimum level in place.
  if (run.minLevel > 0) doc.m_minLevel = run.minLevel;
  doc.m_watertight = run.watertight;

  {
    // The inner block ends this timer right after reading, which keeps the later stages out of it.
    const StageTimer timer("read points");
    if (!openSetA(doc, host, run.input)) return 1;
  }
  // The workbench traces an empty set to an empty mesh; here that is no result.
  if (doc.m_pointsA->count == 0)
    return failure(run.input +
                   ": the point set holds no points: there is no surface to polygonize");
  // Needs the points loaded, and comes after the empty test so that an empty file is reported as
  // empty and not as lacking normals.
  if (!run.estimateNormals && !doc.pointsAHaveNormals())
    return failure(run.input + ": " + kNoNormals + "; add --estimate-normals to estimate them");
  if (run.estimateNormals) {
    if (!estimateNormalsOfSetA(doc, host, run.normals)) return 1;
    // Left out with --json, where standard output is meant for the JSON object.
    if (!run.json) printNormalReport(std::cout, doc);
  }
  const bool dual = run.mesher == "dual";
  // The message for an empty trace names where the mesher looked: near the points for dual, near
  // the start point for continuation. It survives only with --untrimmed, since the trimmed case
  // replaces it below.
  MeshCommandOutput out{run.output, run.json,
                        std::string("no surface found: no lattice cube near the ") +
                            (dual ? "points" : "start point") +
                            " crosses the surface (check --box and --isovalue)",
                        "Points: " + std::to_string(doc.m_pointsA->count)};
  if (!run.untrimmed)
    out.emptyTrace =
        "no surface found near the points inside the box (check --box and --isovalue; a "
        "smaller --grid-size may find a surface the lattice missed)";
  return runMeshCommand(doc, host, dual ? command::kPolygonizeSharp : command::kPolygonize, out);
}

// The parsed arguments of one info call, with the same binding and lifetime as PolygonizeRun.
struct InfoRun {
  std::string input;
  std::optional<FileFormat> inputFormat;
  bool json = false;
};

// Reads the file itself, not through the document: a cloud without normals
// is worth describing too.
int runInfo(const InfoRun& run) {
  PointSet set;
  PointCloudInfo read;
  if (FileStatus status = readPointCloud(set, run.input, run.inputFormat, &read); !status)
    return failure(status.message);
  Float3 local[2];
  set.boundingBox(local[0], local[1]);
  // An empty set has no meaningful corners, so the diagonal is fixed at 0 and the box is left out
  // of both kinds of output below.
  const float diagonal = set.count > 0 ? boxDiagonal(local[0], local[1]) : 0.0f;
  // World coordinates: the set's own ones plus its origin (zero near zero).
  const Double3& o = set.origin;
  // With a zero origin the stored floats are widened and nothing is added; otherwise the sum is
  // formed in double, which keeps the small local part beside a large origin.
  auto world = [&o](const Float3& v) -> Double3 {
    if (isZero(o)) return {v.x, v.y, v.z};
    return {o.x + double(v.x), o.y + double(v.y), o.z + double(v.z)};
  };
  const Double3 lo = world(local[0]), hi = world(local[1]);
  // With a zero origin the value came from a float, so narrowing it back loses nothing. It also
  // avoids formatting digits that widening exposes: 0.1f as a double is about 0.100000001.
  auto f = [&o](double v) { return isZero(o) ? formatNumber(float(v)) : formatNumber(v); };
  if (run.json) {
    JsonObject object;
    object.add("points", set.count);
    // The floats are passed directly when the origin is zero, for the same reason as in f above.
    // For an empty set the object has no "min" or "max" key, so a consumer must check "points"
    // first.
    if (set.count > 0 && isZero(o))
      object.add("min", {local[0].x, local[0].y, local[0].z})
          .add("max", {local[1].x, local[1].y, local[1].z});
    else if (set.count > 0)
      object.add("min", {lo.x, lo.y, lo.z}).add("max", {hi.x, hi.y, hi.z});
    std::cout << object.add("diagonal", diagonal).add("normals", read.hasNormals);
    return 0;
  }
  std::cout << "Points: " << set.count << '\n';
  if (set.count > 0) {
    std::cout << "Bounding box: x " << f(lo.x) << " .. " << f(hi.x) << ", y " << f(lo.y) << " .. "
              << f(hi.y) << ", z " << f(lo.z) << " .. " << f(hi.z) << '\n';
  }
  std::cout << "Diagonal: " << f(diagonal) << '\n';
  std::cout << "Normals: " << (read.hasNormals ? "yes" : std::string("no (") + kNoNormals + ")")
            << '\n';
  return 0;
}

// The parsed arguments of one convert call; runConvert may still complete the output format, so it
// takes them by non-const reference.
struct ConvertRun {
  std::string input;
  std::optional<FileFormat> inputFormat;
  OutputFile output;
};

// Set A read and written again: the document's open command, then its
// writer, so that the rules of reading (zero normals dropped) hold.
int runConvert(ConvertRun& run) {
  // The format and the output path are settled before reading, so a bad output choice ends the
  // command without loading the cloud.
  if (!choosePointSetFormat(run.output)) return 2;
  if (std::string problem = outputProblem(run.output.path, {run.input}); !problem.empty())
    return failure(problem);
  CliPlatform host;
  CVarnekDoc doc(host);
  doc.m_inputFormat = run.inputFormat;
  if (!openSetA(doc, host, run.input)) return 1;
  if (!savePointSet(doc, host, run.output)) return 1;
  // Counts the set held by the document, so points dropped while reading are not included.
  std::cout << "Points: " << doc.m_pointsA->count << '\n'
            << "Point set written to " << run.output.path << '\n';
  return 0;
}

}  // namespace

// Adds the three subcommands. The options and callbacks outlive this function, so each run
// structure is held by a shared_ptr that its callback copies; the options refer straight to its
// members. The context is captured by reference and must live until parsing is over, as the exit
// code is returned through it.
void registerPolygonizeCommands(CLI::App& app, CliContext& context) {
  auto run = std::make_shared<PolygonizeRun>();
  CLI::App* polygonize = app.add_subcommand(
      "polygonize", "Build the MPU surface of an oriented point set and write its triangle mesh");
  polygonize->add_option("INPUT", run->input, kPointInputHelp)->required();
  addInputFormatFlag(*polygonize, run->inputFormat);
  polygonize->add_option("-o,--output", run->output.path, kMeshOutputHelp)->required();
  addOutputFormatFlags(*polygonize, run->output, true);
  addPolygonizationFlags(*polygonize, run->options);
  addFunctionFlags(*polygonize, run->options);
  CLI::Option* estimate = polygonize->add_flag(
      "--estimate-normals", run->estimateNormals,
      "estimate the normals first (as the normals command does), for a cloud without normals or "
      "with unreliable ones");
  std::vector<CLI::Option*> normalFlags;
  addNormalFlags(*polygonize, run->normals, &normalFlags, false);
  // Ties each collected normal flag to --estimate-normals, so that giving one alone is a parsing
  // error and not a setting without effect.
  for (CLI::Option* option : normalFlags) option->needs(estimate)->group("Normal estimation");
  run->mesherFlag =
      polygonize
          ->add_option("--mesher", run->mesher,
                       "continuation: trace the surface at the first point, vertices on lattice "
                       "edges; dual: every component near the points, creases and corners kept, "
                       "a manifold mesh")
          ->check(CLI::IsMember({"continuation", "dual"}))
          ->capture_default_str();
  addJsonFlag(*polygonize, run->json);
  addNoProgressFlag(*polygonize, run->noProgress);
  addThreadsFlag(*polygonize, run->threads);
  polygonize->add_flag("--untrimmed", run->untrimmed,
                       "trace the whole surface through the start point, also where no point "
                       "backs it (sheets past open ends, pieces far from the data), and only that "
                       "piece");
  // Must be added after --untrimmed: excludes() looks the other option up by name among those
  // already registered.
  polygonize
      ->add_flag("--watertight", run->watertight,
                 "one closed manifold mesh per object, for printing and volumes: the surfaces the "
                 "data reaches, traced whole, the holes it leaves capped by the surface (the "
                 "capped area is printed)")
      ->excludes("--untrimmed");
  const char* kTiles = "Tiles (clouds beyond one process)";
  polygonize
      ->add_option("--tiles", run->tiles,
                   "auto: cut the root cube into blocks traced one by one (the dual mesher), "
                   "a tile level from the point count")
      ->check(CLI::IsMember({"auto"}))
      ->group(kTiles);
  // At level 3 a tile's edge is about an eighth of the root cube's. The range starts at 0, so a
  // typed value cannot collide with the -1 that means "not given".
  polygonize
      ->add_option("--tile-level", run->tileLevel, "tiles of about 2^-L of the root cube's edge")
      ->check(CLI::Range(0, 10))
      ->group(kTiles);
  polygonize
      ->add_option("--min-level", run->minLevel,
                   "evaluate on cells at least this deep (tiled: default tile level + 4; an "
                   "untiled run with the same value gives the same mesh)")
      ->check(CLI::Range(0, 30))
      ->group(kTiles);
  polygonize
      ->add_option_function<std::string>(
          "--memory", [run](const std::string& text) { run->memory = parseMemory(text); },
          "bound on the tiles' memory at a time, e.g. 8G (the input is read as a stream)")
      ->check(CLI::Validator(
          [](std::string& text) {
            // CLI11 takes an empty string as "valid" and other text as the error message. The
            // check uses the same parser as the setter above, so an accepted text cannot store 0,
            // which would read as "no bound".
            return parseMemory(text) > 0 ? std::string()
                                         : "not a memory size (8G, 512M, 1000000): " + text;
          },
          "SIZE"))
      ->group(kTiles);
  polygonize->add_option("--tile-jobs", run->tileJobs, "tiles run at a time (0: one per core)")
      ->check(CLI::Range(0, 1024))
      ->group(kTiles);
  polygonize
      ->add_option("--spill-dir", run->spillDirectory,
                   "where the input's points are sorted into one file per tile (default: the "
                   "temporary directory)")
      ->group(kTiles);
  polygonize->callback([run, &context] { context.exitCode = runPolygonize(*run); });

  auto info = std::make_shared<InfoRun>();
  CLI::App* infoCommand =
      app.add_subcommand("info", "Print the point count, bounding box and diagonal of a point set");
  infoCommand->add_option("INPUT", info->input, kPointInputHelp)->required();
  addInputFormatFlag(*infoCommand, info->inputFormat);
  infoCommand->add_flag("--json", info->json, "print one JSON object");
  infoCommand->callback([info, &context] { context.exitCode = runInfo(*info); });

  auto convert = std::make_shared<ConvertRun>();
  CLI::App* convertCommand =
      app.add_subcommand("convert", "Read an oriented point cloud and write it in another format");
  convertCommand->add_option("INPUT", convert->input, kPointInputHelp)->required();
  addInputFormatFlag(*convertCommand, convert->inputFormat);
  convertCommand->add_option("-o,--output", convert->output.path, kPointSetOutputHelp)->required();
  addOutputFormatFlags(*convertCommand, convert->output, false);
  convertCommand->callback([convert, &context] { context.exitCode = runConvert(*convert); });
}

}  // namespace varnek::cli
