#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "data/atomic_file.h"
#include "data/file_status.h"
#include "data/float3.h"

namespace varnek {

// Reads the whole file at `path` into `contents`. A failure names the path and
// the system's reason ("bunny.pwn: cannot open for reading: No such file or directory").
FileStatus readWholeFile(const std::string& path, std::string& contents);

// Opens `path` to be read in blocks: a regular file gives `file` (to be
// closed by the caller) and its `size`, for the header checks; anything else
// (a pipe, a device) has no size to check against and is read whole into
// `contents`, with `file` null. Failures name the path and the reason.
FileStatus openInput(const std::string& path, std::FILE*& file, std::size_t& size,
                     std::string& contents);

// Writes `value` the way "%f" does in the "C" locale (six decimals, '.' as the
// separator), whatever the process locale. Needs kFixed6Room chars of room,
// which covers every double; returns the end of the text.
constexpr std::size_t kFixed6Room = 320;
char* formatFixed6(char* first, double value);

// Buffered output for the file writers: numbers are formatted without the C
// library's locale, the file is written in large blocks, beside its target,
// and put in place by close() only when all of it was written (AtomicFile).
class TextFileWriter {
 public:
  TextFileWriter() = default;
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;
  ~TextFileWriter();

  // Starts the file; the failure names the path and the reason. A writer
  // destroyed without close() leaves the target as it was.
  FileStatus open(const std::string& path);
  // Writes `value` in decimal followed by `separator` ("%d\n", "%d "; '\0': none).
  void writeInt(int value, char separator);
  // Writes "x y z \n", each value as "%f" would.
  void writeFloat3Line(const Float3& v);
  // The same for the position origin + v, computed and written in double
  // precision; exactly writeFloat3Line(v) when the origin is zero.
  void writeFloat3Line(const Float3& v, const Double3& origin);
  // Writes `value` as "%f" would, followed by `separator` ('\0': none).
  void writeFixed6(double value, char separator);
  void writeChar(char c);
  void writeText(std::string_view text);
  // The shortest text that reads back as the same float ("0.1", "1e-05"),
  // followed by `separator`.
  void writeShortest(float value, char separator);
  void writeShortest(double value, char separator);
  // Raw bytes, for the binary formats.
  void writeBytes(const void* data, std::size_t size);
  // Flushes and closes; reports a write that failed anywhere on the way (a full disk).
  FileStatus close();

 private:
  void makeRoom(std::size_t bytes);
  void flush();

  AtomicFile file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace varnek
