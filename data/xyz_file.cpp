// .xyz, .xyzn and .txt point files: one point a line, "x y z" or
// "x y z nx ny nz", separated by blanks, tabs or commas.
#include <algorithm>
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
FileStatus readXyz(PointSet& set, ByteSource& in, const std::string& name, bool& hasNormals,
                   const SampleSink* sink) {
  set = PointSet{};
  hasNormals = false;
  int width = 0;  // numbers per line, set by the first line of numbers
  // The first line of numbers decides about normals; the collector is made then.
  SampleCollector* samples = nullptr;
  SampleCollector withNormals(0, true), withoutNormals(0, false);
  withNormals.streamTo(sink);
  withoutNormals.streamTo(sink);
  long long lineNumber = 0;
  auto fail = [&](const std::string& where, const std::string& what) {
    set = PointSet{};
    return FileStatus::failure(name + ": " + where + ": " + what);
  };
  // Lines are parsed where they lie in the input's buffer while this much is
  // in view; a longer line, a comment or a line with commas goes the slow way.
  constexpr std::size_t kLookahead = std::size_t(1) << 16;
  for (;;) {
    if (in.available() < kLookahead) in.fill(kLookahead);
    const char* start = in.data();
    const char* end = start + in.available();
    if (start == end) break;
    ++lineNumber;
    std::string_view fields[6];
    double values[6];
    Number results[6];
    const char* p = start;
    bool commas = false, newline = false;
    int count = readLineNumbers(p, end, 6, values, fields, results, &commas, newline);
    std::string_view line;  // the whole line, on the slow way only
    if (commas || (!newline && !in.allInView()) || (count > 0 && fields[0][0] == '#')) {
      LineReader lines(in);
      if (!lines.next(line)) {
        if (lines.tooLong())
          return fail("line " + std::to_string(lineNumber), "longer than 16 MiB");
        break;
      }
      lines.release();
      if (blankOrComment(line)) continue;
      // Commas separate only when a line has them; then blanks may surround
      // them but not stand between numbers ("1,5 2,5" is a decimal comma, refused).
      commas = line.find(',') != std::string_view::npos;
      count = readNumbers(line, commas, 6, values, fields, results);
    } else {
      in.advance(std::size_t(p - start));
      if (count == 0) continue;
    }
    auto at = [&] {
      return "record " + std::to_string((samples ? samples->read() : 0) + 1) + " (line " +
             std::to_string(lineNumber) + ")";
    };
    if (width == 0) {
      if (count != 3 && count != 6)
        return fail(at(), "expected 3 numbers (x y z) or 6 (x y z nx ny nz), found " +
                              std::to_string(count));
      width = count;
      samples = width == 6 ? &withNormals : &withoutNormals;
      // Lines like this one up to the end: room for all of them at once,
      // rather than copies of the arrays as they grow.
      const std::size_t length = line.empty() ? std::size_t(p - start) : line.size() + 1;
      if (!sink) samples->reserve(in.remaining() / std::max<std::size_t>(length, 1) + 2);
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
    if (!samples->addParsed(values, width == 6 ? values + 3 : nullptr))
      return fail(at(), samples->problem());
  }
  if (in.readError()) return fail("cannot read", std::strerror(in.readError()));
  if (!samples) return fail("no points", "the file has no line of numbers");
  hasNormals = width == 6;
  samples->finish(set);
  return FileStatus::success();
}

}  // namespace varnek::file_reading
