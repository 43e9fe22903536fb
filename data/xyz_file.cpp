// .xyz, .xyzn and .txt point files: one point a line, "x y z" or
// "x y z nx ny nz", separated by blanks, tabs or commas.
#include <cstring>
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
    std::string_view fields[7];
    // Commas separate only when a line has them; then blanks may surround them
    // but not stand between numbers ("1,5 2,5" is a decimal comma, refused).
    const bool commas = line.find(',') != std::string_view::npos;
    const int count = splitFields(line, fields, 7, commas);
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
    } else if (count != width) {
      return fail(at(), std::to_string(count) + " numbers where the lines before have " +
                            std::to_string(width));
    }
    double values[6];
    for (int k = 0; k < width; ++k) {
      static constexpr const char* kNames[] = {"x", "y", "z", "nx", "ny", "nz"};
      const Number result = parseReal(fields[k], values[k]);
      if (result != Number::ok)
        return fail(at(), std::string(kNames[k]) + ": " + describe(result, fields[k]));
    }
    if (std::string problem = samples->add(values, width == 6 ? values + 3 : nullptr);
        !problem.empty())
      return fail(at(), problem);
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
