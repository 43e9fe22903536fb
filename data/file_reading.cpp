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

Number parseReal(std::string_view text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no '+'; the C reader does.
  if (first < last && *first == '+') {
    ++first;
    if (first == last || *first == '-' || *first == '+') return Number::notNumber;
  }
  if (first == last) return Number::notNumber;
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

int splitFields(std::string_view line, std::string_view* fields, int most, bool commas) {
  int count = 0;
  const std::size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
  auto store = [&](std::size_t start, std::size_t end) {
    while (start < end && blank(line[start])) ++start;
    while (end > start && blank(line[end - 1])) --end;
    if (count < most) fields[count] = line.substr(start, end - start);
    ++count;
  };
  if (commas) {
    // Fields end at commas only; blanks around them are trimmed, blanks
    // inside stay and make the field no number ("1,5 2,5").
    std::size_t start = 0;
    for (std::size_t i = 0; i <= n; ++i)
      if (i == n || line[i] == ',') {
        store(start, i);
        start = i + 1;
      }
    return count;
  }
  std::size_t i = 0;
  while (i < n) {
    while (i < n && blank(line[i])) ++i;
    if (i == n) break;
    const std::size_t start = i;
    while (i < n && !blank(line[i])) ++i;
    store(start, i);
  }
  return count;
}

// === Samples

SampleCollector::SampleCollector(std::size_t expected, bool normals) : normals_(normals) {
  points_.reserve(expected);
  if (normals_) storedNormals_.reserve(expected);
}

std::string SampleCollector::add(const double* position, const double* normal) {
  static constexpr const char* kNames[] = {"x", "y", "z", "nx", "ny", "nz"};
  ++read_;
  float stored[6] = {};
  const int values = normals_ ? 6 : 3;
  for (int k = 0; k < values; ++k) {
    const double v = k < 3 ? position[k] : normal[k - 3];
    if (!std::isfinite(v))
      return std::string(kNames[k]) + " is not a finite number (" +
             (std::isnan(v) ? "nan" : "inf") + ")";
    stored[k] = float(v);
    if (!std::isfinite(stored[k]))
      return std::string(kNames[k]) + " is out of range for single precision";
  }
  if (normals_) {
    // -0 compares equal to 0: any mix of zeros drops the point.
    if (stored[3] == 0 && stored[4] == 0 && stored[5] == 0) return {};
    storedNormals_.push_back({-stored[3], -stored[4], -stored[5]});
  }
  points_.push_back({stored[0], stored[1], stored[2]});
  return {};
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
}

}  // namespace varnek::file_reading
