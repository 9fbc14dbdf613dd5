/*
 * Reads three figures from separate places under /proc/self, each on its own, so a failure in one
 * leaves it at -1 and the others still get filled in.
 */
#include "platform/metrics/process.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace metrics {

ProcessFigures ReadProcess() {
  ProcessFigures f;
  // statm: size resident shared ... in pages.
  if (std::ifstream statm("/proc/self/statm"); statm) {
    int64_t size = 0, resident = 0;
    if (statm >> size >> resident) f.resident_bytes = resident * ::sysconf(_SC_PAGESIZE);
  }
  std::error_code ec;
  int64_t fds = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
    ++fds;
  // Iterating holds /proc/self/fd open, so that descriptor is listed too: four entries mean three
  // others.
  if (!ec) f.open_fds = fds - 1;  // the listing's own descriptor
  if (std::ifstream status("/proc/self/status"); status) {
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Threads:")) f.threads = std::stoll(line.substr(8));
    }
  }
  return f;
}

}  // namespace metrics
