// Reading .ply point clouds: ASCII, binary little-endian and big-endian;
// the vertices' x, y, z and nx, ny, nz of any scalar type, everything else
// skipped.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "data/file_reading.h"

namespace varnek::file_reading {

namespace {

enum class Scalar { i8, u8, i16, u16, i32, u32, f32, f64 };
enum class Layout { ascii, little, big };

// Older and sized names are equal here: "uchar" and "uint8" both give u8. The match is
// case-sensitive, and an unknown name gives nullopt, which readHeader turns into an error.
std::optional<Scalar> scalarOf(std::string_view name) {
  static constexpr struct {
    const char* name;
    Scalar type;
  } kNames[] = {{"char", Scalar::i8},    {"int8", Scalar::i8},     {"uchar", Scalar::u8},
                {"uint8", Scalar::u8},   {"short", Scalar::i16},   {"int16", Scalar::i16},
                {"ushort", Scalar::u16}, {"uint16", Scalar::u16},  {"int", Scalar::i32},
                {"int32", Scalar::i32},  {"uint", Scalar::u32},    {"uint32", Scalar::u32},
                {"float", Scalar::f32},  {"float32", Scalar::f32}, {"double", Scalar::f64},
                {"float64", Scalar::f64}};
  for (const auto& n : kNames)
    if (name == n.name) return n.type;
  return std::nullopt;
}

std::size_t sizeOf(Scalar t) {
  switch (t) {
    case Scalar::i8:
    case Scalar::u8:
      return 1;
    case Scalar::i16:
    case Scalar::u16:
      return 2;
    case Scalar::i32:
    case Scalar::u32:
    case Scalar::f32:
      return 4;
    case Scalar::f64:
      return 8;
  }
  return 1;
}

struct Property {
  std::string name;
  Scalar type = Scalar::f32;  // the item type of a list
  bool list = false;
  // Read only when `list` is true; a plain property carries u8 here without meaning.
  Scalar countType = Scalar::u8;
};

// The properties stand in header order, which is also the order of the values in a row, so byte
// offsets and field positions are derived from it.
struct Element {
  std::string name;
  std::uint64_t count = 0;
  std::vector<Property> properties;
  long long line = 0;  // of its "element" line, for messages

  bool fixedSize() const {
    return std::none_of(properties.begin(), properties.end(),
                        [](const Property& p) { return p.list; });
  }
  // Bytes of one binary row: exact without lists, the least possible with them.
  std::size_t rowBytes() const {
    std::size_t bytes = 0;
    // A list adds only its count, since it may be empty: three floats and a "list uchar int" make
    // 12 + 1 = 13 bytes.
    for (const Property& p : properties) bytes += sizeOf(p.list ? p.countType : p.type);
    return bytes;
  }
};

// Copies through memcpy because a value may start at any address in the buffer. The bytes are
// swapped as an unsigned integer and become a T only afterwards, so a float never exists in the
// wrong byte order.
template <class T>
T loadAs(const char* p, bool swap) {
  if constexpr (sizeof(T) == 1) {
    T v;
    std::memcpy(&v, p, 1);
    return v;
  } else {
    using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
    U u;
    std::memcpy(&u, p, sizeof u);
    if (swap) {
      if constexpr (sizeof(T) == 2) u = __builtin_bswap16(u);
      if constexpr (sizeof(T) == 4) u = __builtin_bswap32(u);
      if constexpr (sizeof(T) == 8) u = __builtin_bswap64(u);
    }
    T v;
    std::memcpy(&v, &u, sizeof v);
    return v;
  }
}

// A double holds every value of these eight types exactly, u32 included, so coordinates and list
// lengths can share this one path.
double load(const char* p, Scalar t, bool swap) {
  switch (t) {
    case Scalar::i8:
      return loadAs<std::int8_t>(p, swap);
    case Scalar::u8:
      return loadAs<std::uint8_t>(p, swap);
    case Scalar::i16:
      return loadAs<std::int16_t>(p, swap);
    case Scalar::u16:
      return loadAs<std::uint16_t>(p, swap);
    case Scalar::i32:
      return loadAs<std::int32_t>(p, swap);
    case Scalar::u32:
      return loadAs<std::uint32_t>(p, swap);
    case Scalar::f32:
      return loadAs<float>(p, swap);
    case Scalar::f64:
      return loadAs<double>(p, swap);
  }
  return 0;
}

bool hostIsLittle() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// The order is fixed: entries 0 to 2 are the position and 3 to 5 the normal, and `wanted_`,
// `offset`, `type` and `values` use the same indices.
constexpr const char* kValueNames[] = {"x", "y", "z", "nx", "ny", "nz"};

// Reads one file in a strict order: header, size check, the elements before the vertices, then the
// vertices; what follows them is never read. Each step starts where the one before left `in_`. The
// source and the name are held by reference and must outlive the reader.
class PlyReader {
 public:
  PlyReader(ByteSource& in, const std::string& name) : in_(in), name_(name) {}

  FileStatus read(PointSet& set, bool& hasNormals, const SampleSink* sink) {
    set = PointSet{};
    hasNormals = false;
    if (FileStatus s = readHeader(); !s) return s;
    if (FileStatus s = checkSize(); !s) return s;
    for (std::size_t e = 0; e < vertexElement_; ++e)
      if (FileStatus s = skipElement(elements_[e]); !s) return s;
    // checkSize has run by now, so the count passed here is one that the rest of the file could
    // hold.
    SampleCollector samples(sink ? 0 : std::size_t(elements_[vertexElement_].count), normals_);
    samples.streamTo(sink);
    FileStatus s =
        layout_ == Layout::ascii ? readAsciiVertices(samples) : readBinaryVertices(samples);
    if (!s) return s;
    // Set only once every vertex has been read, so a failed read leaves it false.
    hasNormals = normals_;
    samples.finish(set);
    return FileStatus::success();
  }

 private:
  FileStatus fail(const std::string& what) const {
    return FileStatus::failure(name_ + ": " + what);
  }
  FileStatus headerFail(long long line, const std::string& what) const {
    return fail("header line " + std::to_string(line) + ": " + what);
  }

  // Collects elements and their properties up to end_header, then finds the vertex element and the
  // places of its values. Once it succeeds, x, y and z are present, nx, ny and nz are present all
  // together or not at all, and none of them is a list; the vertex readers rely on this.
  FileStatus readHeader() {
    LineReader lines(in_);
    std::string_view line;
    if (!lines.next(line) || line != "ply") {
      if (in_.readError())
        return fail(std::string("cannot read: ") + std::strerror(in_.readError()));
      return fail("not a PLY file (the first line is not \"ply\")");
    }
    bool formatSeen = false, ended = false;
    while (lines.next(line)) {
      // The longest valid line, "property list uchar int NAME", has five words, so the sixth slot
      // is there to expose a surplus one.
      std::string_view words[6];
      const int count = splitFields(line, words, 6, false);
      const long long at = lines.lineNumber();
      if (count == 0) continue;
      const std::string_view keyword = words[0];
      if (keyword == "comment" || keyword == "obj_info") continue;
      if (keyword == "end_header") {
        ended = true;
        break;
      }
      if (keyword == "format") {
        if (count != 3)
          return headerFail(at,
                            "expected \"format ascii|binary_little_endian|binary_big_endian 1.0\"");
        if (words[1] == "ascii")
          layout_ = Layout::ascii;
        else if (words[1] == "binary_little_endian")
          layout_ = Layout::little;
        else if (words[1] == "binary_big_endian")
          layout_ = Layout::big;
        else
          return headerFail(at, "unknown format \"" + std::string(words[1].substr(0, 40)) + "\"");
        if (words[2] != "1.0" && words[2] != "1")
          return headerFail(at, "unknown version \"" + std::string(words[2].substr(0, 20)) + "\"");
        formatSeen = true;
      } else if (keyword == "element") {
        std::uint64_t n = 0;
        if (count != 3 || words[2].empty() ||
            std::from_chars(words[2].data(), words[2].data() + words[2].size(), n).ptr !=
                words[2].data() + words[2].size())
          return headerFail(at, "expected \"element NAME COUNT\" with a whole COUNT");
        elements_.push_back({std::string(words[1]), n, {}, at});
      } else if (keyword == "property") {
        // A property line names no element; it belongs to the last one declared.
        if (elements_.empty()) return headerFail(at, "a property before any element");
        Property p;
        if (count >= 2 && words[1] == "list") {
          if (count != 5)
            return headerFail(at, "expected \"property list COUNTTYPE ITEMTYPE NAME\"");
          const auto countType = scalarOf(words[2]);
          const auto itemType = scalarOf(words[3]);
          if (!countType || !itemType) return headerFail(at, "unknown type in the list property");
          // The count is used as a number of items to step over, so a fractional type makes no
          // sense for it.
          if (*countType == Scalar::f32 || *countType == Scalar::f64)
            return headerFail(at, "a list's count must have an integer type");
          p = {std::string(words[4]), *itemType, true, *countType};
        } else {
          if (count != 3) return headerFail(at, "expected \"property TYPE NAME\"");
          const auto type = scalarOf(words[1]);
          if (!type)
            return headerFail(at, "unknown type \"" + std::string(words[1].substr(0, 20)) + "\"");
          p = {std::string(words[2]), *type, false, Scalar::u8};
        }
        elements_.back().properties.push_back(std::move(p));
      } else {
        return headerFail(at, "unknown keyword \"" + std::string(keyword.substr(0, 20)) + "\"");
      }
    }
    // The loop above also ends on an overlong line, so this comes before the test for end_header,
    // which would otherwise give the wrong reason.
    if (lines.tooLong()) return fail("a header line is longer than 16 MiB");
    if (!ended) {
      if (in_.readError())
        return fail(std::string("cannot read: ") + std::strerror(in_.readError()));
      return fail("the header has no end_header line");
    }
    if (!formatSeen) return fail("the header has no format line");
    // The body is read through `in_` or a new LineReader, so this reader has to let go of the
    // input first.
    lines.release();
    header_ = lines.lineNumber();

    // The first element of this name is taken; the ones before it are skipped later, row by row or
    // in one step.
    auto vertex = std::find_if(elements_.begin(), elements_.end(),
                               [](const Element& e) { return e.name == "vertex"; });
    if (vertex == elements_.end()) return fail("no vertex element");
    vertexElement_ = std::size_t(vertex - elements_.begin());
    auto find = [&](const char* wanted) -> int {
      for (std::size_t k = 0; k < vertex->properties.size(); ++k)
        if (vertex->properties[k].name == wanted) return int(k);
      return -1;
    };
    int found = 0;
    for (int k = 0; k < 6; ++k) {
      wanted_[k] = find(kValueNames[k]);
      if (wanted_[k] >= 0 && vertex->properties[wanted_[k]].list)
        return headerFail(vertex->line,
                          std::string("the vertex property ") + kValueNames[k] + " is a list");
      // Counts the normal's components only: nx and ny without nz give 2, which is refused below,
      // while 0 and 3 are both fine.
      if (k >= 3) found += wanted_[k] >= 0;
    }
    for (int k = 0; k < 3; ++k)
      if (wanted_[k] < 0)
        return fail(std::string("the vertex element has no property ") + kValueNames[k]);
    if (found != 0 && found != 3)
      return fail("the vertex element has some of nx, ny, nz but not all three");
    normals_ = found == 3;
    // A PointSet counts its points in an int.
    if (vertex->count > std::uint64_t(std::numeric_limits<int>::max()))
      return fail("the vertex count " + std::to_string(vertex->count) + " is too large");
    return FileStatus::success();
  }

  // Every row needs its bytes (binary) or a digit and a separator per value
  // (ASCII): a count the file cannot hold fails before anything is reserved.
  FileStatus checkSize() const {
    const std::size_t rest = in_.remaining();
    // Floating point because a 64-bit product could wrap round to a small number and let an absurd
    // count pass.
    long double least = 0;
    for (const Element& e : elements_) {
      const std::size_t perRow = layout_ == Layout::ascii ? 2 * e.properties.size() : e.rowBytes();
      // Elements after the vertices count as well, though they are never read, so a file cut off
      // in its faces can fail here. In binary, 1000 vertices of three floats need at least 12000
      // bytes.
      least += static_cast<long double>(e.count) * perRow;
    }
    if (least > static_cast<long double>(rest)) {
      const Element& v = elements_[vertexElement_];
      // Counts near 2^64 times a row's bytes pass what a byte count can hold.
      constexpr auto most = std::numeric_limits<unsigned long long>::max();
      const std::string bytes = least < static_cast<long double>(most)
                                    ? std::to_string(static_cast<unsigned long long>(least))
                                    : "more than " + std::to_string(most);
      return fail("the header promises " + std::to_string(v.count) + " vertices" +
                  (elements_.size() > 1 ? " and other elements" : "") + ", at least " + bytes +
                  " bytes, but the file has " + std::to_string(rest) + " after the header");
    }
    return FileStatus::success();
  }

  // `row` counts from 0 and the message from 1. A read error is reported first, since it too makes
  // the input look as if it had ended.
  FileStatus ended(const Element& e, std::uint64_t row) const {
    if (in_.readError()) return fail(std::string("cannot read: ") + std::strerror(in_.readError()));
    return fail("the file ends in " + e.name + " " + std::to_string(row + 1) + " of " +
                std::to_string(e.count));
  }

  // Moves the input past one element. In ASCII each row is one line that is not blank, and its
  // values are not looked at; in binary the size of a row comes from its property types and, with
  // lists, from the counts stored in it.
  FileStatus skipElement(const Element& e) {
    if (layout_ == Layout::ascii) {
      LineReader lines(in_);
      std::string_view line;
      for (std::uint64_t row = 0; row < e.count; ++row) {
        do {
          if (!lines.next(line)) return ended(e, row);
        } while (line.find_first_not_of(" \t\r") == std::string_view::npos);
      }
      // Each LineReader counts from its own start, so these lines are added up for the line
      // numbers in later messages.
      asciiLines_ += lines.lineNumber();
      lines.release();
      return FileStatus::success();
    }
    // True when the file's byte order differs from the host's: a big-endian file on a
    // little-endian host gives true == true, a little-endian one there false == true, so no swap.
    const bool swap = (layout_ == Layout::big) == hostIsLittle();
    if (e.fixedSize()) {
      const long double bytes = static_cast<long double>(e.count) * e.rowBytes();
      // checkSize found the total no larger than what is left of the file, so the product fits a
      // size_t. One skip covers all rows, so a failure can only name the last.
      if (!in_.skip(std::size_t(bytes))) return ended(e, e.count - 1);
      return FileStatus::success();
    }
    for (std::uint64_t row = 0; row < e.count; ++row)
      for (const Property& p : e.properties) {
        const std::size_t size = sizeOf(p.list ? p.countType : p.type);
        if (in_.fill(size) < size) return ended(e, row);
        if (!p.list) {
          in_.advance(size);
          continue;
        }
        const double n = load(in_.data(), p.countType, swap);
        in_.advance(size);
        // Signed count types can hold a negative length, which must be caught before the
        // conversion to an unsigned size below.
        if (n < 0)
          return fail(e.name + " " + std::to_string(row + 1) + ": negative list length in " +
                      p.name);
        // Only the count has been consumed so far: a "list uchar int" of length 3 has 3 * 4 = 12
        // more bytes to pass.
        if (!in_.skip(std::size_t(n) * sizeOf(p.type))) return ended(e, row);
      }
    return FileStatus::success();
  }

  FileStatus vertexFail(std::uint64_t row, const std::string& what) const {
    const Element& v = elements_[vertexElement_];
    return fail("vertex " + std::to_string(row + 1) + " of " + std::to_string(v.count) + ": " +
                what);
  }

  // Hot path of binary reading (watched by point_cloud_io_bench): rows in
  // blocks, no allocation per row.
  FileStatus readBinaryVertices(SampleCollector& samples) {
    const Element& v = elements_[vertexElement_];
    const bool swap = (layout_ == Layout::big) == hostIsLittle();
    // Without normals just the first three entries of the arrays are filled, and add() gets a null
    // pointer in place of the other three.
    const int wanted = normals_ ? 6 : 3;
    std::size_t offset[6] = {};
    Scalar type[6] = {};
    double values[6];
    if (v.fixedSize()) {
      std::size_t at = 0;
      for (std::size_t k = 0; k < v.properties.size(); ++k) {
        for (int w = 0; w < wanted; ++w)
          if (wanted_[w] == int(k)) {
            offset[w] = at;
            type[w] = v.properties[k].type;
          }
        // Unwanted properties move the offset too: after float x, y, z and three uchar colours, a
        // following nx lies at 12 + 3 = 15.
        at += sizeOf(v.properties[k].type);
      }
      const std::size_t stride = v.rowBytes();
      // About 1 MiB at a time: rows of 24 bytes give batches of 43690. The minimum of 1 keeps the
      // loop moving when a single row is larger than that.
      const std::size_t batch =
          std::max<std::size_t>(1, (std::size_t(1) << 20) / std::max<std::size_t>(stride, 1));
      std::uint64_t row = 0;
      while (row < v.count) {
        const std::size_t rows = std::size_t(std::min<std::uint64_t>(batch, v.count - row));
        if (in_.fill(rows * stride) < rows * stride) {
          // The complete rows that did arrive tell which vertex was cut: with 12-byte rows and 30
          // bytes available, two are whole and the third is named.
          const std::uint64_t whole = in_.available() / std::max<std::size_t>(stride, 1);
          return ended(v, row + whole);
        }
        const char* p = in_.data();
        for (std::size_t r = 0; r < rows; ++r, ++row, p += stride) {
          for (int w = 0; w < wanted; ++w) values[w] = load(p + offset[w], type[w], swap);
          if (!samples.add(values, normals_ ? values + 3 : nullptr))
            return vertexFail(row, samples.problem());
        }
        // Only now, because `p` points into the source's buffer while the batch is being read.
        in_.advance(rows * stride);
      }
      return FileStatus::success();
    }
    // Rows with lists: property by property.
    for (std::uint64_t row = 0; row < v.count; ++row) {
      for (std::size_t k = 0; k < v.properties.size(); ++k) {
        const Property& p = v.properties[k];
        const std::size_t size = sizeOf(p.list ? p.countType : p.type);
        if (in_.fill(size) < size) return ended(v, row);
        // For a list this is its length, otherwise the value itself; both are read the same way,
        // and the branch below tells them apart.
        const double value = load(in_.data(), p.list ? p.countType : p.type, swap);
        in_.advance(size);
        if (p.list) {
          if (value < 0) return vertexFail(row, "negative list length in " + p.name);
          if (!in_.skip(std::size_t(value) * sizeOf(p.type))) return ended(v, row);
          continue;
        }
        // Every wanted slot is overwritten in each row, since the header check made sure that each
        // has a property which is not a list; nothing carries over from the row before.
        for (int w = 0; w < wanted; ++w)
          if (wanted_[w] == int(k)) values[w] = value;
      }
      if (!samples.add(values, normals_ ? values + 3 : nullptr))
        return vertexFail(row, samples.problem());
    }
    return FileStatus::success();
  }

  // Takes one line per vertex and passes over blank ones. Without lists a value's field is its
  // property's index; with lists the row has to be walked from the left, because each length
  // shifts all that follows.
  FileStatus readAsciiVertices(SampleCollector& samples) {
    const Element& v = elements_[vertexElement_];
    const int wanted = normals_ ? 6 : 3;
    LineReader lines(in_);
    std::string_view line;
    // One slot more than there are properties, so that a surplus value shows in the count instead
    // of being cut off.
    std::vector<std::string_view> fields(v.properties.size() + 1);
    double values[6];
    for (std::uint64_t row = 0; row < v.count; ++row) {
      do {
        if (!lines.next(line)) {
          if (lines.tooLong()) return vertexFail(row, "the line is longer than 16 MiB");
          return ended(v, row);
        }
      } while (line.find_first_not_of(" \t\r") == std::string_view::npos);
      // The line in the whole file: a header of 10 lines, 4 lines of skipped elements and the
      // third line read here give 17.
      const long long lineNumber = header_ + asciiLines_ + lines.lineNumber();
      auto where = [&] {
        return "vertex " + std::to_string(row + 1) + " of " + std::to_string(v.count) + " (line " +
               std::to_string(lineNumber) + ")";
      };
      int count = splitFields(line, fields.data(), int(fields.size()), false);
      int field = 0;
      if (v.fixedSize()) {
        if (count != int(v.properties.size()))
          return fail(where() + ": expected " + std::to_string(v.properties.size()) +
                      " values, found " + std::to_string(count));
        // Only the wanted fields are parsed; the others merely have to be there, so text in an
        // unused column does no harm.
        for (int w = 0; w < wanted; ++w) {
          const std::string_view text = fields[wanted_[w]];
          const Number result = parseReal(text, values[w]);
          if (result != Number::ok)
            return fail(where() + ": " + kValueNames[w] + ": " + describe(result, text));
        }
      } else {
        // Lists make the row's length vary: walk its values.
        if (count > int(fields.size()) - 1) {
          // The vector keeps its larger size, so later rows of this length are split once and need
          // no new memory.
          fields.resize(std::size_t(count) + 1);
          count = splitFields(line, fields.data(), int(fields.size()), false);
        }
        for (std::size_t k = 0; k < v.properties.size(); ++k) {
          // `field` is the place in the row and `k` the property; the two drift apart after a list
          // that is not empty.
          if (field >= count) return fail(where() + ": too few values");
          const std::string_view text = fields[std::size_t(field++)];
          double value = 0;
          // The result is judged only where the value is used, as a list length or a wanted
          // coordinate; an unused value that is not a number is passed over.
          const Number result = parseReal(text, value);
          const Property& p = v.properties[k];
          if (p.list) {
            if (result != Number::ok || value < 0 || value != std::floor(value))
              return fail(where() + ": " + p.name + ": not a list length (\"" +
                          std::string(text.substr(0, 24)) + "\")");
            // Compared as doubles before the cast, so the length is known to fit an int. In "3 10
            // 11 12" the count is 4 and `field` is 1 after the length, so 3 values remain and
            // `field` moves to 4.
            if (value > double(count - field)) return fail(where() + ": too few values");
            field += int(value);
            continue;
          }
          for (int w = 0; w < wanted; ++w)
            if (wanted_[w] == int(k)) {
              if (result != Number::ok)
                return fail(where() + ": " + kValueNames[w] + ": " + describe(result, text));
              values[w] = value;
            }
        }
      }
      if (!samples.add(values, normals_ ? values + 3 : nullptr))
        return fail(where() + ": " + samples.problem());
    }
    return FileStatus::success();
  }

  ByteSource& in_;
  const std::string& name_;
  Layout layout_ = Layout::ascii;
  std::vector<Element> elements_;
  // An index into `elements_`, valid once readHeader has succeeded.
  std::size_t vertexElement_ = 0;
  // The property index for each entry of kValueNames, -1 where the file has none; only the three
  // normal entries can still be -1 after the header.
  int wanted_[6] = {-1, -1, -1, -1, -1, -1};
  bool normals_ = false;
  long long header_ = 0;      // lines of the header
  long long asciiLines_ = 0;  // lines of the ASCII elements before the vertices
};

}  // namespace

// Whatever step fails, the caller gets an empty set with the failure, never part of a cloud.
FileStatus readPly(PointSet& set, ByteSource& in, const std::string& name, bool& hasNormals,
                   const SampleSink* sink) {
  PlyReader reader(in, name);
  FileStatus status = reader.read(set, hasNormals, sink);
  if (!status) set = PointSet{};
  return status;
}

}  // namespace varnek::file_reading
