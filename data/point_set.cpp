#include "data/point_set.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "data/text_file.h"

namespace varnek {

void PointSet::allocate(int n) {
  if (n < 0) n = 0;
  count = n;
  points.assign(n, Float3{});
  normals.assign(n, Float3{});
  marks.assign(n, 0);
  readOrder.clear();
}

void restoreReadOrder(PointSet& set) {
  std::vector<int>& order = set.readOrder;
  if (set.tree) return;  // its cells are ranges of the present order
  if (order.size() != size_t(set.count)) {
    order.clear();
    return;
  }
  // Entry i belongs at order[i]: each swap puts one entry in its place.
  for (int i = 0; i < set.count; ++i) {
    while (order[size_t(i)] != i) {
      const size_t k = size_t(order[size_t(i)]);
      std::swap(set.points[size_t(i)], set.points[k]);
      std::swap(set.normals[size_t(i)], set.normals[k]);
      std::swap(set.marks[size_t(i)], set.marks[k]);
      std::swap(order[size_t(i)], order[k]);
    }
  }
  order.clear();
}

void PointSet::boundingBox(Float3& min, Float3& max) const {
  min = {1e10f, 1e10f, 1e10f};
  max = {-1e10f, -1e10f, -1e10f};
  for (int i = 0; i < count; ++i) {
    const Float3& p = points[i];
    if (p.x < min.x) min.x = p.x;
    if (p.x > max.x) max.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.y > max.y) max.y = p.y;
    if (p.z < min.z) min.z = p.z;
    if (p.z > max.z) max.z = p.z;
  }
}

namespace {

// The white space of the C reader: blank, \t, \n, \v, \f, \r.
bool isSpace(char c) {
  const unsigned u = static_cast<unsigned char>(c);
  return u <= ' ' && ((std::uint64_t(1) << u) & 0x100003e00ULL) != 0;
}

enum class Token { ok, end, notNumber, outOfRange, notFinite };

// Longer tokens are not numbers. The scanner keeps at least this many bytes
// ahead of a token in its buffer, so every shorter token is seen whole.
constexpr std::ptrdiff_t kMaxToken = 128;
constexpr std::size_t kBlockSize = std::size_t(1) << 20;

// Reads the white-space separated numbers of a .pwn file without the C
// library's locale, either from memory or from a file in blocks of 1 MiB.
// Hot path of reading (watched by pwn_io_bench): no allocation per number.
class PwnScanner {
 public:
  // Over `size` bytes already in memory.
  PwnScanner(const char* data, std::size_t size)
      : begin_(data), p_(data), end_(data + size), total_(size), atEof_(true) {}
  // Over an open file of `size` bytes, read block by block.
  PwnScanner(std::FILE* file, std::size_t size) : total_(size), file_(file), buffer_(kBlockSize) {
    begin_ = p_ = end_ = buffer_.data();
  }

  // Bytes of the input after the current position.
  std::size_t remainingBytes() const {
    const std::size_t done = consumed_ + std::size_t(p_ - begin_);
    return total_ > done ? total_ - done : 0;
  }
  const char* position() const { return p_; }
  int readError() const { return readError_; }
  // Bytes of the input before the current position.
  std::size_t offset() const { return consumed_ + std::size_t(p_ - begin_); }
  // For a scanner started in the middle of a file: the line breaks before
  // its start, so that messages name the file's lines.
  void startAtLine(long long linesBefore) { linesBefore_ = linesBefore; }

  // On failure `tokenStart` is where the offending token starts.
  Token readInt(long long& value) {
    if (!skipSpace()) return Token::end;
    tokenStart = p_;
    const char* s = skipPlus();
    if (!s) return Token::notNumber;
    auto [q, ec] = std::from_chars(s, end_, value);
    if (ec == std::errc::invalid_argument || !atDelimiter(q)) return Token::notNumber;
    if (ec == std::errc::result_out_of_range) return Token::outOfRange;
    p_ = q;
    return Token::ok;
  }

  // `wide`, when given, gets the value in double precision.
  Token readFloat(float& value, double* wide = nullptr) {
    if (!skipSpace()) return Token::end;
    tokenStart = p_;
    const char* s = skipPlus();
    if (!s) return Token::notNumber;
    double d = 0;
    if (const char* q = readPlainDecimal(s, value, d)) {
      if (wide) *wide = d;
      p_ = q;
      return Token::ok;
    }
    if (wide) std::from_chars(s, end_, *wide);
    auto [q, ec] = std::from_chars(s, end_, value);
    if (ec == std::errc::invalid_argument || !atDelimiter(q)) return Token::notNumber;
    if (ec == std::errc::result_out_of_range) {
      // Too small for a float rounds towards 0, as the C library's reader does;
      // too large is an error.
      double wide = 0;
      auto [q2, ec2] = std::from_chars(s, end_, wide);
      if (ec2 != std::errc() || q2 != q) return Token::outOfRange;
      value = float(wide);
      if (!std::isfinite(value)) return Token::outOfRange;
    } else if (!std::isfinite(value)) {
      return Token::notFinite;
    }
    p_ = q;
    return Token::ok;
  }

  bool readFloat3(Float3& v, Token& result, double* wide = nullptr) {
    if ((result = readFloat(v.x, wide)) != Token::ok) return false;
    if ((result = readFloat(v.y, wide ? wide + 1 : nullptr)) != Token::ok) return false;
    return (result = readFloat(v.z, wide ? wide + 2 : nullptr)) == Token::ok;
  }

  // 1-based line of `at` (a position in the current buffer), for messages only.
  long long lineOf(const char* at) const { return 1 + linesBefore_ + std::count(begin_, at, '\n'); }

  // The token at `at`, shortened and with unprintable bytes replaced, for messages.
  std::string tokenText(const char* at) const {
    std::string text;
    for (const char* q = at; q < end_ && !isSpace(*q); ++q) {
      if (text.size() == 24) {
        text += "...";
        break;
      }
      const unsigned char c = static_cast<unsigned char>(*q);
      text += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
    }
    return text;
  }

  // Steps over a UTF-8 byte-order mark at the start (Windows tools write one).
  void skipByteOrderMark() {
    if (!atEof_ && end_ - p_ < 3) refill();
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  }

  const char* tokenStart = nullptr;

 private:
  // Fast path for what the writers produce, "-12.345678": at most 19 digits, no
  // exponent. The digits m and the count k of decimals give m / 10^k, correctly
  // rounded to double when m <= 2^53 and k <= 22; rounding that double to float
  // is then the correctly rounded float unless the double lies exactly halfway
  // between two floats. Everything else (exponents, long mantissas, halfway
  // cases, malformed text) returns nullptr and goes to from_chars.
  const char* readPlainDecimal(const char* s, float& value, double& wide) const {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* q = s;
    const bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    std::uint64_t m = 0;
    int digits = 0, decimals = 0;
    while (q < end_ && unsigned(*q - '0') < 10) {
      m = m * 10 + unsigned(*q++ - '0');
      ++digits;
    }
    if (q < end_ && *q == '.') {
      ++q;
      while (q < end_ && unsigned(*q - '0') < 10) {
        m = m * 10 + unsigned(*q++ - '0');
        ++digits;
        ++decimals;
      }
    }
    if (digits == 0 || digits > 19 || !atDelimiter(q)) return nullptr;
    if (m > (std::uint64_t(1) << 53) || decimals > 22) return nullptr;
    const double d = double(m) / kPow10[decimals];
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // A float has 24 significant bits, a double 53: halfway means the 29 bits
    // below the float's last one are exactly 1000...0.
    if ((bits & ((std::uint64_t(1) << 29) - 1)) == (std::uint64_t(1) << 28)) return nullptr;
    const float f = float(d);
    value = negative ? -f : f;
    wide = negative ? -d : d;
    return q;
  }

  // Moves to the next token, reading on so that the token and kMaxToken bytes
  // after it are in the buffer (or the input ends first). False at the end.
  bool skipSpace() {
    for (;;) {
      while (p_ < end_ && isSpace(*p_)) ++p_;
      if (atEof_) return p_ < end_;
      if (end_ - p_ >= kMaxToken) return true;
      refill();
    }
  }

  // Keeps the unread bytes, moves them to the front and appends the next block.
  void refill() {
    linesBefore_ += std::count(begin_, p_, '\n');
    consumed_ += std::size_t(p_ - begin_);
    const std::size_t keep = std::size_t(end_ - p_);
    std::memmove(buffer_.data(), p_, keep);
    const std::size_t got = std::fread(buffer_.data() + keep, 1, buffer_.size() - keep, file_);
    if (got < buffer_.size() - keep) {
      atEof_ = true;
      if (std::ferror(file_)) readError_ = errno ? errno : EIO;
    }
    begin_ = p_ = buffer_.data();
    end_ = begin_ + keep + got;
  }

  // The C reader takes a leading '+', which from_chars does not; nullptr for "+-1" and a lone "+".
  const char* skipPlus() const {
    if (*p_ != '+') return p_;
    if (p_ + 1 == end_ || p_[1] == '-' || p_[1] == '+' || isSpace(p_[1])) return nullptr;
    return p_ + 1;
  }

  // A number ends at a blank or at the end of the input; a number longer than
  // kMaxToken is refused wherever it lies, so block boundaries never matter.
  bool atDelimiter(const char* q) const {
    if (q - tokenStart > kMaxToken) return false;
    return q < end_ ? isSpace(*q) : atEof_;
  }

  const char* begin_ = nullptr;  // start of the buffer
  const char* p_ = nullptr;      // next unread byte
  const char* end_ = nullptr;    // end of the valid bytes
  std::size_t total_ = 0;        // size of the whole input
  std::size_t consumed_ = 0;     // bytes dropped from the front of the buffer so far
  long long linesBefore_ = 0;    // line breaks in those bytes
  bool atEof_ = false;
  int readError_ = 0;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
};

std::string describe(const PwnScanner& in, Token token) {
  switch (token) {
    case Token::ok:
      break;
    case Token::end:
      return "the file ends early";
    case Token::notNumber:
      return "not a number (\"" + in.tokenText(in.tokenStart) + "\")";
    case Token::outOfRange:
      return "number out of range (\"" + in.tokenText(in.tokenStart) + "\")";
    case Token::notFinite:
      return "not a finite number (\"" + in.tokenText(in.tokenStart) + "\")";
  }
  return {};
}

FileStatus readFailure(const PwnScanner& in, const std::string& name) {
  return FileStatus::failure(name + ": cannot read: " + std::strerror(in.readError()));
}

FileStatus recordFailure(PointSet& set, const PwnScanner& in, Token token, const std::string& name,
                         long long record, long long n, const char* block) {
  set = PointSet{};
  if (token == Token::end && in.readError()) return readFailure(in, name);
  const char* at = token == Token::end ? in.position() : in.tokenStart;
  return FileStatus::failure(name + ": record " + std::to_string(record + 1) + " of " +
                             std::to_string(n) + " of the " + block + " (line " +
                             std::to_string(in.lineOf(at)) + "): " + describe(in, token));
}

// The point count at the start of a .pwn, checked against the bytes after it.
FileStatus readPwnCount(PwnScanner& in, const std::string& name, long long& n) {
  in.skipByteOrderMark();
  n = 0;
  const Token header = in.readInt(n);
  if (header == Token::end) {
    if (in.readError()) return readFailure(in, name);
    return FileStatus::failure(name + ": no point count: the file is empty");
  }
  if (header != Token::ok)
    return FileStatus::failure(
        name + ": the point count (line " + std::to_string(in.lineOf(in.tokenStart)) +
        ") is not a whole number (\"" + in.tokenText(in.tokenStart) +
        "\"); lines of x y z nx ny nz without a count read as .xyzn (--format xyzn)");
  if (n < 0) return FileStatus::failure(name + ": negative point count " + std::to_string(n));
  // Each point needs six numbers, each with at least one digit and one blank in
  // front of it; a count the file cannot hold fails before anything is reserved.
  const std::size_t rest = in.remainingBytes();
  if (n > 0x7fffffffLL || std::size_t(n) > rest / 12)
    return FileStatus::failure(
        name + ": the point count " + std::to_string(n) + " needs at least " +
        // 12 n overflows for counts beyond 7.7e17.
        (n <= std::numeric_limits<long long>::max() / 12 ? std::to_string(12 * n)
                                                         : "12 x " + std::to_string(n)) +
        " more bytes, but the file has " + std::to_string(rest) + " after the count");
  return FileStatus::success();
}

FileStatus readPwn(PointSet& set, PwnScanner& in, const std::string& name) {
  set = PointSet{};
  long long n = 0;
  if (FileStatus status = readPwnCount(in, name, n); !status) return status;
  set.allocate(int(n));
  // The positions in double as well, for a cloud far from zero (keepOwnOrigin).
  std::vector<double> world(3 * std::size_t(n));
  Token token = Token::ok;
  for (int i = 0; i < n; ++i)
    if (!in.readFloat3(set.points[i], token, &world[3 * std::size_t(i)]))
      return recordFailure(set, in, token, name, i, n, "points");

  // Compaction in place: j never overtakes i, and the kept points keep their order.
  int j = 0;
  for (int i = 0; i < n; ++i) {
    Float3 normal;
    if (!in.readFloat3(normal, token)) return recordFailure(set, in, token, name, i, n, "normals");
    // -0 compares equal to 0, so any mix of zeros drops the point.
    if (normal.x != 0 || normal.y != 0 || normal.z != 0) {
      set.points[j] = set.points[i];
      for (std::size_t k = 0; k < 3; ++k)
        world[3 * std::size_t(j) + k] = world[3 * std::size_t(i) + k];
      set.setNormal(j, -normal.x, -normal.y, -normal.z);
      ++j;
    }
  }
  set.count = j;
  keepOwnOrigin(set, world);
  return FileStatus::success();
}

}  // namespace

namespace {

// w - origin in single precision, where origin = k 10^p: the float of the
// exact difference of the decimals, origin's and the shortest one that reads
// back as w, as a reader of that difference's text would round it. So a cloud
// read from text and moved by a round offset gets its unmoved floats: w is
// only the double nearest its text, and far from zero that is up to half a
// unit in 1e-9 or so away, which takes about one coordinate in a hundred at
// 5e6 across a float's rounding boundary. Only where the boundary is that
// near is the decimal worked out.
float localCoordinate(double w, double origin, std::int64_t k, int p) {
  const double x = w - origin;
  if (k == 0 && origin != 0) return float(x);
  const double slack = std::fabs(w) * 2 * std::numeric_limits<double>::epsilon() +
                       std::fabs(origin) * 2 * std::numeric_limits<double>::epsilon();
  const float near = float(x);
  if (float(x - slack) == near && float(x + slack) == near) return near;
  // w as a decimal, mantissa times 10^exponent.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, w);
  if (written.ec != std::errc()) return near;
  __int128 mantissa = 0;
  int exponent = 0, digits = 0;
  bool negative = false, fraction = false;
  const char* c = text;
  if (c < written.ptr && *c == '-') negative = true, ++c;
  for (; c < written.ptr && *c != 'e'; ++c) {
    if (*c == '.') {
      fraction = true;
      continue;
    }
    if (++digits > 18) return near;
    mantissa = mantissa * 10 + (*c - '0');
    if (fraction) --exponent;
  }
  if (c < written.ptr) {
    int e = 0;
    if (std::from_chars(c + 1 + (c[1] == '+'), written.ptr, e).ec != std::errc()) return near;
    exponent += e;
  }
  if (negative) mantissa = -mantissa;
  // The difference in units of 10^low.
  const int low = std::min(exponent, p);
  if (exponent - low > 18 || p - low > 18) return near;
  __int128 a = mantissa, b = k;
  for (int i = low; i < exponent; ++i) a *= 10;
  for (int i = low; i < p; ++i) b *= 10;
  __int128 d = a - b;
  char difference[64];
  char* end = difference + sizeof difference;
  char* q = end;
  const bool below = d < 0;
  if (below) d = -d;
  do {
    *--q = char('0' + int(d % 10));
    d /= 10;
  } while (d != 0);
  if (below) *--q = '-';
  const std::string exact = std::string(q, end) + "e" + std::to_string(low);
  float result = near;
  if (std::from_chars(exact.data(), exact.data() + exact.size(), result).ec != std::errc())
    return near;
  return result;
}

}  // namespace

void keepOwnOrigin(PointSet& set, const std::vector<double>& world) {
  set.origin = {};
  if (set.count == 0 || world.size() < 3 * std::size_t(set.count)) return;
  Float3 lo, hi;
  set.boundingBox(lo, hi);
  double wlo[3], whi[3];
  for (int k = 0; k < 3; ++k) wlo[k] = whi[k] = world[std::size_t(k)];
  for (int i = 0; i < set.count; ++i)
    for (int k = 0; k < 3; ++k) {
      const double v = world[3 * std::size_t(i) + std::size_t(k)];
      wlo[k] = std::min(wlo[k], v);
      whi[k] = std::max(whi[k], v);
    }
  const OwnOrigin own = ownOrigin(lo, hi, wlo, whi);
  set.origin = own.origin;
  if (!own.far) return;
  for (int i = 0; i < set.count; ++i) set.points[i] = own.local(&world[3 * std::size_t(i)]);
}

OwnOrigin ownOrigin(const Float3& lo, const Float3& hi, const double wlo[3], const double whi[3]) {
  OwnOrigin own;
  const float diagonal = boxDiagonal(lo, hi);
  const float far =
      std::max({std::fabs(lo.x + hi.x), std::fabs(lo.y + hi.y), std::fabs(lo.z + hi.z)}) / 2;
  // A set without extent has nothing to keep precise.
  if (!(diagonal > 0) || !(far > kFarFromZero * diagonal)) return own;
  // The centre rounded to a power of ten below kFarFromZero diagonals, so
  // that the points stay as near their origin as a cloud that is not far is
  // to zero, and a cloud moved by a round offset (1e5, 5e6) gets the same
  // single-precision coordinates as it had before the move.
  own.far = true;
  own.p = int(std::floor(std::log10(double(kFarFromZero) * diagonal)));
  const double step = std::pow(10.0, own.p);
  double rounded[3];
  for (int a = 0; a < 3; ++a) {
    rounded[a] = std::round((wlo[a] + whi[a]) / 2 / step);
    // Beyond whole numbers a double holds exactly, the origin has no decimal
    // to subtract: 0 marks that, and the doubles are rounded as they are.
    own.k[a] = std::fabs(rounded[a]) < 0x1p53 ? std::int64_t(rounded[a]) : 0;
  }
  own.origin = {rounded[0] * step, rounded[1] * step, rounded[2] * step};
  return own;
}

Float3 OwnOrigin::local(const double* w) const {
  if (!far) return {float(w[0]), float(w[1]), float(w[2])};
  return {localCoordinate(w[0], origin.x, k[0], p), localCoordinate(w[1], origin.y, k[1], p),
          localCoordinate(w[2], origin.z, k[2], p)};
}

void rebase(PointSet& set, const Double3& origin) {
  const Double3 d{set.origin.x - origin.x, set.origin.y - origin.y, set.origin.z - origin.z};
  set.origin = origin;
  if (isZero(d)) return;
  for (int i = 0; i < set.count; ++i) {
    Float3& p = set.points[i];
    p = {float(d.x + double(p.x)), float(d.y + double(p.y)), float(d.z + double(p.z))};
  }
}

FileStatus readPwnFromMemory(PointSet& set, const char* data, std::size_t size,
                             const std::string& name) {
  PwnScanner in(data, size);
  return readPwn(set, in, name);
}

FileStatus readPwn(PointSet& set, const std::string& path) {
  set = PointSet{};
  std::FILE* file = nullptr;
  std::size_t size = 0;
  std::string contents;
  if (FileStatus status = openInput(path, file, size, contents); !status) return status;
  if (!file) return readPwnFromMemory(set, contents.data(), contents.size(), path);
  PwnScanner in(file, size);
  FileStatus status = readPwn(set, in, path);
  std::fclose(file);
  return status;
}

FileStatus streamPwnPoints(const std::string& path, const PwnPointSink& sink) {
  std::FILE* file = nullptr;
  std::size_t size = 0;
  std::string contents;
  if (FileStatus status = openInput(path, file, size, contents); !status) return status;
  if (!file)
    return FileStatus::failure(path + ": a .pwn is read as a stream only from a regular file");
  struct Closer {
    std::FILE* file;
    ~Closer() {
      if (file) std::fclose(file);
    }
  } closePoints{file};
  PointSet unused;
  // Where the normals start: after the count and every position.
  long long n = 0;
  std::size_t normalsAt = 0;
  long long linesBefore = 0;
  Token token = Token::ok;
  {
    PwnScanner in(file, size);
    if (FileStatus status = readPwnCount(in, path, n); !status) return status;
    Float3 p;
    for (long long i = 0; i < n; ++i)
      if (!in.readFloat3(p, token)) return recordFailure(unused, in, token, path, i, n, "points");
    normalsAt = in.offset();
    linesBefore = in.lineOf(in.position()) - 1;
  }
  // Then the two blocks side by side, each from its own stream.
  std::FILE* second = std::fopen(path.c_str(), "rb");
  Closer closeNormals{second};
  if (std::fseek(file, 0, SEEK_SET) != 0 || !second ||
      fseeko(second, off_t(normalsAt), SEEK_SET) != 0)
    return FileStatus::failure(path + ": cannot read: " + std::strerror(errno ? errno : EIO));
  PwnScanner points(file, size);
  long long again = 0;
  if (FileStatus status = readPwnCount(points, path, again); !status) return status;
  if (again != n) return FileStatus::failure(path + " changed while it was read.");
  PwnScanner normals(second, size - normalsAt);
  normals.startAtLine(linesBefore);
  for (long long i = 0; i < n; ++i) {
    Float3 p, normal;
    double world[3];
    if (!points.readFloat3(p, token, world))
      return recordFailure(unused, points, token, path, i, n, "points");
    if (!normals.readFloat3(normal, token))
      return recordFailure(unused, normals, token, path, i, n, "normals");
    if (normal.x == 0 && normal.y == 0 && normal.z == 0) continue;
    if (!sink(world, p, Float3{-normal.x, -normal.y, -normal.z}))
      return FileStatus::failure(path + ": stopped");
  }
  return FileStatus::success();
}

FileStatus writePwn(const PointSet& set, const std::string& path) {
  TextFileWriter out;
  FileStatus status = out.open(path);
  if (!status) return status;
  const int n = std::clamp(set.count, 0, int(std::min(set.points.size(), set.normals.size())));
  out.writeInt(n, '\n');
  for (int i = 0; i < n; ++i) out.writeFloat3Line(set.points[i], set.origin);
  for (int i = 0; i < n; ++i) {
    const Float3& v = set.normals[i];
    out.writeFloat3Line({-v.x, -v.y, -v.z});
  }
  return out.close();
}

}  // namespace varnek
