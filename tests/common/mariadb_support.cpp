// A MariaDB of the test's own; see support.hpp.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/support.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Runs `script` with bash in the source tree; returns its standard output, throws on failure.
std::string Bash(const std::string& script) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::chdir(KELVO_SOURCE_DIR) != 0) ::_exit(126);
    ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("bash failed: " + script + "\n" + out);
  return out;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Gone, or a zombie nobody has reaped yet (the server is not our child: bash started it).
bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

}  // namespace

// In memory where the machine has it, as the shared test server: a disk shared with other
// work stalls each commit's flush for up to a second.
PrivateMariaDB::PrivateMariaDB()
    : dir_(MakeTempDir("mariadb", ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp")), port_(FreePort()) {
  try {
    Start();
    std::string load = "source scripts/lib/mariadb.sh; d=" + Quote(dir_) +
                       "; mariadb_sql \"$d\" -e \"CREATE DATABASE kelvo CHARACTER SET utf8mb4 COLLATE "
                       "utf8mb4_unicode_ci; CREATE USER 'kelvo'@'127.0.0.1' IDENTIFIED BY 'kelvo_pw'; "
                       "GRANT ALL PRIVILEGES ON kelvo.* TO 'kelvo'@'127.0.0.1';\" && "
                       "mariadb_load_kelvo \"$d\" kelvo";
    Bash(load);
  } catch (...) {
    Stop();  // no destructor runs for a constructor that throws
    throw;
  }
}

PrivateMariaDB::~PrivateMariaDB() { Stop(); }

void PrivateMariaDB::Stop() {
  if (pid_ > 0 && !Gone(pid_)) {
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200 && !Gone(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Gone(pid_)) ::kill(pid_, SIGKILL);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void PrivateMariaDB::Kill() {
  ::kill(pid_, SIGKILL);
  for (int i = 0; i < 500 && !Gone(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!Gone(pid_)) throw std::runtime_error("MariaDB did not die");
  // A crash leaves the pid file behind; while the dead process is an unreaped zombie the
  // start function would take it for a running server.
  std::error_code ec;
  fs::remove(fs::path(dir_) / "mysqld.pid", ec);
}

void PrivateMariaDB::Start() {
  const std::string out = Bash("source scripts/lib/mariadb.sh; mariadb_start " + Quote(dir_) + " " +
                               std::to_string(port_) + " >&2 && echo $MARIADB_PID");
  pid_ = static_cast<pid_t>(std::stol(out));
}

void PrivateMariaDB::HostTestDatabases() {
  const std::string accounts =
      "source scripts/lib/mariadb.sh; d=" + Quote(dir_) + "; mariadb_user \"$d\" " +
      Quote(RequireEnv("KELVO_TEST_DB_USER")) + " " + Quote(RequireEnv("KELVO_TEST_DB_PASSWORD")) +
      " && mariadb_sql \"$d\" -e " +
      Quote("CREATE USER '" + RequireEnv("KELVO_TEST_DB_APP_USER") + "'@'127.0.0.1' IDENTIFIED BY '" +
            RequireEnv("KELVO_TEST_DB_APP_PASSWORD") + "'");
  Bash(accounts);
  ::setenv("KELVO_TEST_DB_HOST", "127.0.0.1", 1);
  ::setenv("KELVO_TEST_DB_PORT", std::to_string(port_).c_str(), 1);
}

std::vector<std::pair<std::string, std::string>> PrivateMariaDB::ServerEnv() const {
  return {{"DB_HOST", "127.0.0.1"},
          {"DB_PORT", std::to_string(port_)},
          {"DB_USER", "kelvo"},
          {"DB_PASSWORD", "kelvo_pw"},
          {"DB_NAME", "kelvo"}};
}

std::string PrivateMariaDB::Sql(const std::string& sql) const {
  return Bash("source scripts/lib/mariadb.sh; mariadb_sql " + Quote(dir_) + " -N -B kelvo -e " + Quote(sql));
}

void OwnMariaDB::SetUp() {
  // A program holds the tests of a whole folder and may run those of another file only.
  const auto& unit = *testing::UnitTest::GetInstance();
  bool used = false;
  for (int i = 0; i < unit.total_test_suite_count() && !used; ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count() && !used; ++j) {
      used = suite.GetTestInfo(j)->should_run() && std::string_view(suite.GetTestInfo(j)->file()) == file_;
    }
  }
  if (!used) return;
  db_ = std::make_unique<PrivateMariaDB>();
  db_->HostTestDatabases();
}

void OwnMariaDB::TearDown() { db_.reset(); }

}  // namespace testsupport
