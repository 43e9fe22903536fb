#pragma once

#include <string>

namespace varnek {

// Outcome of reading or writing a file. `message` says what went wrong and
// where ("points.pwn: record 12 of the points: not a number"); empty on success.
struct FileStatus {
  bool ok = true;
  std::string message;

  explicit operator bool() const { return ok; }
  static FileStatus success() { return {}; }
  static FileStatus failure(std::string text) { return {false, std::move(text)}; }
};

}  // namespace varnek
