// Private peers for the fault tests; see faults_support.hpp.
#include "e2e/faults/faults_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/support.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

}  // namespace

// ---- Process

std::unique_ptr<Process> Process::Start(const std::vector<std::string>& argv) {
  // Owned from the start, so a throw further down still runs the destructor, which removes the log
  // directory and signals nothing while pid_ is not positive.
  auto p = std::unique_ptr<Process>(new Process());
  p->log_ = testsupport::MakeTempDir("proc") + "/output.log";
  // The pointers refer to the caller's strings and are collected before the fork, leaving the
  // child only simple system calls. execv searches no PATH, so argv[0] must be a path.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The copies made by dup2 do not inherit O_CLOEXEC, so the new program keeps descriptors 1 and 2
  // but not this one.
  const int out = ::open(p->log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot open " + p->log_);
  p->pid_ = ::fork();
  if (p->pid_ == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  if (p->pid_ < 0) throw std::runtime_error("fork failed");
  return p;
}

Process::~Process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st = 0;
    // A non-zero result means the child is reaped or cannot be waited for. Otherwise 500 turns of
    // 10 ms pass, and the last one kills and waits without a limit.
    for (int i = 0; i < 500 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i == 499) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
      }
    }
  }
  std::error_code ec;
  if (!log_.empty()) fs::remove_all(fs::path(log_).parent_path(), ec);
}

std::string Process::Output() const { return testsupport::ReadFile(log_); }

// Searches the whole log on each turn, so text printed before the call counts too. Even a zero
// timeout gets one look.
bool Process::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Output().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---- SMTP

Smtp StartSmtp(const std::string& host, const std::vector<std::string>& extra) {
  Smtp s;
  s.host = host;
  s.port = testsupport::FreePort();
  s.maildir = testsupport::MakeTempDir("mail");
  std::vector<std::string> argv{"/usr/bin/python3", std::string(KELVO_SOURCE_DIR) + "/scripts/smtp_server.py",
                                "--host",           host,
                                "--port",           std::to_string(s.port),
                                "--maildir",        s.maildir};
  argv.insert(argv.end(), extra.begin(), extra.end());
  s.proc = Process::Start(argv);
  // On a throw, s is destroyed, which stops the process and removes the mail directory; the output
  // is read into the message before that.
  if (!s.proc->WaitForOutput("ready"))
    throw std::runtime_error("smtp_server.py did not start: " + s.proc->Output());
  return s;
}

Smtp::~Smtp() {
  // The server must be gone before its directory is removed, or it could still write there.
  proc.reset();
  std::error_code ec;
  if (!maildir.empty()) fs::remove_all(maildir, ec);
}

std::vector<testsupport::Mail> Smtp::Mails() const { return testsupport::MailsIn(maildir); }

}  // namespace faults
