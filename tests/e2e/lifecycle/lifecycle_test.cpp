// The built kelvo-server's command line, start lines, signals and exit statuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "common/support.hpp"

namespace {
using testsupport::RunServerOnce;
using testsupport::Server;
using testsupport::ServerOptions;

// Runs the built server as a child process and judges it from outside by its exit status, its
// stdout and stderr, and its answer on /health. The command-line tests mostly use RunServerOnce,
// which suits arguments that make the process end by itself. The lifecycle tests use
// Server::Start, then signal the process and wait for its exit status before reading the final
// log. Log checks depend on the order of lines as well as their text, so rewording a start or
// shutdown message in the server breaks several tests here.
constexpr std::string_view kUsage =
    "Usage of kelvo-server:\n  -strict\n    \tStop at start on any setting that does not convert or is out "
    "of range (also CONFIG_STRICT=true)\n  -version\n    \tShow version information\n";

// The short id of the source tree's HEAD ("" outside a git checkout).
std::string SourceCommit() {
  std::string out;
  // popen goes through a shell, so 2>/dev/null keeps git's complaint out of the test output. When
  // git fails nothing is read and the result stays empty.
  if (FILE* p = ::popen("git -C " KELVO_SOURCE_DIR " rev-parse --short=7 HEAD 2>/dev/null", "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

size_t Count(const std::string& hay, std::string_view needle) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" in
  // "aaa" is found at 0 and 1 and gives 2.
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(CommandLine, VersionPrintsOneEntryAndExits) {
  for (const char* arg : {"-version", "--version", "-version=true", "-version=1"}) {
    SCOPED_TRACE(arg);
    auto r = RunServerOnce({arg}, {});
    EXPECT_EQ(r.status, 0);
    // The configuration is loaded first (no .env here), then the version entry and an empty line.
    static const std::regex kWant(
        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ERROR not possible to load env: open \.env: no such file or directory\n)"
        R"((.*\n)*)"
        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Version: .*\nCommit: .*\nBuild Date: .+\n\n)");
    // regex_match must cover the whole of stderr: the .env error has to come first and the version
    // entry last, while the middle group lets other complete log lines stand between them.
    EXPECT_TRUE(std::regex_match(r.err, kWant)) << r.err;
    EXPECT_EQ(r.err.find("Starting server"), std::string::npos);
    EXPECT_EQ(r.out, "");
    // The database is never tried (none is reachable here, so a try would log its error).
    EXPECT_EQ(r.err.find("database"), std::string::npos) << r.err;
  }
}

// The texts come from the build, not from a repository in the working directory (there is
// none in the test's): the commit of the source tree it was built from, a version and a date.
TEST(CommandLine, VersionTextsComeFromTheBuild) {
  const std::string commit = SourceCommit();
  // An empty commit has to stop the test here, because find("") succeeds on any version text and
  // the check of the version below would then prove nothing.
  ASSERT_FALSE(commit.empty()) << "the source tree is not a git checkout";
  auto r = RunServerOnce({"-version"}, {});
  EXPECT_EQ(r.status, 0);
  // The commit group accepts an empty text, so a build without a commit still matches and fails at
  // the comparison that names both values.
  static const std::regex kWant(R"(Version: (\S+)\nCommit: (\S*)\nBuild Date: (\S+)\n\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, kWant)) << r.err;
  EXPECT_EQ(m[2].str(), commit);
  EXPECT_NE(m[1].str().find(commit), std::string::npos) << m[1].str();
  EXPECT_TRUE(std::regex_match(m[3].str(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << m[3].str();
}

TEST(CommandLine, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string tail;  // the end of stderr
  };
  const std::string usage(kUsage);
  // The undefined-flag message shows the name with one dash and no value, so "--x=1" is reported
  // as "-x". The row with "-version" before "-x" shows that all flags are parsed before the
  // version is acted on: the bad one still gives status 2.
  const Case cases[] = {
      {{"-h"}, 0, usage},
      {{"-help"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"--x=1"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-version", "-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"---x"}, 2, "bad flag syntax: ---x\n" + usage},
      {{"-version=maybe"},
       2,
       "invalid boolean value \"maybe\" for -version: \"maybe\" is not a boolean (true/false, 1/0, t/f)\n" +
           usage},
      {{"-version="},
       2,
       "invalid boolean value \"\" for -version: \"\" is not a boolean (true/false, 1/0, t/f)\n" + usage},
      {{"-version", "stray", "-x"}, 0, "\n\n"},  // arguments after the first non-option are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto r = RunServerOnce(c.args, {});
    EXPECT_EQ(r.status, c.status);
    // Only the end is compared, which leaves room for log lines written before it.
    EXPECT_TRUE(r.err.ends_with(c.tail)) << r.err;
    // Selects the three help rows. Their expected tail would also match if -h were rejected as
    // unknown, since that message is followed by the same usage text.
    if (c.status == 0 && c.tail == usage) {
      EXPECT_EQ(r.err.find("flag provided"), std::string::npos);
    }
  }
}

TEST(CommandLine, DotenvOfTheWorkingDirectoryIsRead) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/kelvo-dotenv-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before the server starts.
  std::ofstream(dir + "/.env") << "SERVER_PORT=abc\n";
  auto r = RunServerOnce({"-version"}, {}, dir);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find(" ERROR not possible to load env variables for server : env SERVER_PORT: "
                       "\"abc\" is not an integer (decimal digits, optionally signed)\n"),
            std::string::npos)
      << r.err;
  // The colon matters: "load env:" is the message for a missing .env file, while the conversion
  // failure expected above reads "load env variables for server :".
  EXPECT_EQ(r.err.find("not possible to load env:"), std::string::npos) << r.err;
}

// Options that do not stop the start: -version=false, arguments after a non-option, "--".
TEST(CommandLine, NonVersionArgumentsStartTheServer) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-version=false"}, {"serve", "-x"}, {"--", "-x"}}) {
    SCOPED_TRACE(args[0]);
    ServerOptions o;
    o.args = args;
    auto s = Server::Start(o);
    // An answer from /health proves that the arguments led to a serving process, not merely to one
    // that had not exited yet.
    EXPECT_EQ(testsupport::Http(s->Port(), "GET", "/health").status, 200);
    s->Signal(SIGTERM);
    EXPECT_EQ(s->Wait(), 0);
  }
}

TEST(Lifecycle, StartLinesNameTheAddressAndSigtermStopsCleanly) {
  auto s = Server::Start();
  const std::string addr = "127.0.0.1:" + std::to_string(s->Port());
  EXPECT_EQ(testsupport::Http(s->Port(), "GET", "/health").status, 200);
  s->Signal(SIGTERM);
  // The log is read only after the exit, so that the two shutdown lines are already in it.
  ASSERT_EQ(s->Wait(), 0);
  const std::string err = s->Stderr();
  static const std::string kPrefix = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
  const std::regex want(kPrefix + "Starting server on " + addr + "\n" + kPrefix +
                        "Swagger UI available at http://" + addr + "/swagger/index.html\n" + kPrefix +
                        "OpenAPI JSON available at http://" + addr + "/openapi.json\n" + kPrefix +
                        "Shutting down server...\n" + kPrefix + "Server exited cleanly\n$");
  EXPECT_TRUE(std::regex_search(err, want)) << err;
  // Without a database: its error, then the translation warning, then the start lines.
  size_t db = err.find("No connection to database");
  size_t warning = err.find("Warning: Failed to load translations on startup: ");
  // A text that is missing gives npos, the largest size_t. A missing database error fails this
  // comparison, and a missing warning fails the next one, so the pair checks presence as well as
  // order.
  EXPECT_LT(db, warning) << err;
  EXPECT_LT(warning, err.find("Starting server on")) << err;
}

TEST(Lifecycle, AllInterfacesWhenAskedFor) {
  ServerOptions o;
  o.env = {{"SERVER_HOST", "0.0.0.0"}};
  auto s = Server::Start(o);
  // The newline after the port closes the match, so port 3000 could not be satisfied by a line
  // naming 30001.
  EXPECT_NE(s->Stderr().find("Starting server on 0.0.0.0:" + std::to_string(s->Port()) + "\n"),
            std::string::npos);
  EXPECT_EQ(testsupport::Http(s->Port(), "GET", "/health").status, 200);
}

// A listener that cannot start is logged; the process waits for the signal as usual.
TEST(Lifecycle, PortAlreadyTaken) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which lets the kernel choose a free one. getsockname
  // reads it back below, and the socket stays open until the end of the test so that the port
  // remains taken.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  ServerOptions o;
  o.env = {{"SERVER_PORT", std::to_string(port)}};
  // The server cannot listen on this port, so the start must not wait for it to become reachable.
  // The log text is waited for instead.
  o.wait_ready = false;
  auto s = Server::Start(o);
  ASSERT_TRUE(s->WaitForStderr("Server stopped: ")) << s->Stderr();
  // Wait with a time limit gives nullopt while the process is still running, so half a second
  // without an exit is the expected result.
  EXPECT_EQ(s->Wait(std::chrono::milliseconds(500)), std::nullopt) << "the process must keep waiting";
  const std::string before = s->Stderr();
  EXPECT_LT(before.find("OpenAPI JSON available at"), before.find("Server stopped: "));
  s->Signal(SIGTERM);
  EXPECT_EQ(s->Wait(), 0);
  EXPECT_TRUE(s->Stderr().ends_with("Server exited cleanly\n")) << s->Stderr();
  EXPECT_NE(s->Stderr().find("Shutting down server...\n"), std::string::npos);
  ::close(fd);
}

TEST(Lifecycle, InvalidPortIsAListenerFailure) {
  ServerOptions o;
  // 70000 is a valid integer but above 65535, the highest TCP port. It therefore passes the
  // conversion of settings and fails only when the listener starts.
  o.env = {{"SERVER_PORT", "70000"}};
  o.wait_ready = false;
  auto s = Server::Start(o);
  ASSERT_TRUE(s->WaitForStderr("Server stopped: listen tcp: address 70000: invalid port\n")) << s->Stderr();
  s->Signal(SIGINT);
  EXPECT_EQ(s->Wait(), 0);
}

TEST(Lifecycle, SecondSignalDuringShutdownHasNoEffect) {
  for (int sig : {SIGINT, SIGTERM}) {
    auto s = Server::Start();
    s->Signal(sig);
    s->Signal(sig);
    // Equal signals can merge while one is pending, so in the SIGTERM round this SIGINT adds a
    // second kind that cannot merge with the earlier ones.
    s->Signal(SIGINT);
    ASSERT_EQ(s->Wait(), 0) << s->Stderr();
    const std::string err = s->Stderr();
    EXPECT_EQ(Count(err, "Shutting down server..."), 1u) << err;
    EXPECT_EQ(Count(err, "Server exited cleanly"), 1u) << err;
  }
}

// A stop right after the start lines, before the listener may have bound its socket.
TEST(Lifecycle, SignalRightAfterTheStartLines) {
  // Whether the signal arrives before or after the bind depends on timing, so one passing round
  // would say little.
  for (int i = 0; i < 5; ++i) {
    ServerOptions o;
    o.wait_ready = false;
    auto s = Server::Start(o);
    // This is the last of the start lines, so once it appears the others have been written.
    ASSERT_TRUE(s->WaitForStderr("OpenAPI JSON available at", std::chrono::milliseconds(20000)))
        << s->Stderr();
    s->Signal(SIGTERM);
    EXPECT_EQ(s->Wait(), 0) << s->Stderr();
    EXPECT_TRUE(s->Stderr().ends_with("Server exited cleanly\n")) << s->Stderr();
  }
}

}  // namespace
