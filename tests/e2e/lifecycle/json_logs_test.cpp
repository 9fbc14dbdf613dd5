// LOG_FORMAT=json on the built server: every entry on standard output (access log, failed
// statements) and standard error (start-up, error records, shutdown) is one JSON object on
// one line with time, level and message and the entry's fields. NO_COLOR=1 takes the colours
// out of the statement log.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"

namespace {

using boost::json::object;

// Every line of `text` as a JSON object; fails the test on a line that is not one, or one
// without a time (date and zone), a level or a message.
std::vector<object> Entries(const std::string& text) {
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?(Z|[+-]\d\d:\d\d))");
  std::vector<object> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (ec || !v.is_object()) {
      ADD_FAILURE() << "not a JSON object: " << line;
      continue;
    }
    const object& o = v.as_object();
    const auto* time = o.if_contains("time");
    EXPECT_TRUE(time && time->is_string() && std::regex_match(std::string(time->as_string()), kTime)) << line;
    EXPECT_TRUE(o.contains("level") && o.contains("message")) << line;
    out.push_back(o);
  }
  return out;
}

// The text of `key`, "" when it is missing or no string.
std::string Str(const object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The first entry whose message is `message` (and whose `key` is `value`, when given).
const object* Find(const std::vector<object>& entries, std::string_view message, std::string_view key = {},
                   std::string_view value = {}) {
  for (const auto& e : entries) {
    if (Str(e, "message") != message) continue;
    if (!key.empty() && Str(e, key) != value) continue;
    return &e;
  }
  return nullptr;
}

TEST(JsonLogs, EveryEntryIsOneObjectWithItsFields) {
  auto db = testsupport::Database::Create();
  testsupport::ServerOptions o;
  o.env = db->ServerEnv();
  o.env["LOG_FORMAT"] = "json";
  o.env["AUTH_JWT_SECRET"] = "json-logs-secret";
  o.env["SERVER_TRUSTED_PROXIES"] = "bogus";  // an error record of its own
  o.with_assets = false;                      // so /favicon.ico fails
  auto s = testsupport::Server::Start(o);
  const int port = s->Port();
  EXPECT_EQ(testsupport::Http(port, "GET", "/health").status, 200);
  EXPECT_EQ(testsupport::Http(port, "GET", "/favicon.ico").status, 404);
  EXPECT_EQ(
      testsupport::Http(port, "POST", "/api/v1/public/auth/login", {{"Content-Type", "application/json"}},
                        R"({"email":"nobody@example.com","password":"x"})")
          .status,
      401);
  s->Signal(SIGTERM);
  ASSERT_EQ(s->Wait(), 0) << s->Stderr();

  const auto out = Entries(s->Stdout());
  const object* health = Find(out, "request", "path", "/health");
  ASSERT_NE(health, nullptr) << s->Stdout();
  EXPECT_EQ(Str(*health, "level"), "INFO");
  EXPECT_EQ(health->at("status"), 200);
  EXPECT_EQ(Str(*health, "method"), "GET");
  EXPECT_EQ(Str(*health, "ip"), "127.0.0.1");
  EXPECT_GT(health->at("latency_ns").to_number<int64_t>(), 0);
  EXPECT_FALSE(health->contains("error"));
  // A failed request carries its error's text as a field.
  const object* missing = nullptr;
  for (const auto& e : out) {
    if (Str(e, "message") == "request" && e.at("status") == 404) missing = &e;
  }
  ASSERT_NE(missing, nullptr) << s->Stdout();
  EXPECT_EQ(Str(*missing, "path"), "/favicon.ico");
  EXPECT_NE(Str(*missing, "error").find("favicon.ico not found"), std::string::npos) << s->Stdout();
  const object* statement = Find(out, "statement failed");
  ASSERT_NE(statement, nullptr) << s->Stdout();
  EXPECT_EQ(Str(*statement, "level"), "ERROR");
  EXPECT_EQ(Str(*statement, "error"), "record not found");
  EXPECT_EQ(statement->at("rows"), 0);
  EXPECT_TRUE(Str(*statement, "statement").starts_with("SELECT ")) << s->Stdout();
  EXPECT_NE(Str(*statement, "source").find(".cpp:"), std::string::npos);
  EXPECT_EQ(s->Stdout().find('\033'), std::string::npos);

  const auto err = Entries(s->Stderr());
  const object* start = Find(err, "Starting server on 127.0.0.1:" + std::to_string(port));
  ASSERT_NE(start, nullptr) << s->Stderr();
  EXPECT_EQ(Str(*start, "level"), "INFO");
  bool proxies = false;
  for (const auto& e : err) {
    if (Str(e, "message").starts_with("SERVER_TRUSTED_PROXIES ignored")) {
      proxies = Str(e, "level") == "ERROR";
    }
  }
  EXPECT_TRUE(proxies) << s->Stderr();
  EXPECT_NE(Find(err, "Server exited cleanly"), nullptr) << s->Stderr();
}

// An error record's named values become fields: the database's, with no database to reach.
TEST(JsonLogs, ErrorRecordFieldsWithoutADatabase) {
  testsupport::ServerOptions o;
  o.env["LOG_FORMAT"] = "json";
  auto s = testsupport::Server::Start(o);
  s->Signal(SIGTERM);
  ASSERT_EQ(s->Wait(), 0) << s->Stderr();
  const auto err = Entries(s->Stderr());
  const object* db = nullptr;
  for (const auto& e : err) {
    if (Str(e, "message").find("No connection to database") != std::string::npos) db = &e;
  }
  ASSERT_NE(db, nullptr) << s->Stderr();
  EXPECT_EQ(Str(*db, "level"), "ERROR");
  ASSERT_TRUE(db->contains("error")) << s->Stderr();
  EXPECT_TRUE(Str(*db, "error").starts_with("failed to connect to database: ")) << s->Stderr();
}

TEST(JsonLogs, NoColorOneTakesTheColoursOutOfTheStatementLog) {
  auto db = testsupport::Database::Create();
  testsupport::ServerOptions o;
  o.env = db->ServerEnv();
  o.env["NO_COLOR"] = "1";
  auto s = testsupport::Server::Start(o);
  EXPECT_EQ(testsupport::Http(s->Port(), "POST", "/api/v1/public/auth/login",
                              {{"Content-Type", "application/json"}},
                              R"({"email":"nobody@example.com","password":"x"})")
                .status,
            401);
  s->Signal(SIGTERM);
  ASSERT_EQ(s->Wait(), 0) << s->Stderr();
  const std::string out = s->Stdout();
  EXPECT_TRUE(std::regex_search(
      out, std::regex(R"(\.cpp:\d+ record not found\n\[\d+\.\d{3}ms\] \[rows:0\] SELECT )")))
      << out;
  EXPECT_EQ(out.find('\033'), std::string::npos) << out;
}

}  // namespace
