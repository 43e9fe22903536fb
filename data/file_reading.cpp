#include "data/file_reading.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace varnek::file_reading {

namespace {

constexpr std::size_t kBlockSize = std::size_t(1) << 20;

}  // namespace

// === ByteSource

ByteSource::ByteSource(const char* data, std::size_t size)
    : p_(data), end_(data + size), total_(size), begin_(data), atEof_(true) {}

ByteSource::ByteSource(std::FILE* file, std::size_t size)
    : total_(size), file_(file), buffer_(kBlockSize) {
  begin_ = p_ = end_ = buffer_.data();
}

std::size_t ByteSource::fill(std::size_t n) {
  while (available() < n && !atEof_) {
    // Keep the unread bytes, move them to the front, append the next block.
    const std::size_t keep = available();
    consumed_ += std::size_t(p_ - begin_);
    if (buffer_.size() < n + kBlockSize / 2) {
      std::vector<char> bigger(std::max(n + kBlockSize, 2 * buffer_.size()));
      std::memcpy(bigger.data(), p_, keep);
      buffer_.swap(bigger);
    } else {
      std::memmove(buffer_.data(), p_, keep);
    }
    const std::size_t room = buffer_.size() - keep;
    const std::size_t got = std::fread(buffer_.data() + keep, 1, room, file_);
    if (got < room) {
      atEof_ = true;
      if (std::ferror(file_)) readError_ = errno ? errno : EIO;
    }
    begin_ = p_ = buffer_.data();
    end_ = p_ + keep + got;
  }
  return available();
}

bool ByteSource::skip(std::size_t n) {
  while (n > 0) {
    if (fill(std::min(n, kBlockSize)) == 0) return false;
    const std::size_t step = std::min(n, available());
    p_ += step;
    n -= step;
  }
  return true;
}

std::size_t ByteSource::remaining() const {
  const std::size_t done = consumed_ + std::size_t(p_ - begin_);
  return total_ > done ? total_ - done : 0;
}

// === LineReader

bool LineReader::next(std::string_view& line) {
  in_.advance(pending_);
  pending_ = 0;
  std::size_t searched = 0;
  for (;;) {
    const char* start = in_.data();
    const std::size_t have = in_.available();
    const void* eol =
        have > searched ? std::memchr(start + searched, '\n', have - searched) : nullptr;
    if (eol) {
      const std::size_t length = std::size_t(static_cast<const char*>(eol) - start);
      pending_ = length + 1;
      line = std::string_view(start, length);
      break;
    }
    if (have >= kMaxLine) {
      tooLong_ = true;
      ++line_;
      return false;
    }
    searched = have;
    if (in_.fill(have + 1) == have) {
      // The last line has no line break.
      if (have == 0) return false;
      pending_ = have;
      line = std::string_view(start, have);
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++line_;
  return true;
}

// === Numbers

namespace {

// The digits of "-12.345678" and the like: m the digits as one integer, k
// the count of decimals.
struct Decimal {
  std::uint64_t m = 0;
  int digits = 0, decimals = 0;
  bool negative = false;

  // m / 10^k is correctly rounded to double when m <= 2^53 and k <= 22 (both
  // exact, one division): at most 19 digits, no exponent.
  bool exact() const {
    return digits > 0 && digits <= 19 && decimals <= 22 && m <= (std::uint64_t(1) << 53);
  }
  double value() const {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double d = double(m) / kPow10[decimals];
    return negative ? -d : d;
  }
};

// Reads a sign, digits, a point and digits from p on, leaving p after them.
inline Decimal scanDecimal(const char*& p, const char* end) {
  Decimal d;
  d.negative = p < end && *p == '-';
  if (d.negative) ++p;
  while (p < end && unsigned(*p - '0') < 10) {
    d.m = d.m * 10 + unsigned(*p++ - '0');
    ++d.digits;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && unsigned(*p - '0') < 10) {
      d.m = d.m * 10 + unsigned(*p++ - '0');
      ++d.digits;
      ++d.decimals;
    }
  }
  return d;
}

// What the writers produce, "-12.345678", without from_chars; false for
// everything else (exponents, long mantissas, malformed text).
bool plainDecimal(const char* first, const char* last, double& value) {
  const char* q = first;
  const Decimal d = scanDecimal(q, last);
  if (q != last || !d.exact()) return false;
  value = d.value();
  return true;
}

// The checks of a finite double about to become a float: a double rounded
// onto a float half-way point is moved one step of its own towards the
// correctly rounded float of the text, so that it still holds the text to
// double precision (a far cloud's world position) and rounds to that float;
// one below the normal floats becomes that float; beyond the floats is out of range.
Number checkFloatSlowly(const char* first, const char* last, double& value) {
  // A float has 24 significant bits, a double 53: a double whose 29 bits below
  // the float's last one are exactly 1000...0 lies half-way between two floats
  // (and may have been rounded there). Subnormal floats have fewer bits still.
  const double magnitude = std::fabs(value);
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool halfway = (bits & ((std::uint64_t(1) << 29) - 1)) == (std::uint64_t(1) << 28);
  if (halfway || (magnitude < double(std::numeric_limits<float>::min()) && magnitude != 0)) {
    float narrow = 0;
    auto [end3, ec3] = std::from_chars(first, last, narrow);
    if (end3 == last && ec3 == std::errc()) {
      if (halfway && magnitude >= double(std::numeric_limits<float>::min()) &&
          double(narrow) != value)
        value = std::nextafter(value, double(narrow));
      else
        value = narrow;
    } else if (ec3 == std::errc::result_out_of_range) {
      if (magnitude >= 1) return Number::outOfRange;
      // Below the smallest float: 0 with the sign, as the C reader gives.
      value = std::signbit(value) ? -0.0 : 0.0;
    }
  }
  if (std::isinf(float(value))) return Number::outOfRange;
  return Number::ok;
}

// The common case inline: a normal float's range away from its largest
// binade, not on a half-way point.
inline Number checkFloat(const char* first, const char* last, double& value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const unsigned exponent = unsigned(bits >> 52) & 0x7ff;
  const bool halfway = (bits & ((std::uint64_t(1) << 29) - 1)) == (std::uint64_t(1) << 28);
  if (!halfway && exponent >= 1023 - 126 && exponent <= 1023 + 126) return Number::ok;
  if (value == 0) return Number::ok;
  return checkFloatSlowly(first, last, value);
}

}  // namespace

Number parseReal(std::string_view text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no '+'; the C reader does.
  if (first < last && *first == '+') {
    ++first;
    if (first == last || *first == '-' || *first == '+') return Number::notNumber;
  }
  if (first == last) return Number::notNumber;
  if (plainDecimal(first, last, value)) return checkFloat(first, last, value);
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::invalid_argument || end != last) return Number::notNumber;
  if (ec == std::errc::result_out_of_range) {
    // Beyond double: either far too large, or so small that it is 0.
    long double wide = 0;
    auto [end2, ec2] = std::from_chars(first, last, wide);
    if (end2 != last || (ec2 != std::errc() && ec2 != std::errc::result_out_of_range))
      return Number::notNumber;
    if (ec2 == std::errc::result_out_of_range) {
      // Beyond long double too: the exponent's sign tells which.
      const std::string_view rest(first, std::size_t(last - first));
      const std::size_t e = rest.find_first_of("eE");
      if (e == std::string_view::npos || e + 1 >= rest.size() || rest[e + 1] != '-')
        return Number::outOfRange;
      wide = 0;
    }
    if (std::fabs(wide) > 1) return Number::outOfRange;
    value = *first == '-' ? -0.0 : 0.0;
    return Number::ok;
  }
  if (!std::isfinite(value)) return Number::notFinite;
  return checkFloat(first, last, value);
}

std::string describe(Number result, std::string_view text) {
  std::string shown;
  for (char c : text) {
    if (shown.size() == 24) {
      shown += "...";
      break;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    shown += (u >= 0x20 && u < 0x7f) ? c : '?';
  }
  switch (result) {
    case Number::ok:
      break;
    case Number::notNumber:
      return "not a number (\"" + shown + "\")";
    case Number::outOfRange:
      return "number out of range (\"" + shown + "\")";
    case Number::notFinite:
      return "not a finite number (\"" + shown + "\")";
  }
  return {};
}

namespace {

// Blank, \t, \v, \f and \r: the separators of the text formats.
struct BlankTable {
  bool blank[256] = {};
  constexpr BlankTable() {
    for (unsigned char c : {' ', '\t', '\v', '\f', '\r'}) blank[c] = true;
  }
};
constexpr BlankTable kBlanks;

inline bool isBlank(char c) { return kBlanks.blank[static_cast<unsigned char>(c)]; }

}  // namespace

// Hot path of the text readers (watched by point_cloud_io_bench).
int splitFields(std::string_view line, std::string_view* fields, int most, bool commas) {
  int count = 0;
  const char* p = line.data();
  const char* const end = p + line.size();
  if (!commas) {
    for (;;) {
      while (p < end && isBlank(*p)) ++p;
      if (p == end) return count;
      const char* start = p;
      while (p < end && !isBlank(*p)) ++p;
      if (count < most) fields[count] = std::string_view(start, std::size_t(p - start));
      ++count;
    }
  }
  // Fields end at commas only; blanks around them are trimmed, blanks inside
  // stay and make the field no number ("1,5 2,5").
  for (;;) {
    const char* start = p;
    while (p < end && *p != ',') ++p;
    const char* stop = p;
    while (start < stop && isBlank(*start)) ++start;
    while (stop > start && isBlank(stop[-1])) --stop;
    if (count < most) fields[count] = std::string_view(start, std::size_t(stop - start));
    ++count;
    if (p == end) return count;
    ++p;
  }
}

int readLineNumbers(const char*& p, const char* end, int most, double* values,
                    std::string_view* fields, Number* results, bool* commasSeen, bool& newline) {
  // One pass: each token's digits are taken as they are found; only tokens
  // that are not plain decimals are looked at again by parseReal.
  newline = false;
  int count = 0;
  for (;;) {
    while (p < end && isBlank(*p)) ++p;
    if (p == end) return count;
    if (*p == '\n') {
      ++p;
      newline = true;
      return count;
    }
    const char* start = p;
    const bool wanted = count < most;
    const Decimal decimal = wanted ? scanDecimal(p, end) : Decimal{};
    const bool plain = (p == end || isBlank(*p) || *p == '\n') && decimal.exact();
    while (p < end && !isBlank(*p) && *p != '\n') {
      if (*p == ',' && commasSeen) {
        *commasSeen = true;
        return count;
      }
      ++p;
    }
    if (!wanted) {
      ++count;
      continue;
    }
    fields[count] = std::string_view(start, std::size_t(p - start));
    if (plain) {
      values[count] = decimal.value();
      results[count] = checkFloat(start, p, values[count]);
    } else {
      results[count] = parseReal(fields[count], values[count]);
    }
    ++count;
  }
}

int readNumbers(std::string_view line, bool commas, int most, double* values,
                std::string_view* fields, Number* results, bool* commasSeen) {
  if (commas) {
    const int count = splitFields(line, fields, most, true);
    for (int k = 0; k < std::min(count, most); ++k) results[k] = parseReal(fields[k], values[k]);
    return count;
  }
  const char* p = line.data();
  bool newline = false;
  return readLineNumbers(p, p + line.size(), most, values, fields, results, commasSeen, newline);
}

// === Samples

SampleCollector::SampleCollector(std::size_t expected, bool normals) : normals_(normals) {
  points_.reserve(expected);
  world_.reserve(3 * expected);
  if (normals_) storedNormals_.reserve(expected);
}

std::string SampleCollector::problem() const {
  static constexpr const char* kNames[] = {"x", "y", "z", "nx", "ny", "nz"};
  if (bad_ < 0) return "stopped";
  const std::string name = kNames[bad_];
  if (std::isnan(badValue_)) return name + " is not a finite number (nan)";
  if (std::isinf(badValue_)) return name + " is not a finite number (inf)";
  return name + " is out of range for single precision";
}

void SampleCollector::finish(PointSet& set) {
  set = PointSet{};
  if (points_.size() > std::size_t(std::numeric_limits<int>::max())) return;
  set.count = int(points_.size());
  set.points = std::move(points_);
  if (normals_)
    set.normals = std::move(storedNormals_);
  else
    set.normals.assign(set.points.size(), Float3{});
  set.marks.assign(set.points.size(), 0);
  keepOwnOrigin(set, world_);
  world_ = {};
}

}  // namespace varnek::file_reading
