// Google sign-in end to end: the built server, a real MariaDB, the test SMTP server and a
// stand-in for Google's endpoints (fake_google.py) that records what it was sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"

// Drives the server through the browser's sign-in path by plain HTTP calls and checks what comes
// out of it: answers, cookies, database rows, log lines and mail. The fixture starts a database, a
// Python process that plays the provider, and a server whose provider addresses point at that
// process. A test first sets the process's behaviour, then SignIn walks from the start address
// over the consent page to the callback, carrying the state cookie by hand. A test may restart the
// server with other settings; the database and the provider process live on through that, so rows
// and behaviour carry over.
extern char** environ;

namespace {

using testsupport::Http;
using testsupport::HttpResponse;

// ---- the stand-in for Google

class FakeGoogle {
 public:
  // Starts the script with its standard output tied to a pipe and blocks until it prints its first
  // line. "ready 40123" yields port 40123, so once the constructor returns, the port is known and
  // URL() can be used for the server's settings.
  FakeGoogle() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child the pipe's write end becomes standard output, and the read end, which belongs
    // to the parent, is closed.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const std::string script = std::string(KELVO_SOURCE_DIR) + "/tests/e2e/google/fake_google.py";
    // posix_spawn wants an array of mutable char pointers that ends in a null pointer, hence the
    // casts; script has to stay alive until the call is done.
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                            nullptr};
    // posix_spawn returns the error number itself instead of setting errno, so 0 is the success
    // value tested below.
    const int rc = posix_spawn(&pid_, "/usr/bin/python3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to give up its copy of the write end before it reads. With that copy open, a
    // script that dies before its first newline would bring no end of file, and the read loop
    // would wait forever.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start fake_google.py");
    }
    // Reading byte by byte stops exactly at the newline. An end of file or a read error ends the
    // loop as well, and the incomplete text then fails the "ready " check, which puts it in the
    // exception.
    std::string line;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
    // Nobody reads the pipe from here on, so the script can report nothing more through standard
    // output.
    close(fds[0]);
    if (line.rfind("ready ", 0) != 0) throw std::runtime_error("fake_google.py did not start: " + line);
    port_ = std::stoi(line.substr(6));
  }
  // waitpid after the signal reaps the child, so no zombie is left; it also blocks until the
  // script has really ended.
  ~FakeGoogle() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int Port() const { return port_; }
  // The path is appended as it is and therefore has to begin with a slash.
  std::string URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Replaces the behaviour (keys of DEFAULTS in fake_google.py; the rest keep their defaults).
  void Control(const boost::json::object& o) const {
    // A refused setting throws, so that a test can't go on against the behaviour of an earlier
    // call.
    auto r =
        Http(port_, "POST", "/control", {{"Content-Type", "application/json"}}, boost::json::serialize(o));
    if (r.status != 200) throw std::runtime_error("control failed");
  }
  // Sets the answer of the user-info endpoint to this profile, along with other settings given in
  // `more`. Since Control replaces the whole behaviour, a setting made by an earlier call and not
  // repeated in `more` is back at its default afterwards.
  void Profile(const boost::json::object& profile, boost::json::object more = {}) const {
    // The body travels as a string holding JSON, not as a nested object; the same key can
    // therefore also carry text that is no JSON at all, which the failure cases use.
    more["userinfo_body"] = boost::json::serialize(profile);
    Control(more);
  }
  // Requests seen at `path`, oldest first.
  std::vector<boost::json::object> Received(std::string_view path) const {
    // Fetches the whole record anew on each call and filters it here, keeping its order. The tests
    // read "headers" and "body" from the entries returned.
    auto r = Http(port_, "GET", "/received");
    std::vector<boost::json::object> out;
    const boost::json::value all = boost::json::parse(r.body);
    for (const auto& v : all.as_array()) {
      if (v.at("path").as_string() == path) out.push_back(v.as_object());
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

boost::json::object profile(std::string id, std::string email, bool verified = true) {
  return {{"id", id},
          {"email", email},
          {"verified_email", verified},
          {"name", "Pat Person"},
          {"given_name", "Pat"},
          {"family_name", "Person"},
          {"picture", "https://pictures.example/" + id + ".png"}};
}

// ---- small helpers over answers

// The Set-Cookie value for `name`, "" when the answer sets none.
std::string setCookie(const HttpResponse& r, std::string_view name) {
  // The "=" belongs to the compared prefix, so a cookie whose name merely begins with `name` does
  // not match. The result is the full value with its attributes, which lets a caller tell a cookie
  // set to nothing ("oauth_state=; Path=/") from one that was not set ("").
  for (const auto& v : r.HeaderValues("Set-Cookie")) {
    if (v.rfind(std::string(name) + "=", 0) == 0) return v;
  }
  return "";
}
// Cuts out what lies between the first "=" and the first ";". In "oauth_state=abc; Path=/" these
// are at 11 and 15, so 15 - 11 - 1 = 3 characters are taken. Without a ";" the length becomes huge
// and the rest of the string is taken. An empty input gives "" too, so a test that depends on the
// cookie being present has to check the whole Set-Cookie value first.
std::string cookieValue(const std::string& setCookieValue) {
  const auto eq = setCookieValue.find('=');
  return setCookieValue.substr(eq + 1, setCookieValue.find(';') - eq - 1);
}
// Attribute names compare without letter case ("path=/" is "Path=/").
bool hasAttr(const std::string& setCookieValue, std::string_view attr) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can have.
  auto lower = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  // The leading "; " ties the match to the start of an attribute, so the cookie's own name and
  // value are not searched. The end is left open: "Expires=" matches whatever date follows.
  return lower(setCookieValue).find("; " + lower(std::string(attr))) != std::string::npos;
}
// A body that isn't JSON makes parse throw, so the test then fails with that exception rather than
// with a comparison.
std::string errorText(const HttpResponse& r) {
  return std::string(boost::json::parse(r.body).at("error").as_string());
}
// Path and query of an absolute address.
std::string target(std::string_view url) {
  // Http takes a port and a target, so scheme and host are dropped. The percent-encoding is kept
  // as received: decoding here would change a code that holds "&" or "+" before it reaches the
  // callback.
  auto u = boost::urls::parse_uri(boost::urls::string_view(url.data(), url.size()));
  if (!u) throw std::runtime_error("not an address: " + std::string(url));
  return std::string(u->encoded_target());
}
// Unlike target(), this returns the decoded value; a parameter that is absent gives "", the same
// as an empty one.
std::string queryParam(std::string_view url, std::string_view key) {
  auto u = boost::urls::parse_uri(boost::urls::string_view(url.data(), url.size()));
  auto it = u->params().find(boost::urls::string_view(key.data(), key.size()));
  return it == u->params().end() ? "" : std::string((*it).value);
}
// Decodes a form body into a map. With space_as_plus a "+" reads as a space while "%2B" reads as a
// plus sign, as form encoding has it. When a key is repeated, its last value wins.
std::map<std::string, std::string> form(std::string_view body) {
  std::map<std::string, std::string> out;
  boost::urls::encoding_opts opt;
  opt.space_as_plus = true;
  boost::urls::params_view params(boost::urls::string_view(body.data(), body.size()), opt);
  for (auto p : params) out[std::string(p.key)] = std::string(p.value);
  return out;
}

// Tests compare redirects to this address but do not follow them, so the name need not resolve.
constexpr std::string_view kBaseURL = "http://app.example";
constexpr std::string_view kCallback = "/api/v1/public/auth/google/callback";

// ---- one server with its own database, mail admin address and fake Google

class GoogleSignIn : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  // Can be called again within a test to restart the server with other settings. Database and
  // provider process are created on the first call and kept, while the port is new each time, so
  // callers have to ask Port() again after a restart.
  void Start(std::map<std::string, std::string> extra = {}) {
    // The old server goes first, so that two of them do not work on the same database. Its
    // captured log goes with it: CallbackErrorLine counts from the latest start.
    server_.reset();
    if (!db_) db_ = testsupport::Database::Create();
    if (!google_) google_ = std::make_unique<FakeGoogle>();
    // The port is picked here rather than by the server because the redirect address below
    // contains it and has to be in the environment before the server starts.
    const int port = testsupport::FreePort();
    testsupport::ServerOptions opts;
    opts.env = db_->ServerEnv();
    for (auto& [k, v] : testsupport::SmtpEnv()) opts.env[k] = v;
    opts.env["SSL_CERT_FILE"] = testsupport::RequireEnv("KELVO_TEST_SMTP_CA");
    opts.env["EMAIL_ADMIN"] = admin_;
    opts.env["SERVER_PORT"] = std::to_string(port);
    opts.env["APP_BASE_URL"] = std::string(kBaseURL);
    opts.env["APP_ENVIRONMENT"] = "development";
    opts.env["AUTH_JWT_SECRET"] = "google-e2e-secret";
    opts.env["AUTH_JWT_EXPIRATION"] = "900";
    opts.env["AUTH_REFRESH_EXPIRATION"] = "3600";
    opts.env["OAUTH_GOOGLE_CLIENT_ID"] = "client-1.apps.example";
    opts.env["OAUTH_GOOGLE_CLIENT_SECRET"] = "client-secret-1";
    opts.env["OAUTH_GOOGLE_REDIRECT_URL"] =
        "http://127.0.0.1:" + std::to_string(port) + std::string(kCallback);
    // The three provider addresses lead to the local process; its port is part of them, so google_
    // has to exist by this point.
    opts.env["OAUTH_GOOGLE_AUTH_URL"] = google_->URL("/auth");
    opts.env["OAUTH_GOOGLE_TOKEN_URL"] = google_->URL("/token");
    opts.env["OAUTH_GOOGLE_USERINFO_URL"] = google_->URL("/userinfo");
    // Applied last, so a test can override the defaults above, also with an empty value.
    for (auto& [k, v] : extra) opts.env[k] = v;
    opts.with_assets = false;
    server_ = testsupport::Server::Start(opts);
  }

  int Port() const { return server_->Port(); }

  // GET /google: the state cookie's Set-Cookie and the address Google is sent to.
  struct Started {
    std::string cookie;  // the whole Set-Cookie value
    // Taken from the cookie, not from the redirect address, so tests can compare the two.
    std::string state;
    std::string location;
  };
  // The checks here do not abort the test; after a wrong answer the returned strings may be empty,
  // and the caller's own checks then fail as well.
  Started Begin() {
    auto r = Http(Port(), "GET", "/api/v1/public/auth/google");
    EXPECT_EQ(r.status, 303) << r.body;
    Started s;
    s.cookie = setCookie(r, "oauth_state");
    s.state = cookieValue(s.cookie);
    s.location = r.Header("Location");
    return s;
  }

  // The whole browser road: start, Google's consent page, back to the callback.
  HttpResponse SignIn() {
    // Http keeps no cookies between calls, so the state is handed on explicitly. The consent
    // answer's Location brings the code and state back; just its path and query are used, and the
    // request goes to the current server's port.
    auto s = Begin();
    auto consent = Http(google_->Port(), "GET", target(s.location));
    EXPECT_EQ(consent.status, 302);
    return Http(Port(), "GET", target(consent.Header("Location")), {{"Cookie", "oauth_state=" + s.state}});
  }

  // The n-th (from 1) "Google OAuth callback error" log line, waiting a little for it.
  std::string CallbackErrorLine(size_t n) {
    constexpr std::string_view kPrefix = "Google OAuth callback error: ";
    // Up to 100 rounds with 50 ms between them, about 5 seconds, since the line may be written
    // after the answer has arrived. Each round counts from the start of the log, so lines of
    // earlier attempts stay in the count and the caller has to raise n per failure. "" means that
    // the line did not come.
    for (int i = 0; i < 100; ++i) {
      const std::string err = server_->Stderr();
      size_t pos = 0, seen = 0;
      while ((pos = err.find(kPrefix, pos)) != std::string::npos) {
        if (++seen == n) return err.substr(pos, err.find('\n', pos) - pos);
        pos += kPrefix.size();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  // The condition is pasted into the query as SQL; without one, the whole table is counted.
  int64_t Count(std::string_view where = "1=1") {
    auto rows = db_->Query("SELECT COUNT(*) FROM qel_customers WHERE " + std::string(where));
    return std::stoll(*rows.at(0).at(0));
  }
  // One column of the customer with `email`.
  std::optional<std::string> Column(std::string_view email, std::string_view column) {
    // `column` is pasted in as an SQL expression, so callers can also ask for "last_login_at IS
    // NOT NULL" and get "1". A NULL and a missing row both give nullopt, but the missing row is
    // reported as a failure as well.
    auto rows = db_->Query("SELECT " + std::string(column) + " FROM qel_customers WHERE email = '" +
                           std::string(email) + "'");
    EXPECT_EQ(rows.size(), 1u) << email;
    return rows.empty() ? std::nullopt : rows.at(0).at(0);
  }

  // Every answer of a failed callback: the status, the error key, nothing stored.
  void ExpectFailure(const HttpResponse& r, int status, std::string_view key) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(errorText(r), key);
    EXPECT_EQ(setCookie(r, "access_token"), "");
    EXPECT_EQ(setCookie(r, "refresh_token"), "");
    // Counts the whole table, so this helper fits only while the test has no customers stored.
    EXPECT_EQ(Count(), 0);
  }

  // One administrator address per test, so that each test counts only its own notices.
  const std::string admin_ = "google-admin-" + std::to_string(getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "@example.com";
  // Members are destroyed in reverse order: the server stops first, then the provider process and
  // the database that it uses.
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<FakeGoogle> google_;
  std::unique_ptr<testsupport::Server> server_;
};

TEST_F(GoogleSignIn, StartSetsTheStateCookieAndSendsTheBrowserToGoogle) {
  auto s = Begin();
  EXPECT_TRUE(std::regex_match(s.state, std::regex("[0-9a-f]{32}"))) << s.state;
  EXPECT_TRUE(hasAttr(s.cookie, "Path=/")) << s.cookie;
  EXPECT_TRUE(hasAttr(s.cookie, "HttpOnly")) << s.cookie;
  EXPECT_TRUE(hasAttr(s.cookie, "SameSite=Lax")) << s.cookie;
  EXPECT_TRUE(hasAttr(s.cookie, "Expires=")) << s.cookie;
  EXPECT_FALSE(hasAttr(s.cookie, "Secure")) << s.cookie;
  EXPECT_FALSE(hasAttr(s.cookie, "Max-Age")) << s.cookie;
  EXPECT_FALSE(hasAttr(s.cookie, "Domain")) << s.cookie;

  // The location is compared as one string, so the redirect address is written in its encoded
  // form, ":" as %3A and "/" as %2F. This also pins the order of the parameters and the "+"
  // between the two scopes.
  const std::string redirect = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(Port()) +
                               "%2Fapi%2Fv1%2Fpublic%2Fauth%2Fgoogle%2Fcallback";
  EXPECT_EQ(s.location,
            google_->URL("/auth") +
                "?access_type=online&client_id=client-1.apps.example&redirect_uri=" + redirect +
                "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.email+"
                "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.profile&state=" +
                s.state);
  // Each start is a new attempt with a new state.
  EXPECT_NE(Begin().state, s.state);
}

TEST_F(GoogleSignIn, StartWithoutClientIDOrRedirectAddress) {
  // The two empty settings act differently: client_id stays in the address with no value, while
  // redirect_uri is left out. The comma in Scopes turns into the "+" between scopes.
  Start({{"OAUTH_GOOGLE_CLIENT_ID", ""}, {"OAUTH_GOOGLE_REDIRECT_URL", ""}, {"Scopes", "openid,email"}});
  auto s = Begin();
  EXPECT_NE(s.cookie, "");
  EXPECT_EQ(target(s.location),
            "/auth?access_type=online&client_id=&response_type=code&scope=openid+email&state=" + s.state);
}

// The value is compared with its letter case: "Production" does not count as production, so its
// cookie has no Secure attribute.
TEST_F(GoogleSignIn, StateCookieIsSecureOnlyInProduction) {
  for (const auto& [env, secure] : std::vector<std::pair<std::string, bool>>{
           {"production", true}, {"Production", false}, {"development", false}}) {
    Start({{"APP_ENVIRONMENT", env}});
    auto s = Begin();
    EXPECT_EQ(hasAttr(s.cookie, "Secure"), secure) << env << ": " << s.cookie;
    google_->Profile(profile("g-" + env, env + "@example.com"));
    auto r = SignIn();
    ASSERT_EQ(r.status, 303) << r.body;
    // The removal carries the same attributes as the cookie itself.
    EXPECT_EQ(hasAttr(setCookie(r, "oauth_state"), "Secure"), secure) << env;
  }
}

TEST_F(GoogleSignIn, NewPersonGetsAnAccountCookiesAndOneAdminNotice) {
  google_->Profile(profile("g-new", "new.person@example.com"));
  auto r = SignIn();
  ASSERT_EQ(r.status, 303) << r.body;
  // The path is the account's language, "en" for a new account; the tests with stored accounts
  // expect /pl and /de.
  EXPECT_EQ(r.Header("Location"), std::string(kBaseURL) + "/en");
  EXPECT_EQ(r.body, "");

  // State cookie removed; the three authentication cookies set.
  const auto removed = setCookie(r, "oauth_state");
  EXPECT_EQ(cookieValue(removed), "");
  EXPECT_TRUE(hasAttr(removed, "Path=/") && hasAttr(removed, "HttpOnly") && hasAttr(removed, "SameSite=Lax"))
      << removed;
  const auto access = setCookie(r, "access_token");
  const auto refresh = setCookie(r, "refresh_token");
  const auto flag = setCookie(r, "is_authenticated");
  ASSERT_NE(access, "");
  EXPECT_TRUE(std::regex_match(cookieValue(refresh), std::regex("[0-9a-f]{64}"))) << refresh;
  EXPECT_EQ(cookieValue(flag), "1");

  const std::string email = "new.person@example.com";
  EXPECT_EQ(Column(email, "role"), "user");
  EXPECT_EQ(Column(email, "lang"), "en");
  // COALESCE turns a NULL into "", so the check holds whether no password is stored as NULL or as
  // an empty string.
  EXPECT_EQ(Column(email, "COALESCE(password, '')"), "");
  EXPECT_EQ(Column(email, "provider"), "google");
  EXPECT_EQ(Column(email, "provider_id"), "g-new");
  EXPECT_EQ(Column(email, "first_name"), "Pat");
  EXPECT_EQ(Column(email, "last_name"), "Person");
  EXPECT_EQ(Column(email, "avatar_url"), "https://pictures.example/g-new.png");
  EXPECT_EQ(Column(email, "is_active"), "1");
  EXPECT_EQ(Column(email, "email_verified"), "1");
  EXPECT_EQ(Column(email, "last_login_at IS NOT NULL"), "1");

  // The refresh-token row belongs to the new customer and only its digest is stored.
  auto id = *Column(email, "id");
  auto tokens = db_->Query("SELECT token_hash FROM qel_refresh_tokens WHERE customer_id = " + id);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_NE(*tokens[0][0], cookieValue(refresh));

  // The access token is a working credential.
  auto me =
      Http(Port(), "GET", "/api/v1/public/auth/me", {{"Cookie", "access_token=" + cookieValue(access)}});
  EXPECT_EQ(me.status, 200) << me.body;
  EXPECT_NE(me.body.find("\"email\":\"new.person@example.com\""), std::string::npos) << me.body;

  // What Google was sent: the code exchange with client credentials in the body, then the
  // profile call with the bearer token.
  auto token = google_->Received("/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].at("headers").at("Content-Type").as_string(), "application/x-www-form-urlencoded");
  auto sent = form(token[0].at("body").as_string());
  EXPECT_EQ(sent["grant_type"], "authorization_code");
  EXPECT_EQ(sent["code"], "fake-code");
  EXPECT_EQ(sent["client_id"], "client-1.apps.example");
  EXPECT_EQ(sent["client_secret"], "client-secret-1");
  EXPECT_EQ(sent["redirect_uri"], "http://127.0.0.1:" + std::to_string(Port()) + std::string(kCallback));
  auto info = google_->Received("/userinfo");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].at("headers").at("Authorization").as_string(), "Bearer fake-access-token");

  auto mail = testsupport::WaitForMail(admin_);
  ASSERT_TRUE(mail.has_value());
  EXPECT_NE(mail->raw.find("new.person@example.com"), std::string::npos);
  // The first notice has arrived; the pause gives a second one time to show up, without which a
  // count of 1 would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(testsupport::MailsFor(admin_).size(), 1u);

  // The attempt has ended: the same callback again has no state cookie to match.
  auto again = Http(Port(), "GET", std::string(kCallback) + "?state=x&code=fake-code");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(errorText(again), "error.err_invalid_token");
}

// The current time-based code of a base32 secret, as pyotp computes it.
std::string CurrentCode(const std::string& secret) {
  const std::string cmd =
      "/usr/bin/python3 -c 'import pyotp,sys; print(pyotp.TOTP(sys.argv[1]).now())' " + secret;
  // pclose as the deleter closes the stream and waits for the Python process. A null pointer from
  // a failed popen is not passed to it.
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), pclose);
  char buf[16] = {};
  if (!p || fgets(buf, sizeof buf, p.get()) == nullptr) throw std::runtime_error("pyotp failed");
  // The code is the first six characters; the newline that print adds is cut off.
  return std::string(buf, 6);
}

// An account with a second step: the callback sends the browser to the back office's code page
// with the sign-in's token in an HttpOnly cookie, and sets no authentication cookie.
TEST_F(GoogleSignIn, AnEnrolledAccountGoesOnToItsCodePage) {
  Start({{"AUTH_MFA", "true"}, {"AUTH_MFA_KEY", std::string(64, 'a')}});
  google_->Profile(profile("g-two", "two.step@example.com"));
  // The first sign-in makes the account and still gives an access token, since no second step is
  // enrolled yet. That token authorises the setup and confirm calls that follow.
  auto first = SignIn();
  ASSERT_EQ(first.status, 303) << first.body;
  const std::string access = cookieValue(setCookie(first, "access_token"));
  const auto bearer = testsupport::HeaderList{{"Authorization", "Bearer " + access}};
  auto setup = Http(Port(), "POST", "/api/v1/restricted/mfa/totp/setup", bearer);
  ASSERT_EQ(setup.status, 200) << setup.body;
  const std::string secret(boost::json::parse(setup.body).at("secret").as_string());
  const std::string code = CurrentCode(secret);
  auto confirm = Http(Port(), "POST", "/api/v1/restricted/mfa/totp/confirm",
                      {bearer[0], {"Content-Type", "application/json"}}, R"({"code":")" + code + R"("})");
  ASSERT_EQ(confirm.status, 200) << confirm.body;

  // The same person signs in again, now enrolled, so the callback takes the other branch.
  auto r = SignIn();
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.Header("Location"), std::string(kBaseURL) + "/en/mfa");
  EXPECT_EQ(setCookie(r, "access_token"), "");
  EXPECT_EQ(setCookie(r, "refresh_token"), "");
  const std::string mfa = setCookie(r, "mfa_token");
  EXPECT_TRUE(hasAttr(mfa, "HttpOnly")) << mfa;
  EXPECT_TRUE(std::regex_match(cookieValue(mfa), std::regex("[0-9a-f]{64}"))) << mfa;
  // The token must not appear in the address, where browser history and logs would keep it.
  EXPECT_EQ(r.Header("Location").find(cookieValue(mfa)), std::string::npos);

  // The code page completes it with the cookie; the enrolment's code does not serve twice.
  auto refused = Http(Port(), "POST", "/api/v1/public/auth/login/mfa",
                      {{"Cookie", "mfa_token=" + cookieValue(mfa)}, {"Content-Type", "application/json"}},
                      R"({"code":")" + code + R"("})");
  // This refusal must leave the attempt open: the same cookie completes the sign-in below.
  EXPECT_EQ(refused.status, 400) << refused.body;
  std::string next = CurrentCode(secret);
  if (next == code) {  // still the enrolment's step: the next code is accepted too
    // A time-based code changes every 30 seconds, so asking for 30 seconds ahead gives the code of
    // the following step: second 100 lies in step 3 (90 to 119) and second 130 in step 4. If the
    // step has already changed since the enrolment, the current code is new and this block is
    // skipped.
    const auto at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() +
        30;
    const std::string cmd = "/usr/bin/python3 -c 'import pyotp,sys; print(pyotp.TOTP(sys.argv[1]).at(" +
                            std::to_string(at) + "))' " + secret;
    std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), pclose);
    char buf[16] = {};
    ASSERT_TRUE(p && fgets(buf, sizeof buf, p.get()) != nullptr);
    next = std::string(buf, 6);
  }
  auto done = Http(Port(), "POST", "/api/v1/public/auth/login/mfa",
                   {{"Cookie", "mfa_token=" + cookieValue(mfa)}, {"Content-Type", "application/json"}},
                   R"({"code":")" + next + R"("})");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_NE(setCookie(done, "access_token"), "");
  EXPECT_EQ(cookieValue(setCookie(done, "mfa_token")), "") << "the token's cookie is removed";
}

TEST_F(GoogleSignIn, ReturningPersonKeepsNamesAndGetsTheNewAvatar) {
  db_->Exec(
      "INSERT INTO qel_customers (email, first_name, last_name, role, provider, provider_id, avatar_url, "
      "is_active, email_verified, lang, created_at, updated_at) VALUES ('back@example.com', 'Stored', "
      "'Names', "
      "'admin', 'google', 'g-back', 'https://old.example/a.png', 1, 1, 'pl', NOW(), NOW())");
  // The id matches the stored row but the address does not, so the account has to be found by
  // provider and id.
  auto p = profile("g-back", "changed@example.com");
  p["given_name"] = "Renamed";
  p["picture"] = "https://new.example/b.png";
  google_->Profile(p);
  auto r = SignIn();
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.Header("Location"), std::string(kBaseURL) + "/pl");
  EXPECT_EQ(Count(), 1);
  // Looking the row up by its old address also shows that the changed address of the profile was
  // not stored.
  EXPECT_EQ(Column("back@example.com", "first_name"), "Stored");
  EXPECT_EQ(Column("back@example.com", "last_name"), "Names");
  EXPECT_EQ(Column("back@example.com", "role"), "admin");
  EXPECT_EQ(Column("back@example.com", "avatar_url"), "https://new.example/b.png");
  EXPECT_EQ(Column("back@example.com", "last_login_at IS NOT NULL"), "1");
  // A check that no mail came needs some waiting first, or it would pass before a mail could
  // arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(testsupport::MailsFor(admin_).empty());
}

TEST_F(GoogleSignIn, LinkingAVerifiedLocalAccountKeepsItsPasswordAndSendsNoNotice) {
  const std::string email = "local.verified@example.com";
  const std::string password = "Password1234";
  auto hash = crypto::BcryptHash(password);
  ASSERT_TRUE(hash);
  // The row has no provider_id, so the address is the one thing that ties the profile to it.
  db_->Exec(
      "INSERT INTO qel_customers (email, password, first_name, last_name, role, provider, is_active, "
      "email_verified, lang, created_at, updated_at) VALUES ('" +
      email + "', '" + *hash + "', 'Lo', 'Cal', 'user', 'local', 1, 1, 'de', NOW(), NOW())");
  google_->Profile(profile("g-link", email));
  auto r = SignIn();
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.Header("Location"), std::string(kBaseURL) + "/de");
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Column(email, "provider"), "google");
  EXPECT_EQ(Column(email, "provider_id"), "g-link");
  EXPECT_EQ(Column(email, "avatar_url"), "https://pictures.example/g-link.png");
  // The hash is unchanged, and the login below shows that the password still works after linking.
  EXPECT_EQ(Column(email, "password"), *hash);
  EXPECT_EQ(Column(email, "first_name"), "Lo");

  auto login = testsupport::Login(Port(), email, password);
  EXPECT_EQ(login.status, 200) << login.body;
  // The request is answered with 200 although no mail follows, which the check after the pause
  // confirms.
  auto forgot = Http(Port(), "POST", "/api/v1/public/auth/forgot-password",
                     {{"Content-Type", "application/json"}}, R"({"email":")" + email + R"("})");
  EXPECT_EQ(forgot.status, 200) << forgot.body;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(testsupport::MailsFor(email).empty());
  EXPECT_TRUE(testsupport::MailsFor(admin_).empty());
}

TEST_F(GoogleSignIn, LinkingAnUnverifiedAccountVerifiesItAndNotifiesTheAdministrator) {
  const std::string email = "local.unverified@example.com";
  // The account starts both unverified and inactive; linking has to set both flags, since the
  // provider has confirmed the address.
  db_->Exec(
      "INSERT INTO qel_customers (email, password, first_name, last_name, role, provider, is_active, "
      "email_verified, lang, created_at, updated_at) VALUES ('" +
      email + "', '', 'Un', 'Verified', 'user', 'local', 0, 0, 'en', NOW(), NOW())");
  google_->Profile(profile("g-unv", email));
  auto r = SignIn();
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(Column(email, "email_verified"), "1");
  EXPECT_EQ(Column(email, "is_active"), "1");
  EXPECT_EQ(Column(email, "provider"), "google");
  ASSERT_TRUE(testsupport::WaitForMail(admin_).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(testsupport::MailsFor(admin_).size(), 1u);
}

TEST_F(GoogleSignIn, LinkingAnUnverifiedAccountEndsItsPasswordAndPendingVerification) {
  // Someone registers the address with a password of their own and never verifies it.
  const std::string email = "squatted@example.com";
  const std::string password = "Squatter1Passw0rd";
  auto reg = Http(Port(), "POST", "/api/v1/public/auth/register", {{"Content-Type", "application/json"}},
                  boost::json::serialize(boost::json::object{{"email", email},
                                                             {"password", password},
                                                             {"confirm_password", password},
                                                             {"first_name", "Squat"},
                                                             {"last_name", "Ter"}}));
  ASSERT_EQ(reg.status, 201) << reg.body;
  auto mail = testsupport::WaitForMail(email);
  ASSERT_TRUE(mail);
  std::smatch token;
  // The match results point into this string, and token[1] is used further down, so the body needs
  // a named variable that outlives them.
  const std::string body = mail->Body();
  ASSERT_TRUE(std::regex_search(body, token, std::regex("verify-email\\?token=([0-9a-f]{64})")));

  // The owner signs in with Google: only Google (or a password reset) signs in from now on.
  google_->Profile(profile("g-owner", email));
  ASSERT_EQ(SignIn().status, 303);
  // The password set by whoever registered is emptied, in contrast to the verified account, which
  // keeps its hash.
  EXPECT_EQ(Column(email, "password"), "");
  auto login = testsupport::Login(Port(), email, password);
  EXPECT_EQ(login.status, 401);
  EXPECT_EQ(login.body, R"({"error":"error.err_invalid_credentials"})");
  // The link from the registration mail must be dead too; otherwise its holder could still
  // complete the registration after the owner took over the address.
  auto complete = Http(Port(), "POST", "/api/v1/public/auth/complete-registration",
                       {{"Content-Type", "application/json"}}, R"({"token":")" + token[1].str() + R"("})");
  EXPECT_EQ(complete.status, 400);
  EXPECT_EQ(complete.body, R"({"error":"error.err_invalid_verification_token"})");
}

TEST_F(GoogleSignIn, UnverifiedGoogleAddressCreatesNothing) {
  google_->Profile(profile("g-unverified", "unverified@example.com", false));
  auto r = SignIn();
  ExpectFailure(r, 400, "error.err_email_not_verified");
  EXPECT_TRUE(server_->WaitForStderr("Google OAuth callback error: email not verified"));
}

// AUTH_REGISTRATION closed (or a list of domains): a person without an account gets none and
// the callback fails as any refused sign-in does; an existing account still signs in and links.
TEST_F(GoogleSignIn, ClosedRegistrationCreatesNoAccountButLinksAnExistingOne) {
  // The outsider's domain is example.com, so both the closed setting and the list with
  // shop.example alone turn it away. The loop ends with the server running on the list, which the
  // rest of the test relies on.
  for (const char* setting : {"closed", "shop.example"}) {
    Start({{"AUTH_REGISTRATION", setting}});
    google_->Profile(profile(std::string("g-outsider-") + setting, "outsider@example.com"));
    ExpectFailure(SignIn(), 403, "error.err_registration_closed");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(testsupport::MailsFor(admin_).empty()) << "no notice of an account that was not made";

  db_->Exec(
      "INSERT INTO qel_customers (email, first_name, last_name, role, provider, is_active, email_verified, "
      "lang, "
      "created_at, updated_at) VALUES ('insider@example.com', 'In', 'Sider', 'user', 'local', 1, 1, 'en', "
      "NOW(), "
      "NOW())");
  // The insider's domain isn't on the list either; the account gets in because it already exists.
  google_->Profile(profile("g-insider", "insider@example.com"));
  auto r = SignIn();
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(Column("insider@example.com", "provider_id"), "g-insider");
  EXPECT_EQ(Count(), 1);
  // A domain of the list opens an account.
  google_->Profile(profile("g-shop", "new@SHOP.example"));
  // The address is spelled with SHOP in capitals while the setting has it in small letters, so the
  // domain has to match without regard to case.
  EXPECT_EQ(SignIn().status, 303);
  EXPECT_EQ(Count(), 2);
}

TEST_F(GoogleSignIn, StateMustMatchTheCookie) {
  auto s = Begin();
  // Ends in "state=", so that each case just appends the state it wants to send.
  const std::string withCode = std::string(kCallback) + "?code=fake-code&state=";
  struct Case {
    const char* name;
    std::string target;
    testsupport::HeaderList headers;
  };
  std::string other = s.state;
  // Changes the last digit to one that surely differs: "0" becomes "1", and the others become "0".
  other.back() = other.back() == '0' ? '1' : '0';
  // The cases can share one state because a mismatch does not use it up. "prefix of the cookie"
  // sends 31 of the 32 digits and "cookie plus more" sends 33, so a comparison over the shorter
  // length would let them through. Empty cookie with empty state is equal text and must still be
  // refused.
  const Case cases[] = {
      {"no cookie", withCode + s.state, {}},
      {"empty cookie", withCode + s.state, {{"Cookie", "oauth_state="}}},
      {"empty cookie and state", withCode, {{"Cookie", "oauth_state="}}},
      {"last byte differs", withCode + other, {{"Cookie", "oauth_state=" + s.state}}},
      {"prefix of the cookie", withCode + s.state.substr(0, 31), {{"Cookie", "oauth_state=" + s.state}}},
      {"cookie plus more", withCode + s.state + "0", {{"Cookie", "oauth_state=" + s.state}}},
      {"no state", std::string(kCallback) + "?code=fake-code", {{"Cookie", "oauth_state=" + s.state}}},
      {"odd characters", withCode + "%00%0D%0A%3B%20%22", {{"Cookie", "oauth_state=" + s.state}}},
  };
  for (const auto& c : cases) {
    auto r = Http(Port(), "GET", c.target, c.headers);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    EXPECT_EQ(errorText(r), "error.err_invalid_token") << c.name;
    // A mismatch leaves the browser's cookie alone, whereas failures after a matching state remove
    // it.
    EXPECT_TRUE(r.HeaderValues("Set-Cookie").empty()) << c.name;
  }
  // The state is checked before the code is exchanged, so none of these requests may reach the
  // token endpoint.
  EXPECT_TRUE(google_->Received("/token").empty());
  EXPECT_EQ(Count(), 0);
}

TEST_F(GoogleSignIn, GoogleErrorWithoutCodeRemovesTheStateCookie) {
  google_->Control({{"auth_error", "access_denied"}});
  auto s = Begin();
  auto consent = Http(google_->Port(), "GET", target(s.location));
  ASSERT_EQ(queryParam(consent.Header("Location"), "error"), "access_denied");
  auto r = Http(Port(), "GET", target(consent.Header("Location")), {{"Cookie", "oauth_state=" + s.state}});
  // The state is right here, so the request passes that check and fails on the missing code, with
  // a different error key.
  ExpectFailure(r, 400, "error.err_invalid_body");
  const auto removed = setCookie(r, "oauth_state");
  // Has to come before the next check, because cookieValue also returns "" when no cookie was set.
  ASSERT_NE(removed, "");
  EXPECT_EQ(cookieValue(removed), "");
  EXPECT_TRUE(google_->Received("/token").empty());
}

TEST_F(GoogleSignIn, CodeWithOddCharactersReachesTheTokenEndpointIntact) {
  // Holds characters with a meaning in queries and forms, a space and a two-byte UTF-8 letter. The
  // code is decoded from the callback's query and encoded again for the form; one decoding too
  // many would, for instance, turn the "+" into a space.
  const std::string code = "4/0A&b=c+d %;\"\xc3\xa9";
  // Code and profile go in one call, because a later Profile call would put the code back to its
  // default.
  google_->Control(
      {{"code", code}, {"userinfo_body", boost::json::serialize(profile("g-odd", "odd@example.com"))}});
  auto r = SignIn();
  ASSERT_EQ(r.status, 303) << r.body;
  auto token = google_->Received("/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(form(token[0].at("body").as_string())["code"], code);
}

TEST_F(GoogleSignIn, FailuresAtGoogleAnswer500AndCreateNothing) {
  const std::string okProfile = boost::json::serialize(profile("g-fail", "fail@example.com"));
  struct Case {
    const char* name;
    boost::json::object behaviour;
    // The expected beginning of the log text after the common prefix, so a case can leave out a
    // tail that it does not want to pin.
    std::string log;
  };
  // Each case breaks one step of the exchange while the rest keeps its default. The oversized
  // bodies are 2 * 1024 * 1024 = 2,097,152 bytes, once with a declared length and once without, so
  // the limit has to hold also while reading a body whose size is not announced.
  const Case cases[] = {
      {"token endpoint fails",
       {{"token_status", 500}, {"token_body", "internal"}},
       "failed to exchange code: token answer: status 500"},
      {"code refused",
       {{"token_status", 400},
        {"token_body", R"({"error":"invalid_grant","error_description":"Bad Request"})"}},
       "failed to exchange code: token answer: error \"invalid_grant\" \"Bad Request\""},
      {"token answer without access_token",
       {{"token_body", R"({"token_type":"Bearer","expires_in":3599})"}},
       "failed to exchange code: token answer: no access_token"},
      {"token answer not JSON",
       {{"token_body", "<html>"}},
       "failed to exchange code: token answer: not JSON"},
      {"user info not JSON",
       {{"userinfo_body", "<html>oops</html>"}},
       "failed to fetch user info: cannot decode user info: "},
      {"user info an array",
       {{"userinfo_body", "[" + okProfile + "]"}},
       "failed to fetch user info: cannot decode user info: not a JSON object"},
      {"user info with a numeric id",
       {{"userinfo_body", R"({"id":17,"email":"fail@example.com","verified_email":true})"}},
       "failed to fetch user info: cannot decode user info: \"id\" is not a string"},
      {"user info huge",
       {{"userinfo_body", okProfile}, {"userinfo_pad_to", 2 * 1024 * 1024}},
       "failed to fetch user info: GET \"" + google_->URL("/userinfo") + "\": response body too large"},
      {"user info huge without a declared length",
       {{"userinfo_body", okProfile}, {"userinfo_pad_to", 2 * 1024 * 1024}, {"userinfo_no_length", true}},
       "failed to fetch user info: GET \"" + google_->URL("/userinfo") + "\": response body too large"},
      {"user info with 10,000 header lines",
       {{"userinfo_body", okProfile}, {"userinfo_header_lines", 10000}},
       "failed to fetch user info: GET \"" + google_->URL("/userinfo") + "\": response header too large"},
  };
  // Counts the error lines expected so far. It works because each case writes one such line and
  // the server is not restarted in between.
  size_t logged = 0;
  for (const auto& c : cases) {
    google_->Control(c.behaviour);
    auto r = SignIn();
    SCOPED_TRACE(c.name);
    ExpectFailure(r, 500, "error.err_internal_server_error");
    // The state cookie is removed even though the sign-in failed.
    EXPECT_EQ(cookieValue(setCookie(r, "oauth_state")), "");
    const std::string line = CallbackErrorLine(++logged);
    EXPECT_EQ(line.rfind("Google OAuth callback error: " + c.log, 0), 0u) << line;
  }
  // An error answer of the user-info endpoint, like an empty one, decodes as an unverified
  // profile: its status is not looked at.
  for (const char* body : {R"({"error":{"code":401,"message":"Invalid"}})", "null"}) {
    google_->Control({{"userinfo_status", 401}, {"userinfo_body", body}});
    ExpectFailure(SignIn(), 400, "error.err_email_not_verified");
  }
}

TEST_F(GoogleSignIn, UnreachableTokenEndpointIs500) {
  Start(
      {{"OAUTH_GOOGLE_TOKEN_URL", "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/token"}});
  ExpectFailure(SignIn(), 500, "error.err_internal_server_error");
  EXPECT_TRUE(server_->WaitForStderr(
      "Google OAuth callback error: failed to exchange code: POST \"http://127.0.0.1:"));
}

TEST_F(GoogleSignIn, ProfileWithoutIDDoesNotOpenAnAccountStoredWithoutOne) {
  // The trap is an administrator whose provider_id is the empty string: a lookup by a missing id
  // treated as "" would find this row.
  db_->Exec(
      "INSERT INTO qel_customers (email, role, provider, provider_id, is_active, email_verified, lang, "
      "created_at, "
      "updated_at) VALUES ('no.id@example.com', 'admin', 'google', '', 1, 1, 'en', NOW(), NOW())");
  auto p = profile("", "someone.else@example.com");
  // Removes the key altogether, so the profile has no id at all rather than an empty one.
  p.erase("id");
  google_->Profile(p);
  auto r = SignIn();
  ASSERT_EQ(r.status, 303) << r.body;
  auto me = Http(Port(), "GET", "/api/v1/public/auth/me",
                 {{"Cookie", "access_token=" + cookieValue(setCookie(r, "access_token"))}});
  // The session has to belong to the new address; together with the count of 2 this shows that a
  // separate account was made and the administrator's was not opened.
  EXPECT_NE(me.body.find("\"email\":\"someone.else@example.com\""), std::string::npos) << me.body;
  EXPECT_EQ(Count(), 2);
}

TEST_F(GoogleSignIn, SimultaneousFirstSignInsMakeOneAccount) {
  google_->Profile(profile("g-twice", "twice@example.com"));
  HttpResponse a, b;
  // Each SignIn holds its own state and cookies in local variables, so the two attempts share just
  // the server and the provider process. b is written on the other thread and may be read only
  // after join.
  std::thread other([&] { b = SignIn(); });
  a = SignIn();
  other.join();
  // Either both find or make the same account, or the second insert loses on the unique
  // address and that attempt fails; never two accounts.
  for (const auto* r : {&a, &b}) EXPECT_TRUE(r->status == 303 || r->status == 500) << r->status << r->body;
  // The unique address may cost one attempt its insert, but at least one of the two has to
  // succeed.
  EXPECT_TRUE(a.status == 303 || b.status == 303);
  EXPECT_EQ(Count(), 1);
}

}  // namespace
