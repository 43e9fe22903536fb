#pragma once

// A directory of a tiled run's spill files, removed with everything in it
// when the run ends, whatever its outcome.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace varnek {

// The spill directory, removed with everything in it when the run ends.
class SpillDirectory {
 public:
  bool make(const std::string& under, std::string& problem,
            const std::string& prefix = "varnek-tiles-") {
    std::error_code error;
    std::filesystem::path base =
        under.empty() ? std::filesystem::temp_directory_path(error) : std::filesystem::path(under);
    if (error) base = "/tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate =
          base / (prefix + std::to_string(::getpid()) + "-" + std::to_string(attempt));
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = candidate;
        return true;
      }
      if (error && error != std::errc::file_exists) break;
    }
    problem = "Cannot make a spill directory under " + base.string() + ": " +
              (error ? error.message() : "every name is taken");
    return false;
  }
  ~SpillDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(int tile) const { return (path_ / ("tile-" + std::to_string(tile))).string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace varnek
