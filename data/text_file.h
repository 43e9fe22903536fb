#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "data/file_status.h"
#include "data/float3.h"

namespace varnek {

// Reads the whole file at `path` into `contents`. A failure names the path and
// the system's reason ("bunny.pwn: cannot open for reading: No such file or directory").
FileStatus readWholeFile(const std::string& path, std::string& contents);

// Writes `value` the way "%f" does in the "C" locale (six decimals, '.' as the
// separator), whatever the process locale. Needs 48 chars of room, which covers
// every finite float; returns the end of the text.
char* formatFixed6(char* first, float value);

// Buffered text output for the file writers: numbers are formatted without the
// C library's locale, and the file is written in large blocks.
class TextFileWriter {
 public:
  TextFileWriter() = default;
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;
  ~TextFileWriter();

  // Creates (or truncates) the file; the failure names the path and the reason.
  FileStatus open(const std::string& path);
  // Writes `value` in decimal followed by `separator` ("%d\n", "%d ").
  void writeInt(int value, char separator);
  // Writes "x y z \n", each value as "%f" would.
  void writeFloat3Line(const Float3& v);
  void writeChar(char c);
  // Flushes and closes; reports a write that failed anywhere on the way (a full disk).
  FileStatus close();

 private:
  void makeRoom(std::size_t bytes);
  void flush();

  std::FILE* file_ = nullptr;
  std::string path_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;  // errno of the first failed write, 0 while all is well
};

}  // namespace varnek
