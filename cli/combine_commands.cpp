// "boolean", "morph" and "combine-points": the commands that combine two point
// sets or their functions, run through the same document commands as the
// workbench's hidden commands 32780, 32781 and 32785.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "data/point_set.h"

namespace varnek::cli {

namespace {

// Flags of the combining commands. Unlike "polygonize", they take Grid_Size
// and Isovalue in world units; Max_Error stays a fraction of each set's size.
struct CombineOptions {
  std::string inputA;
  std::string inputB;
  // One format serves both sets: openBoth hands it to the document before either file is read.
  // When empty, each name's extension decides.
  std::optional<FileFormat> inputFormat;
  OutputFile output;
  // Used as storage for the flags and as the source of their defaults. openBoth copies just the
  // grid size, maximum error, maximum level and isovalue out of it, so a flag bound to another
  // field would also need a line there.
  CPolygonizationDlg polygonization;
  bool noNoiseFloor = false;
  // Taken from a fresh record, so the default shown in the help is the one the record starts with.
  float boundingBoxSize = CFunctionPropertiesDlg{}.m_boundingBoxSize;
  bool json = false;
  bool noProgress = false;
  int threads = 0;
};

void addInputs(CLI::App& command, CombineOptions& o) {
  command.add_option("A", o.inputA, std::string("set A, ") + kPointInputHelp)->required();
  command.add_option("B", o.inputB, "set B, the same")->required();
  addInputFormatFlag(command, o.inputFormat);
}

// --max-error --max-level --no-noise-floor --isovalue --bbox-size, and --grid-size when the
// command polygonizes.
void addEvaluationFlags(CLI::App& command, CombineOptions& o, bool polygonizes) {
  // The options are bound to these fields by reference, and parsing writes to them later. `o` must
  // therefore outlive the parse, which the shared pointers in registerCombineCommands see to.
  CPolygonizationDlg& p = o.polygonization;
  // Without this flag, as in combine-points, m_gridSize keeps the record's default and is still
  // copied by openBoth.
  if (polygonizes)
    command
        .add_option("--grid-size", p.m_gridSize,
                    "lattice spacing, world units (not scaled by the object size)")
        ->check(realCheck(Real::positive))
        ->capture_default_str();
  addMaxErrorAndLevel(command, p, "each set's object size");
  addNoNoiseFloorFlag(command, o.noNoiseFloor);
  command.add_option("--isovalue", p.m_isovalue, "iso offset of both functions, world units")
      ->check(realCheck(Real::finite))
      ->capture_default_str();
  command
      .add_option("--bbox-size", o.boundingBoxSize, "root cubes, times each set's largest extent")
      ->check(realCheck(Real::positive))
      ->capture_default_str();
}

void addOutputFlags(CLI::App& command, CombineOptions& o, const std::string& outputHelp,
                    bool mesh) {
  command.add_option("-o,--output", o.output.path, outputHelp)->required();
  addOutputFormatFlags(command, o.output, mesh);
  addJsonFlag(command, o.json);
  addNoProgressFlag(command, o.noProgress);
  addThreadsFlag(command, o.threads);
}

// Stores the position of the name in the list as the operation code: union 0, intersection 1,
// difference 2. The IsMember check runs before this function, so a misspelt name is refused and
// never reaches the loop, which would leave `operation` as it was. The two lists must hold the
// same names.
void addOperationFlag(CLI::App& command, int& operation) {
  command
      .add_option_function<std::string>(
          "--op",
          [&operation](const std::string& name) {
            const char* names[] = {"union", "intersection", "difference"};
            for (int i = 0; i < 3; ++i)
              if (name == names[i]) operation = i;
          },
          "union, intersection or difference (A minus B)")
      ->required()
      ->check(CLI::IsMember({"union", "intersection", "difference"}));
}

// A document on a command-line host with both sets read; null after the
// failure was printed.
struct Session {
  // Declared before the document built on it. Members are destroyed in reverse order, so the
  // document goes first and the host is still there while it does.
  CliPlatform host;
  std::unique_ptr<CVarnekDoc> doc;
};

// Prepares the session in a fixed order: output check, host answers, document, document settings,
// then the two files. The polygonization answer captures `o` by reference, so the options must
// outlive the session; here they belong to the run structure that the command's callback keeps.
bool openBoth(Session& s, const CombineOptions& o) {
  // Tested before any reading, so an output that cannot be created, or that is one of the two
  // inputs, costs no work.
  if (std::string problem = outputProblem(o.output.path, {o.inputA, o.inputB}); !problem.empty()) {
    failure(problem);
    return false;
  }
  // The flag can turn progress off but not on: where the host starts with false, it stays false.
  s.host.showProgress = s.host.showProgress && !o.noProgress;
  // Called when a command asks for the polygonization dialog, not here. Fields that are not
  // assigned keep the record's current values.
  s.host.polygonization = [&o](CPolygonizationDlg& d) {
    d.m_gridSize = o.polygonization.m_gridSize;
    d.m_maxError = o.polygonization.m_maxError;
    d.m_maxLevel = o.polygonization.m_maxLevel;
    d.m_isovalue = o.polygonization.m_isovalue;
  };
  s.doc = std::make_unique<CVarnekDoc>(s.host);
  // The format has to be in place before openSetA and readSetB below, which read the files.
  s.doc->m_inputFormat = o.inputFormat;
  s.doc->m_threads = o.threads;
  // Written straight into the document's record, since no functionProperties answer is installed
  // on this host.
  s.doc->m_functionPropertiesDlg.m_boundingBoxSize = o.boundingBoxSize;
  s.doc->m_noiseFloorBeyondPolygonize = !o.noNoiseFloor;
  // Set B is read only when set A was opened, so a bad A yields one error, not two.
  return openSetA(*s.doc, s.host, o.inputA) && readSetB(*s.doc, s.host, o.inputB);
}

// Runs `id`, writes the mesh and prints the statistics.
int polygonizeAndSave(Session& s, const CombineOptions& o, int id) {
  // Needs a session for which openBoth returned true, because the document and both point sets are
  // dereferenced here. The points line is built before the command runs and so gives the input
  // sizes: sets of 1000 and 500 points read "Points: 1000 + 500". The braces fill
  // MeshCommandOutput by position, leaving emptyTrace at its default.
  CVarnekDoc& doc = *s.doc;
  return runMeshCommand(
      doc, s.host, id,
      {o.output, o.json,
       "no surface found: no lattice cube near the start point (the middle point of A) crosses "
       "the combined surface",
       "Points: " + std::to_string(doc.m_pointsA->count) + " + " +
           std::to_string(doc.m_pointsB->count)});
}

// === boolean
struct BooleanRun {
  CombineOptions options;
  int operation = 0;
  std::vector<float> blend;  // a0 a1 a2, or empty: no blending
  float support = CBooleanOperationDlg{}.m_support;
};

// An output extension that cannot be written gives 2 before anything is read, a failure in
// openBoth gives 1, and otherwise the status is that of runMeshCommand.
int runBoolean(BooleanRun& run) {
  if (!chooseMeshFormat(run.options.output)) return 2;
  Session s;
  // Installed before the command is issued, because the document asks for this dialog while the
  // command runs.
  s.host.booleanOperation = [&run](CBooleanOperationDlg& d) {
    d.m_operation = run.operation;
    // Blending is on exactly when three values were given. "--blend 0.5 1 2" sets m_blending to 1
    // with a0 = 0.5, a1 = 1 and a2 = 2; without the flag the three amplitudes in the record are
    // left alone.
    d.m_blending = run.blend.size() == 3 ? 1 : 0;
    if (run.blend.size() == 3) d.m_a0 = run.blend[0], d.m_a1 = run.blend[1], d.m_a2 = run.blend[2];
    d.m_support = run.support;
  };
  if (!openBoth(s, run.options)) return 1;
  return polygonizeAndSave(s, run.options, command::kBooleanOperation);
}

// === morph
struct MorphRun {
  CombineOptions options;
  float time = 0;
};

int runMorph(MorphRun& run) {
  if (!chooseMeshFormat(run.options.output)) return 2;
  Session s;
  // The only answer specific to morphing; the grid, error, level and isovalue come from the one
  // installed by openBoth.
  s.host.morphing = [&run](CMorphingDlg& d) { d.m_time = run.time; };
  if (!openBoth(s, run.options)) return 1;
  return polygonizeAndSave(s, run.options, command::kMorphing);
}

// === combine-points
struct CombinePointsRun {
  CombineOptions options;
  int operation = 0;
};

// Issues the command itself rather than through runMeshCommand, as the result is a point set and
// not a mesh. It therefore has to test the outcome and write the report here.
int runCombinePoints(CombinePointsRun& run) {
  if (!choosePointSetFormat(run.options.output)) return 2;
  Session s;
  // Blending and support have no flags in this command and keep the record's values.
  s.host.booleanOperation = [&run](CBooleanOperationDlg& d) { d.m_operation = run.operation; };
  if (!openBoth(s, run.options)) return 1;
  CVarnekDoc& doc = *s.doc;
  doc.onCommand(command::kBooleanPointSets);
  if (doc.lastOutcome() == CommandOutcome::failed) return 1;
  // Catches any outcome that is neither failed nor done, and a missing set A, which the lines
  // below dereference.
  if (doc.lastOutcome() != CommandOutcome::done || !doc.m_pointsA)
    return failure("the point sets were not combined");

  const OutputFile& output = run.options.output;
  // The combined points are taken from set A, so the counts printed below are those of the result,
  // not of the input.
  if (!savePointSet(doc, s.host, output)) return 1;
  if (run.options.json) {
    printJsonStatistics(std::cout, doc);
  } else {
    std::cout << "Points kept: " << doc.m_pointsA->count << '\n';
    printStatistics(std::cout, doc);
    std::cout << "Point set written to " << output.path << '\n';
  }
  return 0;
}

}  // namespace

// Each run structure is held by a shared pointer that its callback copies. That keeps the fields
// bound to the flags alive after this function returns, until the parse fills them and the
// callback reads them. `context` is captured by reference and must outlive the parse too.
void registerCombineCommands(CLI::App& app, CliContext& context) {
  auto boolean = std::make_shared<BooleanRun>();
  CLI::App* booleanCommand = app.add_subcommand(
      "boolean",
      "Polygonize the union, intersection or difference of the MPU surfaces of two point sets");
  addInputs(*booleanCommand, boolean->options);
  addOperationFlag(*booleanCommand, boolean->operation);
  // With exactly three values expected, the vector ends up empty or of size 3, the two cases
  // runBoolean tells apart.
  booleanCommand
      ->add_option(
          "--blend", boolean->blend,
          "round the combination off: amplitude A0 and the scales A1, A2 of the two values")
      ->expected(3)
      ->check(realCheck(Real::finite));
  booleanCommand->add_option("--support", boolean->support, "kept in the record; has no effect")
      ->check(realCheck(Real::finite))
      ->capture_default_str();
  addEvaluationFlags(*booleanCommand, boolean->options, true);
  addOutputFlags(*booleanCommand, boolean->options, kMeshOutputHelp, true);
  booleanCommand->callback([boolean, &context] { context.exitCode = runBoolean(*boolean); });

  auto morph = std::make_shared<MorphRun>();
  CLI::App* morphCommand = app.add_subcommand(
      "morph",
      "Polygonize the in-between shape (1 - T) fA + T fB of the MPU surfaces of two point sets");
  addInputs(*morphCommand, morph->options);
  // Any finite T is accepted. T = 0.25 weighs the functions 0.75 and 0.25, while T = 1.5 weighs
  // them -0.5 and 1.5, beyond B.
  morphCommand
      ->add_option("--time", morph->time,
                   "T: 0 gives A's surface, 1 B's; values outside extrapolate")
      ->required()
      ->check(realCheck(Real::finite));
  addEvaluationFlags(*morphCommand, morph->options, true);
  addOutputFlags(*morphCommand, morph->options, kMeshOutputHelp, true);
  morphCommand->callback([morph, &context] { context.exitCode = runMorph(*morph); });

  auto points = std::make_shared<CombinePointsRun>();
  CLI::App* pointsCommand =
      app.add_subcommand("combine-points",
                         "Keep the oriented points of two sets that lie on the union, intersection "
                         "or difference of their shapes");
  addInputs(*pointsCommand, points->options);
  addOperationFlag(*pointsCommand, points->operation);
  // No grid size, and below no --normals, since this command makes no mesh.
  addEvaluationFlags(*pointsCommand, points->options, false);
  addOutputFlags(*pointsCommand, points->options, kPointSetOutputHelp, false);
  pointsCommand->callback([points, &context] { context.exitCode = runCombinePoints(*points); });
}

}  // namespace varnek::cli
