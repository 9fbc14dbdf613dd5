#pragma once
// Shared test support: the real peers that scripts/test.sh starts (MariaDB, the SMTP
// server), the built kelvo-server process, and a small blocking HTTP client.
// A test that cannot reach a peer fails; it never skips.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/sql.hpp"

namespace testsupport {

// The value of an environment variable set by scripts/test.sh; throws (failing the test)
// with a clear message when it is unset.
std::string RequireEnv(const char* name);

// ---- Files (files_support.cpp)
// The whole file ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);
// A new directory <base>/kelvo-<tag>-XXXXXX.
std::string MakeTempDir(std::string_view tag, std::string_view base = "/tmp");
// The server's own texts (scope Backend) of deploy/required/10-languages.sql, by (language id,
// key as the server looks it up: "message_ok" in component be, "error.err_invalid_body").
std::map<std::pair<std::string, std::string>, std::string> RequiredBackendTexts();

// ---- HTTP client (http_client_support.cpp)
struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(std::string_view name) const;                     // first value, "" if none
  std::vector<std::string> HeaderValues(std::string_view name) const;  // e.g. every Set-Cookie
};
using HeaderList = std::vector<std::pair<std::string, std::string>>;
// One request on a new connection to 127.0.0.1:port (Content-Length set from body).
HttpResponse Http(int port, std::string_view method, std::string_view target, const HeaderList& headers = {},
                  std::string_view body = {});
// A new TCP connection to 127.0.0.1:port (the descriptor); throws when refused.
int Connect(int port);
// Writes raw bytes, returns what the server sent until it closed or `wait` passed.
std::string RawHttp(int port, std::string_view bytes,
                    std::chrono::milliseconds wait = std::chrono::seconds(5));
int FreePort();
// Marks `port` as a kelvo-server API listener: with KELVO_EXCHANGES_DIR set, Http records each
// exchange with it for the contract test (tests/apidocs/contract_test.py).
void AddServerPort(int port);
// Writes all of `data` to `fd`; throws when the peer is gone.
void SendAll(int fd, std::string_view data);

// Many requests in flight at once, each on its own connection, without a client thread each.
// The constructor opens the connections and sends the requests, or with `send` false leaves
// the connections silent until Send.
class Flood {
 public:
  Flood(int port, std::vector<std::string> requests, bool send = true);
  ~Flood();
  void Send();
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  // The status of every answer, 0 where no answer's head came (closed or silent) within `wait`;
  // called again, it waits further for those still open.
  std::vector<int> Statuses(std::chrono::milliseconds wait);

 private:
  std::vector<std::string> requests_;
  std::vector<int> fds_;
  std::vector<std::string> in_;  // what each connection received so far
  std::vector<bool> open_;
};

// ---- MariaDB (database_support.cpp): a fresh database per fixture, deploy/schema.sql loaded
// A connection of the test's own that stays open, for statements whose effect lasts as long
// as their session (LOCK TABLES, an open transaction); closing it ends that effect.
class Session {
 public:
  explicit Session(std::shared_ptr<void> connection) : connection_(std::move(connection)) {}
  void Exec(std::string_view sql);

 private:
  std::shared_ptr<void> connection_;
};

class Database {
 public:
  // Creates a uniquely named database on the test server with deploy/schema.sql; with `demo`
  // also the required data (deploy/required) and the demo data (deploy/demo).
  static std::unique_ptr<Database> Create(bool demo = false);
  ~Database();
  const std::string& Name() const { return name_; }
  void Exec(std::string_view sql);
  Session OpenSession();
  // Rows of a query; NULL as nullopt.
  std::vector<std::vector<std::optional<std::string>>> Query(std::string_view sql);
  // DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME for a server using this database, as the
  // application account that has only the privileges of deploy/grants.sql.
  std::map<std::string, std::string> ServerEnv() const;
  // The test server's administrative account on this database, for an sql::Pool opened by the
  // test itself.
  sql::Options PoolOptions() const;

 private:
  std::string name_;
};

// ---- A MariaDB of the test's own (mariadb_support.cpp), through scripts/lib/mariadb.sh, for
// tests that stress a server: kill its connections or the server itself, read its process list
// at a high rate, or change a global setting. The test command's shared server stays out of
// them: it died once of such a load (SIGSEGV while the process list was read amid hundreds of
// connections coming and going), and every test after it failed.
class PrivateMariaDB {
 public:
  // Initialises and starts one in its own data directory (in memory where the machine has it)
  // on a free port, with a database "kelvo" that holds deploy/schema.sql, the required and the
  // demo data, and a password user for it; throws when it cannot.
  PrivateMariaDB();
  ~PrivateMariaDB();  // stops the server by its PID and removes the directory
  void Kill();        // SIGKILL, as a crash; waits until the process is gone
  void Start();       // again on the same port and data directory
  pid_t Pid() const { return pid_; }
  int Port() const { return port_; }
  // DB_* settings for kelvo-server on "kelvo".
  std::vector<std::pair<std::string, std::string>> ServerEnv() const;
  // Runs SQL as root over the socket in "kelvo"; returns the tab-separated rows (mariadb -N -B).
  std::string Sql(const std::string& sql) const;
  // Gives this server the test command's accounts (KELVO_TEST_DB_USER, KELVO_TEST_DB_APP_USER)
  // and points the process's Database fixtures at it from now on; call before any is created.
  void HostTestDatabases();

 private:
  void Stop();  // by its PID, then the directory goes
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The tests of one file on a PrivateMariaDB that hosts their Database fixtures, started before
// the program's first test when any test of that file is to run, stopped after its last; at
// namespace scope of the test file:
//   const auto* const own = testing::AddGlobalTestEnvironment(new testsupport::OwnMariaDB(__FILE__));
class OwnMariaDB : public testing::Environment {
 public:
  explicit OwnMariaDB(std::string file) : file_(std::move(file)) {}
  void SetUp() override;
  void TearDown() override;

 private:
  std::string file_;
  std::unique_ptr<PrivateMariaDB> db_;
};

// ---- kelvo-server process (server_support.cpp)
struct ServerOptions {
  std::map<std::string, std::string> env;  // on top of a minimal environment (PATH, HOME, TZ)
  bool with_assets = true;                 // create assets/public with a small back-office build
  bool wait_ready = true;                  // wait until GET /health answers
  std::vector<std::string> args;
};
class Server {
 public:
  // Starts the binary in a fresh temporary working directory on a free port
  // (SERVER_HOST=127.0.0.1, SERVER_PORT=<port> unless given in env).
  static std::unique_ptr<Server> Start(ServerOptions opts = {});
  ~Server();  // SIGKILL if still running, removes the directory
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  const std::string& Dir() const { return dir_; }
  std::string Stdout() const;  // everything written so far
  std::string Stderr() const;
  void Signal(int sig);
  // Waits for exit and returns the exit status (or 128+signal); nullopt after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Polls Stderr() until it contains `text`.
  bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same for standard output, where the access lines of a network thread leave together
  // just after the answers of its current round of work.
  bool WaitForStdout(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  std::string dir_;
  bool exited_ = false;
  int status_ = -1;  // exit status once reaped
};
// Runs the binary to completion (for -version and the like): {status, stdout, stderr};
// `input` is its standard input (empty: nothing).
struct RunResult {
  int status = -1;
  std::string out, err;
};
RunResult RunServerOnce(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::string& workdir = "", const std::string& input = "");

// ---- Mail captured by scripts/smtp_server.py (mail_support.cpp)
struct Mail {
  std::string from, to, raw;            // raw: the DATA as received; to: the address it was looked up by
  std::vector<std::string> recipients;  // the envelope's recipients
  std::string Header(std::string_view name) const;
  std::string Body() const;  // after the first empty line
};
// SMTP settings (EMAIL_*) that point a server at the test SMTP server.
std::map<std::string, std::string> SmtpEnv();
// Waits until a message for `to` arrives and returns the newest one.
std::optional<Mail> WaitForMail(std::string_view to,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Oldest first: every message for `to` in KELVO_TEST_MAILDIR, or every message in `dir`.
std::vector<Mail> MailsFor(std::string_view to);
std::vector<Mail> MailsIn(const std::filesystem::path& dir);

// ---- Password sign-in on a running server (auth_support.cpp)
// POST /api/v1/public/auth/login with the JSON body {"email": email, "password": password}.
HttpResponse Login(int port, std::string_view email, std::string_view password);
// The "access_token" of a successful login answer; throws (failing the test) with the
// answer when it is not one.
std::string AccessToken(const HttpResponse& login);

// ---- Hostile peers (hostile_peer_support.cpp)
// Listens on 127.0.0.1 and never accepts: a client connects and then hears nothing until
// Close() resets its connection.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer() { Close(); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  int Port() const { return port_; }
  void Close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Listens on 127.0.0.1; to each connection in turn it sends `head`, then `chunk` again and
// again up to `cap` bytes in all, then closes it, reading nothing. Sent() counts what the
// clients took before they hung up.
class FloodPeer {
 public:
  FloodPeer(std::string head, std::string chunk, size_t cap);
  ~FloodPeer();
  FloodPeer(const FloodPeer&) = delete;
  FloodPeer& operator=(const FloodPeer&) = delete;
  int Port() const { return port_; }
  size_t Sent() const;
  int Connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

// ---- Request coroutines on one thread (coroutine_support.cpp)
// Runs `held` and then `answered`, each on a request coroutine (labelled "GET /held" and
// "GET /answered" in blocking reports) of one context that the calling thread alone serves.
// Another thread calls `release` once `answered` has returned, or after `limit` at the
// latest; `release` must let `held` end. Blocking reports are on at 5 ms meanwhile (throws
// when the limit was read before).
struct OneThreadRun {
  bool answeredFirst = false;  // `answered` returned before `release` was called
  std::string stderrText;      // what the run wrote to standard error
};
OneThreadRun RunOnOneThread(const std::function<void()>& held, const std::function<void()>& answered,
                            const std::function<void()>& release,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace testsupport
