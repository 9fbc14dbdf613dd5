/*
 * Reads whole files and keeps their bytes in a map guarded by `mu_`. Get looks up under the lock,
 * reads the disk without it, then locks again to store. The bytes are held by shared pointers, so
 * replacing an entry does not disturb a response still using the old ones.
 */
#include "platform/http/detail/file_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace http::detail {

std::shared_ptr<const std::string> ReadRegularFile(const std::string& path) {
  // c_str() would end at the NUL and open a different, shorter path.
  if (path.find('\0') != std::string::npos) return nullptr;
  // Non-blocking open so that a FIFO planted in the tree cannot hang the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  std::shared_ptr<std::string> data;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    data = std::make_shared<std::string>();
    // The size at opening is the limit: bytes appended later are not read, and an empty file gives
    // an empty string, not nullptr.
    data->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data->size()) {
      ssize_t n = ::read(fd, data->data() + got, data->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        data.reset();
        break;
      }
      if (n == 0) {  // shrunk while being read: keep what it holds now
        data->resize(got);
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return data;
}

std::optional<CachedFile> FileCache::Get(const std::string& path, std::chrono::seconds max_age) {
  if (max_age.count() <= 0) {
    auto data = ReadRegularFile(path);
    if (!data) return std::nullopt;
    return CachedFile{std::move(data)};
  }
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(path);
    if (it != entries_.end() && now - it->second.loaded < max_age) return CachedFile{it->second.data};
  }
  // Callers that miss together may each read the file; the last to finish sets the entry.
  auto data = ReadRegularFile(path);
  std::lock_guard lock(mu_);
  if (!data) {
    entries_.erase(path);
    return std::nullopt;
  }
  SweepLocked(now, max_age);
  // `now` predates the read, so an entry's age is never understated.
  entries_[path] = Entry{data, now};
  return CachedFile{std::move(data)};
}

void FileCache::SweepLocked(std::chrono::steady_clock::time_point now, std::chrono::seconds max_age) {
  // Expired entries of files nobody asks for again would otherwise stay forever.
  if (now - last_sweep_ < max_age) return;
  last_sweep_ = now;
  // The current caller's `max_age` decides for all entries, including those loaded under a longer
  // one.
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.loaded >= max_age; });
}

FileCache& SharedFileCache() {
  static FileCache cache;
  return cache;
}

}  // namespace http::detail
