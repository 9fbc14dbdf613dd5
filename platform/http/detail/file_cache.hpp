#pragma once
// Regular files read into memory and kept for a bounded time, shared by the static-file
// handler and Ctx::SendFile.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace http::detail {

struct CachedFile {
  std::shared_ptr<const std::string> data;
};

class FileCache {
 public:
  // The regular file at `path` (symlinks followed) as read at most `max_age` ago; nullopt
  // when it is missing, unreadable or not a regular file. A max_age of 0 always reads.
  std::optional<CachedFile> Get(const std::string& path, std::chrono::seconds max_age);

 private:
  struct Entry {
    std::shared_ptr<const std::string> data;
    std::chrono::steady_clock::time_point loaded;
  };
  void SweepLocked(std::chrono::steady_clock::time_point now, std::chrono::seconds max_age);
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::chrono::steady_clock::time_point last_sweep_{};
};

// Reads a whole regular file; nullptr when it cannot.
std::shared_ptr<const std::string> ReadRegularFile(const std::string& path);

// The process-wide cache used by Ctx::SendFile.
FileCache& SharedFileCache();

}  // namespace http::detail
