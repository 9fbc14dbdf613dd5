// The authentication endpoints end to end: the built server, a real MariaDB and the test SMTP
// server. Issued tokens are checked with PyJWT and stored hashes with Python's bcrypt.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/crypto/sha256.hpp"

namespace {

using testsupport::HeaderList;
using testsupport::Http;
using testsupport::HttpResponse;

// Drives the authentication endpoints of running servers over HTTP and checks the answers,
// cookies, database rows, mails and log lines they leave. AuthServer pairs a database of its own
// with a server process configured for it. The AuthE2E tests share one such pair, so they keep
// apart by making their addresses with Unique, while tests that need other settings build their
// own pair. One-time tokens come out of the captured mails through LinkToken, and Python serves as
// an independent judge of tokens and hashes.
constexpr const char* kSecret = "e2e-secret";
constexpr const char* kJSON = "application/json";

// Runs /usr/bin/python3 -c `code` with `args`; returns its standard output (throws on failure).
std::string Python(const std::string& code, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>("-c"),
                            const_cast<char*>(code.c_str())};
    // With -c, sys.argv[0] is "-c" itself, so args[0] arrives as sys.argv[1]. The casts are there
    // because execv takes char* pointers; it does not write to the strings.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers inherited
    // from the test process, and status 127 makes the parent throw below.
    _exit(127);
  }
  // The parent has to drop its copy of the write end, or read() would never report the end of the
  // output after the child has exited.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Read to the end before waiting: a child that fills the pipe blocks until somebody reads, so
  // waiting first could hang both sides.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // Standard error is not captured and goes wherever the test's own goes; the exception carries
  // just the Python code.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("python failed: " + code);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A token made by PyJWT: `claims` is a Python dict expression, `now` is bound to time.time().
std::string PyToken(const std::string& claims, const std::string& key = kSecret,
                    const std::string& alg = "HS256") {
  // The claims become part of the Python source and can therefore use `now`, as in "{'user_id': 7,
  // 'exp': now - 5}". Key and algorithm travel as arguments and need no quoting.
  return Python("import jwt,sys,time; now=int(time.time()); print(jwt.encode(" + claims +
                    ", sys.argv[1], algorithm=sys.argv[2]))",
                {key, alg});
}

std::string Json(const boost::json::object& o) { return boost::json::serialize(o); }
// Throws when the body is not valid JSON or not an object at the top, which fails the calling
// test.
boost::json::object Parse(const std::string& body) { return boost::json::parse(body).as_object(); }
// Gives "" for a missing key and for a value that is not a string, so a comparison with "" cannot
// tell those from an empty string.
std::string Str(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The value of cookie `name` in the answer's Set-Cookie headers, nullopt when not set.
std::optional<std::string> SetCookie(const HttpResponse& r, std::string_view name) {
  for (const auto& c : r.HeaderValues("Set-Cookie")) {
    // rfind with position 0 is a prefix test. The whole header value is returned, attributes
    // included, which lets callers tell a cookie that was cleared from one that was not sent.
    if (c.rfind(std::string(name) + "=", 0) == 0) return c;
  }
  return std::nullopt;
}
// Cuts the bare value out of what SetCookie found: in "refresh_token=ab12; path=/" the '=' is at
// 13 and the ';' at 18, so 4 characters from 14 are taken. The result is "" both for a cleared
// cookie and for an absent one; use SetCookie where the difference matters.
std::string CookieValue(const HttpResponse& r, std::string_view name) {
  auto c = SetCookie(r, name);
  if (!c) return "";
  const size_t eq = c->find('='), semi = c->find(';');
  return c->substr(eq + 1, semi - eq - 1);
}

class AuthServer {
 public:
  explicit AuthServer(std::map<std::string, std::string> extra = {}) : db_(testsupport::Database::Create()) {
    testsupport::ServerOptions o;
    o.env = db_->ServerEnv();
    for (const auto& [k, v] : testsupport::SmtpEnv()) o.env[k] = v;
    o.env["AUTH_JWT_SECRET"] = kSecret;
    o.env["AUTH_JWT_EXPIRATION"] = "900";
    o.env["AUTH_REFRESH_EXPIRATION"] = "3600";
    // LinkToken looks for links that begin with this address, so the two must change together.
    o.env["APP_BASE_URL"] = "http://front.test";
    // Applied last so that a test can replace the settings above, as ReuseDetection does with the
    // refresh lifetime of 3600.
    for (const auto& [k, v] : extra) o.env[k] = v;
    server_ = testsupport::Server::Start(o);
  }
  HttpResponse Post(std::string_view path, const std::string& body, const std::string& type = kJSON,
                    HeaderList headers = {}) {
    // An empty `type` sends no Content-Type header at all, which the body-binding cases and the
    // cookie-only requests rely on.
    if (!type.empty()) headers.emplace_back("Content-Type", type);
    // `path` is relative to the auth group, e.g. "/login", whereas Get takes the full target.
    return Http(server_->Port(), "POST", std::string("/api/v1/public/auth") + std::string(path), headers,
                body);
  }
  HttpResponse Get(std::string_view target, const HeaderList& headers = {}) {
    return Http(server_->Port(), "GET", target, headers);
  }
  // An active, verified local account with `password` (hashed at cost 4 to keep tests quick).
  uint64_t Account(const std::string& email, const std::string& password, bool active = true,
                   bool verified = true) {
    // Writes the row directly, so no registration runs and no verification mail goes out. The
    // address is pasted into the SQL text and must not contain a quote.
    db_->Exec(
        "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
        "created_at, updated_at) VALUES ('" +
        email + "', '" + crypto::BcryptHash(password, 4).value() + "', 'Eve', 'Doe', " +
        (active ? "1" : "0") + ", " + (verified ? "1" : "0") + ", NOW(), NOW())");
    return std::stoull(*db_->Query("SELECT id FROM qel_customers WHERE email = '" + email + "'")[0][0]);
  }
  HttpResponse Login(const std::string& email, const std::string& password) {
    return testsupport::Login(server_->Port(), email, password);
  }
  testsupport::Database& DB() { return *db_; }
  testsupport::Server& Proc() { return *server_; }

 private:
  // Declared before the server because members are destroyed in reverse order: the process is
  // killed before its database object goes away.
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<testsupport::Server> server_;
};

std::string Unique(std::string_view tag) {
  static int n = 0;
  return std::string(tag) + "-" + std::to_string(getpid()) + "-" + std::to_string(++n) + "@example.com";
}

// Extracts the 64 lower-case hex digits of the token from the link to `page`, and throws when the
// mail has no such link.
std::string LinkToken(const testsupport::Mail& m, std::string_view page) {
  std::smatch match;
  // Kept in a variable because the match results point into this string until the return.
  const std::string body = m.Body();
  const std::regex re("http://front\\.test/en/" + std::string(page) + "\\?token=([0-9a-f]{64})");
  if (!std::regex_search(body, match, re))
    throw std::runtime_error("no " + std::string(page) + " link in the mail");
  return match[1];
}

// One server and one database serve the whole suite, since starting them for each test would be
// slow. Rows and log output therefore pile up from test to test, and a check must select by its
// own address or id.
class AuthE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new AuthServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static AuthServer* server_;
};
AuthServer* AuthE2E::server_ = nullptr;

// Follows one account through its whole life: register, verify by mail, log in, read the profile,
// rotate the refresh token three times and log out. Each step uses the token that the step before
// it returned, so the order cannot be changed.
TEST_F(AuthE2E, RegistrationToLogoutJourney) {
  AuthServer& s = *server_;
  const std::string email = Unique("journey");
  auto reg = s.Post("/register", Json({{"email", email},
                                       {"password", "Journey2Pass"},
                                       {"confirm_password", "Journey2Pass"},
                                       {"first_name", "Jo"},
                                       {"last_name", "Ur"}}));
  ASSERT_EQ(reg.status, 201) << reg.body;
  EXPECT_EQ(reg.body, R"({"message":"auth.auth_registration_successful"})");
  // Registering does not sign in; the first cookies come with the completed verification.
  EXPECT_TRUE(reg.HeaderValues("Set-Cookie").empty());

  const auto hash = s.DB().Query("SELECT password FROM qel_customers WHERE email = '" + email + "'");
  ASSERT_EQ(hash.size(), 1u);
  // Another bcrypt implementation has to accept the stored hash, so a private variant of the
  // format would fail here.
  EXPECT_EQ(Python("import bcrypt,sys; print(bcrypt.checkpw(sys.argv[1].encode(), sys.argv[2].encode()))",
                   {"Journey2Pass", *hash[0][0]}),
            "True");

  // The password is right, so the refusal comes from the missing verification alone.
  auto early = s.Login(email, "Journey2Pass");
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body, R"({"error":"error.err_email_not_verified"})");

  auto mail = testsupport::WaitForMail(email);
  ASSERT_TRUE(mail);
  const std::string token = LinkToken(*mail, "verify-email");
  auto done = s.Post("/complete-registration", Json({{"token", token}}));
  ASSERT_EQ(done.status, 201) << done.body;
  auto body = Parse(done.body);
  EXPECT_EQ(Str(body, "token_type"), "Bearer");
  // Equals the AUTH_JWT_EXPIRATION that AuthServer sets.
  EXPECT_EQ(body.at("expires_in").as_int64(), 900);
  // The answer leaves the user name empty, while the token's username claim, checked further down,
  // carries the e-mail address.
  EXPECT_EQ(Str(body.at("user").as_object(), "username"), "");
  const std::string access = Str(body, "access_token");
  EXPECT_EQ(CookieValue(done, "access_token"), access);
  EXPECT_EQ(CookieValue(done, "is_authenticated"), "1");

  // The token as another JWT implementation reads it.
  EXPECT_EQ(Python("import jwt,sys; print(jwt.get_unverified_header(sys.argv[1]))", {access}),
            "{'alg': 'HS256', 'typ': 'JWT'}");
  // The check above compares a parsed dictionary; this one pins the exact header text, including
  // key order and the lack of blanks. The 27 bytes encode to 36 characters, a multiple of 4, so
  // the added '=' is surplus that Python's decoder ignores.
  EXPECT_EQ(Python("import base64,sys; p=sys.argv[1].split('.')[0]; "
                   "print(base64.urlsafe_b64decode(p+'=='*1).decode())",
                   {access}),
            R"({"alg":"HS256","typ":"JWT"})");
  // Decoding verifies the signature with the shared secret. Python dictionaries keep insertion
  // order, so listing the keys also checks the order in which the claims were written.
  const std::string claims = Python(
      "import jwt,sys; c=jwt.decode(sys.argv[1], sys.argv[2], algorithms=['HS256']); "
      "print(list(c.keys()), c['email'], c['username'], c['customer_role'], c['first_name'], "
      "c['exp']-c['iat'])",
      {access, kSecret});
  EXPECT_EQ(claims,
            "['user_id', 'email', 'username', 'customer_role', 'first_name', 'last_name', 'exp', 'iat'] " +
                email + " " + email + " user Jo 900");

  // The same login route also takes a form body. The address goes in unescaped, which works
  // because Unique produces no '&', '+' or '%'.
  auto login =
      s.Post("/login", "email=" + email + "&password=Journey2Pass", "application/x-www-form-urlencoded");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string refresh = CookieValue(login, "refresh_token");
  ASSERT_EQ(refresh.size(), 64u);
  const std::string loginAccess = Str(Parse(login.body), "access_token");

  auto me = s.Get("/api/v1/public/auth/me", {{"Authorization", "Bearer " + loginAccess}});
  ASSERT_EQ(me.status, 200) << me.body;
  const auto user = Parse(me.body).at("user").as_object();
  EXPECT_EQ(Str(user, "email"), email);
  EXPECT_EQ(Str(user, "username"), "");
  EXPECT_EQ(Str(user, "role"), "user");
  EXPECT_EQ(Str(user, "lang"), "en");
  auto byCookie = s.Get("/api/v1/public/auth/me", {{"Cookie", "access_token=" + loginAccess}});
  EXPECT_EQ(byCookie.status, 200);

  // Neither body nor content type is sent; the cookie alone is enough.
  auto rotated = s.Post("/refresh", "", "", {{"Cookie", "refresh_token=" + refresh}});
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  const std::string refresh2 = CookieValue(rotated, "refresh_token");
  EXPECT_EQ(refresh2.size(), 64u);
  EXPECT_NE(refresh2, refresh);
  // The rotated token is spent. Its refusal leaves the successor alone, as refresh2 is still
  // accepted below.
  auto replay = s.Post("/refresh", "", "", {{"Cookie", "refresh_token=" + refresh}});
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.body, R"({"error":"error.err_invalid_token"})");
  EXPECT_EQ(CookieValue(replay, "access_token"), "") << "a failed refresh clears the cookies";
  // CookieValue returns "" for an absent cookie as well, so these two lines make sure that the
  // clearing cookies were really sent.
  ASSERT_TRUE(SetCookie(replay, "refresh_token"));
  ASSERT_TRUE(SetCookie(replay, "is_authenticated"));

  // With no cookie the body is read; with both, the cookie wins.
  auto fromBody = s.Post("/refresh", Json({{"refresh_token", refresh2}}));
  ASSERT_EQ(fromBody.status, 200) << fromBody.body;
  const std::string refresh3 = CookieValue(fromBody, "refresh_token");
  // The body's token is worthless, so status 200 can only come from the cookie being the one that
  // is read.
  auto cookieWins = s.Post("/refresh", Json({{"refresh_token", "bogus"}}), kJSON,
                           {{"Cookie", "refresh_token=" + refresh3}});
  ASSERT_EQ(cookieWins.status, 200) << cookieWins.body;
  const std::string refresh4 = CookieValue(cookieWins, "refresh_token");

  auto logout = s.Post("/logout", "", "", {{"Cookie", "refresh_token=" + refresh4}});
  EXPECT_EQ(logout.status, 200);
  EXPECT_EQ(logout.body, R"({"message":"auth.auth_logged_out_successfully"})");
  for (const char* name : {"access_token", "refresh_token", "is_authenticated"}) {
    ASSERT_TRUE(SetCookie(logout, name)) << name;
    EXPECT_EQ(CookieValue(logout, name), "") << name;
  }
  // The token was fresh and unused until the logout, so the 401 shows that logging out ends it on
  // the server and not just in the browser.
  EXPECT_EQ(s.Post("/refresh", "", "", {{"Cookie", "refresh_token=" + refresh4}}).status, 401);
  // Logging out without a token succeeds too and still clears all three cookies.
  auto bare = s.Post("/logout", "", "");
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.HeaderValues("Set-Cookie").size(), 3u);
  EXPECT_EQ(s.Post("/refresh", "", "").body, R"({"error":"error.err_refresh_token_required"})");
}

// Resets a password through the mailed link and checks what the reset ends: the old password, the
// old refresh token and the link itself.
TEST_F(AuthE2E, ForgotAndResetPassword) {
  AuthServer& s = *server_;
  const std::string email = Unique("forgot");
  s.Account(email, "OldPassw0rd1");
  auto login = s.Login(email, "OldPassw0rd1");
  ASSERT_EQ(login.status, 200);
  const std::string oldRefresh = CookieValue(login, "refresh_token");

  auto forgot = s.Post("/forgot-password", Json({{"email", email}}));
  EXPECT_EQ(forgot.status, 200);
  EXPECT_EQ(forgot.body, R"({"message":"auth.auth_if_account_exists"})");
  // An address without an account must get the very same answer, or the endpoint would reveal who
  // is registered.
  auto unknown = s.Post("/forgot-password", Json({{"email", Unique("nobody")}}));
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, forgot.body);

  auto mail = testsupport::WaitForMail(email);
  ASSERT_TRUE(mail);
  const std::string token = LinkToken(*mail, "reset-password");
  // A password that is refused does not use up the token: the next request succeeds with the same
  // one.
  auto weak = s.Post("/reset-password", Json({{"token", token}, {"password", "weak"}}));
  EXPECT_EQ(weak.status, 400);
  EXPECT_EQ(weak.body, R"({"error":"error.err_invalid_password"})");
  auto reset = s.Post("/reset-password", Json({{"token", token}, {"password", "NewPassw0rd1"}}));
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(reset.body, R"({"message":"auth.auth_password_reset_successfully"})");
  // A reset does not sign in; the user has to log in with the new password.
  EXPECT_TRUE(reset.HeaderValues("Set-Cookie").empty());

  auto old = s.Post("/refresh", "", "", {{"Cookie", "refresh_token=" + oldRefresh}});
  EXPECT_EQ(old.status, 401) << "a reset ends every refresh token";
  EXPECT_EQ(s.Login(email, "OldPassw0rd1").status, 401);
  EXPECT_EQ(s.Login(email, "NewPassw0rd1").status, 200);
  // This password would be acceptable, so the refusal is about the token having been used.
  auto again = s.Post("/reset-password", Json({{"token", token}, {"password", "NewPassw0rd2"}}));
  EXPECT_EQ(again.body, R"({"error":"error.err_invalid_reset_token"})");
}

// Sends good and bad credentials to the paths behind the token check and compares the exact
// refusals, then changes the account's row under a token that stays the same.
TEST_F(AuthE2E, GateRefusals) {
  AuthServer& s = *server_;
  const std::string email = Unique("gate");
  const uint64_t id = s.Account(email, "GatePassw0rd");
  auto login = s.Login(email, "GatePassw0rd");
  ASSERT_EQ(login.status, 200);
  const std::string good = Str(Parse(login.body), "access_token");
  const std::string uid = std::to_string(id);
  // The first two tokens differ from an acceptable one in a single respect each, expiry or key, so
  // a refusal points at that check. The third differs in its algorithm and is expected to pass.
  const std::string expired = PyToken("{'user_id': " + uid + ", 'exp': now - 5}");
  const std::string foreign = PyToken("{'user_id': " + uid + ", 'exp': now + 600}", "another-secret");
  const std::string hs512 = PyToken("{'user_id': " + uid + ", 'exp': now + 600}", kSecret, "HS512");

  struct Case {
    const char* name;
    std::string target;
    HeaderList headers;
    int status;
    // Left empty where only the status is compared, as for the answers with status 200.
    std::string body;
  };
  const std::string me = "/api/v1/public/auth/me";
  const std::string required = R"({"error":"authorization token required"})";
  const std::string format = R"({"error":"invalid authorization header format"})";
  const std::string invalid = R"({"error":"invalid or expired token"})";
  // Three refusals are told apart: no token at all, a header not of the form "Bearer <token>", and
  // a token that does not verify. A malformed header is final, so a valid cookie beside it does
  // not help.
  const Case cases[] = {
      {"nothing", me, {}, 401, required},
      {"empty cookie", me, {{"Cookie", "access_token="}}, 401, required},
      {"lower-case bearer", me, {{"Authorization", "bearer " + good}}, 401, format},
      {"two blanks", me, {{"Authorization", "Bearer  " + good}}, 401, format},
      {"a third part", me, {{"Authorization", "Bearer " + good + " x"}}, 401, format},
      {"Basic", me, {{"Authorization", "Basic YTpi"}}, 401, format},
      {"bad header beats a good cookie",
       me,
       {{"Authorization", "Token " + good}, {"Cookie", "access_token=" + good}},
       401,
       format},
      {"expired", me, {{"Authorization", "Bearer " + expired}}, 401, invalid},
      {"another secret", me, {{"Authorization", "Bearer " + foreign}}, 401, invalid},
      {"garbage", me, {{"Authorization", "Bearer abc.def.ghi"}}, 401, invalid},
      {"HS512 under our secret", me, {{"Authorization", "Bearer " + hs512}}, 200, ""},
      {"unknown path below the gate", "/api/v1/public/auth/nothing-here", {}, 401, required},
      {"unknown path with a token reaches the back office",
       "/api/v1/public/auth/nothing-here",
       {{"Authorization", "Bearer " + good}},
       200,
       ""},
      {"GET of a POST route meets the gate", "/api/v1/public/auth/login", {}, 401, required},
      {"restricted group", "/api/v1/restricted/anything", {}, 401, required},
  };
  for (const auto& c : cases) {
    auto r = s.Get(c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.name;
    }
  }
  // Any method passes the gate.
  auto post = Http(s.Proc().Port(), "POST", me);
  EXPECT_EQ(post.body, required);

  // The session is rebuilt from the current row: unverified passes, locked and deleted do not.
  s.DB().Exec("UPDATE qel_customers SET email_verified = 0, first_name = 'Changed' WHERE id = " + uid);
  auto unverified = s.Get(me, {{"Authorization", "Bearer " + good}});
  EXPECT_EQ(unverified.status, 200);
  EXPECT_EQ(Str(Parse(unverified.body).at("user").as_object(), "first_name"), "Changed");
  s.DB().Exec("UPDATE qel_customers SET is_active = 0 WHERE id = " + uid);
  auto locked = s.Get(me, {{"Authorization", "Bearer " + good}});
  EXPECT_EQ(locked.status, 403);
  EXPECT_EQ(locked.body, R"({"error":"user account is inactive"})");
  // The lock is lifted in the same statement so that the refusal can come from deleted_at alone.
  s.DB().Exec("UPDATE qel_customers SET is_active = 1, deleted_at = NOW() WHERE id = " + uid);
  auto deleted = s.Get(me, {{"Authorization", "Bearer " + good}});
  EXPECT_EQ(deleted.status, 401);
  EXPECT_EQ(deleted.body, R"({"error":"user not found"})");
}

// Sends malformed and incomplete bodies to the public routes and checks which error wins. A body
// that cannot be read is reported before any missing field, and the last part covers oversized
// fields and a taken address.
TEST_F(AuthE2E, RequestChecksAndBodyBinding) {
  AuthServer& s = *server_;
  const std::string invalidBody = R"({"error":"error.err_invalid_body"})";
  struct Case {
    const char* name;
    std::string path, body, type;
    int status;
    std::string answer;
  };
  // The rows with several gaps pin the order of the checks: with both the names and the address
  // empty, registration complains about the names. The row with capitals gets as far as the
  // missing password, which shows that its content type was understood.
  const Case cases[] = {
      {"text/plain", "/login", R"({"email":"a","password":"b"})", "text/plain", 400, invalidBody},
      {"no content type", "/login", R"({"email":"a","password":"b"})", "", 400, invalidBody},
      {"truncated JSON", "/login", R"({"email":"a","pass)", kJSON, 400, invalidBody},
      {"number for text", "/login", R"({"email":5,"password":"b"})", kJSON, 400, invalidBody},
      {"top-level array", "/login", R"(["a"])", kJSON, 400, invalidBody},
      {"bad multipart boundary", "/login", "--nope\r\n\r\n", "multipart/form-data; boundary=xyz", 400,
       invalidBody},
      {"multipart without boundary", "/login", "x", "multipart/form-data", 400, invalidBody},
      {"content type in capitals with a charset", "/login", R"({"email":"a"})",
       "APPLICATION/JSON; charset=utf-8", 400, R"({"error":"error.err_email_password_required"})"},
      {"missing password", "/login", R"({"email":"a"})", kJSON, 400,
       R"({"error":"error.err_email_password_required"})"},
      {"null counts as empty", "/login", R"({"email":"a","password":null})", kJSON, 400,
       R"({"error":"error.err_email_password_required"})"},
      {"unknown keys ignored, whatever their kind", "/login",
       R"({"email":"nobody@x","password":"p","n":[1]})", kJSON, 401,
       R"({"error":"error.err_invalid_credentials"})"},
      {"names before e-mail", "/register", R"({"email":"","first_name":""})", kJSON, 400,
       R"({"error":"error.err_first_last_name_required"})"},
      {"register without password", "/register", R"({"email":"a","first_name":"f","last_name":"l"})", kJSON,
       400, R"({"error":"error.err_email_password_required"})"},
      {"complete without token", "/complete-registration", "{}", kJSON, 400,
       R"({"error":"error.err_token_required"})"},
      {"forgot without e-mail", "/forgot-password", "{}", kJSON, 400,
       R"({"error":"error.err_email_required"})"},
      {"reset without password", "/reset-password", R"({"token":"t"})", kJSON, 400,
       R"({"error":"error.err_token_password_required"})"},
      {"unknown verification token", "/complete-registration", R"({"token":"t"})", kJSON, 400,
       R"({"error":"error.err_invalid_verification_token"})"},
  };
  for (const auto& c : cases) {
    auto r = s.Post(c.path, c.body, c.type);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.body, c.answer) << c.name;
  }

  // A field far larger than any column: an ordinary miss, not a failure.
  auto huge = s.Post("/login", Json({{"email", std::string(1 << 20, 'a')}, {"password", "p"}}));
  EXPECT_EQ(huge.status, 401) << huge.body;
  auto hugePw =
      s.Post("/login", Json({{"email", "nobody@example.com"}, {"password", std::string(1 << 20, 'p')}}));
  EXPECT_EQ(hugePw.status, 401) << hugePw.body;
  // The process must have survived both large requests, since the later tests of the suite use it
  // too.
  EXPECT_EQ(s.Get("/health").status, 200);

  // A taken address: 409 and the log line.
  const std::string taken = Unique("taken");
  s.Account(taken, "TakenPassw0rd");
  // The confirmation does not match either, yet the expected answer is about the address being
  // taken.
  auto dup = s.Post("/register", Json({{"email", taken},
                                       {"password", "TakenPassw0rd"},
                                       {"confirm_password", "x"},
                                       {"first_name", "f"},
                                       {"last_name", "l"}}));
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.body, R"({"error":"error.err_email_exists"})");
  EXPECT_TRUE(s.Proc().WaitForStderr("Register error: email already exists"));
}

// Registers an address that contains a line break followed by a Bcc header, and checks that
// neither the registration nor the reset request turns it into a mail to a second recipient.
TEST_F(AuthE2E, LineBreaksInARegisteredAddressInjectNoHeader) {
  AuthServer& s = *server_;
  const std::string victim = Unique("victim"), evil = Unique("evil");
  // Copied unchanged into a To header, this would end the line after the first address and start a
  // header line of its own.
  const std::string email = victim + "\r\nBcc: " + evil;
  auto reg = s.Post("/register", Json({{"email", email},
                                       {"password", "Injected1Pw"},
                                       {"confirm_password", "Injected1Pw"},
                                       {"first_name", "f"},
                                       {"last_name", "l"}}));
  EXPECT_EQ(reg.status, 201) << "mail failures never fail the registration: " << reg.body;
  // Mail goes out before the answer. It may be refused or sent to the literal address; it
  // never reaches a smuggled recipient.
  EXPECT_TRUE(testsupport::MailsFor(evil).empty());
  // MailsFor compares envelope recipients, so this finds messages that went to the part before the
  // line break. When the mail was refused there are none and the loop has nothing to check.
  for (const auto& m : testsupport::MailsFor(victim)) {
    EXPECT_EQ(m.raw.find("\r\nBcc: "), std::string::npos) << m.raw.substr(0, 400);
  }
  auto forgot = s.Post("/forgot-password", Json({{"email", email}}));
  EXPECT_EQ(forgot.status, 200);
  EXPECT_TRUE(testsupport::MailsFor(evil).empty());
}

// `n` requests at once, each made by `request(i)`; the answers in the order of i.
std::vector<HttpResponse> AllAtOnce(int n, const std::function<HttpResponse(int)>& request) {
  std::vector<std::future<HttpResponse>> pending;
  // The async policy gives each call a thread of its own. The default policy may put a call off
  // until get(), which would run the requests one after another and hide any race. `request` runs
  // on several threads at once, so what it captures must allow that.
  for (int i = 0; i < n; ++i) pending.push_back(std::async(std::launch::async, request, i));
  std::vector<HttpResponse> answers;
  // get() waits, and it rethrows here what the request threw on its thread.
  for (auto& p : pending) answers.push_back(p.get());
  return answers;
}

// Presents one token in 20 simultaneous requests and expects a single winner, first for the e-mail
// verification and then for the password reset. Sent one by one, the requests would not show a gap
// between checking a token and marking it used.
TEST_F(AuthE2E, OneTimeTokensWorkOnceUnderParallelUse) {
  AuthServer& s = *server_;
  constexpr int kTries = 20;

  // Verification: one completion signs in (one session, one notice); the others meet a used token.
  const std::string email = Unique("once");
  ASSERT_EQ(s.Post("/register", Json({{"email", email},
                                      {"password", "Once1Passw0rd"},
                                      {"confirm_password", "Once1Passw0rd"},
                                      {"first_name", "On"},
                                      {"last_name", "Ce"}}))
                .status,
            201);
  auto mail = testsupport::WaitForMail(email);
  ASSERT_TRUE(mail);
  const std::string verify = Json({{"token", LinkToken(*mail, "verify-email")}});
  auto completed = AllAtOnce(kTries, [&](int) { return s.Post("/complete-registration", verify); });
  int won = 0;
  for (const auto& r : completed) {
    if (r.status == 201) {
      ++won;
    } else {
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(r.body, R"({"error":"error.err_invalid_verification_token"})");
    }
  }
  EXPECT_EQ(won, 1);
  const std::string id = *s.DB().Query("SELECT id FROM qel_customers WHERE email = '" + email + "'")[0][0];
  // Counting the stored refresh tokens catches a loser that was answered 400 but had a session
  // created all the same.
  EXPECT_EQ(*s.DB().Query("SELECT COUNT(*) FROM qel_refresh_tokens WHERE customer_id = " + id)[0][0], "1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second notice would be out by now
  int notices = 0;
  // The administrator's mailbox collects notices from other tests as well, so those that mention
  // this address are counted. The comparison adds 1 or 0.
  for (const auto& m : testsupport::MailsFor("admin@kelvo.test"))
    notices += m.raw.find(email) != std::string::npos;
  EXPECT_EQ(notices, 1);

  // Reset: one new password is set, and it is the one of the request answered 200.
  auto forgot = s.Post("/forgot-password", Json({{"email", email}}));
  ASSERT_EQ(forgot.status, 200);
  auto mails = testsupport::MailsFor(email);  // the reset mail follows the answer
  // The verification mail is already there, so WaitForMail would return at once with the wrong
  // message. This waits for the second one instead, for up to 200 times 50 ms, that is 10 s.
  for (int i = 0; i < 200 && mails.size() < 2; ++i, mails = testsupport::MailsFor(email)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(mails.size(), 2u);
  const std::string reset = LinkToken(mails.back(), "reset-password");
  // Each request proposes its own password, e.g. "Parallel7Passw0rd" for 7, so a login can tell
  // which of them was stored.
  auto password = [](int i) { return "Parallel" + std::to_string(i) + "Passw0rd"; };
  auto resets = AllAtOnce(kTries, [&](int i) {
    return s.Post("/reset-password", Json({{"token", reset}, {"password", password(i)}}));
  });
  std::vector<int> winners;
  for (int i = 0; i < kTries; ++i) {
    // AllAtOnce returns the answers in the order of i, so the index of a 200 is also the number of
    // its password.
    if (resets[i].status == 200) {
      winners.push_back(i);
    } else {
      EXPECT_EQ(resets[i].status, 400) << resets[i].body;
      EXPECT_EQ(resets[i].body, R"({"error":"error.err_invalid_reset_token"})");
    }
  }
  ASSERT_EQ(winners.size(), 1u);
  EXPECT_EQ(s.Login(email, password(winners[0])).status, 200);
}

// Fifty simultaneous requests for one account get the same friendly answer, but a single mail goes
// out. The count is taken from the mail directory because the answers do not show the limit.
TEST_F(AuthE2E, OneResetMailPerHourUnderParallelRequests) {
  AuthServer& s = *server_;
  const std::string email = Unique("hourly");
  s.Account(email, "Hourly1Passw0rd");
  const std::string body = Json({{"email", email}});
  for (const auto& r : AllAtOnce(50, [&](int) { return s.Post("/forgot-password", body); })) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"message":"auth.auth_if_account_exists"})");
  }
  ASSERT_TRUE(testsupport::WaitForMail(email));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second mail would be out by now
  EXPECT_EQ(testsupport::MailsFor(email).size(), 1u);
}

// Makes the database put an address with a line break into an error text, and checks that the log
// shows the break escaped instead of starting a line that looks genuine.
TEST_F(AuthE2E, StoredTextInALogLineForgesNoLine) {
  AuthServer& s = *server_;
  // A soft-deleted row keeps its address taken: the new row meets the unique key, and the
  // database's duplicate-key text carries the address back into "Register error: ...".
  const std::string forged = "2001/02/03 04:05:06 FORGED";
  // The part after the line feed imitates the beginning of a log line; printed raw, it would stand
  // on a line of its own.
  const std::string email = Unique("forge") + "\n" + forged;
  s.DB().Exec("INSERT INTO qel_customers (email, password, created_at, updated_at, deleted_at) VALUES ('" +
              email + "', '', NOW(), NOW(), NOW())");
  auto reg = s.Post("/register", Json({{"email", email},
                                       {"password", "Forged1Passw0rd"},
                                       {"confirm_password", "Forged1Passw0rd"},
                                       {"first_name", "f"},
                                       {"last_name", "l"}}));
  // A 500 and not the 409 of a known address: the clash comes up as a database error, which is
  // what brings the stored text into the log.
  EXPECT_EQ(reg.status, 500) << reg.body;
  // Looks for the four characters \x0a in front of the forged text, the visible form of the line
  // feed.
  ASSERT_TRUE(s.Proc().WaitForStderr("\\x0a" + forged)) << s.Proc().Stderr();
  EXPECT_EQ(s.Proc().Stderr().find("\n" + forged), std::string::npos) << s.Proc().Stderr();
}

TEST(AuthE2ECookies, SecureOnlyInProduction) {
  // The value is compared exactly: "Production" with a capital does not switch the secure
  // attribute on. The setting belongs to the server's environment, so each value gets a server of
  // its own.
  for (const auto& [env, secure] :
       {std::pair{"development", false}, std::pair{"production", true}, std::pair{"Production", false}}) {
    AuthServer s(std::map<std::string, std::string>{{"APP_ENVIRONMENT", env}});
    const std::string email = Unique("cookie");
    s.Account(email, "CookiePassw0rd");
    auto login = s.Login(email, "CookiePassw0rd");
    ASSERT_EQ(login.status, 200) << env << ": " << login.body;
    const auto cookies = login.HeaderValues("Set-Cookie");
    ASSERT_EQ(cookies.size(), 3u) << env;
    // The order of the three cookies is part of the check. The last entry includes its value and
    // the semicolon, so it has to be exactly 1.
    const char* names[] = {"access_token=", "refresh_token=", "is_authenticated=1;"};
    for (size_t i = 0; i < 3; ++i) {
      const std::string& c = cookies[i];
      EXPECT_EQ(c.rfind(names[i], 0), 0u) << c;
      EXPECT_NE(c.find("; expires="), std::string::npos) << c;
      EXPECT_NE(c.find("; path=/"), std::string::npos) << c;
      EXPECT_NE(c.find("; SameSite=Lax"), std::string::npos) << c;
      // The first two carry tokens and must be hidden from scripts. The third is a plain flag that
      // the page may read.
      EXPECT_EQ(c.find("HttpOnly") != std::string::npos, i < 2) << c;
      // find is case-sensitive, so the attribute has to be spelled in lower case.
      EXPECT_EQ(c.find("; secure") != std::string::npos, secure) << env << ": " << c;
      EXPECT_EQ(c.find("max-age"), std::string::npos) << c;
      EXPECT_EQ(c.find("domain"), std::string::npos) << c;
    }
  }
}

TEST(AuthE2EEmptySecret, NothingIsSignedOrAccepted) {
  AuthServer s(std::map<std::string, std::string>{{"AUTH_JWT_SECRET", ""}});
  EXPECT_TRUE(s.Proc().WaitForStderr("AUTH_JWT_SECRET is empty"));
  const std::string email = Unique("nosecret");
  const uint64_t id = s.Account(email, "NoSecretPassw0rd");
  // The account exists and the password is right, so the 500 comes from issuing the token and not
  // from the credentials.
  auto login = s.Login(email, "NoSecretPassw0rd");
  EXPECT_EQ(login.status, 500);
  EXPECT_EQ(login.body, R"({"error":"error.err_internal_server_error"})");
  EXPECT_TRUE(login.HeaderValues("Set-Cookie").empty());
  // The id belongs to an active account, so the refusal concerns the token and not a missing user.
  const std::string forged = PyToken("{'user_id': " + std::to_string(id) + ", 'exp': now + 600}", "");
  auto me = s.Get("/api/v1/public/auth/me", {{"Authorization", "Bearer " + forged}});
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.body, R"({"error":"invalid or expired token"})");
}

// Reuse detection on: refresh tokens live 4 s, a rotated one presented again more than 1 s
// after its rotation revokes the account's refresh tokens.
class ReuseDetection : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so each starts its own server with an
  // empty database and log. The refresh lifetime given here replaces the 3600 s that AuthServer
  // sets.
  ReuseDetection()
      : s_({{"AUTH_REFRESH_REUSE_DETECTION", "true"},
            {"AUTH_REFRESH_REUSE_INTERVAL", "1s"},
            {"AUTH_REFRESH_EXPIRATION", "4"}}) {}
  // The refresh token of a fresh login of `email`.
  std::string Session(const std::string& email) {
    auto login = s_.Login(email, kPassword);
    // ASSERT macros need a function that returns void, so the helpers that return a value use
    // EXPECT and carry on.
    EXPECT_EQ(login.status, 200) << login.body;
    return CookieValue(login, "refresh_token");
  }
  HttpResponse Refresh(const std::string& token) {
    return s_.Post("/refresh", "", "", {{"Cookie", "refresh_token=" + token}});
  }
  // The new token of a rotation that must succeed.
  std::string Rotate(const std::string& token) {
    auto r = Refresh(token);
    EXPECT_EQ(r.status, 200) << r.body;
    return CookieValue(r, "refresh_token");
  }
  void ExpectRefused(const std::string& token, std::string_view what) {
    auto r = Refresh(token);
    EXPECT_EQ(r.status, 401) << what;
    EXPECT_EQ(r.body, R"({"error":"error.err_invalid_token"})") << what;
  }
  size_t WarningsFor(uint64_t id) {
    // The text goes on after the id, so account 1 does not match a line about account 12.
    const std::string line = "WARN refresh token reuse detected: every refresh token of account " +
                             std::to_string(id) + " revoked";
    size_t n = 0;
    const std::string err = s_.Proc().Stderr();
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++n;
    return n;
  }
  static constexpr const char* kPassword = "ReusePassw0rd";
  AuthServer s_;
};

// Plays a theft in which the rightful client rotates first and the copy turns up later. Using the
// copy must end both sessions of the account, leave one warning in the log and not print the
// token.
TEST_F(ReuseDetection, AStolenTokenPresentedAfterItsRotationEndsEverySessionOfTheAccount) {
  const std::string email = Unique("theft");
  const uint64_t id = s_.Account(email, kPassword);
  const std::string stolen = Session(email);
  const std::string otherDevice = Session(email);
  const std::string victims = Rotate(stolen);  // the victim rotates first; the thief kept a copy
  // Longer than the 1 s within which a repeat counts as a retry, and well short of the 4 s
  // lifetime, so expiry cannot explain the refusals.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  // This request sets off the revocation, so it has to come before the checks of the two other
  // tokens, which would still be valid without it.
  ExpectRefused(stolen, "the thief's copy");
  EXPECT_EQ(WarningsFor(id), 1u) << s_.Proc().Stderr();
  EXPECT_EQ(s_.Proc().Stderr().find(stolen), std::string::npos) << "the token is never logged";
  ExpectRefused(victims, "the victim's rotated token is revoked with the family");
  ExpectRefused(otherDevice, "another session of the account is revoked too");
  EXPECT_EQ(*s_.DB().Query("SELECT COUNT(*) FROM qel_refresh_tokens WHERE customer_id = " +
                           std::to_string(id))[0][0],
            "0");
}

// A client that lost the answer and repeats its request within the interval is refused, but its
// account keeps its sessions and nothing is logged.
TEST_F(ReuseDetection, ARetryWithinTheIntervalIsRefusedAndRevokesNothing) {
  const std::string email = Unique("retry");
  const uint64_t id = s_.Account(email, kPassword);
  const std::string first = Session(email);
  const std::string second = Rotate(first);  // its answer was "lost": the client retries at once
  ExpectRefused(first, "the retry");
  EXPECT_EQ(WarningsFor(id), 0u);
  EXPECT_EQ(Rotate(second).size(), 64u) << "the rotated session goes on";
}

// Checks that a rotated token is remembered just for as long as it would have lived. The sleeps
// place each request on one side of a deadline: rotation at 2.5 s, and the second look at 4.5 s.
TEST_F(ReuseDetection, RotatedDigestsAreForgottenWhenTheirTokenWouldHaveExpired) {
  const std::string email = Unique("forget");
  const uint64_t id = s_.Account(email, kPassword);
  const auto start = std::chrono::steady_clock::now();
  const std::string first = Session(email);  // lives until start + 4 s
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::string second = Rotate(first);  // lives until start + 6.5 s
  // The table holds the SHA-256 of the token in hex, so the test computes the same to find its
  // row.
  const std::string digest = crypto::SHA256Hex(first);
  EXPECT_EQ(*s_.DB().Query("SELECT COUNT(*) FROM qel_rotated_refresh_tokens WHERE token_hash = '" + digest +
                           "'")[0][0],
            "1");
  std::this_thread::sleep_until(start + std::chrono::milliseconds(4500));

  // Two seconds have passed since the rotation, more than the 1 s interval. The token would count
  // as reused if it were still remembered, so the missing warning shows that expiry comes first.
  ExpectRefused(first, "an expired token, no longer remembered");
  EXPECT_EQ(WarningsFor(id), 0u) << s_.Proc().Stderr();
  // The second token lives until 6.5 s and still rotates. This rotation is also what removes the
  // old digest, so the count of 0 has to be checked after it.
  EXPECT_EQ(Rotate(second).size(), 64u) << "nothing was revoked";
  EXPECT_EQ(*s_.DB().Query("SELECT COUNT(*) FROM qel_rotated_refresh_tokens WHERE token_hash = '" + digest +
                           "'")[0][0],
            "0")
      << "a rotation deletes the digests whose token has expired";
}

// Throttling on: 3 attempts within 8 s (room for three password checks on a loaded machine), per
// account and per client; the test's requests name
// their client address through X-Forwarded-For, 127.0.0.1 being a trusted proxy.
class Throttling : public ::testing::Test {
 protected:
  Throttling()
      : s_({{"AUTH_LOGIN_MAX_FAILURES", "3"},
            {"AUTH_LOGIN_FAILURE_WINDOW", "8s"},
            {"AUTH_LOGIN_MAX_FAILURES_PER_CLIENT", "3"},
            {"SERVER_TRUSTED_PROXIES", "127.0.0.1"}}) {}
  // The client address is whatever the test puts in the header, which lets one machine play many
  // clients.
  HttpResponse LoginFrom(const std::string& client, const std::string& email, const std::string& password) {
    return s_.Post("/login", Json({{"email", email}, {"password", password}}), kJSON,
                   {{"X-Forwarded-For", client}});
  }
  static void ExpectThrottled(const HttpResponse& r, std::string_view what) {
    EXPECT_EQ(r.status, 429) << what << ": " << r.body;
    EXPECT_EQ(r.body, R"({"error":"error.err_too_many_attempts"})") << what;
    const std::string wait = r.Header("Retry-After");
    // One digit from 1 to 8 is accepted because the window is 8 s: the wait can be neither 0 nor
    // longer than the window.
    EXPECT_TRUE(wait.size() == 1 && wait[0] >= '1' && wait[0] <= '8') << what << ": Retry-After " << wait;
  }
  AuthServer s_;
};

// Three failures for one address block it from every client, and an address without an account
// behaves the same, so the limit does not reveal which accounts exist.
TEST_F(Throttling, FailuresForOneAddressHoldItBackKnownOrNot) {
  const std::string known = Unique("held"), unknown = Unique("nobody");
  s_.Account(known, "HeldPassw0rd");
  for (const std::string& email : {known, unknown}) {
    // The failures come from three clients, each used once per address. A client thus has two
    // failures after both rounds, below its own limit of 3, and the refusal must come from the
    // address count.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(LoginFrom("198.51.100." + std::to_string(i), email, "wrong").status, 401);
    // From yet another client and with the right password: refused before the password is looked at.
    auto held = LoginFrom("198.51.100.9", email, "HeldPassw0rd");
    ExpectThrottled(held, email);
    EXPECT_TRUE(held.HeaderValues("Set-Cookie").empty());
  }
  // Just over the 8 s window, counted from after the last failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(8100));
  EXPECT_EQ(LoginFrom("198.51.100.9", known, "HeldPassw0rd").status, 200) << "the window has passed";
}

// Two failures and a success, done twice. Without the reset, the first failure of the second round
// would be the third for the address and the next attempt would be refused.
TEST_F(Throttling, ASuccessfulLoginClearsTheAddressCount) {
  const std::string email = Unique("clear");
  s_.Account(email, "ClearPassw0rd");
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(LoginFrom("198.51.100." + std::to_string(20 + 3 * round + i), email, "wrong").status, 401);
    // Round 0 uses the client numbers 20 to 22 and round 1 uses 23 to 25, so no client appears
    // twice and the limit per client stays out of the way.
    EXPECT_EQ(LoginFrom("198.51.100." + std::to_string(22 + 3 * round), email, "ClearPassw0rd").status, 200)
        << round;
  }
}

TEST_F(Throttling, FailuresFromOneClientHoldItBackForEveryAddress) {
  // A new address for each attempt keeps every address at a single failure, so the count that
  // fills up is the client's.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(LoginFrom("203.0.113.5", Unique("spray"), "wrong").status, 401);
  ExpectThrottled(LoginFrom("203.0.113.5", Unique("spray"), "wrong"), "the same client");
  EXPECT_EQ(LoginFrom("203.0.113.6", Unique("spray"), "wrong").status, 401) << "another client goes on";
}

TEST_F(Throttling, ForgotPasswordAndRegistrationPerClient) {
  struct Case {
    const char* path;
    std::string body;
    int status;  // of the allowed requests
  };
  // Both requests give the same answer however often they are sent. The registration has a
  // confirmation that does not match and is refused with 400, so it creates no account that would
  // change the next answer.
  const Case cases[] = {
      {"/forgot-password", Json({{"email", Unique("forgot")}}), 200},
      {"/register",
       Json({{"email", Unique("reg")},
             {"password", "Passw0rdOne"},
             {"confirm_password", "Other"},
             {"first_name", "A"},
             {"last_name", "B"}}),
       400},
  };
  for (const Case& c : cases) {
    // Each route gets a client address of its own, so that the attempts on one cannot use up the
    // limit of the other.
    const HeaderList from{{"X-Forwarded-For", std::string("192.0.2.") + (c.status == 200 ? "1" : "2")}};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(s_.Post(c.path, c.body, kJSON, from).status, c.status) << c.path << " " << i;
    // The fourth request is refused although the three before it were answered 200 or 400
    // depending on the route: attempts count here whether they succeed or not.
    ExpectThrottled(s_.Post(c.path, c.body, kJSON, from), c.path);
    EXPECT_EQ(s_.Post(c.path, c.body, kJSON, {{"X-Forwarded-For", "192.0.2.3"}}).status, c.status) << c.path;
  }
}

}  // namespace
