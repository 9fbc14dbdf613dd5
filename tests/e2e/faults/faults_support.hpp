#pragma once
// Peers that fault tests start, break and restart themselves: a private
// scripts/smtp_server.py and any helper process (a private MariaDB is testsupport's). Each is
// ended by its own PID.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/support.hpp"

namespace faults {

// A child process with its standard output and error in one file.
class Process {
 public:
  static std::unique_ptr<Process> Start(const std::vector<std::string>& argv);
  ~Process();  // SIGTERM, then SIGKILL after 5 s, and reaped
  pid_t Pid() const { return pid_; }
  std::string Output() const;
  bool WaitForOutput(std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// scripts/smtp_server.py on `host`, a free port and its own mail directory; `extra` are further
// options (--delay-data 3, --no-starttls, ...). Started and ready, or throws.
struct Smtp {
  Smtp() = default;
  Smtp(Smtp&&) = default;
  ~Smtp();  // stops the server, then removes the mail directory
  std::string host;
  int port = 0;
  std::string maildir;
  std::unique_ptr<Process> proc;
  // The captured messages in arrival order.
  std::vector<testsupport::Mail> Mails() const;
};
Smtp StartSmtp(const std::string& host, const std::vector<std::string>& extra);

}  // namespace faults
