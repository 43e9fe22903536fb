/*
 * Writes a file so that a regular target goes from its old content to the complete new one in a
 * single step. open() picks one of three ways: straight to a pipe or device, an unnamed temporary
 * file, or a named one. write() appends and keeps the first error; commit() closes the file and,
 * unless it was written directly, renames it over the target. One stop flag, shared by the whole
 * process, can cut off every write.
 */
#include "data/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace varnek {

namespace {

std::string reason(int error) { return std::strerror(error); }

std::string directoryOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Names for named temporary files: hidden, beside the target, unique per process.
std::string temporaryName(const std::string& target) {
  // For out/mesh.ply in process 4321 the first name is out/.mesh.ply.4321.0.tmp. The directory is
  // kept because a rename cannot cross file systems.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path p(target);
  std::string name = ".";
  name += p.filename().string();
  name += '.';
  name += std::to_string(::getpid());
  name += '.';
  name += std::to_string(counter++);
  name += ".tmp";
  return (p.parent_path() / name).string();
}

std::atomic<const std::atomic<bool>*> stopFlag{nullptr};

bool stopRequested() {
  const std::atomic<bool>* flag = stopFlag.load();
  return flag && flag->load();
}

// commit() names an unnamed file through /proc/self/fd, so without it open() takes the named way.
bool procFdAvailable() {
  struct stat st;
  return ::stat("/proc/self/fd", &st) == 0;
}

}  // namespace

void setWriteStopFlag(const std::atomic<bool>* flag) { stopFlag = flag; }

AtomicFile::~AtomicFile() { discard(); }

FileStatus AtomicFile::open(const std::string& path) {
  discard();
  path_ = path;
  target_ = path;
  error_ = 0;
  direct_ = unnamed_ = false;
  temporary_.clear();

  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A pipe or a device has nothing to protect and cannot be replaced.
    direct_ = true;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return FileStatus::failure(path + ": cannot create: " + reason(errno));
    return FileStatus::success();
  }
  // Renaming over a file needs no right to write it; a read-only file stays
  // protected as if it were written in place.
  if (exists && ::access(path.c_str(), W_OK) != 0)
    return FileStatus::failure(path + ": cannot create: " + reason(errno));
  struct stat link;
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // Replace the file the link points to, not the link.
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target_ = resolved.string();
  }

  const std::string dir = directoryOf(target_);
#ifdef O_TMPFILE
  if (procFdAvailable()) {
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed_ = fd_ >= 0;
  }
#endif
  if (fd_ < 0) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      temporary_ = temporaryName(target_);
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      // Only a name already taken is worth another try, as the counter then gives a new one; other
      // errors end the loop.
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
      const int error = errno;
      // Cleared so that discard() does not unlink a file this object did not create.
      temporary_.clear();
      return FileStatus::failure(path + ": cannot create: " + reason(error));
    }
  }
  // The umask may have cut down the mode given at creation, so the old file's mode is set
  // explicitly.
  if (exists) ::fchmod(fd_, st.st_mode & 07777);
  return FileStatus::success();
}

void AtomicFile::write(const void* data, std::size_t size) {
  if (fd_ < 0 || error_) return;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (stopRequested()) {
      error_ = ECANCELED;
      return;
    }
    // A call may take only part of the data: if 4096 of 10000 bytes go, the loop carries on with
    // the other 5904 after another look at the stop flag.
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
    p += n;
    size -= std::size_t(n);
  }
}

FileStatus AtomicFile::commit() {
  if (fd_ < 0) return FileStatus::failure(path_ + ": not open");
  if (!error_ && stopRequested()) error_ = ECANCELED;
  if (!error_ && direct_) {
    if (::close(fd_) != 0) error_ = errno;
    fd_ = -1;
  }
  if (!error_ && unnamed_) {
    // Give the finished file a name of its own, then move it in place: the
    // target changes in one step.
    temporary_ = temporaryName(target_);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // linkat() fails on an existing name, so the file cannot be linked straight over the target.
    // The flag is needed because the /proc entry is a symbolic link to the open file.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error_ = errno;
      temporary_.clear();
    }
  }
  if (fd_ >= 0) {
    // Closed before the rename, since close() can still report a failed write and the target must
    // then stay untouched.
    if (::close(fd_) != 0 && !error_) error_ = errno;
    fd_ = -1;
  }
  if (!error_ && !direct_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) error_ = errno;
  if (!temporary_.empty() && error_) ::unlink(temporary_.c_str());
  temporary_.clear();
  if (error_ == ECANCELED)
    return FileStatus::failure(path_ + (direct_ ? ": stopped before it was complete"
                                                : ": stopped before it was complete; nothing "
                                                  "was written"));
  if (error_) return FileStatus::failure(path_ + ": cannot write: " + reason(error_));
  return FileStatus::success();
}

// Closing is enough for an unnamed file, which vanishes with its last descriptor. After commit()
// there is nothing left to drop.
void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace varnek
