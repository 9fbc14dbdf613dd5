// The opt-in protections of sign-in under attack, end to end (the built server, MariaDB):
// login throttling counts an attempt before its password is checked, keys the count on the
// account whatever spelling of its address was typed, and gives client addresses a limit of
// their own; reuse detection ends a stolen chain even while the thief keeps rotating it; both
// create their table at start when it is missing, and refuse to start when they cannot.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

using testsupport::HttpResponse;

constexpr const char* kPassword = "Guarded1Passw0rd";

std::string Unique(std::string_view tag) {
  static std::atomic<int> n{0};
  return std::string(tag) + "-" + std::to_string(getpid()) + "-" + std::to_string(++n) + "@example.com";
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// SQL for a text given as bytes, whatever they are.
std::string Text(std::string_view bytes) { return "_utf8mb4 X'" + Hex(bytes) + "'"; }

std::string CookieValue(const HttpResponse& r, std::string_view name) {
  for (const auto& c : r.HeaderValues("Set-Cookie")) {
    if (c.rfind(std::string(name) + "=", 0) == 0)
      return c.substr(name.size() + 1, c.find(';') - name.size() - 1);
  }
  return "";
}

// `n` requests at once, each made by `request(i)`; the answers in the order of i.
std::vector<HttpResponse> AllAtOnce(int n, const std::function<HttpResponse(int)>& request) {
  std::vector<std::future<HttpResponse>> pending;
  for (int i = 0; i < n; ++i) pending.push_back(std::async(std::launch::async, request, i));
  std::vector<HttpResponse> answers;
  for (auto& p : pending) answers.push_back(p.get());
  return answers;
}

std::map<int, int> ByStatus(const std::vector<HttpResponse>& answers) {
  std::map<int, int> n;
  for (const auto& a : answers) ++n[a.status];
  return n;
}

class Guarded {
 public:
  explicit Guarded(const std::map<std::string, std::string>& extra,
                   std::unique_ptr<testsupport::Database> db = testsupport::Database::Create(),
                   bool wait = true)
      : db_(std::move(db)) {
    testsupport::ServerOptions o;
    o.env = db_->ServerEnv();
    o.env["AUTH_JWT_SECRET"] = "protections-secret";
    o.env["AUTH_JWT_EXPIRATION"] = "900";
    o.env["AUTH_REFRESH_EXPIRATION"] = "3600";
    // Clients name their address through X-Forwarded-For, the test being the trusted proxy.
    o.env["SERVER_TRUSTED_PROXIES"] = "127.0.0.1";
    for (const auto& [k, v] : extra) o.env[k] = v;
    o.wait_ready = wait;
    server_ = testsupport::Server::Start(o);
  }
  uint64_t Account(const std::string& email) {
    db_->Exec(
        "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
        "created_at, updated_at) VALUES (" +
        Text(email) + ", '" + crypto::BcryptHash(kPassword, 4).value() +
        "', 'Eve', 'Doe', 1, 1, NOW(), NOW())");
    return std::stoull(*db_->Query("SELECT id FROM qel_customers WHERE email = " + Text(email))[0][0]);
  }
  HttpResponse Login(const std::string& email, const std::string& password, const std::string& client) {
    const boost::json::object body{{"email", email}, {"password", password}};
    return testsupport::Http(server_->Port(), "POST", "/api/v1/public/auth/login",
                             {{"Content-Type", "application/json"}, {"X-Forwarded-For", client}},
                             boost::json::serialize(body));
  }
  HttpResponse Refresh(const std::string& token) {
    return testsupport::Http(server_->Port(), "POST", "/api/v1/public/auth/refresh",
                             {{"Cookie", "refresh_token=" + token}});
  }
  testsupport::Database& DB() { return *db_; }
  testsupport::Server& Proc() { return *server_; }

 private:
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<testsupport::Server> server_;
};

std::string Client(int i) { return "198.51.100." + std::to_string(i % 250 + 1); }

// ---- login throttling: 3 failures per account, 6 per client, within a minute

class Throttle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_ = new Guarded({{"AUTH_LOGIN_MAX_FAILURES", "3"},
                      {"AUTH_LOGIN_FAILURE_WINDOW", "60s"},
                      {"AUTH_LOGIN_MAX_FAILURES_PER_CLIENT", "6"}});
  }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }
  static Guarded* s_;
};
Guarded* Throttle::s_ = nullptr;

TEST_F(Throttle, FortyParallelWrongPasswordsForOneAccountAreCheckedThreeTimes) {
  const std::string email = Unique("burst");
  s_->Account(email);
  // Each from its own client, so that only the account's count can stop them.
  auto answers = AllAtOnce(40, [&](int i) { return s_->Login(email, "wrong", Client(i)); });
  auto n = ByStatus(answers);
  EXPECT_EQ(n[401], 3) << "passwords checked";
  EXPECT_EQ(n[429], 37);
  EXPECT_EQ(s_->Login(email, kPassword, Client(41)).status, 429) << "held back, right password or not";
}

TEST_F(Throttle, FortyParallelWrongPasswordsFromOneClientAreCheckedSixTimes) {
  auto answers = AllAtOnce(40, [&](int) { return s_->Login(Unique("spray"), "wrong", "203.0.113.7"); });
  auto n = ByStatus(answers);
  EXPECT_EQ(n[401], 6) << "passwords checked";
  EXPECT_EQ(n[429], 34);
  EXPECT_EQ(s_->Login(Unique("spray"), "wrong", "203.0.113.8").status, 401) << "another client goes on";
}

TEST_F(Throttle, EverySpellingOfAHeldBackAddressIsHeldBack) {
  struct Spelling {
    const char* what;
    std::string (*of)(const std::string& local);  // the address from its part before '@'
  };
  const Spelling spellings[] = {
      {"trailing space", [](const std::string& l) { return l + "@example.com "; }},
      {"trailing no-break space", [](const std::string& l) { return l + "@example.com\xC2\xA0"; }},
      {"accented letter", [](const std::string& l) { return "\xC3\xA9" + l.substr(1) + "@example.com"; }},
      {"full-width letter",
       [](const std::string& l) { return "\xEF\xBD\x85" + l.substr(1) + "@example.com"; }},
      {"zero-width space",
       [](const std::string& l) { return l.substr(0, 1) + "\xE2\x80\x8B" + l.substr(1) + "@example.com"; }},
  };
  const std::string column = *s_->DB().Query(
      "SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME = 'qel_customers' AND COLUMN_NAME = 'email'")[0][0];
  for (const bool known : {true, false}) {
    // Addresses begin with "e", which the accented and the full-width spellings replace.
    const std::string email = Unique(known ? "eve" : "ezra");
    const std::string local = email.substr(0, email.find('@'));
    if (known) s_->Account(email);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s_->Login(email, "wrong", Client(100 + i)).status, 401);
    int equal = 0;
    for (const Spelling& sp : spellings) {
      const std::string other = sp.of(local);
      const bool same =
          *s_->DB().Query("SELECT " + Text(other) + " = " + Text(email) + " COLLATE " + column)[0][0] == "1";
      if (!same) continue;  // the database takes it as another address: nothing to hold back
      ++equal;
      auto r = s_->Login(other, kPassword, Client(110 + equal));
      EXPECT_EQ(r.status, 429) << (known ? "account, " : "no account, ") << sp.what << ": " << r.body;
      EXPECT_TRUE(r.HeaderValues("Set-Cookie").empty()) << sp.what;
    }
    EXPECT_EQ(equal, 5) << "utf8mb4_unicode_ci, the schema's collation, takes all five spellings as one";
  }
}

// The client's limit: unset, ten times the account's; 0, none; or its own.
TEST(ThrottleClientLimit, OfficesBehindOneAddressHaveTheirOwnLimit) {
  struct Case {
    const char* setting;  // AUTH_LOGIN_MAX_FAILURES_PER_CLIENT, nullptr: unset
    int checked;          // of 40 wrong passwords at once from one client, for 40 addresses
  };
  for (const Case& c : {Case{nullptr, 30}, Case{"0", 40}, Case{"5", 5}}) {
    std::map<std::string, std::string> env{{"AUTH_LOGIN_MAX_FAILURES", "3"},
                                           {"AUTH_LOGIN_FAILURE_WINDOW", "60s"}};
    if (c.setting != nullptr) env["AUTH_LOGIN_MAX_FAILURES_PER_CLIENT"] = c.setting;
    Guarded s(env);
    auto n = ByStatus(AllAtOnce(40, [&](int) { return s.Login(Unique("office"), "wrong", "192.0.2.44"); }));
    const std::string what = c.setting ? c.setting : "unset";
    EXPECT_EQ(n[401], c.checked) << what;
    EXPECT_EQ(n[429], 40 - c.checked) << what;
  }
}

// ---- reuse detection: the thief keeps rotating the stolen chain while the victim's replay of
// the spent token revokes the account's tokens.
TEST(ReuseDetectionRace, TheThiefsChainEndsWhileItIsBeingRotated) {
  Guarded s({{"AUTH_REFRESH_REUSE_DETECTION", "true"}, {"AUTH_REFRESH_REUSE_INTERVAL", "1s"}});
  constexpr int kTrials = 8;
  int ended = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::string email = Unique("stolen");
    const uint64_t id = s.Account(email);
    auto login = s.Login(email, kPassword, Client(trial));
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string victims = CookieValue(login, "refresh_token");
    // The thief rotates the stolen copy first, then keeps rotating its chain.
    std::atomic<bool> replayed{false};
    auto thief = std::async(std::launch::async, [&] {
      std::string token = victims;
      int afterReplay = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        const bool late = replayed.load();
        auto r = s.Refresh(token);
        if (r.status != 200) return afterReplay;
        token = CookieValue(r, "refresh_token");
        afterReplay += late;
      }
      return -1;  // never refused
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // past the retry interval
    auto replay = s.Refresh(victims);
    replayed = true;
    EXPECT_EQ(replay.status, 401) << replay.body;
    const int rotationsAfter = thief.get();
    const std::string left = *s.DB().Query("SELECT COUNT(*) FROM qel_refresh_tokens WHERE customer_id = " +
                                           std::to_string(id))[0][0];
    // At most the rotation in flight at the replay's answer completes; its successor is revoked.
    if (rotationsAfter >= 0 && rotationsAfter <= 1 && left == "0") ++ended;
  }
  EXPECT_EQ(ended, kTrials);
}

// ---- the tables of both protections on a database that lacks them

TEST(ProtectionTables, CreatedAtStartWhenMissing) {
  auto db = testsupport::Database::Create();
  db->Exec("DROP TABLE qel_auth_attempts; DROP TABLE qel_rotated_refresh_tokens");
  Guarded s({{"AUTH_LOGIN_MAX_FAILURES", "2"},
             {"AUTH_LOGIN_FAILURE_WINDOW", "60s"},
             {"AUTH_REFRESH_REUSE_DETECTION", "true"}},
            std::move(db));
  EXPECT_TRUE(s.Proc().WaitForStderr(
      "AUTH_LOGIN_MAX_FAILURES is on and the table qel_auth_attempts was missing: created it"));
  EXPECT_TRUE(s.Proc().WaitForStderr(
      "AUTH_REFRESH_REUSE_DETECTION is on and the table qel_rotated_refresh_tokens was missing: created it"));

  const std::string email = Unique("tables");
  s.Account(email);
  auto in = s.Login(email, kPassword, Client(1));
  ASSERT_EQ(in.status, 200) << in.body;
  ASSERT_EQ(s.Refresh(CookieValue(in, "refresh_token")).status, 200);
  EXPECT_EQ(*s.DB().Query("SELECT COUNT(*) FROM qel_rotated_refresh_tokens")[0][0], "1")
      << "reuse detection is on";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(s.Login(email, "wrong", Client(2 + i)).status, 401);
  EXPECT_EQ(s.Login(email, kPassword, Client(5)).status, 429) << "throttling is on";
  EXPECT_EQ(s.Proc().Stdout().find("doesn't exist"), std::string::npos) << s.Proc().Stdout();
}

TEST(ProtectionTables, NoStartWhenATableCannotBeCreated) {
  struct Case {
    const char* table;
    std::map<std::string, std::string> env;
    const char* line;
  };
  const Case cases[] = {
      {"qel_auth_attempts",
       {{"AUTH_LOGIN_MAX_FAILURES", "3"}},
       "AUTH_LOGIN_MAX_FAILURES is on, but the table qel_auth_attempts is missing and could not be created"},
      {"qel_rotated_refresh_tokens",
       {{"AUTH_REFRESH_REUSE_DETECTION", "true"}},
       "AUTH_REFRESH_REUSE_DETECTION is on, but the table qel_rotated_refresh_tokens is missing and could "
       "not be "
       "created"},
  };
  for (const Case& c : cases) {
    auto db = testsupport::Database::Create();
    const std::string account = "'" + testsupport::RequireEnv("KELVO_TEST_DB_APP_USER") + "'@'127.0.0.1'";
    db->Exec(std::string("DROP TABLE ") + c.table + "; REVOKE CREATE ON `" + db->Name() + "`." + c.table +
             " FROM " + account);
    Guarded s(c.env, std::move(db), /*wait=*/false);
    const auto status = s.Proc().Wait(std::chrono::seconds(30));
    EXPECT_EQ(status, 1) << c.table << ": " << s.Proc().Stderr();
    EXPECT_NE(s.Proc().Stderr().find(c.line), std::string::npos) << s.Proc().Stderr();
  }
}

}  // namespace
