// Two-step sign-in end to end (the built server, MariaDB): enrolment, sign-in with a code or a
// recovery code, every code refused that must be (reused, from the wrong step, the enrolment's own,
// two uses at once), the mfa_token's lifetime and its bound on guesses, the roles that must enrol,
// turning it off, and the server without AUTH_MFA. Codes are computed by pyotp, independently of
// the server's own code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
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

namespace {

using testsupport::HttpResponse;
using Env = std::map<std::string, std::string>;

constexpr const char* kPassword = "TwoStep1Passw0rd";
// 64 hexadecimal characters, the form the server insists on; MFASettings shows it refusing to
// start with anything shorter.
constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Seconds in one time step. Code, StepNow and AwayFromStepEnd all count in it, and it has to agree
// with the period=30 expected in the otpauth address.
constexpr int64_t kPeriod = 30;

std::string Unique(std::string_view tag) {
  static std::atomic<int> n{0};
  return std::string(tag) + "-" + std::to_string(getpid()) + "-" + std::to_string(++n) + "@example.com";
}

// The code of the base32 secret for time step `step`, as pyotp computes it.
std::string Code(const std::string& secret, int64_t step) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The first second of the step stands for the whole step: step 3 becomes "90", and any time from
  // 90 to 119 gives the same code.
  const std::string at = std::to_string(step * kPeriod);
  // Both arguments are complete strings before the fork, so the child makes nothing but plain
  // system calls until exec. Allocating in the forked child of a process with several threads
  // could hang on a lock that another thread held.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    // With -c, sys.argv[0] is "-c" itself, so the secret arrives as argv[1] and the time as
    // argv[2].
    execl("/usr/bin/python3", "python3", "-c",
          "import pyotp,sys; print(pyotp.TOTP(sys.argv[1]).at(int(sys.argv[2])))", secret.c_str(), at.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves out the exit handlers and the buffered output
    // that the child inherited from the test process; the 127 makes the parent throw below.
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop would never see the end of the output
  // and would block for good.
  close(fds[1]);
  std::string out;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  // Waiting after the output has been read to its end also reaps the child, so that repeated calls
  // leave no zombies behind.
  waitpid(pid, &st, 0);
  // A failed exec (127) or a Python exception, such as a missing module, stops the test here
  // instead of letting an empty code go to the server and be refused for the wrong reason.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
    throw std::runtime_error("pyotp failed (python3-pyotp installed?)");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Whole steps since the Unix epoch, rounded down: second 95 lies in step 3. The tests take it once
// after AwayFromStepEnd and name the neighbouring steps relative to it.
int64_t StepNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() /
         kPeriod;
}

// Waits, when a step ends within `margin`, for the next one: a test that needs the steps around
// "now" to stay put does not straddle a change of step.
void AwayFromStepEnd(std::chrono::seconds margin = std::chrono::seconds(8)) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Steps are counted from the epoch, so the remainder alone is the time already spent in the
  // current step.
  const auto intoStep = std::chrono::duration_cast<std::chrono::milliseconds>(now) % (kPeriod * 1000);
  const auto left = std::chrono::milliseconds(kPeriod * 1000) - intoStep;
  // With the default margin, 25 s into a step leaves 5 s, so it sleeps 5.2 s and wakes just inside
  // the next step; 10 s into a step leaves 20 s and it returns at once. The extra 200 ms keeps the
  // wake-up clear of the boundary. Call it before StepNow, since the step may change here.
  if (left < margin) std::this_thread::sleep_for(left + std::chrono::milliseconds(200));
}

boost::json::object Parse(const std::string& body) { return boost::json::parse(body).as_object(); }
// A missing key or a value of another type gives an empty string, so a wrong answer shows up as a
// failed comparison and not as an exception.
std::string Str(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}
std::string CookieValue(const HttpResponse& r, std::string_view name) {
  for (const auto& c : r.HeaderValues("Set-Cookie")) {
    // The '=' in the prefix keeps a longer cookie name from matching. For "access_token=abc;
    // Path=/" the name has 12 characters and the ';' is at 16, so 3 characters are taken from 13
    // on: "abc". Without a ';' the length becomes huge and substr cuts it to the rest of the
    // string.
    if (c.rfind(std::string(name) + "=", 0) == 0)
      return c.substr(name.size() + 1, c.find(';') - name.size() - 1);
  }
  return "";
}

// One server process on a database of its own, with the requests the tests make of it. Accounts
// are put straight into the database, while enrolment and sign-in go through HTTP like those of a
// real client.
class MFAServer {
 public:
  // `extra` changes the default environment, `db` lets a test prepare the database first, and
  // `wait` is false for a server that is expected to exit instead of becoming ready.
  explicit MFAServer(Env extra = {},
                     std::unique_ptr<testsupport::Database> db = testsupport::Database::Create(),
                     bool wait = true)
      : db_(std::move(db)) {
    testsupport::ServerOptions o;
    o.env = db_->ServerEnv();
    o.env["AUTH_JWT_SECRET"] = "mfa-secret";
    o.env["AUTH_JWT_EXPIRATION"] = "900";
    o.env["AUTH_REFRESH_EXPIRATION"] = "3600";
    o.env["AUTH_MFA"] = "true";
    o.env["AUTH_MFA_KEY"] = kKey;
    o.env["APP_NAME"] = "Kelvo Manager";
    // Applied after the defaults so that a test can override them. An empty value removes the
    // variable altogether: {"AUTH_MFA", ""} starts the server with AUTH_MFA unset, not set to an
    // empty string.
    for (const auto& [k, v] : extra) {
      if (v.empty()) {
        o.env.erase(k);
      } else {
        o.env[k] = v;
      }
    }
    o.wait_ready = wait;
    server_ = testsupport::Server::Start(o);
  }
  // Creates an active account with a verified address, ready for a password login with kPassword.
  // Cost 4 is the lowest that bcrypt allows and keeps the hashing quick. Both arguments go into
  // the SQL text as they are, so neither may contain a quote.
  void Account(const std::string& email, const std::string& role = "user") {
    db_->Exec(
        "INSERT INTO qel_customers (email, password, first_name, last_name, role, is_active, email_verified, "
        "created_at, updated_at) VALUES ('" +
        email + "', '" + crypto::BcryptHash(kPassword, 4).value() + "', 'Mo', 'Fa', '" + role +
        "', 1, 1, NOW(), NOW())");
  }
  HttpResponse Post(std::string_view path, const boost::json::object& body, const std::string& access = "") {
    testsupport::HeaderList h{{"Content-Type", "application/json"}};
    // Without an access token no Authorization header is sent at all, as the public routes are
    // called.
    if (!access.empty()) h.emplace_back("Authorization", "Bearer " + access);
    return testsupport::Http(server_->Port(), "POST", path, h, boost::json::serialize(body));
  }
  HttpResponse Get(std::string_view path, const std::string& access) {
    return testsupport::Http(server_->Port(), "GET", path, {{"Authorization", "Bearer " + access}});
  }
  HttpResponse Login(const std::string& email, const std::string& password = kPassword) {
    return Post("/api/v1/public/auth/login", {{"email", email}, {"password", password}});
  }
  // The mfa_token of a password login that must go on with its second step.
  std::string FirstStep(const std::string& email) {
    // Each call is a new password login with an mfa_token of its own. The checks here do not stop
    // the test: after a failed one the caller may get an empty token.
    auto r = Login(email);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.HeaderValues("Set-Cookie").empty()) << "no cookie before the second step";
    auto o = Parse(r.body);
    // Exactly two members, so that an access token added to this answer by mistake would be
    // noticed.
    EXPECT_EQ(o.size(), 2u) << r.body;
    EXPECT_TRUE(o.contains("mfa_required") && o.at("mfa_required").as_bool()) << r.body;
    return Str(o, "mfa_token");
  }
  // `field` is "code" or "recovery_code" and decides which kind of proof is sent.
  HttpResponse SecondStep(const std::string& token, const std::string& field, const std::string& value) {
    return Post("/api/v1/public/auth/login/mfa", {{"mfa_token", token}, {field, value}});
  }
  // Enrols the account (signed in with `access`) with the code of `step`; the secret and the
  // recovery codes.
  std::pair<std::string, std::vector<std::string>> Enrol(const std::string& access, int64_t step) {
    // The choice of `step` matters to the caller, because confirming uses up that step's code. A
    // test that later signs in with the code of the current step enrols with step - 1, which the
    // server still accepts.
    auto setup = Post("/api/v1/restricted/mfa/totp/setup", {}, access);
    EXPECT_EQ(setup.status, 200) << setup.body;
    const auto o = Parse(setup.body);
    const std::string secret = Str(o, "secret");
    auto confirm = Post("/api/v1/restricted/mfa/totp/confirm", {{"code", Code(secret, step)}}, access);
    EXPECT_EQ(confirm.status, 200) << confirm.body;
    std::vector<std::string> codes;
    // Held in a variable because the loop walks an array inside it; a temporary would be destroyed
    // before the first pass.
    const auto confirmed = Parse(confirm.body);
    for (const auto& c : confirmed.at("recovery_codes").as_array()) codes.emplace_back(c.as_string());
    return {secret, codes};
  }
  testsupport::Database& DB() { return *db_; }
  testsupport::Server& Proc() { return *server_; }

 private:
  // Declared before server_ and therefore destroyed after it: the database outlives the server
  // that uses it.
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<testsupport::Server> server_;
};

// The whole body is compared, so a refusal may carry its error key and nothing more, and it must
// not set a cookie, which could amount to a session.
void ExpectError(const HttpResponse& r, int status, std::string_view key, std::string_view what) {
  EXPECT_EQ(r.status, status) << what << ": " << r.body;
  EXPECT_EQ(r.body, R"({"error":")" + std::string(key) + R"("})") << what;
  EXPECT_TRUE(r.HeaderValues("Set-Cookie").empty()) << what;
}

// One server serves all tests of this fixture, which saves a start for each. They share its
// tables, so every test makes its own accounts, and a statement without a WHERE reaches the rows
// of the others too.
class MFA : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_ = new MFAServer(); }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }
  static MFAServer* s_;
};
MFAServer* MFA::s_ = nullptr;

TEST_F(MFA, EnrolThenSignInWithACodeAndWithARecoveryCode) {
  AwayFromStepEnd();
  const std::string email = Unique("enrol");
  s_->Account(email);
  const std::string access = testsupport::AccessToken(s_->Login(email));

  EXPECT_NE(testsupport::Http(s_->Proc().Port(), "GET", "/api/v1/settings").body.find(R"("mfa":true)"),
            std::string::npos)
      << "the back office learns that it may offer enrolment";
  auto setup = s_->Post("/api/v1/restricted/mfa/totp/setup", {}, access);
  ASSERT_EQ(setup.status, 200) << setup.body;
  const auto o = Parse(setup.body);
  const std::string secret = Str(o, "secret");
  // 32 base32 characters of 5 bits each make a secret of 160 bits.
  EXPECT_TRUE(std::regex_match(secret, std::regex("[A-Z2-7]{32}"))) << secret;
  std::string at = email;
  at.replace(at.find('@'), 1, "%40");
  EXPECT_EQ(Str(o, "otpauth_uri"), "otpauth://totp/Kelvo%20Manager:" + at + "?secret=" + secret +
                                       "&issuer=Kelvo%20Manager&digits=6&period=30");
  EXPECT_EQ(Str(o, "qr_svg").rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  // The secret is stored sealed, never as it was shown.
  const std::string stored = *s_->DB().Query("SELECT secret FROM qel_mfa_totp")[0][0];
  EXPECT_EQ(stored.find(secret), std::string::npos);
  EXPECT_EQ(s_->Proc().Stderr().find(secret), std::string::npos);
  EXPECT_EQ(s_->Proc().Stdout().find(secret), std::string::npos);

  // Nothing is on until confirmed: the password alone still signs in.
  EXPECT_EQ(s_->Login(email).HeaderValues("Set-Cookie").size(), 3u);
  ExpectError(s_->Post("/api/v1/restricted/mfa/totp/confirm", {{"code", "000000x"}}, access), 400,
              "error.err_invalid_mfa_code", "not six digits");
  // Three steps back is at least 60 seconds past the end of that code's own step, outside what the
  // server tolerates.
  ExpectError(
      s_->Post("/api/v1/restricted/mfa/totp/confirm", {{"code", Code(secret, StepNow() - 3)}}, access), 400,
      "error.err_invalid_mfa_code", "a code of an old step");
  const int64_t step = StepNow();
  auto confirm = s_->Post("/api/v1/restricted/mfa/totp/confirm", {{"code", Code(secret, step)}}, access);
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  std::vector<std::string> recovery;
  const auto confirmed = Parse(confirm.body);
  for (const auto& c : confirmed.at("recovery_codes").as_array()) recovery.emplace_back(c.as_string());
  ASSERT_EQ(recovery.size(), 10u);
  for (const auto& c : recovery)
    EXPECT_TRUE(std::regex_match(c, std::regex("([A-Z2-7]{4}-){3}[A-Z2-7]{4}"))) << c;
  // Counts the whole table, so no other account may hold recovery codes yet. This test has to run
  // before the others of the fixture that enrol; GoogleTest keeps the order of definition unless
  // told to shuffle.
  EXPECT_EQ(*s_->DB().Query("SELECT COUNT(*) FROM qel_mfa_recovery_codes")[0][0], "10");
  EXPECT_EQ(
      s_->DB().Query("SELECT 1 FROM qel_mfa_recovery_codes WHERE code_hash = '" + recovery[0] + "'").size(),
      0u)
      << "stored as digests";
  ExpectError(s_->Post("/api/v1/restricted/mfa/totp/setup", {}, access), 409,
              "error.err_mfa_already_enrolled", "a second setup while on");

  // The password now starts a sign-in that waits for its code.
  std::string token = s_->FirstStep(email);
  // The same token goes through two refusals and then succeeds: a wrong code does not end the
  // sign-in, only success or too many tries do. `step` was used up by the confirmation and step -
  // 2 is too old, which leaves step + 1, one step ahead, as the code that works.
  ExpectError(s_->SecondStep(token, "code", Code(secret, step)), 400, "error.err_invalid_mfa_code",
              "the enrolment's own code");
  ExpectError(s_->SecondStep(token, "code", Code(secret, step - 2)), 400, "error.err_invalid_mfa_code",
              "a code from the wrong step");
  auto in = s_->SecondStep(token, "code", Code(secret, step + 1));
  ASSERT_EQ(in.status, 200) << in.body;
  const auto answer = Parse(in.body);
  EXPECT_EQ(Str(answer, "token_type"), "Bearer");
  EXPECT_EQ(answer.at("user").as_object().at("email").as_string(), email);
  EXPECT_EQ(in.HeaderValues("Set-Cookie").size(), 3u);
  EXPECT_EQ(CookieValue(in, "access_token"), Str(answer, "access_token"));
  // The code is used up as well by now, yet the answer is 401 for the token: the token is judged
  // before the code.
  ExpectError(s_->SecondStep(token, "code", Code(secret, step + 1)), 401, "error.err_invalid_mfa_token",
              "the token of a completed sign-in");

  token = s_->FirstStep(email);
  ExpectError(s_->SecondStep(token, "code", Code(secret, step + 1)), 400, "error.err_invalid_mfa_code",
              "a code used already");
  // A recovery code, typed in lower case and without hyphens, once.
  std::string typed = recovery[3];
  typed.erase(std::remove(typed.begin(), typed.end(), '-'), typed.end());
  // A code printed as "ABCD-EFGH-IJKL-MNOP" is sent as "abcdefghijklmnop", so the server has to
  // bring it to one form before comparing digests. The cast is needed because tolower is undefined
  // for negative char values.
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(s_->SecondStep(token, "recovery_code", typed).status, 200);
  // Sent as printed this time: being used up must not depend on how the code was typed.
  ExpectError(s_->SecondStep(s_->FirstStep(email), "recovery_code", recovery[3]), 400,
              "error.err_invalid_mfa_code", "a recovery code used already");
  // 10 less the one that was used: its row is gone, and the refused second try has taken no other.
  EXPECT_EQ(*s_->DB().Query("SELECT COUNT(*) FROM qel_mfa_recovery_codes")[0][0], "9");
}

TEST_F(MFA, OneCodeUsedTwiceAtOnceSignsInOnce) {
  AwayFromStepEnd();
  const std::string email = Unique("parallel");
  s_->Account(email);
  const int64_t step = StepNow();
  // Enrolling with step - 1 leaves the code of `step` unused for the race.
  const auto [secret, recovery] = s_->Enrol(testsupport::AccessToken(s_->Login(email)), step - 1);
  // Every request gets a valid token of its own, so that the code is the only thing they compete
  // for and a loser is refused with 400 for the code, not 401 for the token.
  std::vector<std::string> tokens;
  for (int i = 0; i < 8; ++i) tokens.push_back(s_->FirstStep(email));
  // Worked out once before the threads start: no process is forked while they run, and the
  // requests go out close together.
  const std::string code = Code(secret, step);
  // Each lambda copies its token, because the loop variable changes, but refers to `code`, which
  // stays alive until all results have been collected.
  std::vector<std::future<HttpResponse>> pending;
  for (const auto& t : tokens)
    pending.push_back(std::async(std::launch::async, [&, t] { return s_->SecondStep(t, "code", code); }));
  int won = 0;
  for (auto& p : pending) {
    auto r = p.get();
    if (r.status == 200) {
      ++won;
    } else {
      ExpectError(r, 400, "error.err_invalid_mfa_code", "the other uses");
    }
  }
  EXPECT_EQ(won, 1);

  // The same recovery code at once: one success too.
  std::vector<std::future<HttpResponse>> again;
  for (int i = 0; i < 6; ++i) {
    const std::string t = s_->FirstStep(email);
    again.push_back(
        std::async(std::launch::async, [&, t] { return s_->SecondStep(t, "recovery_code", recovery[0]); }));
  }
  won = 0;
  // Adds 1 for each 200. Only the number of successes is checked here, not how the others were
  // refused.
  for (auto& p : again) won += p.get().status == 200;
  EXPECT_EQ(won, 1);
}

TEST_F(MFA, TheTokenLivesFiveMinutesAndFiveCodes) {
  AwayFromStepEnd();
  const std::string email = Unique("token");
  s_->Account(email);
  const int64_t step = StepNow();
  const auto [secret, recovery] = s_->Enrol(testsupport::AccessToken(s_->Login(email)), step - 1);

  std::string token = s_->FirstStep(email);
  // Moves the expiry into the past instead of waiting five minutes. It touches the challenges of
  // every account, which does no harm as the fixture's tests run one after another.
  s_->DB().Exec("UPDATE qel_mfa_challenges SET expires_at = NOW(3) - INTERVAL 1 SECOND");
  // The code is right and unused, so only the expiry can be the cause. The refusal does not use
  // the code up either: the same one signs in further down.
  ExpectError(s_->SecondStep(token, "code", Code(secret, step)), 401, "error.err_invalid_mfa_token",
              "expired");
  ExpectError(s_->SecondStep("f00d", "code", Code(secret, step)), 401, "error.err_invalid_mfa_token",
              "unknown");

  token = s_->FirstStep(email);
  // "000000" is the wrong code unless it happens to be the right one, in which case "111111" is
  // sent. All five tries are answered with 400; the sixth, with the right code, gets 401 because
  // the token is spent.
  for (int i = 0; i < 5; ++i) {
    ExpectError(s_->SecondStep(token, "code", "000000" == Code(secret, step) ? "111111" : "000000"), 400,
                "error.err_invalid_mfa_code", "a wrong code");
  }
  ExpectError(s_->SecondStep(token, "code", Code(secret, step)), 401, "error.err_invalid_mfa_token",
              "after five wrong codes the token is spent");
  // The bound belongs to the token, not to the account: a fresh token accepts the code that the
  // spent one turned down.
  EXPECT_EQ(s_->SecondStep(s_->FirstStep(email), "code", Code(secret, step)).status, 200)
      << "a new sign-in works";

  ExpectError(s_->Post("/api/v1/public/auth/login/mfa", {{"code", "123456"}}), 400,
              "error.err_token_required", "no token");
  // The token sent here is already spent, yet the answer is 400 for the code and not 401: a
  // missing code is reported first.
  ExpectError(s_->Post("/api/v1/public/auth/login/mfa", {{"mfa_token", token}}), 400,
              "error.err_invalid_mfa_code", "no code");
}

TEST_F(MFA, DisableWithACodeOrARecoveryCode) {
  AwayFromStepEnd();
  // Each way of turning it off gets a new account, since the first pass ends with the second step
  // off.
  for (const bool withRecovery : {false, true}) {
    const std::string email = Unique("off");
    s_->Account(email);
    const int64_t step = StepNow();
    const std::string access = testsupport::AccessToken(s_->Login(email));
    const auto [secret, recovery] = s_->Enrol(access, step - 1);
    ExpectError(s_->Post("/api/v1/restricted/mfa/totp/disable", {{"code", Code(secret, step - 1)}}, access),
                400, "error.err_invalid_mfa_code", "the code used already");
    auto off = withRecovery
                   ? s_->Post("/api/v1/restricted/mfa/totp/disable", {{"recovery_code", recovery[9]}}, access)
                   : s_->Post("/api/v1/restricted/mfa/totp/disable", {{"code", Code(secret, step)}}, access);
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(off.body, R"({"message":"auth.auth_mfa_disabled"})");
    EXPECT_EQ(s_->Login(email).HeaderValues("Set-Cookie").size(), 3u) << "the password alone signs in again";
    // This code is of the next step and was never used, so it can be refused only because nothing
    // is enrolled any more.
    ExpectError(s_->Post("/api/v1/restricted/mfa/totp/disable", {{"code", Code(secret, step + 1)}}, access),
                400, "error.err_mfa_not_enrolled", "off already");
  }
}

// An administrator turns the second step off for an account that lost its authenticator.
TEST(MFAAdminReset, TheAccountSignsInWithItsPasswordAgainAndTheResetIsAudited) {
  MFAServer s(Env{{"AUDIT_LOG", "true"}});
  AwayFromStepEnd();
  const std::string admin = Unique("admin"), user = Unique("lost");
  s.Account(admin, "admin");
  s.Account(user);
  const std::string adminAccess = testsupport::AccessToken(s.Login(admin));
  const std::string userAccess = testsupport::AccessToken(s.Login(user));
  const auto [secret, recovery] = s.Enrol(userAccess, StepNow());
  const std::string id =
      s.DB().Query("SELECT id FROM qel_customers WHERE email = '" + user + "'")[0][0].value();
  const std::string adminID =
      s.DB().Query("SELECT id FROM qel_customers WHERE email = '" + admin + "'")[0][0].value();
  const std::string path = "/api/v1/restricted/admin/users/" + id + "/mfa-reset";

  EXPECT_EQ(s.Post(path, {}, userAccess).status, 403) << "no administrator";
  // The forbidden request must have changed nothing: FirstStep itself fails the test if the login
  // no longer asks for a second step.
  EXPECT_FALSE(s.FirstStep(user).empty()) << "still on";
  auto reset = s.Post(path, {}, adminAccess);
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(reset.body, R"({"message":"auth.auth_mfa_disabled"})");
  EXPECT_EQ(s.Login(user).HeaderValues("Set-Cookie").size(), 3u) << "the password alone signs in again";
  EXPECT_EQ(s.DB().Query("SELECT COUNT(*) FROM qel_mfa_recovery_codes WHERE customer_id = " + id)[0][0], "0");
  ExpectError(s.Post(path, {}, adminAccess), 400, "error.err_mfa_not_enrolled", "off already");
  ExpectError(s.Post("/api/v1/restricted/admin/users/999999999/mfa-reset", {}, adminAccess), 404,
              "error.err_user_not_found", "no such account");

  auto trail = s.Get("/api/v1/restricted/admin/audit?event=mfa_reset", adminAccess);
  ASSERT_EQ(trail.status, 200) << trail.body;
  const auto items = Parse(trail.body).at("items").as_array();
  // Four resets are requested in all, but only the successful one leaves an entry; the forbidden
  // one, the repeated one and the one for an unknown account do not.
  ASSERT_EQ(items.size(), 1u) << trail.body;
  const auto& entry = items[0].as_object();
  EXPECT_EQ(entry.at("target").as_string(), "user:" + id);
  // The administrator's id is recorded as a JSON number: for id 7 the detail reads {"by":7}.
  EXPECT_EQ(boost::json::serialize(entry.at("detail")), R"({"by":)" + adminID + "}");
  // It can enrol again, with a new secret.
  EXPECT_NE(s.Enrol(userAccess, StepNow() + 1).first, secret);
}

TEST(MFARequiredRoles, AnEditorWithoutASecondStepMayOnlyEnrol) {
  MFAServer s(Env{{"AUTH_MFA_REQUIRED_ROLES", "admin,editor"}});
  AwayFromStepEnd();
  const std::string editor = Unique("editor"), user = Unique("user");
  s.Account(editor, "editor");
  s.Account(user, "user");
  const std::string path =
      "/api/v1/restricted/product-description/"
      "get-product-description?productID=1&productShopID=1&productLangID=1";
  const std::string access = testsupport::AccessToken(s.Login(editor));
  // The editor's password login succeeds and yields an access token; the role rule applies only
  // when a restricted route is called. The enrolment routes have to stay open to that token, or
  // the editor could never meet the rule.
  ExpectError(s.Get(path, access), 403, "error.err_mfa_enrolment_required", "an editor before enrolling");
  EXPECT_NE(s.Get(path, testsupport::AccessToken(s.Login(user))).status, 403) << "a role not listed";
  s.Enrol(access, StepNow());
  // The same access token as before, without a new login: the rule looks at the account's present
  // state, not at what held when the token was issued. Only "not 403" is checked, since whether
  // product 1 exists is beside the point.
  EXPECT_NE(s.Get(path, access).status, 403) << "after enrolling";
}

TEST(MFAThrottle, WrongCodesCountTowardTheLoginThrottle) {
  MFAServer s(Env{{"AUTH_LOGIN_MAX_FAILURES", "3"}, {"AUTH_LOGIN_FAILURE_WINDOW", "60s"}});
  AwayFromStepEnd();
  const std::string email = Unique("guess");
  s.Account(email);
  const int64_t step = StepNow();
  const auto [secret, recovery] = s.Enrol(testsupport::AccessToken(s.Login(email)), step - 1);
  const std::string wrong = Code(secret, step) == "000000" ? "111111" : "000000";
  // Each round is a right password followed by a wrong code, so the count goes 1, 2, 3 and reaches
  // the limit of 3 only if the password logins in between leave it alone.
  for (int i = 0; i < 3; ++i) {
    // A right password between the guesses does not clear their count.
    ExpectError(s.SecondStep(s.FirstStep(email), "code", wrong), 400, "error.err_invalid_mfa_code",
                "a guess");
  }
  // The password is right here, so the 429 can come only from the wrong codes.
  auto held = s.Login(email);
  EXPECT_EQ(held.status, 429) << "the account is held back: " << held.body;
  EXPECT_FALSE(held.Header("Retry-After").empty());
}

TEST(MFASettings, NoStartWithoutAKeyAndTablesCreatedWhenMissing) {
  // The empty key is removed from the environment by MFAServer and stands for a missing one, while
  // "not-a-key" is present but malformed. *key is the terminating zero for the empty string, which
  // selects the message for the missing key.
  for (const char* key : {"", "not-a-key"}) {
    MFAServer s(Env{{"AUTH_MFA_KEY", key}}, testsupport::Database::Create(), /*wait=*/false);
    // The server has to exit by itself with status 1; a server that kept running would fail the
    // check once the 30 seconds are over.
    EXPECT_EQ(s.Proc().Wait(std::chrono::seconds(30)), 1) << s.Proc().Stderr();
    EXPECT_NE(s.Proc().Stderr().find(*key ? "AUTH_MFA_KEY: a key must be 64 hexadecimal characters"
                                          : "AUTH_MFA=true needs AUTH_MFA_KEY"),
              std::string::npos)
        << s.Proc().Stderr();
  }
  auto db = testsupport::Database::Create();
  // The tables must be gone before the server starts, so the database is prepared here and then
  // handed over to MFAServer.
  db->Exec("DROP TABLE qel_mfa_totp; DROP TABLE qel_mfa_recovery_codes; DROP TABLE qel_mfa_challenges");
  MFAServer s(Env{}, std::move(db));
  for (const char* table : {"qel_mfa_totp", "qel_mfa_recovery_codes", "qel_mfa_challenges"}) {
    EXPECT_TRUE(s.Proc().WaitForStderr(std::string("AUTH_MFA is on and the table ") + table +
                                       " was missing: created it"));
  }
  const std::string email = Unique("fresh");
  s.Account(email);
  // Enrolment and a first step write to the newly created tables, which shows that they are usable
  // and not merely present.
  s.Enrol(testsupport::AccessToken(s.Login(email)), StepNow());
  EXPECT_FALSE(s.FirstStep(email).empty());
}

// With AUTH_MFA unset the routes answer as any unknown path under their prefix.
TEST(MFAOff, TheRoutesDoNotExist) {
  MFAServer s(Env{{"AUTH_MFA", ""}, {"AUTH_MFA_KEY", ""}});
  const std::string email = Unique("plain");
  // An administrator, so that the comparison of the admin paths is not settled by a refusal of the
  // role.
  s.Account(email, "admin");
  auto login = s.Login(email);
  ASSERT_EQ(login.HeaderValues("Set-Cookie").size(), 3u);
  // The closing brace is part of the searched text: an added "mfa" member, even one set to false,
  // would break the match.
  EXPECT_NE(testsupport::Http(s.Proc().Port(), "GET", "/api/v1/settings")
                .body.find(R"("features":{"email_enabled":false,"oauth_google":false})"),
            std::string::npos)
      << "the settings as without the feature";
  const std::string access = testsupport::AccessToken(login);
  struct Pair {
    std::string path, unknown;
  };
  // Each real path is paired with an invented one under the same prefix, so both pass the same
  // checks on the way and any difference would reveal that the route exists.
  for (const Pair& p :
       {Pair{"/api/v1/public/auth/login/mfa", "/api/v1/public/auth/login/nothing"},
        Pair{"/api/v1/restricted/mfa/totp/setup", "/api/v1/restricted/nothing/totp/setup"},
        Pair{"/api/v1/restricted/admin/users/1/mfa-reset", "/api/v1/restricted/admin/users/1/nothing"}}) {
    auto a = s.Post(p.path, {{"mfa_token", "x"}, {"code", "123456"}}, access);
    auto b = s.Post(p.unknown, {{"mfa_token", "x"}, {"code", "123456"}}, access);
    EXPECT_EQ(a.status, b.status) << p.path;
    // An unknown path's answer may name it.
    std::string expected = b.body;
    // If the answer quotes the invented path, the real one is put in its place before comparing,
    // so that ".../login/nothing" becomes ".../login/mfa" and the rest must match exactly.
    if (const size_t at = expected.find(p.unknown); at != std::string::npos)
      expected.replace(at, p.unknown.size(), p.path);
    EXPECT_EQ(a.body, expected) << p.path;
  }
}

}  // namespace
