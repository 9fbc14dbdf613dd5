// Account administration over HTTP: the list with its search and keyset paging, role and
// activation changes with the last-administrator rule, the reset mail sent for an account,
// closed registration, and the first administrator made with -create-admin.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/roles/roles_support.hpp"

namespace {

using rolestest::Parse;
using rolestest::RolesServer;
using testsupport::HttpResponse;

constexpr std::string_view kUsers = "/api/v1/restricted/admin/users";

// The path of one account. Callers also append to it, as in User(id) + "/password-reset".
std::string User(uint64_t id) { return std::string(kUsers) + "/" + std::to_string(id); }

// The tests using this fixture share one server and its database, so accounts left by one test are
// still there for the next. That is why they take addresses from Unique or put the process id in
// them. A test that counts administrators or needs its own settings starts a separate RolesServer
// instead.
class Accounts : public testing::Test {
 protected:
  // Runs once before the first test of the suite. The raw pointer is owned here and released in
  // TearDownTestSuite, so s_ may be dereferenced only between the two.
  static void SetUpTestSuite() { s_ = new RolesServer(); }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }
  static RolesServer* s_;
};
RolesServer* Accounts::s_ = nullptr;

TEST_F(Accounts, ListPagesByIdSearchesAndShowsNoSecrets) {
  RolesServer& s = *s_;
  const auto admin = s.SignIn(rolestest::Unique("list-admin"), "admin");
  const std::string tag = "pager" + std::to_string(getpid());
  std::vector<uint64_t> mine;
  for (int i = 0; i < 5; ++i)
    mine.push_back(s.Create(tag + "-" + std::to_string(i) + "@example.com", "user"));
  // One row carries both a non-ASCII letter and the two SQL LIKE wildcards, which the searches
  // further down rely on. Its address is untouched, so the paging query still finds it.
  s.DB().Exec("UPDATE qel_customers SET first_name = 'Zoë', last_name = 'Quill_%' WHERE id = " +
              std::to_string(mine[4]));
  // Marks the row deleted but leaves it in the table, so the list has to filter it out by itself.
  s.DB().Exec("UPDATE qel_customers SET deleted_at = NOW() WHERE id = " + std::to_string(mine[3]));

  // Pages of two, followed to the end: every live match once, in id order.
  std::vector<uint64_t> seen;
  std::string after;
  // Four live matches at two a page need two pages, perhaps a last empty one. The bound of ten
  // makes a cursor that never becomes null fail the comparison below rather than loop forever.
  for (int page = 0; page < 10; ++page) {
    // The first five characters of the tag are "pager", which all five addresses start with. On
    // the first round `after` is empty, so the request has no cursor.
    auto r = s.Call("GET", std::string(kUsers) + "?q=" + tag.substr(0, 5) + "&limit=2" + after, admin.token);
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Parse(r.body);
    const auto& items = body.at("items").as_array();
    EXPECT_LE(items.size(), 2u);
    for (const auto& it : items) {
      const auto& o = it.as_object();
      seen.push_back(o.at("user_id").as_int64());
      std::vector<std::string> keys;
      for (const auto& kv : o) keys.emplace_back(kv.key());
      // Compares the key order as well as the names, because a Boost.JSON object iterates in
      // insertion order. Adding, dropping or moving a field in the answer means changing this
      // list.
      EXPECT_EQ(keys,
                (std::vector<std::string>{"user_id", "email", "first_name", "last_name", "role", "provider",
                                          "is_active", "email_verified", "last_login_at", "created_at"}));
    }
    if (body.at("next").is_null()) break;
    // The cursor goes back to the server exactly as it was received; the test does not work it out
    // from the last id.
    after = "&after=" + std::to_string(body.at("next").as_int64());
  }
  // Comparing whole vectors catches a skipped row, a row repeated across two pages and a wrong
  // order all at once.
  EXPECT_EQ(seen, (std::vector<uint64_t>{mine[0], mine[1], mine[2], mine[4]}))
      << "the deleted account is not listed";
  // This looks through the whole body, values as well as field names. An account in the shared
  // database whose listed address or name contains "password" or "token" would fail these two
  // checks too.
  EXPECT_EQ(s.Call("GET", kUsers, admin.token).body.find("password"), std::string::npos);
  EXPECT_EQ(s.Call("GET", kUsers, admin.token).body.find("token"), std::string::npos);

  struct Search {
    std::string q;
    std::vector<uint64_t> want;
  };
  const Search searches[] = {
      {"zoË", {mine[4]}},               // a name, letter case ignored
      {"zoë quill", {mine[4]}},         // "first last"
      {"quill_%", {mine[4]}},           // % and _ are themselves
      {"_%", {mine[4]}},                // not wildcards
      {tag + "-2@EXAMPLE", {mine[2]}},  // the address
      {"no-such-person-" + tag, {}},
  };
  for (const auto& q : searches) {
    std::string escaped;
    // Escapes each byte, so "_%" becomes "%5F%25" and the two UTF-8 bytes of "ë" become "%C3%AB".
    // The loop variable must be unsigned: a negative char would be widened to int and print as
    // eight hex digits, which the buffer cuts short.
    for (unsigned char ch : q.q) {
      // Room for the percent sign, two hex digits and the terminating null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      escaped += buf;
    }
    auto r = s.Call("GET", std::string(kUsers) + "?q=" + escaped, admin.token);
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<uint64_t> got;
    for (const auto& it : rolestest::Items(r.body)) got.push_back(it.at("user_id").as_int64());
    EXPECT_EQ(got, q.want) << q.q;
  }

  // 0 and 101 lie just outside the accepted limits; the request after the loop checks the upper
  // edge from the inside.
  for (const char* bad : {"?limit=0", "?limit=101", "?limit=x", "?after=-1", "?after=1.5"}) {
    auto r = s.Call("GET", std::string(kUsers) + bad, admin.token);
    EXPECT_EQ(r.status, 400) << bad << ": " << r.body;
  }
  // limit 100 is allowed.
  EXPECT_EQ(s.Call("GET", std::string(kUsers) + "?limit=100", admin.token).status, 200);
}

TEST_F(Accounts, PatchChangesRoleAndActivationAndRefusesWhatItCannot) {
  RolesServer& s = *s_;
  const auto admin = s.SignIn(rolestest::Unique("patch-admin"), "admin");
  const auto target = s.SignIn(rolestest::Unique("patch-target"), "user");

  auto r = s.Call("PATCH", User(target.id), admin.token, R"({"role":"editor"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Parse(r.body).at("role").as_string(), "editor");
  EXPECT_EQ(Parse(r.body).at("user_id").as_int64(), static_cast<int64_t>(target.id));
  // Reads the row itself, so an answer that merely echoes the request does not pass.
  EXPECT_EQ(s.Scalar("SELECT role FROM qel_customers WHERE id = " + std::to_string(target.id)), "editor");

  struct Bad {
    std::string target, body;
    int status;
    std::string error;
  };
  // An unknown role given as a string gets its own message, while a wrong type, an unknown field,
  // an empty object and text that is not JSON share a general one. An id that is not a number is
  // answered like a missing account, with 404 and not 400.
  const Bad bad[] = {
      {User(target.id), R"({"role":"superuser"})", 400, "The role must be user, editor or admin"},
      {User(target.id), R"({"role":5})", 400, "Invalid request body"},
      {User(target.id), R"({"is_active":"no"})", 400, "Invalid request body"},
      {User(target.id), R"({"email":"x@example.com"})", 400, "Invalid request body"},
      {User(target.id), R"({})", 400, "Invalid request body"},
      {User(target.id), "not json", 400, "Invalid request body"},
      {User(987654321), R"({"role":"user"})", 404, "User not found"},
      {std::string(kUsers) + "/abc", R"({"role":"user"})", 404, "User not found"},
  };
  for (const auto& b : bad) {
    auto a = s.Call("PATCH", b.target, admin.token, b.body);
    EXPECT_EQ(a.status, b.status) << b.body << ": " << a.body;
    EXPECT_EQ(rolestest::ErrorText(a), b.error) << b.body;
  }
  // The role set at the start must have survived all the refusals, so none of them was applied
  // before being rejected.
  EXPECT_EQ(s.Scalar("SELECT role FROM qel_customers WHERE id = " + std::to_string(target.id)), "editor");
}

TEST_F(Accounts, DeactivationEndsEverySessionAtOnce) {
  RolesServer& s = *s_;
  const auto admin = s.SignIn(rolestest::Unique("deact-admin"), "admin");
  const auto target = s.SignIn(rolestest::Unique("deact-target"), "user");
  // A second login gives the account another refresh token, so the test can tell ending all
  // sessions from ending just one.
  auto second = s.Login(target.email);
  ASSERT_EQ(second.status, 200);

  auto r = s.Call("PATCH", User(target.id), admin.token, R"({"is_active":false})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(Parse(r.body).at("is_active").as_bool());
  // The refresh tokens must be gone from the table, not merely rejected when used.
  EXPECT_EQ(
      s.Scalar("SELECT COUNT(*) FROM qel_refresh_tokens WHERE customer_id = " + std::to_string(target.id)),
      "0");
  EXPECT_EQ(s.Refresh(target.refresh).status, 401);
  EXPECT_EQ(s.Refresh(rolestest::CookieValue(second, "refresh_token")).status, 401);
  // This access token was issued before the deactivation. The refusal therefore has to come from
  // the account's current state, not from the token's expiry.
  auto me = s.Call("GET", "/api/v1/public/auth/me", target.token);
  EXPECT_EQ(me.status, 403) << "the gate refuses the inactive account's access token";
  EXPECT_EQ(s.Login(target.email).status, 400);

  // Active again: a new login works.
  ASSERT_EQ(s.Call("PATCH", User(target.id), admin.token, R"({"is_active":true})").status, 200);
  EXPECT_EQ(s.Login(target.email).status, 200);
}

TEST_F(Accounts, TheLastActiveAdministratorStays) {
  RolesServer s;  // a database of its own: no other administrators
  const auto first = s.SignIn(rolestest::Unique("only-admin"), "admin");
  // Each body would leave no active administrator: by role, by activation, or by both together. As
  // all three are refused, the account is still an administrator for the checks that follow.
  for (const char* body :
       {R"({"role":"editor"})", R"({"is_active":false})", R"({"role":"user","is_active":false})"}) {
    auto r = s.Call("PATCH", User(first.id), first.token, body);
    EXPECT_EQ(r.status, 409) << body << ": " << r.body;
    EXPECT_EQ(rolestest::ErrorText(r), "The last active administrator cannot be demoted or deactivated");
  }
  // An inactive administrator does not count.
  const uint64_t dormant = s.Create(rolestest::Unique("dormant-admin"), "admin");
  s.DB().Exec("UPDATE qel_customers SET is_active = 0 WHERE id = " + std::to_string(dormant));
  EXPECT_EQ(s.Call("PATCH", User(first.id), first.token, R"({"role":"user"})").status, 409);
  // Keeping the role is no demotion.
  EXPECT_EQ(s.Call("PATCH", User(first.id), first.token, R"({"role":"admin"})").status, 200);

  // Two administrators demoting each other at once: one of them stays.
  for (int round = 0; round < 5; ++round) {
    const auto a = s.SignIn(rolestest::Unique("race-a"), "admin");
    // Changes the rows directly, since the route would refuse some of these demotions. It has to
    // run after a exists and before b is created: then a and b are the only administrators when
    // the race starts.
    s.DB().Exec("UPDATE qel_customers SET role = 'user' WHERE id = " + std::to_string(first.id) +
                " OR (role = 'admin' AND id <> " + std::to_string(a.id) + ")");
    const auto b = s.SignIn(rolestest::Unique("race-b"), "admin");
    // The explicit launch policy matters: with the default one the call could be deferred until
    // get(), and the two requests would run one after the other. The lambdas capture a and b by
    // reference, which holds because both futures are waited for within the round.
    auto x = std::async(std::launch::async,
                        [&] { return s.Call("PATCH", User(b.id), a.token, R"({"role":"user"})"); });
    auto y = std::async(std::launch::async,
                        [&] { return s.Call("PATCH", User(a.id), b.token, R"({"role":"user"})"); });
    const int sx = x.get().status, sy = y.get().status;
    // The loser is refused as the last administrator, or, when the winner's change came first,
    // by the gate: it is no administrator any more.
    EXPECT_TRUE((sx == 200) != (sy == 200)) << sx << " " << sy << " in round " << round;
    // The line above has established that exactly one call returned 200, so the 403 or 409 found
    // here must belong to the other one.
    EXPECT_TRUE(sx == 403 || sx == 409 || sy == 403 || sy == 409) << sx << " " << sy;
    // Checks the stored result too: two successful demotions would give 0 here, and none would
    // give 2.
    EXPECT_EQ(s.Scalar("SELECT COUNT(*) FROM qel_customers WHERE role = 'admin' AND is_active = 1 AND "
                       "deleted_at IS NULL"),
              "1");
    s.DB().Exec("UPDATE qel_customers SET role = 'user' WHERE id IN (" + std::to_string(a.id) + ", " +
                std::to_string(b.id) + ")");
  }
}

TEST_F(Accounts, PasswordResetRouteSendsTheMailOnceAnHour) {
  RolesServer& s = *s_;
  const auto admin = s.SignIn(rolestest::Unique("reset-admin"), "admin");
  const auto target = s.SignIn(rolestest::Unique("reset-target"), "user");
  const std::string route = User(target.id) + "/password-reset";
  auto r = s.Call("POST", route, admin.token);
  ASSERT_EQ(r.status, 200) << r.body;
  auto mail = testsupport::WaitForMail(target.email);
  ASSERT_TRUE(mail);
  EXPECT_NE(mail->Body().find("/en/reset-password?token="), std::string::npos);
  // The repeated request also answers 200, so the status does not tell whether a mail went out.
  // Only the mail count below shows it.
  EXPECT_EQ(s.Call("POST", route, admin.token).status, 200);
  // The second request is within the hour: still one mail after the first one's delivery time.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(testsupport::MailsFor(target.email).size(), 1u);
  EXPECT_EQ(s.Call("POST", User(987654321) + "/password-reset", admin.token).status, 404);
}

// The setting is either a word, "closed" or "open", or a comma-separated list of domains. Each
// case registers one address under one setting, then compares the status with what was stored and
// mailed.
TEST(Registration, ClosedOrOutsideTheDomainsStoresAndSendsNothing) {
  struct Case {
    std::string setting, email;
    int status;
  };
  const std::string id = std::to_string(getpid());
  // The list cases fix how a domain is matched: letter case is ignored on both sides, the space
  // after the comma does not count, and a subdomain is not covered by its parent. In the quoted
  // address the domain is what follows the last @, evil.example, although a listed domain appears
  // before it.
  const Case cases[] = {
      {"closed", "closed-" + id + "@shop.example", 403},
      {"open", "open-" + id + "@anywhere.example", 201},
      {"shop.example, Agency.example", "in-" + id + "@SHOP.EXAMPLE", 201},
      {"shop.example, Agency.example", "in-" + id + "@agency.example", 201},
      {"shop.example, Agency.example", "out-" + id + "@evil.example", 403},
      {"shop.example, Agency.example", "sub-" + id + "@x.shop.example", 403},
      {"shop.example, Agency.example", "\"a@shop.example\"@evil.example", 403},
  };
  // Keyed by setting, so the seven cases need three servers. They stay alive until the test ends,
  // as the closed one is used again after the loop.
  std::map<std::string, std::unique_ptr<RolesServer>> servers;
  for (const auto& c : cases) {
    // Indexing the map adds a null pointer the first time a setting appears, and the reference
    // lets the server be put straight into that slot.
    auto& srv = servers[c.setting];
    if (!srv)
      srv =
          std::make_unique<RolesServer>(std::map<std::string, std::string>{{"AUTH_REGISTRATION", c.setting}});
    // Built through the serializer because one address contains double quotes, which must be
    // escaped in JSON.
    const std::string body =
        boost::json::serialize(boost::json::object{{"email", c.email},
                                                   {"password", "Register2026pass"},
                                                   {"confirm_password", "Register2026pass"},
                                                   {"first_name", "Re"},
                                                   {"last_name", "Gis"}});
    auto r = srv->Call("POST", "/api/v1/public/auth/register", "", body);
    EXPECT_EQ(r.status, c.status) << c.setting << " " << c.email << ": " << r.body;
    // The address is pasted into a single-quoted SQL string. Double quotes are harmless there, but
    // a new case with an apostrophe would break the statement.
    const std::string rows =
        srv->Scalar("SELECT COUNT(*) FROM qel_customers WHERE email = '" + c.email + "'");
    if (c.status == 403) {
      EXPECT_EQ(rolestest::ErrorText(r), "Registration is closed");
      EXPECT_EQ(rows, "0") << c.email;
    } else {
      EXPECT_EQ(rows, "1") << c.email;
    }
  }
  // Nothing was sent to a refused address.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Checked in a separate loop so that one wait covers all the refused addresses.
  for (const auto& c : cases) {
    if (c.status == 403) {
      EXPECT_TRUE(testsupport::MailsFor(c.email).empty()) << c.email;
    }
  }
  // Existing accounts still sign in while registration is closed.
  auto& closed = *servers["closed"];
  EXPECT_EQ(closed.SignIn(rolestest::Unique("existing"), "user").token.empty(), false);
}

// -create-admin EMAIL with the password on standard input.
TEST(CreateAdmin, MakesOrPromotesAnAdministratorWithoutStartingTheServer) {
  // A fresh database of its own, since the refusals below are checked by finding the customer
  // table empty.
  auto db = testsupport::Database::Create();
  auto env = db->ServerEnv();
  env["AUTH_JWT_SECRET"] = "create-admin-secret";
  auto run = [&](const std::string& email, const std::string& input) {
    return testsupport::RunServerOnce({"-create-admin", email}, env, "", input);
  };
  // First column of the first row, or "-" when there is no row or the value is NULL, so a missing
  // account shows up as a failed comparison and not as a crash.
  auto value = [&](const std::string& sql) {
    auto rows = db->Query(sql);
    return rows.empty() || !rows[0][0] ? std::string("-") : *rows[0][0];
  };
  const std::string email = "first-admin@example.com";

  struct Refusal {
    std::string email, input, error;
  };
  // Two addresses are refused while the password is acceptable, then two passwords while the
  // address is. That way each message can have only one cause.
  const Refusal refusals[] = {
      {"not-an-address", "Admin2026pass\n", "-create-admin: not an e-mail address: not-an-address\n"},
      {"a@b", "Admin2026pass\n", "-create-admin: not an e-mail address: a@b\n"},
      {email, "short\n",
       "-create-admin: password must be at least 10 characters long and contain at least one lowercase "
       "letter, "
       "one uppercase letter, and one digit\n"},
      {email, "\n",  // a new account needs a password
       "-create-admin: password must be at least 10 characters long and contain at least one lowercase "
       "letter, "
       "one uppercase letter, and one digit\n"},
  };
  for (const auto& r : refusals) {
    auto out = run(r.email, r.input);
    EXPECT_EQ(out.status, 1) << r.email;
    EXPECT_NE(out.err.find(r.error), std::string::npos) << out.err;
    // The command must end before the server's start-up line is logged.
    EXPECT_EQ(out.err.find("Starting server"), std::string::npos);
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM qel_customers"), "0");

  auto made = run(email, "Admin2026pass\n");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("Created administrator first-admin@example.com (id "), std::string::npos)
      << made.out;
  // The password must not be repeated on either output stream.
  EXPECT_EQ(made.out.find("Admin2026pass"), std::string::npos);
  EXPECT_EQ(made.err.find("Admin2026pass"), std::string::npos);
  EXPECT_EQ(made.err.find("Starting server"), std::string::npos);
  // CONCAT puts four columns into one string: role "admin", is_active 1, email_verified 1 and
  // provider "local" give "admin11local".
  EXPECT_EQ(
      value("SELECT CONCAT(role, is_active, email_verified, provider) FROM qel_customers WHERE email = '" +
            email + "'"),
      "admin11local");

  // An existing account: promoted, its password kept when the input is empty.
  db->Exec("UPDATE qel_customers SET role = 'user', is_active = 0 WHERE email = '" + email + "'");
  // Kept to compare with the stored value after the run with empty input and again after the run
  // with a new password.
  const std::string hash = value("SELECT password FROM qel_customers WHERE email = '" + email + "'");
  auto promoted = run(email, "\n");
  ASSERT_EQ(promoted.status, 0) << promoted.err;
  EXPECT_NE(promoted.out.find("Promoted first-admin@example.com"), std::string::npos) << promoted.out;
  EXPECT_EQ(value("SELECT CONCAT(role, is_active) FROM qel_customers WHERE email = '" + email + "'"),
            "admin1");
  EXPECT_EQ(value("SELECT password FROM qel_customers WHERE email = '" + email + "'"), hash);
  // With a password: the new one.
  ASSERT_EQ(run(email, "Renewed2026pass\r\n").status, 0);
  EXPECT_NE(value("SELECT password FROM qel_customers WHERE email = '" + email + "'"), hash);

  // The administrator signs in on a server with that password.
  testsupport::ServerOptions o;
  o.env = env;
  o.env["AUTH_JWT_EXPIRATION"] = "900";
  o.env["AUTH_REFRESH_EXPIRATION"] = "3600";
  auto server = testsupport::Server::Start(o);
  auto login = testsupport::Login(server->Port(), email, "Renewed2026pass");
  ASSERT_EQ(login.status, 200) << login.body;
  // Listing accounts needs the administrator role, so this shows that the new account can really
  // use it, beyond having the right value in its row.
  auto list = testsupport::Http(server->Port(), "GET", std::string(kUsers),
                                {{"Authorization", "Bearer " + testsupport::AccessToken(login)}});
  EXPECT_EQ(list.status, 200) << list.body;

  // Without a database: a clear line and 1.
  auto none = env;
  none["DB_PORT"] = std::to_string(testsupport::FreePort());
  // The address and the password are both valid, which leaves the unreachable database as the
  // reason for the failure.
  auto down = testsupport::RunServerOnce({"-create-admin", email}, none, "", "Admin2026pass\n");
  EXPECT_EQ(down.status, 1);
  EXPECT_NE(down.err.find("-create-admin: database error: no database connection"), std::string::npos)
      << down.err;
}

}  // namespace
