#pragma once
// Figures of the running process read from /proc/self; -1 for one that cannot be read.
#include <cstdint>

namespace metrics {

struct ProcessFigures {
  int64_t resident_bytes = -1;
  int64_t open_fds = -1;
  int64_t threads = -1;
};
ProcessFigures ReadProcess();

}  // namespace metrics
