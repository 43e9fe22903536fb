// "normals": a point cloud with new normals, estimated from the positions or
// its own normals with consistent signs.
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands.h"

namespace varnek::cli {

namespace {

// Accepts a text only if the whole of it is one finite number: "1.5" passes, while "1.5x", "",
// "inf" and "1e99" do not. std::from_chars ignores the locale, so the decimal sign is always a
// point. `value` may have been changed even when the result is false, as with "1.5x", so callers
// must test the result before using it.
bool parseFloat(const std::string& text, float& value) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

struct NormalsRun {
  std::string input;
  std::optional<FileFormat> inputFormat;
  OutputFile output;
  NormalOptions options;
  bool json = false;
  bool noProgress = false;
};

// Goes from cheap checks to long work: flags and output extension (status 2), output path (status
// 1), then reading, estimating and saving. The report comes last, so a run that fails earlier
// never prints figures, and under --json the output stays a single object.
int runNormals(NormalsRun& run) {
  // Must come before estimateNormalsOfSetA, as it is what moves --orient and --towards into the
  // dialog record that function copies.
  if (std::string problem = resolveOrientation(run.options); !problem.empty())
    return usageFailure(problem);
  if (!choosePointSetFormat(run.output)) return 2;
  if (std::string problem = outputProblem(run.output.path, {run.input}); !problem.empty())
    return failure(problem);
  CliPlatform host;
  // --no-progress can only switch progress off; it does not enable it where the host left it off.
  host.showProgress = host.showProgress && !run.noProgress;
  CVarnekDoc doc(host);
  // Set before openSetA, which reads the file.
  doc.m_inputFormat = run.inputFormat;
  if (!openSetA(doc, host, run.input)) return 1;
  if (!estimateNormalsOfSetA(doc, host, run.options)) return 1;
  if (!savePointSet(doc, host, run.output)) return 1;
  // Refers into the document, so it is valid only while `doc` lives, and is read after the
  // estimation has filled it.
  const CVarnekDoc::NormalEstimationReport& r = doc.m_lastNormalEstimation;
  if (run.json) {
    std::cout << JsonObject()
                     .add("time_s", r.seconds)
                     .add("points", r.points)
                     .add("k", r.k)
                     .add("components", r.components)
                     .add("duplicates", r.duplicates)
                     .add("borrowed", r.borrowed)
                     .add("dropped", r.dropped)
                     .add("smoothed", r.smoothed);
    return 0;
  }
  printNormalReport(std::cout, doc);
  std::cout << "Points with normals written to " << run.output.path << '\n';
  return 0;
}

}  // namespace

// Binds the flags to `o` by reference, so `o` must outlive the parse. --orient and --towards are
// only collected here; resolveOrientation has to be called afterwards to bring them into the
// record.
void addNormalFlags(CLI::App& app, NormalOptions& o, std::vector<CLI::Option*>* added,
                    bool threads) {
  CNormalEstimationDlg& d = o.dialog;
  std::vector<CLI::Option*> options;
  options.push_back(app.add_option("--k", d.m_k,
                                   "neighbours per point, the point itself included: the fits "
                                   "and the orientation graph (default 20)")
                        ->check(wholeCheck(3, 1000)));
  // A function rather than a plain binding, because giving a radius must also switch m_useRadius
  // on. Capturing `d` by reference refers to o.dialog itself, not to the local name, and stays
  // valid after this function returns.
  options.push_back(app.add_option_function<float>(
                           "--radius",
                           [&d](float radius) {
                             d.m_radius = radius;
                             d.m_useRadius = 1;
                           },
                           "fit each plane to the points within this distance instead, times the "
                           "object size (bounding-box diagonal); the orientation graph keeps --k")
                        ->check(realCheck(Real::positive)));
  // One to four words, kept as text because a name and numbers are mixed: "mst" is one, "towards 0
  // 0 5" is four. Whether the count suits the name is decided in resolveOrientation.
  options.push_back(app.add_option("--orient", o.orient,
                                   "how the signs are chosen: mst (consistent, along a spanning "
                                   "tree; the default), outward (away from the centroid) or "
                                   "towards X Y Z (facing a viewpoint)")
                        ->expected(1, 4));
  // Being either absent or exactly three finite numbers, the vector can be indexed up to 2 once it
  // is known not to be empty.
  options.push_back(app.add_option("--towards", o.towards, "the same as --orient towards X Y Z")
                        ->expected(3)
                        ->check(realCheck(Real::finite)));
  // This and the next two flags only ever store 1; when one is absent, the record keeps its own
  // default.
  options.push_back(app.add_flag(
      "--keep-directions", [&d](std::int64_t) { d.m_keepDirections = 1; },
      "keep the directions of the input's normals and choose only their signs"));
  options.push_back(app.add_flag(
      "--sharp-edges", [&d](std::int64_t) { d.m_sharpEdges = 1; },
      "keep sharp edges: each point takes the plane of the flattest neighbourhood it lies on, "
      "its own or a neighbour's, not one fitted across the edge"));
  options.push_back(app.add_flag(
      "--plane-fit", [&d](std::int64_t) { d.m_planeFit = 1; },
      "the estimate of earlier versions: each normal that of the plane fitted to the "
      "neighbours, in place of a quadric fit that keeps curvature and clear sharp edges"));
  // CLI11 throws when an option name is added twice to a command, so a command with its own
  // --threads must pass false.
  if (threads) {
    addThreadsFlag(app, d.m_threads);
    // addThreadsFlag returns nothing, so the option is looked up by name to join the list.
    options.push_back(app.get_option("--threads"));
  }
  // Replaces whatever the caller's vector held.
  if (added) *added = options;
}

// Orientation codes written here: 0 for mst, 1 for a viewpoint, 2 for outward. With neither flag
// given, the record's orientation is left unchanged. On an error the record is not touched, since
// each branch checks its input before assigning.
std::string resolveOrientation(NormalOptions& o) {
  CNormalEstimationDlg& d = o.dialog;
  if (!o.towards.empty()) {
    // Refused even if both name the same viewpoint, so neither flag silently wins over the other.
    if (!o.orient.empty()) return "--towards and --orient: give one of them";
    d.m_orientation = 1;
    d.m_viewX = o.towards[0], d.m_viewY = o.towards[1], d.m_viewZ = o.towards[2];
    return {};
  }
  if (o.orient.empty()) return {};
  const std::string& how = o.orient[0];
  if ((how == "mst" || how == "outward") && o.orient.size() == 1) {
    d.m_orientation = how == "mst" ? 0 : 2;
    return {};
  }
  if (how == "towards") {
    float v[3];
    // The size test must stay first: it stops the evaluation before orient[1] to orient[3] are
    // read when fewer words were given. "towards 0 0" has three words and ends here.
    if (o.orient.size() != 4 || !parseFloat(o.orient[1], v[0]) || !parseFloat(o.orient[2], v[1]) ||
        !parseFloat(o.orient[3], v[2]))
      return "--orient towards: needs three numbers, the viewpoint X Y Z";
    d.m_orientation = 1;
    d.m_viewX = v[0], d.m_viewY = v[1], d.m_viewZ = v[2];
    return {};
  }
  return "--orient: must be mst, outward or towards X Y Z, got " + how;
}

// Installs the options as the host's answer to the normal estimation dialog, then issues the
// command that asks for it. Set A must already be open. Any outcome other than done counts as
// failure.
bool estimateNormalsOfSetA(CVarnekDoc& doc, CliPlatform& host, const NormalOptions& options) {
  const CNormalEstimationDlg dialog = options.dialog;
  // The lambda holds its own copy because it stays in the host after this function returns. It
  // overwrites the whole record, including fields that have no flag.
  host.normalEstimation = [dialog](CNormalEstimationDlg& d) { d = dialog; };
  doc.onCommand(command::kEstimateNormals);
  return doc.lastOutcome() == CommandOutcome::done;
}

// Reads the report of the last estimation, so it belongs after a successful estimateNormalsOfSetA.
// Counts of zero are left out: three components add ", 3 connected parts", one adds ", 1 connected
// part", none adds nothing.
void printNormalReport(std::ostream& out, const CVarnekDoc& doc) {
  const CVarnekDoc::NormalEstimationReport& r = doc.m_lastNormalEstimation;
  out << "Normals: " << r.points << " points, " << r.k << " neighbours each";
  if (r.components > 0)
    out << ", " << r.components << " connected part" << (r.components > 1 ? "s" : "");
  out << ", " << formatNumber(r.seconds) << " s\n";
  if (r.duplicates > 0) out << "Duplicate points (sharing a normal): " << r.duplicates << '\n';
  if (r.borrowed > 0)
    out << "Points on a line that took a neighbour's normal: " << r.borrowed << '\n';
  if (r.dropped > 0) out << "Points dropped (no plane anywhere near them): " << r.dropped << '\n';
  if (r.smoothed) out << "Noisy cloud: the normals were smoothed over their neighbours\n";
}

// The shared pointer, copied into the callback, keeps the run structure alive for the flags bound
// to it until the parse is over.
void registerNormalsCommands(CLI::App& app, CliContext& context) {
  auto run = std::make_shared<NormalsRun>();
  CLI::App* normals = app.add_subcommand(
      "normals", "Estimate the normals of a point cloud and orient them consistently");
  normals
      ->add_option(
          "INPUT", run->input,
          "point cloud, with or without normals: .pwn, .ply, .xyz, .xyzn, .txt or .las (by the "
          "extension, .pwn for others); - reads standard input (with --format)")
      ->required();
  addInputFormatFlag(*normals, run->inputFormat);
  normals->add_option("-o,--output", run->output.path, kPointSetOutputHelp)->required();
  addOutputFormatFlags(*normals, run->output, false);
  // Called with the default arguments: --threads is added here and goes into the dialog record,
  // and the list of options is not needed.
  addNormalFlags(*normals, run->options);
  normals->add_flag("--json", run->json,
                    "print one JSON object: time_s, points, k, components, duplicates, borrowed, "
                    "dropped, smoothed");
  addNoProgressFlag(*normals, run->noProgress);
  normals->callback([run, &context] { context.exitCode = runNormals(*run); });
}

}  // namespace varnek::cli
