// "polygonize" and "info": the main road from a point file to a mesh file.
#include <unistd.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands.h"

namespace varnek::cli {

namespace {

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
  bool watertight = false;
  int threads = 0;
};

int runPolygonize(PolygonizeRun& run) {
  if (std::string problem = checkBox(run.options.box); !problem.empty())
    return usageFailure(problem);
  if (std::string problem = resolveOrientation(run.normals); !problem.empty())
    return usageFailure(problem);
  if (!chooseMeshFormat(run.output)) return 2;
  if (std::string problem = outputProblem(run.output.path, {run.input}); !problem.empty())
    return failure(problem);
  CliPlatform host;
  host.showProgress = host.showProgress && !run.noProgress;
  CVarnekDoc doc(host);
  doc.m_threads = run.threads;
  run.normals.dialog.m_threads = run.threads;
  host.polygonization = [&run, &doc](CPolygonizationDlg& d) {
    applyPolygonization(run.options, d, doc.m_pointsA ? doc.m_pointsA->origin : Double3{});
  };
  doc.m_inputFormat = run.inputFormat;
  doc.m_noiseFloor = !run.options.noNoiseFloor;
  doc.m_automaticGridSize = run.options.autoGridSize;
  doc.m_automaticMaxError =
      run.options.autoMaxError || (run.options.autoGridSize && !run.options.maxErrorGiven);
  // The function is built by the first Polygonize, from these values.
  applyFunctionProperties(run.options, doc.m_functionPropertiesDlg);

  doc.m_trimToData = !run.untrimmed;
  doc.m_watertight = run.watertight;

  if (!openSetA(doc, host, run.input)) return 1;
  // The workbench traces an empty set to an empty mesh; here that is no result.
  if (doc.m_pointsA->count == 0)
    return failure(run.input +
                   ": the point set holds no points: there is no surface to polygonize");
  if (!run.estimateNormals && !doc.pointsAHaveNormals())
    return failure(run.input + ": " + kNoNormals + "; add --estimate-normals to estimate them");
  if (run.estimateNormals) {
    if (!estimateNormalsOfSetA(doc, host, run.normals)) return 1;
    if (!run.json) printNormalReport(std::cout, doc);
  }
  const bool dual = run.mesher == "dual";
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
  const float diagonal = set.count > 0 ? boxDiagonal(local[0], local[1]) : 0.0f;
  // World coordinates: the set's own ones plus its origin (zero near zero).
  const Double3& o = set.origin;
  auto world = [&o](const Float3& v) -> Double3 {
    if (isZero(o)) return {v.x, v.y, v.z};
    return {o.x + double(v.x), o.y + double(v.y), o.z + double(v.z)};
  };
  const Double3 lo = world(local[0]), hi = world(local[1]);
  auto f = [&o](double v) { return isZero(o) ? formatNumber(float(v)) : formatNumber(v); };
  if (run.json) {
    JsonObject object;
    object.add("points", set.count);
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

struct ConvertRun {
  std::string input;
  std::optional<FileFormat> inputFormat;
  OutputFile output;
};

// Set A read and written again: the document's open command, then its
// writer, so that the rules of reading (zero normals dropped) hold.
int runConvert(ConvertRun& run) {
  if (!choosePointSetFormat(run.output)) return 2;
  if (std::string problem = outputProblem(run.output.path, {run.input}); !problem.empty())
    return failure(problem);
  CliPlatform host;
  CVarnekDoc doc(host);
  doc.m_inputFormat = run.inputFormat;
  if (!openSetA(doc, host, run.input)) return 1;
  if (!savePointSet(doc, host, run.output)) return 1;
  std::cout << "Points: " << doc.m_pointsA->count << '\n'
            << "Point set written to " << run.output.path << '\n';
  return 0;
}

}  // namespace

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
  for (CLI::Option* option : normalFlags) option->needs(estimate)->group("Normal estimation");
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
  polygonize
      ->add_flag("--watertight", run->watertight,
                 "one closed manifold mesh per object, for printing and volumes: the surfaces the "
                 "data reaches, traced whole, the holes it leaves capped by the surface (the "
                 "capped area is printed)")
      ->excludes("--untrimmed");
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
