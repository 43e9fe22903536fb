// .xyz, .xyzn and .txt point files: one point a line, "x y z" or
// "x y z nx ny nz", separated by blanks, tabs or commas.
#include <cstring>
#include <limits>
#include <string>

#include "data/file_reading.h"

namespace varnek::file_reading {

namespace {

bool blankOrComment(std::string_view line) {
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') continue;
    return c == '#';
  }
  return true;
}

}  // namespace

// Hot path of reading text clouds (watched by point_cloud_io_bench): no
// allocation per line.
FileStatus readXyz(PointSet& set, ByteSource& in, const std::string& name, bool& hasNormals) {
  set = PointSet{};
  hasNormals = false;
  LineReader lines(in);
  std::string_view line;
  int width = 0;  // numbers per line, set by the first line of numbers
  // The first line of numbers decides about normals; the collector is made then.
  SampleCollector* samples = nullptr;
  SampleCollector withNormals(0, true), withoutNormals(0, false);
  auto fail = [&](const std::string& where, const std::string& what) {
    set = PointSet{};
    return FileStatus::failure(name + ": " + where + ": " + what);
  };
  while (lines.next(line)) {
    if (blankOrComment(line)) continue;
    std::string_view fields[6];
    double values[6];
    Number results[6];
    // Commas separate only when a line has them; then blanks may surround them
    // but not stand between numbers ("1,5 2,5" is a decimal comma, refused).
    bool commas = false;
    int count = readNumbers(line, false, 6, values, fields, results, &commas);
    if (commas) count = readNumbers(line, true, 6, values, fields, results);
    auto at = [&] {
      return "record " + std::to_string((samples ? samples->read() : 0) + 1) + " (line " +
             std::to_string(lines.lineNumber()) + ")";
    };
    if (width == 0) {
      if (count != 3 && count != 6)
        return fail(at(), "expected 3 numbers (x y z) or 6 (x y z nx ny nz), found " +
                              std::to_string(count));
      width = count;
      samples = width == 6 ? &withNormals : &withoutNormals;
      // Lines like this one up to the end: room for all of them at once,
      // rather than copies of the arrays as they grow.
      samples->reserve(in.remaining() / (line.size() + 1) + 2);
    } else if (count != width) {
      return fail(at(), std::to_string(count) + " numbers where the lines before have " +
                            std::to_string(width));
    }
    for (int k = 0; k < width; ++k) {
      static constexpr const char* kNames[] = {"x", "y", "z", "nx", "ny", "nz"};
      if (results[k] != Number::ok)
        return fail(at(), std::string(kNames[k]) + ": " + describe(results[k], fields[k]));
    }
    // A set counts its points in an int.
    if (samples->read() >= std::size_t(std::numeric_limits<int>::max()))
      return fail(at(), "more points than a set can hold (2147483647)");
    // parseReal took only values that are finite as floats.
    samples->addParsed(values, width == 6 ? values + 3 : nullptr);
  }
  if (lines.tooLong())
    return fail("line " + std::to_string(lines.lineNumber()), "longer than 16 MiB");
  if (in.readError()) return fail("cannot read", std::strerror(in.readError()));
  if (!samples) return fail("no points", "the file has no line of numbers");
  hasNormals = width == 6;
  samples->finish(set);
  return FileStatus::success();
}

}  // namespace varnek::file_reading
