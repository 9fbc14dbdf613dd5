// Starting the built kelvo-server in a fresh temporary directory, as the e2e tests do.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/support.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A small back-office build: the page, one script in dist/assets, and the site icon.
void WriteAssets(const fs::path& dir) {
  WriteFile(dir / "assets/public/dist/index.html",
            "<!doctype html><html><head><title>Kelvo back office</title></head><body><div id=\"app\"></div>"
            "<script src=\"/assets/app.js\"></script></body></html>\n");
  WriteFile(dir / "assets/public/dist/assets/app.js", "console.log('kelvo back office');\n");
  // The length is passed explicitly because the bytes contain zeros, at which a plain C string
  // would end (here at once). sizeof also counts the terminating zero of the literal, hence the -
  // 1: 18 bytes reach the file.
  static constexpr char kIcon[] = "\0\0\1\0\1\0\20\20kelvo-icon";
  WriteFile(dir / "assets/public/img/favicon.ico", std::string_view(kIcon, sizeof kIcon - 1));
}

// PATH, HOME and TZ of the test process (and the sanitizer settings), then `extra` on top.
std::map<std::string, std::string> BaseEnv(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "HOME", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    // A name that is unset in the test process stays absent for the child instead of becoming an
    // empty string.
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

// fork/exec of the binary in `dir` with exactly `env`; stdout and stderr go to the files.
pid_t Spawn(const std::string& dir, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::string& out_path,
            const std::string& err_path, const std::string& in_path = "/dev/null") {
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> argv_s{KELVO_SERVER_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> envp_s;
  for (const auto& [k, v] : env) envp_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  // The pointers are taken only once argv_s and envp_s are complete: a later push_back could move
  // the strings and leave them dangling. Both vectors must stay untouched until execve, which also
  // needs the closing null pointers.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envp_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Opened before the child's chdir, so relative paths resolve against the test's own directory.
  // O_CLOEXEC closes these descriptors at execve, while the copies dup2 puts on 0, 1 and 2 do not
  // carry the flag and stay open.
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int null = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || null < 0) throw std::runtime_error("cannot open the server's output files");

  pid_t pid = ::fork();
  if (pid == 0) {
    // Start as from a shell: default signal handling, nothing blocked.
    sigset_t none;
    // A blocked-signal mask and ignored signals survive execve, so without this reset a test
    // process that ignores SIGTERM would start a server that ignores it too.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The child cannot report an error by throwing, so it ends with the shell's codes: 126 when
    // the directory cannot be entered, 127 when the binary cannot be run. The parent sees them as
    // an ordinary exit status.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  ::close(null);
  // Checked only after the closes above, so a failed fork leaves no descriptor open in the test
  // process.
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

// As a shell reports it: exit(3) gives 3, a death by SIGKILL (9) gives 137.
int DecodeStatus(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// The exit status once `pid` ends, nullopt when `timeout` passes first.
std::optional<int> WaitPid(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    // WNOHANG returns 0 while the child runs. Success reaps it, so the status can be fetched only
    // once; another call for the same pid ends in the exception below.
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return DecodeStatus(st);
    if (r < 0) throw std::runtime_error("waitpid failed");
    // Tested after the poll, so even a timeout of 0 looks at the process once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The temporary directory holds the working directory "work" and the two log files.
fs::path Base(const std::string& dir) { return fs::path(dir).parent_path(); }

}  // namespace

std::unique_ptr<Server> Server::Start(ServerOptions opts) {
  // Owned from the start, so that an exception anywhere below runs ~Server, which kills the
  // process and removes the directory.
  auto s = std::unique_ptr<Server>(new Server());
  std::string base = MakeTempDir("e2e");
  s->dir_ = base + "/work";
  fs::create_directories(s->dir_);
  if (opts.with_assets) WriteAssets(s->dir_);

  auto env = BaseEnv({});
  env["SERVER_HOST"] = "127.0.0.1";
  if (auto it = opts.env.find("SERVER_PORT"); it != opts.env.end()) {
    s->port_ = std::atoi(it->second.c_str());
  } else {
    s->port_ = FreePort();
    env["SERVER_PORT"] = std::to_string(s->port_);
  }
  // Applied last, so the caller's settings win over the defaults above, SERVER_HOST included.
  for (const auto& [k, v] : opts.env) env[k] = v;
  // Must come before the first Http call, or the readiness probes below would go unmarked.
  AddServerPort(s->port_);

  s->pid_ = Spawn(s->dir_, opts.args, env, base + "/stdout.log", base + "/stderr.log");
  // The server may not be listening yet when this returns.
  if (!opts.wait_ready) return s;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      if (Http(s->port_, "GET", "/health").status == 200) return s;
    } catch (const std::exception&) {
      // not listening yet
    }
    // Serves as the pause between probes, up to 50 ms, and notices a server that died early
    // instead of probing for the full 30 s.
    if (auto st = s->Wait(std::chrono::milliseconds(50))) {
      throw std::runtime_error("kelvo-server exited with status " + std::to_string(*st) +
                               " before it was ready; stderr:\n" + s->Stderr());
    }
  }
  throw std::runtime_error("kelvo-server did not answer GET /health within 30 s; stderr:\n" + s->Stderr());
}

Server::~Server() {
  // Once reaped, the pid may belong to an unrelated process, so it is signalled only while exited_
  // is false. The blocking waitpid leaves no zombie and ensures the server is gone before its
  // directory is.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (!dir_.empty()) {
    // The error_code overload reports a failed removal without throwing, as a destructor must not.
    std::error_code ec;
    fs::remove_all(Base(dir_), ec);
  }
}

std::string Server::Stdout() const { return ReadFile(Base(dir_) / "stdout.log"); }
// The server's own output. Sanitizer builds switch coroutine stacks with ucontext, and the
// sanitizer notes that once per process ("==PID==WARNING: ASan doesn't fully support
// makecontext/swapcontext ..."); that line is not the server's.
std::string Server::Stderr() const {
  std::string all = ReadFile(Base(dir_) / "stderr.log"), out;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    // The newline stays with its line, and a last line still without one runs to the end: "a\nb"
    // yields "a\n" and "b".
    end = end == std::string::npos ? all.size() : end + 1;
    std::string_view line(all.data() + pos, end - pos);
    bool note =
        line.starts_with("==") &&
        line.find("WARNING: ASan doesn't fully support makecontext/swapcontext") != std::string_view::npos;
    if (!note) out.append(line);
    pos = end;
  }
  return out;
}

void Server::Signal(int sig) {
  // exited_ changes only in Wait. A server that ended unnoticed is still an unreaped child, so its
  // pid cannot have been reused.
  if (!exited_) ::kill(pid_, sig);
}

std::optional<int> Server::Wait(std::chrono::milliseconds timeout) {
  // The status is kept because the process can be reaped only once; later calls get the same
  // answer immediately.
  if (exited_) return status_;
  auto st = WaitPid(pid_, timeout);
  if (st) {
    exited_ = true;
    status_ = *st;
  }
  return st;
}

namespace {
bool WaitForText(const std::function<std::string()>& read, std::string_view text,
                 std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Reads the whole output anew each round, so text written before the call matches too.
    if (read().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
}  // namespace

bool Server::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitForText([this] { return Stderr(); }, text, timeout);
}

bool Server::WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitForText([this] { return Stdout(); }, text, timeout);
}

RunResult RunServerOnce(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::string& workdir, const std::string& input) {
  std::string base = MakeTempDir("e2e");
  std::string dir = workdir.empty() ? base : workdir;
  const std::string in = base + "/.stdin";
  {
    // The inner block closes the file, and so flushes it, before the child opens it as standard
    // input.
    std::ofstream f(in, std::ios::binary);
    f << input;
  }
  pid_t pid = Spawn(dir, args, BaseEnv(env), base + "/.stdout", base + "/.stderr", in);
  RunResult r;
  auto st = WaitPid(pid, std::chrono::seconds(60));
  // Killed and reaped first, so the output read below is final; the exception waits until the
  // directory is removed.
  if (!st) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  r.status = st.value_or(-1);
  r.out = ReadFile(fs::path(base) / ".stdout");
  r.err = ReadFile(fs::path(base) / ".stderr");
  std::error_code ec;
  // Removes only the directory made here; a workdir given by the caller stays, with whatever the
  // run left in it.
  fs::remove_all(base, ec);
  if (!st) throw std::runtime_error("kelvo-server did not end within 60 s; stderr:\n" + r.err);
  return r;
}

}  // namespace testsupport
