#include "data/point_set.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "data/text_file.h"

namespace varnek {

void PointSet::allocate(int n) {
  if (n < 0) n = 0;
  count = n;
  points.assign(n, Float3{});
  normals.assign(n, Float3{});
  marks.assign(n, 0);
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

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

enum class Token { ok, end, notNumber, outOfRange, notFinite };

// A cursor over the file's bytes that reads the white-space separated numbers
// of a .pwn file, without the C library's locale. Hot path of reading: no
// allocation per number.
class PwnScanner {
 public:
  PwnScanner(const char* data, std::size_t size) : begin_(data), p_(data), end_(data + size) {}

  std::size_t remainingBytes() const { return std::size_t(end_ - p_); }
  const char* position() const { return p_; }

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

  Token readFloat(float& value) {
    if (!skipSpace()) return Token::end;
    tokenStart = p_;
    const char* s = skipPlus();
    if (!s) return Token::notNumber;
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

  bool readFloat3(Float3& v, Token& result) {
    if ((result = readFloat(v.x)) != Token::ok) return false;
    if ((result = readFloat(v.y)) != Token::ok) return false;
    return (result = readFloat(v.z)) == Token::ok;
  }

  // 1-based line of `at`, for messages only.
  long long lineOf(const char* at) const { return 1 + std::count(begin_, at, '\n'); }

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

  const char* tokenStart = nullptr;

 private:
  bool skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
    return p_ < end_;
  }
  // The C reader takes a leading '+', which from_chars does not; nullptr for "+-1" and a lone "+".
  const char* skipPlus() const {
    if (*p_ != '+') return p_;
    if (p_ + 1 == end_ || p_[1] == '-' || p_[1] == '+' || isSpace(p_[1])) return nullptr;
    return p_ + 1;
  }
  bool atDelimiter(const char* q) const { return q == end_ || isSpace(*q); }

  const char* begin_;
  const char* p_;
  const char* end_;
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

FileStatus recordFailure(PointSet& set, const PwnScanner& in, Token token, const std::string& name,
                         long long record, long long n, const char* block) {
  set = PointSet{};
  const char* at = token == Token::end ? in.position() : in.tokenStart;
  return FileStatus::failure(name + ": record " + std::to_string(record + 1) + " of " +
                             std::to_string(n) + " of the " + block + " (line " +
                             std::to_string(in.lineOf(at)) + "): " + describe(in, token));
}

}  // namespace

FileStatus readPwnFromMemory(PointSet& set, const char* data, std::size_t size,
                             const std::string& name) {
  set = PointSet{};
  PwnScanner in(data, size);

  long long n = 0;
  const Token header = in.readInt(n);
  if (header == Token::end) return FileStatus::failure(name + ": no point count: the file is empty");
  if (header != Token::ok)
    return FileStatus::failure(name + ": the point count (line " +
                               std::to_string(in.lineOf(in.tokenStart)) +
                               ") is not a whole number (\"" + in.tokenText(in.tokenStart) + "\")");
  if (n < 0) return FileStatus::failure(name + ": negative point count " + std::to_string(n));
  // Each point needs six numbers, each with at least one digit and one blank in
  // front of it; a count the file cannot hold fails before anything is reserved.
  const std::size_t rest = in.remainingBytes();
  if (n > 0x7fffffffLL || std::size_t(n) > rest / 12)
    return FileStatus::failure(name + ": the point count " + std::to_string(n) +
                               " needs at least " + std::to_string(12 * n) +
                               " more bytes, but the file has " + std::to_string(rest) +
                               " after the count");

  set.allocate(int(n));
  Token token = Token::ok;
  for (int i = 0; i < n; ++i)
    if (!in.readFloat3(set.points[i], token))
      return recordFailure(set, in, token, name, i, n, "points");

  // Compaction in place: j never overtakes i, and the kept points keep their order.
  int j = 0;
  for (int i = 0; i < n; ++i) {
    Float3 normal;
    if (!in.readFloat3(normal, token)) return recordFailure(set, in, token, name, i, n, "normals");
    // -0 compares equal to 0, so any mix of zeros drops the point.
    if (normal.x != 0 || normal.y != 0 || normal.z != 0) {
      set.points[j] = set.points[i];
      set.setNormal(j, -normal.x, -normal.y, -normal.z);
      ++j;
    }
  }
  set.count = j;
  return FileStatus::success();
}

FileStatus readPwn(PointSet& set, const std::string& path) {
  set = PointSet{};
  std::string contents;
  FileStatus status = readWholeFile(path, contents);
  if (!status) return status;
  return readPwnFromMemory(set, contents.data(), contents.size(), path);
}

FileStatus writePwn(const PointSet& set, const std::string& path) {
  TextFileWriter out;
  FileStatus status = out.open(path);
  if (!status) return status;
  const int n = std::clamp(set.count, 0, int(std::min(set.points.size(), set.normals.size())));
  out.writeInt(n, '\n');
  for (int i = 0; i < n; ++i) out.writeFloat3Line(set.points[i]);
  for (int i = 0; i < n; ++i) {
    const Float3& v = set.normals[i];
    out.writeFloat3Line({-v.x, -v.y, -v.z});
  }
  return out.close();
}

}  // namespace varnek
