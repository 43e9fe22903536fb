/*
 * Reads input files whole or opens them for reading in blocks, and formats output text through a
 * memory buffer. Each write method first secures room in the buffer, then formats straight into it
 * and moves used_ forward. open() must come first because it sizes the buffer, and close() must
 * come last because it sends the remainder and commits the file.
 */
#include "data/text_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace varnek {

namespace {

constexpr std::size_t kBlockSize = std::size_t(1) << 20;

std::string reason(int error) { return std::strerror(error); }

}  // namespace

FileStatus readWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return FileStatus::failure(path + ": cannot open for reading: " + reason(errno));

  // Size the buffer once for a regular file; anything else (a pipe) grows by blocks.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) contents.reserve(std::size_t(size));
  }

  for (;;) {
    const std::size_t old = contents.size();
    // Fills what is left of the reserved capacity, then goes on by blocks. When the capacity
    // equals the file size, the first pass reads everything and a second one gets 0 bytes, which
    // ends the loop.
    const std::size_t room = contents.capacity() > old + 1 ? contents.capacity() - old : kBlockSize;
    contents.resize(old + room);
    const std::size_t got = std::fread(contents.data() + old, 1, room, f);
    contents.resize(old + got);
    // A short read means end of file or an error; ferror() below tells them apart.
    if (got < room) break;
  }
  // errno is saved before fclose(), which may change it.
  const int error = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (error) {
    contents.clear();
    return FileStatus::failure(path + ": cannot read: " + reason(error));
  }
  return FileStatus::success();
}

FileStatus openInput(const std::string& path, std::FILE*& file, std::size_t& size,
                     std::string& contents) {
  file = nullptr;
  size = 0;
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(path, ec);
  const auto bytes = regular ? std::filesystem::file_size(path, ec) : 0;
  // A path that does not exist also comes this way, and readWholeFile() then reports why it cannot
  // be opened.
  if (!regular || ec) return readWholeFile(path, contents);
  file = std::fopen(path.c_str(), "rb");
  if (!file) return FileStatus::failure(path + ": cannot open for reading: " + reason(errno));
  size = std::size_t(bytes);
  return FileStatus::success();
}

// The longest double takes 317 chars: a sign, 309 digits, the point and six decimals. No
// terminating null is written.
char* formatFixed6(char* first, double value) {
  // "%f" promotes the float to double; so do we, for the same digits.
  return std::to_chars(first, first + kFixed6Room, value, std::chars_format::fixed, 6).ptr;
}

TextFileWriter::~TextFileWriter() = default;

FileStatus TextFileWriter::open(const std::string& path) {
  buffer_.resize(kBlockSize);
  used_ = 0;
  return file_.open(path);
}

// Call this before taking a pointer at used_, since a flush moves used_ back to 0. The request
// must be smaller than the buffer.
void TextFileWriter::makeRoom(std::size_t bytes) {
  if (used_ + bytes > buffer_.size()) flush();
}

void TextFileWriter::flush() {
  if (used_ > 0) file_.write(buffer_.data(), used_);
  used_ = 0;
}

void TextFileWriter::writeInt(int value, char separator) {
  // The longest int, -2147483648, takes 11 chars, and the separator makes 12.
  makeRoom(16);
  char* p = buffer_.data() + used_;
  p = std::to_chars(p, p + 12, value).ptr;
  if (separator != '\0') *p++ = separator;
  used_ = std::size_t(p - buffer_.data());
}

void TextFileWriter::writeFloat3Line(const Float3& v) {
  // A float needs at most 47 chars (sign, 39 digits, point, six decimals) and a space; the last
  // byte is for the newline.
  makeRoom(3 * 49 + 1);
  char* p = buffer_.data() + used_;
  p = formatFixed6(p, v.x);
  *p++ = ' ';
  p = formatFixed6(p, v.y);
  *p++ = ' ';
  p = formatFixed6(p, v.z);
  *p++ = ' ';
  *p++ = '\n';
  used_ = std::size_t(p - buffer_.data());
}

void TextFileWriter::writeFloat3Line(const Float3& v, const Double3& origin) {
  if (isZero(origin)) return writeFloat3Line(v);
  // Adding in double keeps the detail of v: near 500000 neighbouring floats are 0.03125 apart.
  writeFixed6(origin.x + double(v.x), ' ');
  writeFixed6(origin.y + double(v.y), ' ');
  writeFixed6(origin.z + double(v.z), ' ');
  writeChar('\n');
}

void TextFileWriter::writeFixed6(double value, char separator) {
  makeRoom(kFixed6Room + 1);
  char* p = formatFixed6(buffer_.data() + used_, value);
  if (separator != '\0') *p++ = separator;
  used_ = std::size_t(p - buffer_.data());
}

void TextFileWriter::writeChar(char c) {
  makeRoom(1);
  buffer_[used_++] = c;
}

void TextFileWriter::writeText(std::string_view text) { writeBytes(text.data(), text.size()); }

// Unlike writeInt(), this appends the separator even when it is '\0'.
void TextFileWriter::writeShortest(float value, char separator) {
  makeRoom(32);
  char* p = buffer_.data() + used_;
  p = std::to_chars(p, p + 31, value).ptr;
  *p++ = separator;
  used_ = std::size_t(p - buffer_.data());
}

void TextFileWriter::writeShortest(double value, char separator) {
  makeRoom(40);
  char* p = buffer_.data() + used_;
  p = std::to_chars(p, p + 39, value).ptr;
  *p++ = separator;
  used_ = std::size_t(p - buffer_.data());
}

void TextFileWriter::writeBytes(const void* data, std::size_t size) {
  if (used_ + size > buffer_.size()) {
    // What is buffered goes out first so that the bytes keep their order. A piece larger than the
    // whole buffer is then written directly, without a copy.
    flush();
    if (size > buffer_.size()) {
      file_.write(data, size);
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, data, size);
  used_ += size;
}

FileStatus TextFileWriter::close() {
  if (!file_.isOpen()) return FileStatus::failure(file_.path() + ": not open");
  flush();
  // flush() returns nothing, so the status from commit() is the one the caller gets.
  return file_.commit();
}

}  // namespace varnek
