#pragma once
// Peers that fault tests start, break and restart themselves: a private MariaDB (through
// scripts/lib/mariadb.sh, so the shared test server stays up), a private
// scripts/smtp_server.py, and any helper process. Each is ended by its own PID.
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

// A private MariaDB in its own data directory on a free port, with a database "kelvo" that
// holds deploy/schema.sql and the demo data, and a password user for it.
class PrivateMariaDB {
 public:
  PrivateMariaDB();   // initialises and starts; throws when it cannot
  ~PrivateMariaDB();  // stops the server by its PID and removes the directory
  void Kill();        // SIGKILL, as a crash; waits until the process is gone
  void Start();       // again on the same port and data directory
  pid_t Pid() const { return pid_; }
  int Port() const { return port_; }
  // DB_* settings for kelvo-server.
  std::vector<std::pair<std::string, std::string>> ServerEnv() const;
  // Runs SQL as root over the socket; returns the tab-separated rows (mariadb -N -B).
  std::string Sql(const std::string& sql) const;

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace faults
