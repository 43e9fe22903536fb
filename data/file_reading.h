#pragma once

// Pieces the point-cloud readers share (.ply, .xyz): the input in blocks, the
// locale-free number parser and the one place where read values become the
// set's coordinates. Not for the hosts: they call data/file_formats.h.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_status.h"
#include "data/float3.h"
#include "data/point_set.h"

namespace varnek::file_reading {

// The bytes of a file, from memory or from an open file in blocks, with as
// many contiguous bytes in view as a record needs.
class ByteSource {
 public:
  // Over `size` bytes already in memory.
  ByteSource(const char* data, std::size_t size);
  // Over an open file; `size` is what the file holds, for the header checks.
  ByteSource(std::FILE* file, std::size_t size);

  // Makes at least `n` unread bytes contiguous at data(); fewer only when the
  // input ends first. Returns the number in view.
  std::size_t fill(std::size_t n);
  const char* data() const { return p_; }
  std::size_t available() const { return std::size_t(end_ - p_); }
  void advance(std::size_t n) { p_ += n; }
  // Skips `n` bytes, reading through them; false when the input ends first.
  bool skip(std::size_t n);
  // Bytes of the input after the current position (by the size given).
  std::size_t remaining() const;
  bool atEnd() { return fill(1) == 0; }
  // True when the rest of the input is all in view.
  bool allInView() const { return atEof_; }
  int readError() const { return readError_; }

 private:
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::size_t total_ = 0;
  std::size_t consumed_ = 0;  // bytes before the buffer's start
  const char* begin_ = nullptr;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  bool atEof_ = false;
  int readError_ = 0;
};

// Lines of text over a ByteSource: "\n" or "\r\n" ends a line.
class LineReader {
 public:
  explicit LineReader(ByteSource& in) : in_(in) {}
  // The next line without its line break; false at the end of the input or
  // for a line longer than kMaxLine (tooLong() then says so).
  bool next(std::string_view& line);
  long long lineNumber() const { return line_; }  // of the last line given
  bool tooLong() const { return tooLong_; }
  // Moves the source past the last line given (for a binary body after it).
  void release() {
    in_.advance(pending_);
    pending_ = 0;
  }
  static constexpr std::size_t kMaxLine = std::size_t(1) << 24;

 private:
  ByteSource& in_;
  std::size_t pending_ = 0;  // bytes of the last line given, still to advance over
  long long line_ = 0;
  bool tooLong_ = false;
};

enum class Number { ok, notNumber, outOfRange, notFinite };

// Parses all of `text` as a real number, whatever the process locale: an
// optional sign, decimals, an optional exponent, "inf" and "nan" (which give
// notFinite). Values too small for a float read as 0, too large for one give
// outOfRange. The result is the value of the text, except that where rounding
// it to a float would round twice (a float half-way point, a float
// subnormal) it is the correctly rounded float, so that the stored float is
// always the one std::from_chars gives for the text.
Number parseReal(std::string_view text, double& value);

// Why a number failed, with the text, for messages: "not a number (\"1,5\")".
std::string describe(Number result, std::string_view text);

// Splits `line` into fields at blanks and tabs or, when `commas`, at commas
// only (with the blanks around each field trimmed). Returns the number of
// fields; at most `most` are stored.
int splitFields(std::string_view line, std::string_view* fields, int most, bool commas);

// Collects the samples of a reader and applies the rules every format shares:
// a zero normal drops its point, a value that is not finite or does not fit
// the set's precision is an error. Values come in as double; this is the one
// place where they become the set's single-precision coordinates.
// Where a streaming read sends each kept sample instead of a set: the
// position as read (three doubles, world units) and the normal as a set
// stores it (negated; zero for a file without normals). Returning false
// stops a binary read there (add() fails with problem() "stopped").
using SampleSink = std::function<bool(const double* position, const Float3& storedNormal)>;

class SampleCollector {
 public:
  // Kept samples go to `sink` (not owned) instead of into the set; finish()
  // then gives an empty set.
  void streamTo(const SampleSink* sink) { sink_ = sink; }

  // `expected` samples are reserved (0: unknown); `normals` says whether the
  // file has them (without, every point is kept with a zero normal).
  SampleCollector(std::size_t expected, bool normals);

  // Takes x, y, z and, when the file has normals, nx, ny, nz (else null).
  // False when a value cannot be stored; problem() then says which and why.
  bool add(const double* position, const double* normal) {
    ++read_;
    const Float3 p{float(position[0]), float(position[1]), float(position[2])};
    // Also catches a finite double beyond the floats (it became infinite).
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      return refuse(position, 0);
    if (normals_) {
      const Float3 n{float(normal[0]), float(normal[1]), float(normal[2])};
      if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
        return refuse(normal, 3);
      // -0 compares equal to 0: any mix of zeros drops the point.
      if (n.x == 0 && n.y == 0 && n.z == 0) return true;
      if (sink_) return sink_->operator()(position, Float3{-n.x, -n.y, -n.z}) || stop();
      storedNormals_.push_back({-n.x, -n.y, -n.z});
    }
    if (sink_) return sink_->operator()(position, Float3{}) || stop();
    points_.push_back(p);
    world_.insert(world_.end(), position, position + 3);
    return true;
  }
  // add() for values parseReal accepted, which are finite as floats; false
  // only when the sink said stop.
  bool addParsed(const double* position, const double* normal) {
    ++read_;
    if (normals_) {
      const Float3 n{float(normal[0]), float(normal[1]), float(normal[2])};
      if (n.x == 0 && n.y == 0 && n.z == 0) return true;
      if (sink_) return (*sink_)(position, Float3{-n.x, -n.y, -n.z}) || stop();
      storedNormals_.push_back({-n.x, -n.y, -n.z});
    }
    if (sink_) return (*sink_)(position, Float3{}) || stop();
    points_.push_back({float(position[0]), float(position[1]), float(position[2])});
    world_.insert(world_.end(), position, position + 3);
    return true;
  }
  // What the last failed add() found: "nx is not a finite number (nan)".
  std::string problem() const;
  // Room for `n` samples in all, for readers that can only estimate the count.
  void reserve(std::size_t n) {
    points_.reserve(n);
    world_.reserve(3 * n);
    if (normals_) storedNormals_.reserve(n);
  }
  std::size_t read() const { return read_; }  // samples given so far, dropped ones too
  bool hasNormals() const { return normals_; }
  // Moves the kept samples into `set` (marks 0, normals negated as stored).
  void finish(PointSet& set);

 private:
  std::vector<Float3> points_;
  std::vector<double> world_;  // the positions as read, for keepOwnOrigin
  std::vector<Float3> storedNormals_;
  std::size_t read_ = 0;
  bool normals_;
  const SampleSink* sink_ = nullptr;
  // Notes the first of the three `values` that cannot be stored; false.
  bool refuse(const double* values, int first) {
    int k = 0;
    while (k < 2 && std::isfinite(float(values[k]))) ++k;
    bad_ = first + k;
    badValue_ = values[k];
    return false;
  }
  bool stop() {
    bad_ = -1;
    return false;
  }
  int bad_ = 0;  // the value of the last failed add(); -1: the sink stopped
  double badValue_ = 0;
};

// splitFields and parseReal in one: the first `most` fields parsed into
// `values` with their outcome in `results` and their text in `fields`.
// Returns the number of fields. Splitting at blanks with `commasSeen` given,
// a comma anywhere stops the work and sets *commasSeen.
int readNumbers(std::string_view line, bool commas, int most, double* values,
                std::string_view* fields, Number* results, bool* commasSeen = nullptr);

// readNumbers straight from the input: from `p` to the end of the line (a
// '\n', which is passed over, and `newline` set) or to `end`, `p` left after
// what was read. A comma stops it (with `commasSeen`) where it stands.
int readLineNumbers(const char*& p, const char* end, int most, double* values,
                    std::string_view* fields, Number* results, bool* commasSeen, bool& newline);

// === The readers (data/xyz_file.cpp, data/ply_file.cpp, data/las_file.cpp).
// Each fills `set` and says whether the file has normals; on failure the set
// is left empty.
FileStatus readXyz(PointSet& set, ByteSource& in, const std::string& name, bool& hasNormals,
                   const SampleSink* sink = nullptr);
// With `sink`, the samples go there and the set stays empty.
FileStatus readPly(PointSet& set, ByteSource& in, const std::string& name, bool& hasNormals,
                   const SampleSink* sink = nullptr);
FileStatus readLas(PointSet& set, ByteSource& in, const std::string& name, bool& hasNormals);

}  // namespace varnek::file_reading
