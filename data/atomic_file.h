#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "data/file_status.h"

namespace varnek {

// A file written beside its target and put in place only when complete: a
// failed, stopped or killed write never leaves a partial file at the target's
// name and never destroys the file that was there. The new file gets the
// permissions of the file it replaces (or the usual ones for a new file).
// Targets that are not regular files (a pipe, /dev/stdout) are written directly.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Without commit() the new file is discarded.
  ~AtomicFile();

  // Starts the file; the failure names the path and the reason
  // ("mesh.ply: cannot create: Permission denied").
  FileStatus open(const std::string& path);
  // Appends bytes; a failure is remembered and reported by commit().
  void write(const void* data, std::size_t size);
  // Flushes, then puts the file in place; reports the first failed write.
  FileStatus commit();
  // Drops what was written; the target stays as it was.
  void discard();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;       // the target, as given (for messages)
  std::string target_;     // the name put in place (a symbolic link's destination)
  std::string temporary_;  // the named temporary file, empty when unnamed or direct
  int fd_ = -1;
  bool unnamed_ = false;  // an O_TMPFILE file, linked in at commit()
  bool direct_ = false;   // writing the target itself
  int error_ = 0;
};

// Once `*flag` is set, every file being written stops: its writes fail and
// commit() reports "PATH: stopped before it was complete; nothing was
// written", leaving the target as it was. Hosts point it at their Ctrl+C
// flag; null (the default): files are never stopped.
void setWriteStopFlag(const std::atomic<bool>* flag);

}  // namespace varnek
