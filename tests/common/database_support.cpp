// testsupport::Database over the client library directly, so fixtures do not depend on
// the pool under test. Each call opens its own short connection to the fixture database.
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "common/support.hpp"

namespace testsupport {
namespace {

struct ServerAddress {
  std::string host, port, user, password;
};

// Only an unset variable is an error; an empty one passes, so an account without a password works.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) {
    throw std::runtime_error(std::string(name) + " is not set; run the tests through scripts/test.sh");
  }
  return v;
}

ServerAddress Address() {
  return {Env("KELVO_TEST_DB_HOST"), Env("KELVO_TEST_DB_PORT"), Env("KELVO_TEST_DB_USER"),
          Env("KELVO_TEST_DB_PASSWORD")};
}

using Handle = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

// Opens a connection the caller owns; an empty `database` selects none, which creating and
// dropping a database need. When connecting fails, the handle still closes the MYSQL object as the
// exception leaves, after the message has been built from it.
Handle Connect(const std::string& database) {
  ServerAddress a = Address();
  Handle m(mysql_init(nullptr), mysql_close);
  // Without this the client library takes the host name "localhost" to mean the Unix socket and
  // ignores the port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
  unsigned timeout = 5;
  mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // CLIENT_MULTI_STATEMENTS lets RunAll send a whole SQL file as one query; without it the server
  // rejects text holding more than one statement.
  if (mysql_real_connect(m.get(), a.host.c_str(), a.user.c_str(), a.password.c_str(),
                         database.empty() ? nullptr : database.c_str(),
                         static_cast<unsigned>(std::stoi(a.port)), nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    throw std::runtime_error("cannot reach the test MariaDB at " + a.host + ":" + a.port + ": " +
                             mysql_error(m.get()));
  }
  return m;
}

// Runs every statement of `sql` (several separated by ';' are fine); throws on the first error.
void RunAll(MYSQL* m, std::string_view sql, std::string_view what) {
  // Reads the connection's last error, so it has to run before any other call on `m` replaces that
  // error.
  auto fail = [&] { throw std::runtime_error(std::string(what) + ": " + mysql_error(m)); };
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) fail();
  // One round per statement. The first statement's error comes from mysql_real_query, those of
  // later ones from mysql_next_result. Each result has to be fetched and freed even though nobody
  // reads it, or the next command on this connection fails as out of sync.
  for (;;) {
    // A null result has two meanings: the statement returns no rows, as INSERT does, and then the
    // field count is 0; or it had columns and fetching them failed.
    if (MYSQL_RES* r = mysql_store_result(m))
      mysql_free_result(r);
    else if (mysql_field_count(m) != 0)
      fail();
    // -1 means that was the last statement, 0 that another result waits, and a positive value that
    // the next statement failed.
    int next = mysql_next_result(m);
    if (next < 0) return;
    if (next > 0) fail();
  }
}

// A schema or data file that is missing must fail the fixture, not load as nothing.
std::string ReadSql(const std::filesystem::path& p) {
  // ReadFile gives an empty string for a file it cannot open, so empty text stands for a missing
  // file here.
  std::string text = ReadFile(p);
  if (text.empty()) throw std::runtime_error("cannot read " + p.string());
  return text;
}

// deploy/grants.sql for `database` and the test command's application account, through the
// same script function that prints it for any deployment.
std::string Grants(const std::string& database) {
  // The single quotes belong to the SQL account name. The double quotes put around it in the
  // command below carry them through the shell unchanged.
  const std::string account = "'" + Env("KELVO_TEST_DB_APP_USER") + "'@'127.0.0.1'";
  // After bash -c 'script', the first argument becomes $0 and the second $1, so kelvo_grants gets
  // the database name and then the account. The name goes in without quotes, which works because
  // RandomName makes it of lower-case letters, digits and underscores only.
  const std::string cmd = std::string("cd '") + KELVO_SOURCE_DIR +
                          "' && bash -c 'source scripts/lib/mariadb.sh && kelvo_grants \"$0\" \"$1\"' " +
                          database + " \"" + account + "\"";
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) throw std::runtime_error("cannot run kelvo_grants");
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  // release() hands the pipe over, so it is closed once and its exit status can be read here. The
  // search for GRANT catches a script that succeeds but prints nothing useful.
  if (pclose(p.release()) != 0 || out.find("GRANT") == std::string::npos) {
    throw std::runtime_error("kelvo_grants printed no grants: " + out);
  }
  return out;
}

// 64 random bits as 16 hex digits keep test programs running at the same time out of each other's
// databases. The 8 characters of the prefix, the digits and the final zero take 25 of the 32
// bytes.
std::string RandomName() {
  std::random_device rd;
  std::uniform_int_distribution<uint64_t> dist;
  char buf[32];
  std::snprintf(buf, sizeof buf, "kelvo_t_%016llx", static_cast<unsigned long long>(dist(rd)));
  return buf;
}

}  // namespace

// Builds the database in a fixed order: create it, load the schema, grant rights to the
// application account, then load the data if `demo` is set. A step that throws after name_ is set
// destroys `d`, which drops the half-built database.
std::unique_ptr<Database> Database::Create(bool demo) {
  std::unique_ptr<Database> d(new Database());
  std::string name = RandomName();
  {
    Handle m = Connect("");
    RunAll(m.get(), "CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci",
           "create the test database");
  }
  d->name_ = name;  // from here on the destructor drops it
  Handle m = Connect(name);
  const std::filesystem::path deploy = std::filesystem::path(KELVO_SOURCE_DIR) / "deploy";
  RunAll(m.get(), ReadSql(deploy / "schema.sql"), "load deploy/schema.sql");
  RunAll(m.get(), Grants(name), "grant deploy/grants.sql");
  if (demo) {
    // The required rows go in before the demo rows.
    for (const char* part : {"required", "demo"}) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(deploy / part)) {
        if (e.path().extension() == ".sql") files.push_back(e.path());
      }
      // A directory is listed in no particular order; sorting makes number prefixes such as the
      // one in 10-languages.sql decide which file loads first.
      std::sort(files.begin(), files.end());
      for (const auto& f : files) RunAll(m.get(), ReadSql(f), "load " + f.string());
    }
  }
  return d;
}

Database::~Database() {
  // The name is still empty when creating the database failed, and then there is nothing to drop.
  if (name_.empty()) return;
  try {
    Handle m = Connect("");
    RunAll(m.get(), "DROP DATABASE IF EXISTS `" + name_ + "`", "drop the test database");
  } catch (const std::exception&) {
    // The server went away during the test; nothing is left to clean up there.
  }
}

// The connection ends with the call, so session variables, temporary tables and open transactions
// do not last until the next one. OpenSession is for statements that need them to.
void Database::Exec(std::string_view sql) {
  Handle m = Connect(name_);
  RunAll(m.get(), sql, "statement failed");
}

Session Database::OpenSession() {
  // The MYSQL pointer moves from the unique_ptr into a shared_ptr<void> whose deleter casts it
  // back, so the connection closes when the last copy of that pointer goes.
  return Session(
      std::shared_ptr<void>(Connect(name_).release(), [](void* m) { mysql_close(static_cast<MYSQL*>(m)); }));
}

void Session::Exec(std::string_view sql) {
  RunAll(static_cast<MYSQL*>(connection_.get()), sql, "statement failed");
}

// Takes a single statement that returns rows; one without a result set, such as an UPDATE, throws.
// Values come back as text, with SQL NULL as nullopt, so it stays distinct from an empty string.
std::vector<std::vector<std::optional<std::string>>> Database::Query(std::string_view sql) {
  Handle m = Connect(name_);
  if (mysql_real_query(m.get(), sql.data(), sql.size()) != 0) {
    throw std::runtime_error(std::string("query failed: ") + mysql_error(m.get()));
  }
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_store_result(m.get()),
                                                               mysql_free_result);
  if (!res) throw std::runtime_error(std::string("query returned no result set: ") + mysql_error(m.get()));
  std::vector<std::vector<std::optional<std::string>>> rows;
  unsigned n = mysql_num_fields(res.get());
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    // The lengths belong to the row just fetched and must be read again for each one. They also
    // keep values with zero bytes whole, which a plain C string would cut short.
    unsigned long* len = mysql_fetch_lengths(res.get());
    auto& out = rows.emplace_back();
    for (unsigned i = 0; i < n; ++i) {
      if (row[i] == nullptr)
        out.emplace_back(std::nullopt);
      else
        out.emplace_back(std::string(row[i], len[i]));
    }
  }
  return rows;
}

// The server gets the application account with the privileges of deploy/grants.sql only.
std::map<std::string, std::string> Database::ServerEnv() const {
  ServerAddress a = Address();
  return {{"DB_HOST", a.host},
          {"DB_PORT", a.port},
          {"DB_USER", Env("KELVO_TEST_DB_APP_USER")},
          {"DB_PASSWORD", Env("KELVO_TEST_DB_APP_PASSWORD")},
          {"DB_NAME", name_}};
}

// Uses the account the fixtures connect with, which can create and drop databases, and not the
// application account that ServerEnv hands to the server.
sql::Options Database::PoolOptions() const {
  ServerAddress a = Address();
  sql::Options o;
  o.host = a.host;
  o.port = std::stoi(a.port);
  o.user = a.user;
  o.password = a.password;
  o.database = name_;
  return o;
}

}  // namespace testsupport
