// The Python module `varnek`: NumPy arrays in and out of the library's entry
// point (reconstruction/reconstruct.h) and its Surface.
//
// Arrays are read in place whatever their order and strides when they hold
// float32 or float64; other numeric types are converted first. The work runs
// with the GIL released; the progress bridge takes it back at most every
// kPollPeriod to run Python's signal handlers (Ctrl+C) and the caller's
// progress callable.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "data/file_formats.h"
#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "normals/normal_estimation.h"
#include "reconstruction/combine.h"
#include "reconstruction/reconstruct.h"
#include "reconstruction/surface.h"
#include "reconstruction/tiles.h"
#include "reconstruction/tiles_layout.h"
#include "reconstruction/watertight.h"

namespace py = pybind11;
using namespace py::literals;

namespace varnek::python {

namespace {

// A call to Bridge::update() that comes sooner than this after the last poll returns at once
// without touching the GIL, so the library can report progress very often at little cost. In
// exchange, Ctrl+C or an answer of False is noticed up to this much later, at the next update
// after the period has passed.
constexpr std::chrono::milliseconds kPollPeriod{50};

// varnek.Error and its two kinds, created at import.
PyObject* errorType = nullptr;
// Derives from Error, as stoppedType does, so `except varnek.Error` catches both. These are plain
// pointers that own no reference: the module's attributes, set in PYBIND11_MODULE, keep the type
// objects alive.
PyObject* noSurfaceType = nullptr;
// Set when the work ended because the progress callable returned False; an exception raised inside
// the callable reaches the caller as itself instead, through Bridge::raiseIfFailed().
PyObject* stoppedType = nullptr;

// === Arrays

// An (N, 3) array as the library reads it, kept alive with the view.
struct Points {
  // Owns the memory that view.data points into. After a type conversion it is the sole owner of
  // the converted copy, so the view must not outlive this struct.
  py::array array;
  PointArray view;
};

// Turns any array-like object into a checked view: get an array, convert it if it holds neither
// float32 nor float64, check the shape, then scan the rows for NaN and infinity. Each failure is a
// ValueError that starts with `name`, the argument as the caller knows it. It needs the GIL, so
// callers run it before they release it.
Points points(const py::handle& object, const char* name, bool allowEmpty = false) {
  Points result;
  // ensure() gives an empty array and clears Python's own error instead of throwing, so the caller
  // sees the ValueError below, which names the argument.
  py::array array = py::array::ensure(object);
  if (!array) throw py::value_error(std::string(name) + " must be an array of shape (N, 3).");
  // The test is on the element type alone, not on order or strides, so a slice or a Fortran-order
  // array still passes and is read in place. A float array in the other byte order is not
  // equivalent to the native type and goes through the conversion.
  const bool isFloat = py::isinstance<py::array_t<float>>(array);
  const bool isDouble = py::isinstance<py::array_t<double>>(array);
  if (!isFloat && !isDouble) {
    // Integers, float16, ...: one converted copy.
    array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    // Empty when the elements cannot be turned into numbers at all, for example an array of words.
    if (!array) throw py::value_error(std::string(name) + " must hold numbers.");
  }
  // The number of dimensions is tested first because shape(1) itself throws on a one-dimensional
  // array. A flat array of 3N numbers is refused here, whereas vectorOf() accepts one.
  if (array.ndim() != 2 || array.shape(1) != 3)
    throw py::value_error(std::string(name) + " must have shape (N, 3); got " +
                          std::string(py::str(array.attr("shape"))) + ".");
  // Evaluation at no points and a mesh with no vertices are legitimate, and their callers pass
  // allowEmpty. Clouds to build from are not, and centred() relies on there being a first row.
  if (array.shape(0) == 0 && !allowEmpty) throw py::value_error(std::string(name) + " is empty.");
  result.view.data = array.data();
  result.view.count = std::size_t(array.shape(0));
  // Strides are in bytes and carry the memory order. A float32 array of N rows has row stride 12
  // and column stride 4 in C order, but row stride 4 and column stride 4N in Fortran order; a
  // reversed slice has a negative row stride.
  result.view.rowStride = array.strides(0);
  result.view.columnStride = array.strides(1);
  // Asked again of the array as it is now rather than taken from isDouble above: an integer input
  // was neither float kind at first but holds doubles after the conversion.
  result.view.isDouble = !py::isinstance<py::array_t<float>>(array);
  // Refusing bad rows here gives the caller the index of the first one and lets the code after it
  // do arithmetic without testing for NaN. The scan reads the rows through the view, so it also
  // follows the strides.
  for (std::size_t i = 0; i < result.view.count; ++i) {
    const Float3 p = result.view[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      throw py::value_error(std::string(name) + ": row " + std::to_string(i) +
                            " is not finite (NaN or infinite).");
  }
  // Moving the array hands over the reference and leaves the buffer where it is, so view.data
  // stays valid.
  result.array = std::move(array);
  return result;
}

// float32, or float64 in world coordinates for a mesh with an origin of its
// own (a cloud far from zero), which float32 could not hold.
py::array verticesOf(const PolygonMesh& mesh) {
  const py::ssize_t n = mesh.vertexCount;
  // A worked case: near 500000 neighbouring float32 values are 0.03125 apart, so a vertex at
  // origin 500000 plus 0.01 would fall back onto 500000. In float64 the offset survives. The dtype
  // of the result therefore depends on the mesh, and callers must not assume float32.
  if (!isZero(mesh.origin)) {
    py::array_t<double> out({n, py::ssize_t(3)});
    auto v = out.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i) {
      v(i, 0) = mesh.origin.x + mesh.vertices[size_t(i)].x;
      v(i, 1) = mesh.origin.y + mesh.vertices[size_t(i)].y;
      v(i, 2) = mesh.origin.z + mesh.vertices[size_t(i)].z;
    }
    return out;
  }
  py::array_t<float> out({n, py::ssize_t(3)});
  auto v = out.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < n; ++i) {
    v(i, 0) = mesh.vertices[size_t(i)].x;
    v(i, 1) = mesh.vertices[size_t(i)].y;
    v(i, 2) = mesh.vertices[size_t(i)].z;
  }
  return out;
}

py::array_t<int> facesOf(const PolygonMesh& mesh) {
  py::array_t<int> out({py::ssize_t(mesh.polygonCount), py::ssize_t(3)});
  auto f = out.mutable_unchecked<2>();
  for (int i = 0; i < mesh.polygonCount; ++i) {
    const int* p = mesh.polygon(i);
    // A polygon that is not a triangle gets the row (-1, -1, -1) rather than being skipped, so row
    // i still stands for polygon i. writeMeshFile() refuses such a row, since it accepts no
    // negative index.
    for (int k = 0; k < 3; ++k) f(i, k) = mesh.polygonSize(i) == 3 ? p[k] : -1;
  }
  return out;
}

// === Progress and Ctrl+C

class Bridge : public Progress {
 public:
  // Holds a reference to a Python object, so a Bridge has to be made and destroyed with the GIL
  // held. That is why callers declare it before the block that releases the GIL, not inside it.
  explicit Bridge(py::object callback) : callback_(std::move(callback)) {}

  // Called without the GIL, from the thread that released it.
  bool update(long long done, long long total, const char* unit) override {
    // After a failure or a stop the answer stays false without taking the GIL. If the library asks
    // again while it winds down, the callable is not run a second time and the pending Python
    // error is not disturbed.
    if (failed_ || stoppedByCaller_) return false;
    const auto now = std::chrono::steady_clock::now();
    // polled_ makes the first call poll whatever the clock says: last_ starts at the clock's
    // epoch, and how far back that lies is not specified for steady_clock.
    if (polled_ && now - last_ < kPollPeriod) return true;
    polled_ = true;
    // The period runs from the start of a poll. A callable that itself takes longer than
    // kPollPeriod is therefore called again at the very next update.
    last_ = now;
    // Taken after the time test, so the many calls that return early do not compete for the GIL.
    // It is released when the function returns, after `answer` has been destroyed in its inner
    // scope.
    py::gil_scoped_acquire gil;
    // Python runs signal handlers in its main thread alone, so in a call made from another thread
    // this returns 0 and Ctrl+C is left to the main thread.
    if (PyErr_CheckSignals() != 0) {  // KeyboardInterrupt, left set for the caller
      failed_ = true;
      return false;
    }
    // The signals have been checked by now, so Ctrl+C works for callers that gave no callable too.
    if (callback_.is_none()) return true;
    try {
      py::object answer = callback_(done, total, unit ? unit : "");
      // The test is for the object False itself. A callable without a return statement gives None
      // and the work goes on; so do 0 and NumPy's own false value, which are different objects.
      if (answer.is(py::bool_(false))) {
        stoppedByCaller_ = true;
        return false;
      }
    } catch (py::error_already_set& error) {
      // Puts the exception back as the pending Python error instead of letting it travel through
      // the library as a C++ exception. The pending error belongs to the thread's Python state,
      // which is why update() and raiseIfFailed() must run in the same thread.
      error.restore();
      failed_ = true;
      return false;
    }
    return true;
  }

  // With the GIL held, after the work: raises what the polls caught.
  void raiseIfFailed() {
    // Callers run this before they look at the library's status. A cancelled run also comes back
    // as not ok, and checking that first would replace a KeyboardInterrupt or the callable's own
    // exception with StoppedError. A plain answer of False raises nothing here; the status reports
    // it.
    if (failed_) throw py::error_already_set();
  }

 private:
  py::object callback_;
  // True means that a Python error is pending and must be thrown by raiseIfFailed() before other
  // Python calls are made.
  bool failed_ = false;
  bool stoppedByCaller_ = false;
  bool polled_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Turns a failed status into the matching Python exception. It needs the GIL, so it is called
// after the releasing block has ended. Since it never returns, the callers' code after it can take
// success for granted, and the cases of the switch in normalsOf() need no break.
[[noreturn]] void raise(RunStatus status, const std::string& message) {
  switch (status) {
    case RunStatus::badInput:
      throw py::value_error(message);
    case RunStatus::outOfMemory:
      PyErr_SetString(PyExc_MemoryError, message.c_str());
      break;
    case RunStatus::noSurface:
      PyErr_SetString(noSurfaceType, message.c_str());
      break;
    case RunStatus::stopped:
      PyErr_SetString(stoppedType, message.c_str());
      break;
    // Gives the plain varnek.Error, so that the function throws for this status as well and keeps
    // its promise not to return.
    case RunStatus::ok:
      PyErr_SetString(errorType, message.c_str());
      break;
  }
  throw py::error_already_set();
}

// === Options from keywords

// A float default as the decimal it was written as (0.01, not 0.00999999977),
// for the signatures help() shows.
double decimal(float value) {
  char text[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same float:
  // 0.01f gives "0.01", which from_chars then reads as the double 0.01. The longest such text for
  // a float is well under 32 characters.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double shortest = value;
  // The variable starts as the plainly widened value because from_chars leaves it alone on
  // failure; the default would then look long but still be right.
  std::from_chars(text, end, shortest);
  return shortest;
}

// The match is exact and case-sensitive, as in modeOf(), mesherOf(), operationOf() and
// orientationOf(). Any other word is a ValueError quoting it, so a misspelt option does not
// silently fall back to a default. A new choice needs a line here and a mention in the message.
LengthUnit unitOf(const std::string& units) {
  if (units == "object") return LengthUnit::objectSize;
  if (units == "world") return LengthUnit::world;
  throw py::value_error("units must be \"object\" or \"world\"; got \"" + units + "\".");
}

PolygonizerMode modeOf(const std::string& mode) {
  if (mode == "cubes") return PolygonizerMode::cubes;
  if (mode == "tetrahedra") return PolygonizerMode::tetrahedra;
  throw py::value_error("mode must be \"cubes\" or \"tetrahedra\"; got \"" + mode + "\".");
}

Mesher mesherOf(const std::string& mesher) {
  if (mesher == "continuation") return Mesher::continuation;
  if (mesher == "dual") return Mesher::dual;
  throw py::value_error("mesher must be \"continuation\" or \"dual\"; got \"" + mesher + "\".");
}

// Exactly N numbers in any sequence or array, or a ValueError saying `what`.
template <std::size_t N>
std::array<double, N> numbersOf(const py::handle& object, const char* what) {
  // The c_style flag guarantees one contiguous block in row order, which the copy_n below depends
  // on; a transposed or sliced input is copied into that form first.
  py::array_t<double, py::array::c_style | py::array::forcecast> a =
      py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(object);
  // The count of elements is what matters, not the shape: a box may come as six numbers in a row
  // or as [[xmin, xmax], [ymin, ymax], [zmin, zmax]], which reads out in the same order.
  if (!a || a.size() != py::ssize_t(N)) throw py::value_error(what);
  std::array<double, N> numbers;
  std::copy_n(a.data(), N, numbers.begin());
  return numbers;
}

std::optional<Box> boxOf(const std::optional<py::object>& box) {
  if (!box || box->is_none()) return std::nullopt;
  const std::array<double, 6> b =
      numbersOf<6>(*box, "box must be six numbers: xmin, xmax, ymin, ymax, zmin, zmax.");
  // The caller gives a pair per axis, while a Box is its low corner and then its high one, hence
  // the even indices first. The input (0, 1, 0, 2, 0, 3) becomes the corners (0, 0, 0) and (1, 2,
  // 3).
  return Box{{float(b[0]), float(b[2]), float(b[4])}, {float(b[1]), float(b[3]), float(b[5])}};
}

// All seven parameters are arithmetic types that convert to one another without an error, so two
// swapped arguments would compile. Call sites must keep exactly this order.
FunctionOptions functionOptions(float alpha, float bboxSize, float lambda, int nmin, float edge,
                                float corner, bool sharp) {
  FunctionOptions o;
  o.alpha = alpha;
  o.boundingBoxSize = bboxSize;
  o.lambda = lambda;
  o.nMin = nmin;
  o.edgeThreshold = edge;
  o.cornerThreshold = corner;
  o.useSharpFeatures = sharp;
  return o;
}

// max_error is a number, "auto" (chosen from the points' noise and spacing)
// or None (the default number).
EvaluationOptions evaluationOptions(const py::handle& maxError, int maxLevel, float isovalue,
                                    const std::string& units, bool signedDistance,
                                    bool noiseFloor) {
  EvaluationOptions o;
  o.unit = unitOf(units);
  // None leaves maxError at the library's default. The branch is empty on purpose: without it None
  // would reach the cast to float below, which fails on it.
  if (maxError.is_none()) {
  } else if (py::isinstance<py::str>(maxError)) {
    if (maxError.cast<std::string>() != "auto")
      throw py::value_error("max_error must be a number or \"auto\".");
    // maxError keeps its default beside this flag; the number is chosen from the points later and
    // comes back to the caller as max_error in the statistics.
    o.automaticError = true;
  } else {
    o.maxError = maxError.cast<float>();
  }
  o.maxLevel = maxLevel;
  o.isovalue = isovalue;
  // The caller's flag becomes a convention applied to the values. Tracing passes false through
  // polygonizationOptions(), so a traced function is positive inside whatever a separate
  // evaluation asked for.
  o.sign = signedDistance ? SignConvention::signedDistance : SignConvention::positiveInside;
  o.noiseFloor = noiseFloor;
  return o;
}

// grid_size is a number or "auto" (chosen from the points' spacing and noise,
// with max_error "auto" unless it is given).
PolygonizationOptions polygonizationOptions(const py::handle& gridSize, const py::handle& maxError,
                                            int maxLevel, float isovalue, const std::string& units,
                                            const std::optional<py::object>& box,
                                            const std::string& mode, int threads,
                                            const std::string& mesher, bool noiseFloor) {
  PolygonizationOptions o;
  // A string is how "auto" is told from a number. The word is checked before anything else is
  // built, and gridSize keeps its default when it is automatic.
  const bool automatic = py::isinstance<py::str>(gridSize);
  if (automatic && gridSize.cast<std::string>() != "auto")
    throw py::value_error("grid_size must be a number or \"auto\".");
  // Assigns just the EvaluationOptions part of o and leaves the polygonizer's own fields at their
  // defaults for the lines below. Three cases: grid_size "auto" with max_error None passes "auto"
  // on; "auto" with 0.002 keeps 0.002; a grid size of 0.01 with None keeps the default error.
  static_cast<EvaluationOptions&>(o) =
      evaluationOptions(automatic && maxError.is_none() ? py::str("auto") : maxError, maxLevel,
                        isovalue, units, false, noiseFloor);
  o.automaticGridSize = automatic;
  if (!automatic) o.gridSize = gridSize.cast<float>();
  o.box = boxOf(box);
  o.mode = modeOf(mode);
  o.threads = threads;
  o.mesher = mesherOf(mesher);
  return o;
}

py::dict statisticsOf(const ReconstructResult& result) {
  // May be null when there is no mesh; the counts then read 0 instead of being looked up.
  const PolygonMesh* mesh = result.mesh.get();
  // A negative noise or spacing marks a value that was not estimated and is shown as None, so that
  // it cannot be mistaken for a measurement of 0. Both arms of those conditionals are wrapped in
  // py::object because the operator needs one common type.
  py::dict stats(
      "time_s"_a = result.statistics.seconds, "function_calls"_a = result.statistics.evaluations,
      "cells"_a = result.statistics.cells, "points"_a = result.statistics.points,
      "vertices"_a = mesh ? mesh->vertexCount : 0, "triangles"_a = mesh ? mesh->polygonCount : 0,
      "noise"_a = result.statistics.noise < 0 ? py::object(py::none())
                                              : py::object(py::float_(result.statistics.noise)),
      "max_error"_a = result.statistics.maxError, "grid_size"_a = result.statistics.gridSize,
      "spacing"_a = result.statistics.spacing < 0
                        ? py::object(py::none())
                        : py::object(py::float_(result.statistics.spacing)));
  // The three area keys exist only when a capped area was measured, which a value of 0 or more
  // tells; 0 is a real result, a mesh with nothing capped. Python code must test for the keys
  // before it reads them.
  if (result.statistics.cappedArea >= 0 && mesh) {
    stats["area"] = meshArea(*mesh);
    stats["capped_area"] = result.statistics.cappedArea;
    stats["box_capped_area"] = result.statistics.wallArea;
  }
  return stats;
}

// Dereferences the mesh, so callers first make sure that the run succeeded. The order of the tuple
// matters inside this code as well: reconstructTiledArrays() finds the statistics at index 2.
py::tuple meshResult(const ReconstructResult& result) {
  return py::make_tuple(verticesOf(*result.mesh), facesOf(*result.mesh), statisticsOf(result));
}

// === Tiles: the steps of a tiled run, for python/varnek_distributed.py

static_assert(std::is_trivially_copyable_v<TilePlan>);

// The plan travels as the raw bytes of the struct, which the assertion above makes valid to copy.
// They mean something only to a build with the same struct layout, so every worker of a
// distributed run needs the same build, and the bytes are not a storage format.
py::bytes planBytes(const TilePlan& plan) {
  return py::bytes(reinterpret_cast<const char*>(&plan), sizeof plan);
}

// The reverse of planBytes(). The length is the one property checked, so the bytes must come
// unchanged from planBytes().
TilePlan planOf(const py::bytes& bytes) {
  const std::string text = bytes;
  if (text.size() != sizeof(TilePlan))
    throw py::value_error("not a tile plan of this build of varnek");
  TilePlan plan;
  // Copied into a real TilePlan rather than read through a cast pointer, because the characters of
  // a string need not be aligned for the struct.
  std::memcpy(&plan, text.data(), sizeof plan);
  return plan;
}

// Copies plain data into a new NumPy array that owns its memory, so the source may be destroyed
// afterwards. One column gives a flat array of `rows` elements, more give (rows, columns): 5 rows
// of 1 have shape (5,), 5 rows of 3 have (5, 3). Callers that pass a pointer to the first x rely
// on Float3 being three packed floats.
template <class T>
py::array_t<T> rowsOf(const T* data, std::size_t rows, std::size_t columns) {
  py::array_t<T> out(columns == 1
                         ? std::vector<py::ssize_t>{py::ssize_t(rows)}
                         : std::vector<py::ssize_t>{py::ssize_t(rows), py::ssize_t(columns)});
  // The data pointer of an empty vector may be null, and memcpy must not be given a null pointer
  // even for no bytes.
  if (rows > 0 && columns > 0) std::memcpy(out.mutable_data(), data, rows * columns * sizeof(T));
  return out;
}

// The counterpart of rowsOf(): converts to T and copies into a vector, so that later work without
// the GIL touches no Python object. Only the total size is checked against `columns`: a flat array
// of 6 and one of shape (2, 3) both count as two rows of three.
template <class T>
std::vector<T> vectorOf(const py::handle& object, std::size_t columns, const char* name) {
  auto a = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(object);
  if (!a || (a.size() % py::ssize_t(columns)) != 0)
    throw py::value_error(std::string(name) + " has the wrong shape.");
  return std::vector<T>(a.data(), a.data() + a.size());
}

// None becomes -1, since 0 is a level a caller may really ask for; the negative value leaves the
// choice to the library.
TileOptions tileOptionsOf(const std::optional<int>& level, const std::optional<int>& minLevel,
                          int jobs) {
  TileOptions tiles;
  tiles.level = level ? *level : -1;
  tiles.minLevel = minLevel ? *minLevel : -1;
  tiles.jobs = jobs;
  return tiles;
}

// The plan of a tiled run and the points as its tiles take them: float32
// positions in the set's coordinates, normals pointing inwards.
py::tuple tilePlan(const py::handle& pointsIn, const py::handle& normalsIn,
                   const ReconstructOptions& options, const TileOptions& tiles) {
  Points p = points(pointsIn, "points"), n = points(normalsIn, "normals");
  PointSet set;
  std::string message;
  TilePlan plan;
  RunStatus status;
  {
    // Everything in this block works on C++ data alone. Errors are therefore kept in status and
    // message, and each step runs only if the one before it was ok; the exception is raised below,
    // once the GIL is back.
    py::gil_scoped_release release;
    status = copyPoints(p.view, n.view, set, message);
    if (status == RunStatus::ok) {
      // An empty message means that the settings suit the points. It is checked after the copy
      // because it judges the set as copied.
      message = functionProblem(set, options.function);
      if (!message.empty()) status = RunStatus::badInput;
    }
    if (status == RunStatus::ok) {
      TileCloud cloud;
      set.boundingBox(cloud.lower, cloud.upper);
      cloud.count = set.count;
      cloud.origin = set.origin;
      // The estimate goes over the whole cloud, so it is made only when the options call for it.
      // It has to happen here, while all the points are together: a tile sees a part of them, and
      // weldArrays() later reports the noise kept in the plan.
      if (tileNeedsNoise(options))
        cloud.noise = estimateNoise(set.points.data(), set.count, 0, set.normals.data());
      status = makeTilePlan(cloud, options, tiles, plan, message);
    }
  }
  if (status != RunStatus::ok) raise(status, message);
  // The rows come from `set`, which the plan was computed from, not from the caller's arrays.
  // Later steps should be given these arrays together with this plan. They are copies, since `set`
  // ends with this call.
  return py::make_tuple(planBytes(plan), rowsOf(&set.points.data()->x, std::size_t(set.count), 3),
                        rowsOf(&set.normals.data()->x, std::size_t(set.count), 3));
}

// For each listed tile, the indices of the points in its box for its margin.
py::list tileMembers(const py::bytes& planIn, const py::handle& pointsIn,
                     const std::vector<int>& tiles, const std::vector<double>& marginsIn) {
  const TilePlan plan = planOf(planIn);
  const std::vector<float> xyz = vectorOf<float>(pointsIn, 3, "points");
  // margins, slot and the list given to near() are indexed by tile number and have this length,
  // while the result is indexed by position in `tiles`.
  const std::size_t count = std::size_t(tileCount(plan));
  if (tiles.size() != marginsIn.size()) throw py::value_error("one margin per tile");
  std::vector<double> margins(count, -1);
  // Maps a tile number to its place in the caller's list, or -1 for a tile not asked for. With
  // tiles = [5, 2], slot[5] is 0 and slot[2] is 1, so the result holds tile 5's points first. A
  // tile listed twice keeps its last place and margin, and the list at its earlier place stays
  // empty.
  std::vector<int> slot(count, -1);
  for (std::size_t k = 0; k < tiles.size(); ++k) {
    if (tiles[k] < 0 || std::size_t(tiles[k]) >= count) throw py::value_error("no such tile");
    margins[std::size_t(tiles[k])] = marginsIn[k];
    slot[std::size_t(tiles[k])] = int(k);
  }
  std::vector<std::vector<std::int32_t>> members(tiles.size());
  {
    py::gil_scoped_release release;
    const TileLayout layout(plan);
    double most = 0;
    for (double m : margins) most = std::max(most, m);
    // The candidates are looked up with the largest margin for all tiles alike, which keeps the
    // lookup independent of which tiles were listed. The box test in the loop then cuts each tile
    // down to its own margin.
    std::vector<double> all(count, most);
    std::vector<int> near;
    for (std::size_t i = 0; i < xyz.size() / 3; ++i) {
      const Float3 q{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
      layout.near(q, all, near);
      for (int t : near) {
        // The lookup covers the whole layout, so it can name tiles the caller did not list; they
        // have no result list to go into.
        if (slot[std::size_t(t)] < 0) continue;
        double lo[3], hi[3];
        layout.box(t, margins[std::size_t(t)], lo, hi);
        // Both ends are included, so a point exactly on a face shared by two boxes belongs to both
        // tiles. Points are visited in input order, which leaves each list of indices ascending.
        if (lo[0] <= q.x && q.x <= hi[0] && lo[1] <= q.y && q.y <= hi[1] && lo[2] <= q.z &&
            q.z <= hi[2])
          members[std::size_t(slot[std::size_t(t)])].push_back(std::int32_t(i));
      }
    }
  }
  // Building Python objects needs the GIL, so the C++ lists are converted here, after the
  // releasing block. The order is that of `tiles`.
  py::list out;
  for (const auto& m : members) out.append(rowsOf(m.data(), m.size(), 1));
  return out;
}

// Runs one tile on the points picked for it. The inputs are copied into C++ vectors while the GIL
// is held and the tracing runs without it, so several threads of one process can trace tiles at
// once. The three point arrays are parallel: entry i of each describes the same point.
py::dict runTileArrays(const py::bytes& planIn, int tile, const py::handle& pointsIn,
                       const py::handle& normalsIn, const py::handle& readOrderIn, double margin,
                       const py::handle& seedsIn) {
  const TilePlan plan = planOf(planIn);
  // From here on this local hides the function points() in this scope.
  TilePoints points;
  const std::vector<float> p = vectorOf<float>(pointsIn, 3, "points"),
                           n = vectorOf<float>(normalsIn, 3, "normals");
  const std::vector<std::int32_t> order = vectorOf<std::int32_t>(readOrderIn, 1, "read_order");
  const std::vector<std::int64_t> seeds = vectorOf<std::int64_t>(seedsIn, 1, "seeds");
  // vectorOf() has made sure that both sizes are multiples of three; this makes the row counts
  // agree, so the loop below can index all three arrays by order.size().
  if (p.size() != n.size() || p.size() / 3 != order.size())
    throw py::value_error("points, normals and read_order differ in number.");
  for (std::size_t i = 0; i < order.size(); ++i) {
    points.points.push_back({p[3 * i], p[3 * i + 1], p[3 * i + 2]});
    points.normals.push_back({n[3 * i], n[3 * i + 1], n[3 * i + 2]});
    points.readOrder.push_back(order[i]);
  }
  TilePiece piece;
  {
    py::gil_scoped_release release;
    // The points are moved in, since nothing below needs them; the plan and the seeds are still
    // owned here.
    piece = runTile(plan, tile, std::move(points), margin, seeds);
  }
  if (piece.status != RunStatus::ok) raise(piece.status, piece.message);
  // pieceOf() reads vertex_keys, vertices, triangles, function_calls and cells back by name, so a
  // change to those keys must be made in both places. The band is the input of tileIncoming(), and
  // needed_margin lets the caller compare it with the margin it gave.
  return py::dict("tile"_a = tile, "needed_margin"_a = piece.neededMargin,
                  "vertex_keys"_a = rowsOf(piece.vertexKeys.data(), piece.vertexKeys.size(), 1),
                  "vertices"_a = rowsOf(&piece.vertices.data()->x, piece.vertices.size(), 3),
                  "triangles"_a = rowsOf(piece.triangles.data(), piece.triangles.size() / 3, 3),
                  "band"_a = rowsOf(piece.band.data(), piece.band.size(), 1),
                  "function_calls"_a = piece.evaluations, "cells"_a = piece.cells);
}

// The reverse of runTileArrays()'s dictionary. None, for a tile that produced nothing to weld,
// gives an empty piece, so the place of a piece in the list does not shift. Anything else must be
// a dictionary, since the cast below does not check.
TilePiece pieceOf(const py::handle& object) {
  TilePiece piece;
  if (object.is_none()) return piece;
  py::dict d = py::reinterpret_borrow<py::dict>(object);
  piece.vertexKeys = vectorOf<std::int64_t>(d["vertex_keys"], 1, "vertex_keys");
  const std::vector<float> v = vectorOf<float>(d["vertices"], 3, "vertices");
  // Steps through the flat array three floats at a time; vectorOf() has already refused a size
  // that is not a multiple of three.
  for (std::size_t i = 0; i + 2 < v.size(); i += 3)
    piece.vertices.push_back({v[i], v[i + 1], v[i + 2]});
  // Kept as 64-bit integers, the type runTileArrays() gave them in, rather than narrowed to int.
  piece.triangles = vectorOf<std::int64_t>(d["triangles"], 3, "triangles");
  // Each vertex is identified by the key at the same index, so a missing key would leave the rest
  // paired wrongly.
  if (piece.vertices.size() != piece.vertexKeys.size())
    throw py::value_error("a piece's vertices and keys differ in number.");
  piece.evaluations = d["function_calls"].cast<long long>();
  piece.cells = d["cells"].cast<int>();
  return piece;
}

// The cells each tile must add to its walk, from the bands of the tiles run
// (None for a tile not run); seeds are each tile's cells so far.
py::tuple tileIncoming(const py::bytes& planIn, const py::list& bandsIn, const py::list& seedsIn) {
  const TilePlan plan = planOf(planIn);
  const std::size_t count = std::size_t(tileCount(plan));
  // Both lists are indexed by tile number, so tiles not run must still be present, as None.
  if (bandsIn.size() != count || seedsIn.size() != count)
    throw py::value_error("one band and one seed list per tile");
  std::vector<std::vector<std::int64_t>> bands(count), seeds(count);
  for (std::size_t t = 0; t < count; ++t) {
    // A None entry leaves an empty list: the tile contributes no band, or has no cells so far.
    if (!bandsIn[t].is_none()) bands[t] = vectorOf<std::int64_t>(bandsIn[t], 1, "band");
    if (!seedsIn[t].is_none()) seeds[t] = vectorOf<std::int64_t>(seedsIn[t], 1, "seeds");
  }
  // The seeds go in as they were and are handed back as this call leaves them, in tile order. The
  // flag comes first in the result, so the caller can tell whether another round is needed without
  // comparing arrays.
  const bool any = incomingSeeds(plan, bands, seeds);
  py::list out;
  for (const auto& s : seeds) out.append(rowsOf(s.data(), s.size(), 1));
  return py::make_tuple(any, out);
}

py::tuple weldArrays(const py::bytes& planIn, const py::list& piecesIn) {
  const TilePlan plan = planOf(planIn);
  std::vector<TilePiece> pieces;
  // The pieces are converted while the GIL is held, because pieceOf() reads Python dictionaries.
  // The vector must not grow after this loop, since the block below keeps pointers into it.
  for (const py::handle& piece : piecesIn) pieces.push_back(pieceOf(piece));
  ReconstructResult result;
  std::string message;
  RunStatus status;
  {
    py::gil_scoped_release release;
    result.mesh = std::make_unique<PolygonMesh>();
    std::vector<const TilePiece*> all;
    for (const TilePiece& piece : pieces) {
      all.push_back(&piece);
      // Evaluations and cells are work done, so they add up over the tiles, including work that
      // neighbouring tiles each did for themselves.
      result.statistics.evaluations += piece.evaluations;
      result.statistics.cells += piece.cells;
    }
    status = weldTiles(plan, all, *result.mesh, message);
  }
  if (status != RunStatus::ok) raise(status, message);
  // These describe the whole cloud and come from the plan. Summing points over the tiles would
  // count a point more than once where the boxes with their margins overlap.
  result.statistics.points = int(plan.pointCount);
  result.statistics.noise = plan.noise;
  result.statistics.maxError = plan.maxError;
  // One tile without triangles is normal, so emptiness is judged here, on the welded mesh. An
  // empty result is raised as NoSurfaceError instead of being returned as empty arrays.
  if (result.mesh->polygonCount == 0)
    raise(RunStatus::noSurface,
          "No surface found: no lattice cube near the points crosses the surface.");
  return meshResult(result);
}

// The shape shared by the calls that run the library: check the inputs and make the Bridge with
// the GIL held, work inside a block that releases it, then raise what the polls caught, then the
// library's own status, and only then build Python arrays.
py::tuple reconstructTiledArrays(const py::handle& pointsIn, const py::handle& normalsIn,
                                 const ReconstructOptions& options, const TileOptions& tiles,
                                 py::object progress) {
  Points p = points(pointsIn, "points"), n = points(normalsIn, "normals");
  Bridge bridge(std::move(progress));
  ReconstructResult result;
  {
    py::gil_scoped_release release;
    result = reconstructTiled(p.view, n.view, options, tiles, &bridge);
  }
  bridge.raiseIfFailed();
  if (!result.ok()) raise(result.status, result.message);
  py::tuple out = meshResult(result);
  // Refers to the same dictionary that sits in the tuple, not a copy, so the keys added below show
  // up in what is returned.
  py::dict stats = out[2];
  stats["tiles"] = result.statistics.tiles;
  stats["tile_runs"] = result.statistics.tilesRun;
  return out;
}

// === Surface

// Python threads may share a Surface; the library's is used by one at a time.
// The lock is taken only after the GIL is released, since the work takes the
// GIL back for its progress polls.
class PySurface {
 public:
  PySurface(const py::handle& pointsIn, const py::handle& normalsIn,
            const FunctionOptions& options) {
    // Both views live until the end of the constructor, long enough for the build. No lock is
    // needed here, because no other thread can hold this object before it is constructed.
    Points p = points(pointsIn, "points"), n = points(normalsIn, "normals");
    SurfaceBuild build;
    {
      py::gil_scoped_release release;
      build = Surface::create(p.view, n.view, options);
    }
    if (!build.ok()) raise(build.status, build.message);
    // From here on surface_ is not null: a failed build has thrown above and left no object
    // behind. The methods dereference it without a test.
    surface_ = std::move(build.surface);
  }

  py::array_t<float> value(const py::handle& at, const EvaluationOptions& options,
                           py::object progress) {
    // Comes before any other work. Called from this Surface's own progress callable, the code
    // below would wait for a lock its own thread holds.
    refuseReentry();
    Points p = points(at, "points", true);
    py::array_t<float> out(py::ssize_t(p.view.count));
    // The pointer is taken while the GIL is held, and the library then writes through it without
    // the GIL. No Python code can see the array before it is returned.
    float* data = out.mutable_data();
    Bridge bridge(std::move(progress));
    RunStatus status;
    std::string message;
    {
      py::gil_scoped_release release;
      // Declared after the release, so it is destroyed before it: the lock is given up first and
      // the GIL is waited for afterwards. Another thread waiting for this Surface can start in the
      // meantime.
      Busy busy(*this);
      status = surface_->values(p.view, {data, p.view.count}, options, &bridge, &message);
    }
    bridge.raiseIfFailed();
    if (status != RunStatus::ok) raise(status, message);
    return out;
  }

  py::array_t<float> gradient(const py::handle& at, const EvaluationOptions& options,
                              py::object progress) {
    refuseReentry();
    Points p = points(at, "points", true);
    py::array_t<float> out({py::ssize_t(p.view.count), py::ssize_t(3)});
    // Backs the cast below: with no padding in Float3, N rows of three floats in the NumPy array
    // are the same memory as N Float3 values, and the gradients are written straight into the
    // result.
    static_assert(sizeof(Float3) == 3 * sizeof(float));
    Float3* data = reinterpret_cast<Float3*>(out.mutable_data());
    Bridge bridge(std::move(progress));
    RunStatus status;
    std::string message;
    {
      py::gil_scoped_release release;
      Busy busy(*this);
      status = surface_->gradients(p.view, {data, p.view.count}, options, {}, &bridge, &message);
    }
    bridge.raiseIfFailed();
    if (status != RunStatus::ok) raise(status, message);
    return out;
  }

  py::tuple polygonize(const PolygonizationOptions& options, py::object progress) {
    refuseReentry();
    Bridge bridge(std::move(progress));
    ReconstructResult result;
    {
      py::gil_scoped_release release;
      Busy busy(*this);
      // The result owns its mesh, so turning it into arrays below needs no lock, and another
      // thread may already be using the surface by then.
      result = surface_->polygonize(options, &bridge);
    }
    bridge.raiseIfFailed();
    if (!result.ok()) raise(result.status, result.message);
    return meshResult(result);
  }

  // Read as a property, but it takes the same lock as the evaluations: it waits for a call running
  // in another thread, and raises varnek.Error when read from this Surface's own progress
  // callable.
  py::tuple noise() {
    refuseReentry();
    NoiseEstimate estimate;
    {
      py::gil_scoped_release release;
      Busy busy(*this);
      estimate = surface_->noise();
    }
    return py::make_tuple(estimate.noise, estimate.spacing);
  }

  // Read without the lock, like objectSize() and boundingBox(), so it answers at once while
  // another thread evaluates. That relies on these values staying as they were after the build; a
  // quantity that evaluation changes must go through the lock, as cellCount() does.
  int pointCount() const { return surface_->pointCount(); }
  float objectSize() const { return surface_->objectSize(); }
  int cellCount() {
    // From this Surface's own progress callable: the work is paused in its poll.
    if (busyHere()) return surface_->cellCount();
    // Never wait for the lock holding the GIL: the holder's progress polls take it.
    py::gil_scoped_release release;
    // Locked directly rather than through Busy: no progress callable runs during this short read,
    // so no call can come back into this object from the same thread.
    std::lock_guard lock(mutex_);
    return surface_->cellCount();
  }
  py::tuple boundingBox() const {
    const Box b = surface_->boundingBox();
    return py::make_tuple(py::make_tuple(b.min.x, b.min.y, b.min.z),
                          py::make_tuple(b.max.x, b.max.y, b.max.z));
  }

 private:
  std::unique_ptr<Surface> surface_;
  // Holds the lock and names its thread for the length of one call.
  class Busy {
   public:
    // The owner is written after the lock is taken and cleared before it is given up, so owner_
    // names a thread only while that thread holds the lock.
    explicit Busy(PySurface& s) : s_(s) {
      s_.mutex_.lock();
      s_.owner_ = std::this_thread::get_id();
    }
    ~Busy() {
      s_.owner_ = std::thread::id();
      s_.mutex_.unlock();
    }

   private:
    PySurface& s_;
  };
  // Exact even though it is read without the lock: a thread's own id is stored and cleared by that
  // thread alone, so whatever other threads write meanwhile cannot look like it. When the surface
  // is idle, owner_ holds the empty id, which matches no running thread.
  bool busyHere() const { return owner_.load() == std::this_thread::get_id(); }
  // A call from the progress callable of a running call would change the
  // evaluation settings under it (and wait for itself).
  void refuseReentry() const {
    if (!busyHere()) return;
    PyErr_SetString(errorType,
                    "The Surface is busy: its own progress callable cannot evaluate or trace it.");
    throw py::error_already_set();
  }

  // Not recursive, so a thread that already holds it must not lock it again; refuseReentry() and
  // the first test in cellCount() prevent that.
  std::mutex mutex_;
  // Atomic because busyHere() reads it while another thread may be writing it in Busy.
  std::atomic<std::thread::id> owner_{};
};

// === Files

std::optional<FileFormat> chosenFormat(const std::optional<std::string>& name) {
  // No name means no choice, and the empty result lets the path decide. A name that is given must
  // be known: it is an error, not a reason to fall back to the extension.
  if (!name) return std::nullopt;
  std::optional<FileFormat> format = formatFromName(*name);
  if (!format) throw py::value_error("format: unknown format '" + *name + "'.");
  return format;
}

py::tuple readPoints(const std::string& path, const std::optional<std::string>& formatName) {
  const std::optional<FileFormat> format = chosenFormat(formatName);
  // Tells a known format that holds no point clouds from an unknown name, which chosenFormat() has
  // refused already. Without an explicit format the reader judges the path itself.
  if (format && !readsPoints(*format))
    throw py::value_error("format: point clouds are read from " + pointFormatList() + ".");
  PointSet set;
  FileStatus status;
  {
    py::gil_scoped_release release;
    status = readPointCloud(set, path, format);
  }
  // The failure is kept as a status and raised here because setting a Python error needs the GIL.
  // The OSError carries just the message, so its errno is None.
  if (!status) {
    PyErr_SetString(PyExc_OSError, status.message.c_str());
    throw py::error_already_set();
  }
  py::array_t<float> n({py::ssize_t(set.count), py::ssize_t(3)});
  auto nv = n.mutable_unchecked<2>();
  // The sign is turned on the way out, so the normals can go straight back into reconstruct(),
  // which takes them pointing outwards. A stored 0 comes out as -0.0, which compares equal to 0.
  for (int i = 0; i < set.count; ++i) {
    // Stored pointing inwards; handed out as the file has them.
    nv(i, 0) = -set.normals[i].x, nv(i, 1) = -set.normals[i].y, nv(i, 2) = -set.normals[i].z;
  }
  // A far cloud is held about an origin of its own: its points go out in
  // world coordinates, in float64 (float32 could not hold them).
  if (!isZero(set.origin)) {
    // The dtype of the points therefore depends on the file: float64 for a cloud with an origin of
    // its own, float32 below for the rest. The normals need no origin and are float32 in both
    // cases.
    py::array_t<double> p({py::ssize_t(set.count), py::ssize_t(3)});
    auto pv = p.mutable_unchecked<2>();
    for (int i = 0; i < set.count; ++i) {
      pv(i, 0) = set.origin.x + set.points[i].x;
      pv(i, 1) = set.origin.y + set.points[i].y;
      pv(i, 2) = set.origin.z + set.points[i].z;
    }
    return py::make_tuple(p, n);
  }
  py::array_t<float> p({py::ssize_t(set.count), py::ssize_t(3)});
  auto pv = p.mutable_unchecked<2>();
  for (int i = 0; i < set.count; ++i)
    pv(i, 0) = set.points[i].x, pv(i, 1) = set.points[i].y, pv(i, 2) = set.points[i].z;
  return py::make_tuple(p, n);
}

// Settles the format, checks both arrays, builds a PolygonMesh from them and writes it without the
// GIL. All checks come before the file is touched, so a wrong index raises ValueError and leaves
// an existing file as it was.
void writeMeshFile(const std::string& path, const py::handle& verticesIn, const py::handle& facesIn,
                   const std::optional<std::string>& formatName, bool ascii) {
  std::optional<FileFormat> format = chosenFormat(formatName);
  if (!format) format = formatOfPath(path);
  // A name without one of the mesh extensions is written as .poly, as before.
  if (!format || !writesMeshes(*format)) {
    // An explicit format that cannot hold a mesh is an error, while an unsuitable extension is
    // not: format="las" is refused, but the path "out.las" without a format is written as .poly
    // under that name.
    if (formatName)
      throw py::value_error("format: meshes are written as " + meshFormatList() + ".");
    format = FileFormat::poly;
  }
  Points v = points(verticesIn, "vertices", true);
  // Converted to 64 bits and not to int, so that the range check below sees the true index.
  // Narrowed first, 4294967296 would turn into 0 and pass as a valid vertex.
  py::array_t<long long, py::array::c_style | py::array::forcecast> faces =
      py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(facesIn);
  if (!faces || faces.ndim() != 2 || faces.shape(1) != 3)
    throw py::value_error("faces must be an integer array of shape (K, 3).");
  // The mesh counts its vertices and polygons in int, and the casts below depend on this test.
  if (v.view.count > std::size_t(INT_MAX) || faces.shape(0) > py::ssize_t(INT_MAX))
    throw py::value_error("The mesh is too large for the .poly format.");
  PolygonMesh mesh;
  mesh.setVertexCount(int(v.view.count));
  // Single precision is enough when the input was float32. For float64 input these values are a
  // first version, replaced in the block below.
  for (int i = 0; i < mesh.vertexCount; ++i) mesh.vertices[i] = v.view[i];
  // Far float64 vertices (a far cloud's mesh) are kept relative to an origin
  // of their own, as read clouds are, so the file gets them in double.
  if (v.view.isDouble && mesh.vertexCount > 0) {
    // A PointSet serves only to carry the vertices through keepOwnOrigin(), the step that read
    // clouds take; it is dropped once the origin and the positions have been copied back.
    PointSet local;
    local.allocate(mesh.vertexCount);
    // Indexed in size_t because three numbers per vertex can exceed the range of int: 800 million
    // vertices fit in an int, but 2.4 billion coordinates do not.
    std::vector<double> world(3 * std::size_t(mesh.vertexCount));
    for (int i = 0; i < mesh.vertexCount; ++i) {
      local.points[i] = mesh.vertices[i];
      const Double3 w = v.view.exact(std::size_t(i));
      world[3 * std::size_t(i)] = w.x;
      world[3 * std::size_t(i) + 1] = w.y;
      world[3 * std::size_t(i) + 2] = w.z;
    }
    keepOwnOrigin(local, world);
    // The origin and the vertices belong together, since a world position is their sum; taking one
    // without the other would shift the mesh.
    mesh.origin = local.origin;
    for (int i = 0; i < mesh.vertexCount; ++i) mesh.vertices[i] = local.points[i];
  }
  const auto f = faces.unchecked<2>();
  mesh.setPolygonCount(int(faces.shape(0)));
  for (int i = 0; i < mesh.polygonCount; ++i) {
    mesh.setPolygon(i, 3);
    int* p = mesh.polygon(i);
    for (int k = 0; k < 3; ++k) {
      const long long index = f(i, k);
      // Negative indices do not count from the end as they do in Python, so the (-1, -1, -1) rows
      // that facesOf() writes for polygons other than triangles are refused as well. The message
      // gives the row, the index and the number of vertices.
      if (index < 0 || index >= mesh.vertexCount)
        throw py::value_error("faces: row " + std::to_string(i) + " refers to vertex " +
                              std::to_string(index) + ", but there are " +
                              std::to_string(mesh.vertexCount) + " vertices.");
      p[k] = int(index);
    }
  }
  FileStatus status;
  {
    py::gil_scoped_release release;
    // The input has no normals, and this is the one format here that stores them, so the others
    // are spared the work.
    if (*format == FileFormat::polyWithN) mesh.computeVertexNormals();
    WriteOptions options;
    options.ascii = ascii;
    status = varnek::writeMesh(mesh, path, *format, options);
  }
  if (!status) {
    PyErr_SetString(PyExc_OSError, status.message.c_str());
    throw py::error_already_set();
  }
}

py::tuple reconstructArrays(const py::handle& pointsIn, const py::handle& normalsIn,
                            const FunctionOptions& function,
                            const PolygonizationOptions& polygonization, py::object progress) {
  Points p = points(pointsIn, "points"), n = points(normalsIn, "normals");
  Bridge bridge(std::move(progress));
  ReconstructResult result;
  {
    py::gil_scoped_release release;
    result = reconstruct(p.view, n.view, {function, polygonization}, &bridge);
  }
  // Before the status check, so that an exception from the callable or Ctrl+C is raised as itself
  // and not as the stop it caused.
  bridge.raiseIfFailed();
  if (!result.ok()) raise(result.status, result.message);
  return meshResult(result);
}

CombineOptions combineOptions(float gridSize, float maxError, int maxLevel, float isovalue,
                              float bboxSize, bool noiseFloor) {
  // The thread count is not a parameter here; both callers set it on the result. Unlike
  // evaluationOptions(), maxError is a plain number, with no "auto" and no None.
  CombineOptions o;
  o.noiseFloor = noiseFloor;
  o.gridSize = gridSize;
  o.maxError = maxError;
  o.maxLevel = maxLevel;
  o.isovalue = isovalue;
  o.boundingBoxSize = bboxSize;
  return o;
}

// Runs `work(a points, a normals, b points, b normals, progress)` without the GIL.
template <class Work>
py::tuple combineArrays(const py::handle& pa, const py::handle& na, const py::handle& pb,
                        const py::handle& nb, py::object progress, Work work) {
  // The names appear in the error messages, so a bad row is reported against the cloud it belongs
  // to.
  Points a = points(pa, "points_a"), an = points(na, "normals_a");
  Points b = points(pb, "points_b"), bn = points(nb, "normals_b");
  Bridge bridge(std::move(progress));
  ReconstructResult result;
  {
    py::gil_scoped_release release;
    // `work` runs without the GIL and must not touch Python objects. Its callers convert the
    // operation, the blend and the numbers to C++ values before they hand it over.
    result = work(a.view, an.view, b.view, bn.view, &bridge);
  }
  bridge.raiseIfFailed();
  if (!result.ok()) raise(result.status, result.message);
  return meshResult(result);
}

BooleanOperation operationOf(const std::string& name) {
  if (name == "union") return BooleanOperation::unionOf;
  if (name == "intersection") return BooleanOperation::intersection;
  if (name == "difference") return BooleanOperation::difference;
  throw py::value_error("operation must be \"union\", \"intersection\" or \"difference\"; got \"" +
                        name + "\".");
}

std::optional<Blending> blendingOf(const std::optional<py::object>& blend) {
  // An empty result asks for the plain combination without rounding, which differs from a blend
  // whose numbers are all zero.
  if (!blend || blend->is_none()) return std::nullopt;
  const std::array<double, 3> a = numbersOf<3>(*blend, "blend must be three numbers: a0, a1, a2.");
  return Blending{float(a[0]), float(a[1]), float(a[2])};
}

// === Normals

NormalOrientation orientationOf(const std::string& name) {
  if (name == "mst") return NormalOrientation::spanningTree;
  if (name == "outward") return NormalOrientation::awayFromCentroid;
  if (name == "towards") return NormalOrientation::towardsViewpoint;
  throw py::value_error("orient must be \"mst\", \"outward\" or \"towards\"; got \"" + name +
                        "\".");
}

// The points less their box centre, taken in double: normals do not change
// with a shift, and a far cloud keeps its precision.
std::vector<Float3> centred(const PointArray& view, Double3& centre) {
  // Needs at least one point; normalsOf() gets its view from points(), which refuses an empty
  // array. Starting from the first point avoids made-up extreme values for the box.
  Double3 lo = view.exact(0), hi = lo;
  for (std::size_t i = 1; i < view.count; ++i) {
    const Double3 p = view.exact(i);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  // With x from 500000 to 500010 the centre is 500005 and the offsets lie within -5 and 5, where
  // float32 values are less than a millionth apart, against 0.03 at the original position.
  centre = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
  std::vector<Float3> out(view.count);
  for (std::size_t i = 0; i < view.count; ++i) {
    const Double3 p = view.exact(i);
    // The subtraction is done in double and only its small result is narrowed. Narrowing first
    // would lose the digits that the shift is meant to keep.
    out[i] = {float(p.x - centre.x), float(p.y - centre.y), float(p.z - centre.z)};
  }
  return out;
}

// estimate_normals(points) and orient_normals(points, normals): one unit
// normal per point, pointing out, as a float32 (N, 3) array.
py::array_t<float> normalsOf(const py::handle& pointsIn, const py::handle* normalsIn, int k,
                             float radius, const std::string& orient,
                             const std::optional<py::object>& towards, bool sharpEdges,
                             bool planeFit, int threads, py::object progress) {
  Points p = points(pointsIn, "points");
  std::optional<Points> n;
  // Null means that normals are to be estimated; otherwise the given ones are oriented. The
  // optional `n` carries that choice through the rest of the function.
  if (normalsIn) {
    n = points(*normalsIn, "normals");
    if (n->view.count != p.view.count)
      throw py::value_error("normals must have one row per point.");
  }
  // The estimator takes its count as an int, so a larger cloud is refused before the cast further
  // down.
  if (p.view.count > std::size_t(INT_MAX)) throw py::value_error("points: too many points.");
  NormalEstimationParameters parameters;
  parameters.k = k;
  parameters.radius = radius;
  parameters.orientation = orientationOf(orient);
  parameters.sharpEdges = sharpEdges;
  parameters.fit = planeFit ? NormalFit::plane : NormalFit::jet;
  parameters.threads = threads;
  const bool hasViewpoint = towards && !towards->is_none();
  // Both sides must agree: orient="towards" without a point is an error, and so is a point given
  // with "mst", which would otherwise be ignored without a word.
  if ((parameters.orientation == NormalOrientation::towardsViewpoint) != hasViewpoint)
    throw py::value_error(
        "towards= (three numbers) goes with orient=\"towards\", and only with it.");
  Double3 centre;
  std::vector<Float3> local = centred(p.view, centre);
  if (hasViewpoint) {
    const std::array<double, 3> v =
        numbersOf<3>(*towards, "towards must be three numbers: x, y, z.");
    // The viewpoint is shifted by the same centre as the points, since they are compared in that
    // frame. With the centre at x = 500005, a viewpoint at 500105 becomes 100.
    parameters.viewpoint = {float(v[0] - centre.x), float(v[1] - centre.y), float(v[2] - centre.z)};
  }
  // Stays empty when normals are estimated. A copy in one packed block is needed because the
  // caller's array may have any strides or hold doubles.
  std::vector<Float3> given(n ? n->view.count : 0);
  for (std::size_t i = 0; i < given.size(); ++i) given[i] = n->view[i];
  Bridge bridge(std::move(progress));
  NormalEstimationResult result;
  {
    py::gil_scoped_release release;
    const int count = int(local.size());
    result = n ? orientNormals(local.data(), given.data(), count, parameters, &bridge)
               : estimateNormals(local.data(), count, parameters, &bridge);
  }
  bridge.raiseIfFailed();
  // The cases that call raise() have no break because it does not return; after the switch the
  // result is known to be good.
  switch (result.status) {
    case NormalEstimationStatus::ok:
      break;
    case NormalEstimationStatus::cancelled:
      raise(RunStatus::stopped, result.message);
    case NormalEstimationStatus::outOfMemory:
      raise(RunStatus::outOfMemory, result.message);
    // The remaining failures, such as too few points, come from the input or the settings and
    // become ValueError with the estimator's message.
    default:
      raise(RunStatus::badInput, result.message);
  }
  py::array_t<float> out({py::ssize_t(result.normals.size()), py::ssize_t(3)});
  auto o = out.mutable_unchecked<2>();
  for (std::size_t i = 0; i < result.normals.size(); ++i) {
    o(py::ssize_t(i), 0) = result.normals[i].x;
    o(py::ssize_t(i), 1) = result.normals[i].y;
    o(py::ssize_t(i), 2) = result.normals[i].z;
  }
  return out;
}

}  // namespace

}  // namespace varnek::python

using namespace varnek;
using namespace varnek::python;

// Runs once, at import. Most functions are registered as thin lambdas that turn keywords into
// option structs and pass them to the functions above. The defaults shown in Python are read from
// default-constructed structs, so a change of default in the library reaches this interface
// without an edit here.
PYBIND11_MODULE(varnek, m) {
  m.doc() = R"(MPU implicit surfaces from oriented point clouds.

Points and normals are NumPy arrays of shape (N, 3), float32 or float64, in
any memory order (read in place); normals point out of the object. Lengths
(grid_size, max_error, isovalue) are fractions of the object size, the
diagonal of the points' bounding box, unless units="world". The defaults are
those of `varnek-cli polygonize`, and the same points and settings give the
same mesh.

    vertices, faces, stats = varnek.reconstruct(points, normals, grid_size=0.005)

Errors: ValueError (bad input), MemoryError, varnek.NoSurfaceError (nothing
traced near the start point), varnek.StoppedError (the progress callable
returned False), KeyboardInterrupt (Ctrl+C stops the work cleanly).)";

  // The call returns a new reference, so it is taken over rather than counted again. RuntimeError
  // is the base, so code that catches RuntimeError also catches these.
  py::object error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "varnek.Error", "A Varnek operation failed.", PyExc_RuntimeError, nullptr));
  py::object noSurface = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "varnek.NoSurfaceError",
      "No lattice cube near the start point crosses the surface: check box and isovalue.",
      error.ptr(), nullptr));
  py::object stopped = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "varnek.StoppedError", "The progress callable asked to stop.", error.ptr(), nullptr));
  // The locals lose their references when this function returns; the attributes set next keep the
  // types alive for these pointers. All three must be set before any function can call raise().
  errorType = error.ptr();
  noSurfaceType = noSurface.ptr();
  stoppedType = stopped.ptr();
  m.attr("Error") = error;
  m.attr("NoSurfaceError") = noSurface;
  m.attr("StoppedError") = stopped;
  m.attr("__version__") = VARNEK_VERSION;

  // Read for its defaults only, like pd and cd. The float defaults go through decimal(), so help()
  // shows 0.01 and not its float expansion.
  const FunctionOptions fd;
  const PolygonizationOptions pd;

  // The names after the lambda are matched to its parameters by position, so the two lists must
  // stay in the same order. Everything after kw_only() has to be named by the caller, so the later
  // arguments can be reordered without breaking Python code.
  m.def(
      "reconstruct",
      [](const py::handle& points, const py::handle& normals, const py::object& gridSize,
         const py::object& maxError, int maxLevel, float isovalue, const std::string& units,
         std::optional<py::object> box, const std::string& mode, float alpha, float bboxSize,
         float lambda, int nmin, float edge, float corner, bool sharp, int threads, bool trim,
         bool noiseFloor, py::object progress, const std::string& mesher, bool watertight,
         int minLevel) {
        PolygonizationOptions trace = polygonizationOptions(
            gridSize, maxError, maxLevel, isovalue, units, box, mode, threads, mesher, noiseFloor);
        // Set here because polygonizationOptions() is shared with calls that do not offer all of
        // these: Surface.polygonize has no min_level, and the tiled calls have no watertight.
        trace.trim = trim;
        trace.watertight = watertight;
        trace.minLevel = minLevel;
        return reconstructArrays(
            points, normals, functionOptions(alpha, bboxSize, lambda, nmin, edge, corner, sharp),
            trace, std::move(progress));
      },
      "points"_a, "normals"_a, py::kw_only(), "grid_size"_a = decimal(pd.gridSize),
      "max_error"_a = py::none(), "max_level"_a = pd.maxLevel, "isovalue"_a = decimal(pd.isovalue),
      "units"_a = "object", "box"_a = py::none(), "mode"_a = "cubes", "alpha"_a = decimal(fd.alpha),
      "bbox_size"_a = decimal(fd.boundingBoxSize), "lambda_"_a = decimal(fd.lambda),
      "nmin"_a = fd.nMin, "edge"_a = decimal(fd.edgeThreshold),
      "corner"_a = decimal(fd.cornerThreshold), "sharp"_a = fd.useSharpFeatures,
      "threads"_a = pd.threads, "trim"_a = pd.trim, "noise_floor"_a = pd.noiseFloor,
      "progress"_a = py::none(), "mesher"_a = "continuation", "watertight"_a = pd.watertight,
      "min_level"_a = 0,
      R"(Builds the MPU function of an oriented point cloud and traces its zero set.

points, normals  (N, 3) arrays; normals point out of the object. Points with a
                 zero normal are dropped.
grid_size        lattice spacing (object-size fraction, or world units); "auto":
                 from the points' spacing and estimated noise
max_error        a cell is used when its fitting error is at most this; "auto":
                 from the points' estimated noise and spacing; None (the
                 default): 0.005, or "auto" with grid_size="auto"
max_level        cells this deep are used whatever their error
isovalue         offset added to the function: the surface moves outwards
units            "object" (fractions of the bounding-box diagonal) or "world"
box              (xmin, xmax, ymin, ymax, zmin, zmax), world units, grown by a
                 tenth on each side; default the points' box
mode             "cubes" (as varnek-cli) or "tetrahedra"
alpha, bbox_size, lambda_, nmin, edge, corner, sharp
                 the function's settings, as varnek-cli's --alpha ... --no-sharp
threads          0 (the default): one per core; the mesh does not depend on it
trim             True (the default, as varnek-cli): only where the points back the
                 surface, every such piece; False: the one traced piece through the
                 start point, as varnek-cli --untrimmed
noise_floor      True (the default): cells are not refined below 3.5 times
                 the points' estimated noise, whatever max_error asks
progress         optional callable(done, total, unit), called about every 50 ms;
                 returning False stops the work (varnek.StoppedError)
mesher           "continuation" (as varnek-cli) traces the surface at the first
                 point; "dual" finds every component near the points, keeps
                 creases and corners and gives a closed manifold mesh
watertight       False (the default); True: one closed manifold mesh per object,
                 the holes the data leaves capped by the surface (as varnek-cli
                 --watertight; trim is then not used)
min_level        cells above this level are never used (reconstruct_tiled's
                 mesh is this one's with mesher="dual" and its min_level)

Returns (vertices, faces, stats): float32 (M, 3) (float64 in world coordinates
for a cloud far from zero for its size, such as survey coordinates: the cloud
is then fitted about an origin of its own), int32 (K, 3) with triangles
oriented so their right-hand normals point outwards, and a dict with time_s,
function_calls, cells, points, vertices, triangles, noise (the points'
estimated noise, world units; None without noise floor and automatic error),
spacing (the points' estimated spacing, world units, or None likewise),
max_error (the error cells had to meet, world units) and grid_size (the
lattice spacing used, world units); with watertight also area, capped_area
(the area not within reach of the points) and box_capped_area (the part of
it closed on the tracing box's walls, where the points enclose no solid),
world units squared.)");

  py::class_<PySurface> surface(m, "Surface",
                                R"(The MPU implicit function of one point cloud, built once.

Evaluate it at many points (value, gradient) and trace it at several settings
(polygonize); the local fits made by one call are kept for the next. Values are
positive inside and negative outside (the MPU convention) unless
signed_distance=True asks for the signed-distance convention (negative inside).
Beyond the root cube the value is isovalue - 100000 (positive-inside), with a
zero gradient. Gradients are of the value as returned, so by default they
point inwards.)");
  // value() and gradient() take the same evaluation arguments.
  const auto defEvaluation = [&](const char* name, auto method, const char* doc) {
    // The inner lambda takes `method` by value because it is stored in the module and called long
    // after this function has returned. The outer one may capture by reference, since it is used
    // only below.
    surface.def(
        name,
        [method](PySurface& s, const py::handle& at, const py::object& maxError, int maxLevel,
                 float isovalue, const std::string& units, bool signedDistance, bool noiseFloor,
                 int threads, py::object progress) {
          EvaluationOptions options =
              evaluationOptions(maxError, maxLevel, isovalue, units, signedDistance, noiseFloor);
          // Set afterwards because evaluationOptions() also serves tracing, where the thread count
          // is a field of the polygonizer's options.
          options.threads = threads;
          return (s.*method)(at, options, std::move(progress));
        },
        "points"_a, py::kw_only(), "max_error"_a = decimal(pd.maxError),
        "max_level"_a = pd.maxLevel, "isovalue"_a = decimal(pd.isovalue), "units"_a = "object",
        "signed_distance"_a = false, "noise_floor"_a = pd.noiseFloor, "threads"_a = pd.threads,
        "progress"_a = py::none(), doc);
  };
  defEvaluation("value", &PySurface::value,
                "Values at an (N, 3) array of points, as a float32 array of N values.\n\n"
                "threads: 0 (the default) for one per core; the values do not depend on it.");
  defEvaluation("gradient", &PySurface::gradient,
                "Gradients at an (N, 3) array of points, as a float32 (N, 3) array.\n\n"
                "threads: 0 (the default) for one per core; the gradients do not depend on it.");
  surface
      .def(py::init([](const py::handle& points, const py::handle& normals, float alpha,
                       float bboxSize, float lambda, int nmin, float edge, float corner,
                       bool sharp) {
             // Built on the heap and handed over as a pointer: a PySurface holds a mutex and an
             // atomic, so it can be neither copied nor moved.
             return std::make_unique<PySurface>(
                 points, normals,
                 functionOptions(alpha, bboxSize, lambda, nmin, edge, corner, sharp));
           }),
           "points"_a, "normals"_a, py::kw_only(), "alpha"_a = decimal(fd.alpha),
           "bbox_size"_a = decimal(fd.boundingBoxSize), "lambda_"_a = decimal(fd.lambda),
           "nmin"_a = fd.nMin, "edge"_a = decimal(fd.edgeThreshold),
           "corner"_a = decimal(fd.cornerThreshold), "sharp"_a = fd.useSharpFeatures,
           "Keeps a copy of the points (as float32); the arguments are those of reconstruct().")
      .def(
          "polygonize",
          [](PySurface& s, const py::object& gridSize, const py::object& maxError, int maxLevel,
             float isovalue, const std::string& units, std::optional<py::object> box,
             const std::string& mode, int threads, bool trim, bool noiseFloor, py::object progress,
             const std::string& mesher, bool watertight) {
            // The function's own settings, alpha to sharp, were fixed when the Surface was built;
            // only the evaluation and tracing settings can change from one call to the next.
            PolygonizationOptions trace =
                polygonizationOptions(gridSize, maxError, maxLevel, isovalue, units, box, mode,
                                      threads, mesher, noiseFloor);
            trace.trim = trim;
            trace.watertight = watertight;
            return s.polygonize(trace, std::move(progress));
          },
          py::kw_only(), "grid_size"_a = decimal(pd.gridSize), "max_error"_a = py::none(),
          "max_level"_a = pd.maxLevel, "isovalue"_a = decimal(pd.isovalue), "units"_a = "object",
          "box"_a = py::none(), "mode"_a = "cubes", "threads"_a = pd.threads, "trim"_a = pd.trim,
          "noise_floor"_a = pd.noiseFloor, "progress"_a = py::none(), "mesher"_a = "continuation",
          "watertight"_a = pd.watertight,
          "Traces the zero set; arguments and result as reconstruct(). The start point is the "
          "first point inside the box in the surface's current point order, which evaluation "
          "changes, so a second run may anchor its lattice elsewhere.")
      .def_property_readonly("point_count", &PySurface::pointCount,
                             "Points kept (those with a zero normal are dropped).")
      .def_property_readonly("object_size", &PySurface::objectSize,
                             "Diagonal of the points' bounding box: the unit of units=\"object\".")
      .def_property_readonly("cell_count", &PySurface::cellCount, "Octree cells made so far.")
      .def_property_readonly("noise", &PySurface::noise,
                             "(noise, spacing) of the points, world units: the estimated "
                             "deviation about the surface and the typical nearest distance.")
      .def_property_readonly("bounding_box", &PySurface::boundingBox,
                             "((xmin, ymin, zmin), (xmax, ymax, zmax)) of the points.");

  const CombineOptions cd;
  const char* combineDoc = R"(

points_a, normals_a, points_b, normals_b
            the two clouds, (N, 3) arrays with outward normals
grid_size   lattice spacing, WORLD units (as varnek-cli boolean and morph)
max_error   a fraction of each cloud's object size
max_level, isovalue (world units), bbox_size
            as varnek-cli's flags of the same names
noise_floor each function's cells do not refine below its cloud's estimated
            noise (False: as varnek-cli's --no-noise-floor)
threads     0 (the default): one per core; the mesh does not depend on it
progress    as for reconstruct()

Each function is built with the default fitting settings; the surface search
starts at the middle point of the first cloud. Returns (vertices, faces, stats)
as reconstruct(); stats count the first function's evaluations and cells and
the points of both clouds.)";
  // Static: the module keeps pointers to its docstrings.
  static const std::string booleanDoc =
      std::string(
          "Union, intersection or difference (a minus b) of two clouds' surfaces.\n\n"
          "operation   \"union\", \"intersection\" or \"difference\"\n"
          "blend       None, or (a0, a1, a2): round the combination off") +
      combineDoc;
  // Static for the same reason as booleanDoc: its c_str() is handed to the module and must stay
  // valid after this function ends.
  static const std::string morphDoc =
      std::string(
          "The in-between shape (1 - time) fa + time fb of two clouds' surfaces.\n\n"
          "time        0 gives the first surface, 1 the second; others extrapolate") +
      combineDoc;
  m.def(
      "boolean",
      [](const py::handle& pa, const py::handle& na, const py::handle& pb, const py::handle& nb,
         const std::string& operation, std::optional<py::object> blend, float gridSize,
         float maxError, int maxLevel, float isovalue, float bboxSize, bool noiseFloor, int threads,
         py::object progress) {
        // Converted before combineArrays() releases the GIL; a wrong word or a blend of the wrong
        // length therefore fails before the point arrays are scanned.
        const BooleanOperation op = operationOf(operation);
        const std::optional<Blending> blending = blendingOf(blend);
        CombineOptions options =
            combineOptions(gridSize, maxError, maxLevel, isovalue, bboxSize, noiseFloor);
        options.threads = threads;
        // The lambda captures by reference, which holds because combineArrays() calls it before it
        // returns and does not keep it.
        return combineArrays(
            pa, na, pb, nb, std::move(progress),
            [&](PointArray a, PointArray an, PointArray b, PointArray bn, Progress* p) {
              return booleanCombination(a, an, b, bn, op, blending, options, p);
            });
      },
      "points_a"_a, "normals_a"_a, "points_b"_a, "normals_b"_a, py::kw_only(),
      "operation"_a = "union", "blend"_a = py::none(), "grid_size"_a = decimal(cd.gridSize),
      "max_error"_a = decimal(cd.maxError), "max_level"_a = cd.maxLevel,
      "isovalue"_a = decimal(cd.isovalue), "bbox_size"_a = decimal(cd.boundingBoxSize),
      "noise_floor"_a = cd.noiseFloor, "threads"_a = cd.threads, "progress"_a = py::none(),
      booleanDoc.c_str());
  m.def(
      "morph",
      [](const py::handle& pa, const py::handle& na, const py::handle& pb, const py::handle& nb,
         float time, float gridSize, float maxError, int maxLevel, float isovalue, float bboxSize,
         bool noiseFloor, int threads, py::object progress) {
        CombineOptions options =
            combineOptions(gridSize, maxError, maxLevel, isovalue, bboxSize, noiseFloor);
        options.threads = threads;
        // `time` is passed on without limits, so values below 0 or above 1 reach the combination
        // as they are: 1.5 weighs the surfaces by -0.5 and 1.5.
        return combineArrays(pa, na, pb, nb, std::move(progress),
                             [&](PointArray a, PointArray an, PointArray b, PointArray bn,
                                 Progress* p) { return morph(a, an, b, bn, time, options, p); });
      },
      "points_a"_a, "normals_a"_a, "points_b"_a, "normals_b"_a, py::kw_only(), "time"_a = 0.5f,
      "grid_size"_a = decimal(cd.gridSize), "max_error"_a = decimal(cd.maxError),
      "max_level"_a = cd.maxLevel, "isovalue"_a = decimal(cd.isovalue),
      "bbox_size"_a = decimal(cd.boundingBoxSize), "noise_floor"_a = cd.noiseFloor,
      "threads"_a = cd.threads, "progress"_a = py::none(), morphDoc.c_str());

  static const char* normalsDoc = R"(

k           neighbours of each point: the plane fit and the orientation graph
radius      above 0: fit the plane to the points within this distance
            (world units) instead; the orientation graph keeps k
orient      "mst" (consistent along the surface, outward), "outward" (away
            from the centroid) or "towards" (facing the point `towards`)
towards     (x, y, z), world units, with orient="towards"
threads     0: one per core; the result does not depend on it
progress    callable(done, total, unit); returning False stops (StoppedError)

Returns a float32 (N, 3) array of unit normals pointing out of the object;
(0, 0, 0) where a point got none (all its neighbours on one line). Raises
ValueError for too few points, NaN, all points on a line or bad settings.)";
  static const std::string estimateDoc =
      std::string(
          "Estimates a normal per point, as `varnek-cli normals` does: a quadric fitted to\n"
          "each point's neighbours (clear sharp edges kept), then oriented.\n\n"
          "sharp_edges each point takes the plane of the flattest neighbourhood it lies on\n"
          "plane_fit   the estimate of earlier versions: the plane fitted to the neighbours") +
      normalsDoc;
  static const std::string orientDoc =
      std::string(
          "Orients normals of unknown sign: each keeps its direction and gets its sign\n"
          "from the orientation (as `varnek-cli normals` does for a cloud with normals).") +
      normalsDoc;
  m.def(
      "estimate_normals",
      [](const py::handle& pts, int k, float radius, const std::string& orient,
         std::optional<py::object> towards, bool sharpEdges, bool planeFit, int threads,
         py::object progress) {
        // The null pointer selects estimation in normalsOf(); orient_normals passes the address of
        // its array there instead.
        return normalsOf(pts, nullptr, k, radius, orient, towards, sharpEdges, planeFit, threads,
                         std::move(progress));
      },
      "points"_a, py::kw_only(), "k"_a = 20, "radius"_a = 0.0, "orient"_a = "mst",
      "towards"_a = py::none(), "sharp_edges"_a = false, "plane_fit"_a = false, "threads"_a = 0,
      "progress"_a = py::none(), estimateDoc.c_str());
  m.def(
      "orient_normals",
      [](const py::handle& pts, const py::handle& normals, int k, const std::string& orient,
         std::optional<py::object> towards, int threads, py::object progress) {
        // The radius of 0 and the two false flags stand for options of the plane or quadric fit,
        // which has no part in orienting given normals; that is why this function has no keywords
        // for them.
        return normalsOf(pts, &normals, k, 0, orient, towards, false, false, threads,
                         std::move(progress));
      },
      "points"_a, "normals"_a, py::kw_only(), "k"_a = 20, "orient"_a = "mst",
      "towards"_a = py::none(), "threads"_a = 0, "progress"_a = py::none(), orientDoc.c_str());

  m.def(
      "reconstruct_tiled",
      [](const py::handle& points, const py::handle& normals, const py::object& gridSize,
         const py::object& maxError, int maxLevel, float isovalue, const std::string& units,
         std::optional<py::object> box, float alpha, float bboxSize, float lambda, int nmin,
         float edge, float corner, bool sharp, bool trim, bool noiseFloor,
         std::optional<int> tileLevel, std::optional<int> minLevel, int jobs, py::object progress) {
        // Mode, threads and mesher are fixed: tiles are traced with the dual mesher, and
        // parallelism is set by `jobs`, the number of tiles at a time.
        PolygonizationOptions trace = polygonizationOptions(
            gridSize, maxError, maxLevel, isovalue, units, box, "cubes", 0, "dual", noiseFloor);
        trace.trim = trim;
        return reconstructTiledArrays(
            points, normals,
            {functionOptions(alpha, bboxSize, lambda, nmin, edge, corner, sharp), trace},
            tileOptionsOf(tileLevel, minLevel, jobs), std::move(progress));
      },
      "points"_a, "normals"_a, py::kw_only(), "grid_size"_a = decimal(pd.gridSize),
      "max_error"_a = decimal(pd.maxError), "max_level"_a = pd.maxLevel,
      "isovalue"_a = decimal(pd.isovalue), "units"_a = "object", "box"_a = py::none(),
      "alpha"_a = decimal(fd.alpha), "bbox_size"_a = decimal(fd.boundingBoxSize),
      "lambda_"_a = decimal(fd.lambda), "nmin"_a = fd.nMin, "edge"_a = decimal(fd.edgeThreshold),
      "corner"_a = decimal(fd.cornerThreshold), "sharp"_a = fd.useSharpFeatures, "trim"_a = pd.trim,
      "noise_floor"_a = pd.noiseFloor, "tile_level"_a = py::none(), "min_level"_a = py::none(),
      "jobs"_a = 0, "progress"_a = py::none(),
      R"(reconstruct() in tiles: the points' box cut into blocks of about
2^-tile_level of the root cube's edge (None: a level from the point count),
each traced on its own with the dual mesher and welded. The mesh is
reconstruct(mesher="dual") with the same min_level (None: tile_level + 4),
vertex for vertex after a canonical order,
and the same arrays for any tile level. jobs: tiles at a time (0: one per
core). stats adds "tiles" and "tile_runs". varnek.distributed runs the same
tiles on a dask.distributed cluster.)");
  m.def(
      "_tile_plan",
      [](const py::handle& points, const py::handle& normals, const py::object& gridSize,
         const py::object& maxError, int maxLevel, float isovalue, const std::string& units,
         std::optional<py::object> box, float alpha, float bboxSize, float lambda, int nmin,
         float edge, float corner, bool sharp, bool trim, bool noiseFloor,
         std::optional<int> tileLevel, std::optional<int> minLevel) {
        // Builds the options in the same way as reconstruct_tiled. The two must be changed
        // together, or a run driven from Python would plan a different mesh from the one made in a
        // single call.
        PolygonizationOptions trace = polygonizationOptions(
            gridSize, maxError, maxLevel, isovalue, units, box, "cubes", 0, "dual", noiseFloor);
        trace.trim = trim;
        // jobs is 0 and not a keyword here, because this call only plans; the Python side decides
        // how many tiles run at a time.
        return tilePlan(
            points, normals,
            {functionOptions(alpha, bboxSize, lambda, nmin, edge, corner, sharp), trace},
            tileOptionsOf(tileLevel, minLevel, 0));
      },
      "points"_a, "normals"_a, py::kw_only(), "grid_size"_a = decimal(pd.gridSize),
      "max_error"_a = decimal(pd.maxError), "max_level"_a = pd.maxLevel,
      "isovalue"_a = decimal(pd.isovalue), "units"_a = "object", "box"_a = py::none(),
      "alpha"_a = decimal(fd.alpha), "bbox_size"_a = decimal(fd.boundingBoxSize),
      "lambda_"_a = decimal(fd.lambda), "nmin"_a = fd.nMin, "edge"_a = decimal(fd.edgeThreshold),
      "corner"_a = decimal(fd.cornerThreshold), "sharp"_a = fd.useSharpFeatures, "trim"_a = pd.trim,
      "noise_floor"_a = pd.noiseFloor, "tile_level"_a = py::none(), "min_level"_a = py::none(),
      "(plan, points, normals): a tiled run's plan (bytes) and its points as tiles take them.");
  // Python holds the plan as opaque bytes, so this and the next two functions unpack it to answer
  // a single question about it.
  m.def(
      "_tile_count", [](const py::bytes& plan) { return tileCount(planOf(plan)); }, "plan"_a);
  m.def(
      "_tile_margin", [](const py::bytes& plan) { return planOf(plan).margin; }, "plan"_a);
  m.def(
      "_tile_has_cells",
      [](const py::bytes& planIn, int tile) {
        const TilePlan plan = planOf(planIn);
        long long lo[3], hi[3];
        // The range is tested before tileCells() is asked, so a tile number outside the plan gives
        // False. The bounds written to lo and hi are not needed; only the answer whether there are
        // cells counts.
        return tile >= 0 && tile < tileCount(plan) && tileCells(plan, tile, lo, hi);
      },
      "plan"_a, "tile"_a);
  // The data passed along sets the order of these steps. _tile_plan gives the plan and points,
  // _tile_members picks each tile's points, and _run_tile returns a piece and its band.
  // _tile_incoming turns the bands into further seeds for another _run_tile, and _weld_tiles joins
  // the pieces.
  m.def("_tile_members", &tileMembers, "plan"_a, "points"_a, "tiles"_a, "margins"_a);
  m.def("_run_tile", &runTileArrays, "plan"_a, "tile"_a, "points"_a, "normals"_a, "read_order"_a,
        "margin"_a, "seeds"_a);
  m.def("_tile_incoming", &tileIncoming, "plan"_a, "bands"_a, "seeds"_a);
  m.def("_weld_tiles", &weldArrays, "plan"_a, "pieces"_a);
  // varnek.distributed: the Python module beside this one, imported on first use.
  m.def("__getattr__", [](const std::string& name) -> py::object {
    // Python calls a module's __getattr__ only for names it does not find in the usual way. The
    // tiles can thus be used without importing that module or what it depends on; a repeated
    // access gets the already loaded module from Python's import cache.
    if (name == "distributed") return py::module_::import("varnek_distributed");
    // It has to be AttributeError: hasattr() and getattr() with a default recognise a missing name
    // by that type and would let any other exception through.
    PyErr_SetString(PyExc_AttributeError,
                    ("module 'varnek' has no attribute '" + name + "'").c_str());
    throw py::error_already_set();
  });

  m.def("read_points", &readPoints, "path"_a, "format"_a = py::none(),
        R"(Reads a point cloud (.pwn, .ply, .xyz, .xyzn, .txt, .las; by the extension, or
`format` such as "ply") as (points, normals), float32 (N, 3) arrays (the points
in float64 for a cloud far from zero for its size), normals pointing out as in
the file; points with a zero normal are dropped. A file
without normals (.xyz, LAS) gives normals of 0. Raises OSError with the reader's message
(file, record) on failure.)");
  m.def("write_mesh", &writeMeshFile, "path"_a, "vertices"_a, "faces"_a, "format"_a = py::none(),
        "ascii"_a = false,
        R"(Writes a triangle mesh at exactly `path`, as varnek-cli writes it, in the format of
the extension (.ply, .obj, .off, .stl, .polyWithN with vertex normals, .poly) or
`format`; any other name is written as .poly. `ascii` writes .ply as text. faces
is an integer (K, 3) array of vertex indices. Raises OSError on failure.)");
}
