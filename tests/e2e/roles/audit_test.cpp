// The audit trail (AUDIT_LOG=true) over HTTP: the events of sign-ins, sessions, administration
// and product texts with account, target, client and detail; the administrator's pages of them
// newest first with filters; a failed write that fails no request and is logged once; and no
// trail, no table and no route without the setting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/roles/roles_support.hpp"

namespace {

using rolestest::Parse;
using rolestest::RolesServer;

// A string_view, so a test that appends a query wraps it in std::string first.
constexpr std::string_view kAudit = "/api/v1/restricted/admin/audit";

// The names keep the order of the answer, so comparing two lists checks order as well as content.
// A body without "items" makes at() throw, so an error answer ends the test with an exception and
// never looks like an empty trail.
std::vector<std::string> Events(const testsupport::HttpResponse& r) {
  std::vector<std::string> out;
  for (const auto& it : rolestest::Items(r.body)) out.emplace_back(it.at("event").as_string());
  return out;
}

// The five actions run one after the other because the checks below address the events by
// position.
TEST(Audit, EventsArePagedNewestFirstWithFilters) {
  RolesServer s(rolestest::Env{{"AUDIT_LOG", "true"}});
  // This sign-in is the oldest event, so its user agent is looked for in the last item, items[4].
  auto admin = s.SignIn(rolestest::Unique("audit-admin"), "admin", "AdminBrowser/1");
  auto user = s.SignIn(rolestest::Unique("audit-user"), "user");
  auto failed = testsupport::Login(s.Port(), user.email, "Wrong2026pass");
  ASSERT_EQ(failed.status, 401);
  // The role is changed through the API and not by SQL, because the event under test comes from
  // the request.
  ASSERT_EQ(s.Call("PATCH", "/api/v1/restricted/admin/users/" + std::to_string(user.id), admin.token,
                   R"({"role":"editor"})")
                .status,
            200);
  ASSERT_EQ(s.Call("POST",
                   "/api/v1/restricted/product-description/save-product-description"
                   "?productID=1&productShopID=1&productLangID=1",
                   user.token, R"({"name":"Audited kettle","meta_title":"Kettle"})")
                .status,
            200);

  auto all = s.Call("GET", kAudit, admin.token);
  ASSERT_EQ(all.status, 200) << all.body;
  // The actions in reverse: two sign-ins, a wrong password, a role change, a save. The accounts
  // are inserted by SQL, so no registration event is expected.
  EXPECT_EQ(Events(all), (std::vector<std::string>{"product_text_saved", "role_changed", "login_failed",
                                                   "login_succeeded", "login_succeeded"}));
  // Declared without a reference, so the array is copied out of the temporary that Parse returns;
  // the references into items below depend on that copy.
  const auto items = Parse(all.body).at("items").as_array();
  const auto& saved = items[0].as_object();
  EXPECT_EQ(saved.at("user_id").as_int64(), static_cast<int64_t>(user.id));
  EXPECT_EQ(saved.at("target").as_string(), "product:1/1/1");
  // Field names only, without their texts, and sorted: the request sent name before meta_title.
  EXPECT_EQ(boost::json::serialize(saved.at("detail")), R"({"fields":["meta_title","name"]})");
  EXPECT_EQ(saved.at("ip").as_string(), "127.0.0.1");
  const auto& role = items[1].as_object();
  EXPECT_EQ(role.at("user_id").as_int64(), static_cast<int64_t>(user.id));
  EXPECT_EQ(role.at("target").as_string(), "user:" + std::to_string(user.id));
  // The event belongs to the account that was changed; the administrator appears only as "by".
  // With administrator 7 the detail is {"by":7,"from":"user","to":"editor"}.
  EXPECT_EQ(boost::json::serialize(role.at("detail")),
            R"({"by":)" + std::to_string(admin.id) + R"(,"from":"user","to":"editor"})");
  const auto& bad = items[2].as_object();
  // A failed login is tied to no account, even though the address exists; the address tried is
  // kept in the detail.
  EXPECT_TRUE(bad.at("user_id").is_null());
  EXPECT_NE(boost::json::serialize(bad.at("detail")).find(user.email), std::string::npos);
  EXPECT_EQ(all.body.find("Wrong2026pass"), std::string::npos) << "no secret in the trail";
  EXPECT_EQ(items[4].at("user_agent").as_string(), "AdminBrowser/1");

  // Pages of two, newest first, to the end.
  std::vector<std::string> paged;
  std::string after;
  // Five events in pages of two need three passes (2, 2 and 1). The bound of five keeps a cursor
  // that never becomes null from looping forever.
  for (int i = 0; i < 5; ++i) {
    auto r = s.Call("GET", std::string(kAudit) + "?limit=2" + after, admin.token);
    ASSERT_EQ(r.status, 200);
    for (auto& e : Events(r)) paged.push_back(e);
    auto next = Parse(r.body).at("next");
    if (next.is_null()) break;
    after = "&after=" + std::to_string(next.as_int64());
  }
  // Equality catches both an event skipped at a page border and one delivered twice.
  EXPECT_EQ(paged, Events(all));

  EXPECT_EQ(Events(s.Call("GET", std::string(kAudit) + "?event=login_succeeded", admin.token)),
            (std::vector<std::string>{"login_succeeded", "login_succeeded"}));
  // The failed login is missing here because its user_id is null, while the role change counts for
  // the user it was applied to.
  EXPECT_EQ(Events(s.Call("GET", std::string(kAudit) + "?user_id=" + std::to_string(user.id), admin.token)),
            (std::vector<std::string>{"product_text_saved", "role_changed", "login_succeeded"}));
  // A limit that is too large is refused, not reduced.
  EXPECT_EQ(s.Call("GET", std::string(kAudit) + "?limit=500", admin.token).status, 400);
  // This account has been an editor since the role change above, so the refusal covers editors
  // too.
  EXPECT_EQ(s.Call("GET", kAudit, user.token).status, 403);
}

TEST(Audit, SessionsRegistrationAndResetsAreRecorded) {
  RolesServer s(rolestest::Env{{"AUDIT_LOG", "true"}});
  auto admin = s.SignIn(rolestest::Unique("audit2-admin"), "admin");
  auto a = s.SignIn(rolestest::Unique("audit2-user"), "user");
  // A second session of the same account, the one that revoke-others has to end.
  auto phone = s.Login(a.email);
  // Sent with cookies instead of a Bearer header, because the refresh token tells the server which
  // session to keep.
  ASSERT_EQ(testsupport::Http(s.Port(), "POST", "/api/v1/restricted/sessions/revoke-others",
                              {{"Cookie", "access_token=" + a.token + "; refresh_token=" + a.refresh}})
                .status,
            200);
  ASSERT_EQ(testsupport::Http(s.Port(), "POST", "/api/v1/public/auth/logout",
                              {{"Cookie", "refresh_token=" + a.refresh}})
                .status,
            200);
  ASSERT_EQ(s.Call("POST", "/api/v1/restricted/admin/users/" + std::to_string(a.id) + "/password-reset",
                   admin.token)
                .status,
            200);
  ASSERT_EQ(s.Call("PATCH", "/api/v1/restricted/admin/users/" + std::to_string(a.id), admin.token,
                   R"({"is_active":false})")
                .status,
            200);
  const std::string reg =
      boost::json::serialize(boost::json::object{{"email", rolestest::Unique("audit2-new")},
                                                 {"password", "Register2026pass"},
                                                 {"confirm_password", "Register2026pass"},
                                                 {"first_name", "Ne"},
                                                 {"last_name", "W"}});
  ASSERT_EQ(s.Call("POST", "/api/v1/public/auth/register", "", reg).status, 201);
  // Eight events exist by now. The newest six reach back to the phone's login and leave out the
  // two sign-ins before it.
  EXPECT_EQ(Events(s.Call("GET", std::string(kAudit) + "?limit=6", admin.token)),
            (std::vector<std::string>{"registration", "activation_changed", "password_reset_requested",
                                      "logout", "session_revoked", "login_succeeded"}));
  auto revoked = s.Call("GET", std::string(kAudit) + "?event=session_revoked", admin.token);
  // Only the phone's session is counted, not the caller's own.
  EXPECT_EQ(boost::json::serialize(Parse(revoked.body).at("items").as_array()[0].at("detail")),
            R"({"others":1})");
}

TEST(Audit, AFailedWriteFailsNoRequestAndIsLoggedOnce) {
  RolesServer s(rolestest::Env{{"AUDIT_LOG", "true"}});
  // Dropped after the start, since a server with AUDIT_LOG on creates the missing table when it
  // starts.
  s.DB().Exec("DROP TABLE qel_audit_log");
  for (int i = 0; i < 5; ++i) {
    auto r = s.Login(rolestest::Unique("nobody"));
    EXPECT_EQ(r.status, 401) << r.body;
  }
  // A successful login must survive the lost event as well; together with the five refusals that
  // makes six events without a table.
  auto a = s.SignIn(rolestest::Unique("still-works"), "user");
  EXPECT_FALSE(a.token.empty());
  const std::string err = s.Proc().Stderr();
  size_t n = 0;
  // Counts the occurrences: ++at steps past the start of a match so that the next search cannot
  // find it again.
  for (size_t at = 0; (at = err.find("audit event not recorded", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 1u) << err;
}

// AUDIT_LOG_RETENTION: the first event deletes what is older, in the background.
TEST(Audit, EventsOlderThanTheRetentionArePurged) {
  RolesServer s(rolestest::Env{{"AUDIT_LOG", "true"}, {"AUDIT_LOG_RETENTION", "1h"}});
  // The two rows lie on either side of the one-hour limit, 2 hours and 30 minutes old by the
  // database's clock. They go in before any request, so the login below is the first event.
  s.DB().Exec(
      "INSERT INTO qel_audit_log (created_at, event, user_id) VALUES (NOW(3) - INTERVAL 2 HOUR, 'old', 0), "
      "(NOW(3) - INTERVAL 30 MINUTE, 'recent', 0)");
  ASSERT_EQ(s.Login(rolestest::Unique("nobody")).status, 401);
  std::string left;
  // The purge runs beside the request, so the table is polled for about ten seconds at most. If
  // the old row stays, the comparison after the loop fails and shows what was left.
  for (int i = 0; i < 100; ++i) {
    left = s.Scalar("SELECT GROUP_CONCAT(event ORDER BY id) FROM qel_audit_log");
    if (left.find("old") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(left, "recent,login_failed");
}

// A database whose schema predates these tables: the server makes them at start and says so.
TEST(Audit, MissingTablesAreCreatedAtStartWithOneLineEach) {
  // RolesServer is not used here: it creates the database and starts the server in one step, and
  // the tables have to be dropped in between.
  auto db = testsupport::Database::Create();
  db->Exec("DROP TABLE qel_audit_log");
  db->Exec("DROP TABLE qel_sessions");
  auto start = [&](bool audit) {
    testsupport::ServerOptions o;
    o.env = db->ServerEnv();
    o.env["AUTH_JWT_SECRET"] = "tables-secret";
    if (audit) o.env["AUDIT_LOG"] = "true";
    return testsupport::Server::Start(o);
  };
  {
    // The inner scope destroys this server before the second one starts on the same database.
    auto off = start(false);
    EXPECT_NE(off->Stderr().find("Created table qel_sessions (sessions of refresh tokens)"),
              std::string::npos)
        << off->Stderr();
    EXPECT_EQ(off->Stderr().find("qel_audit_log"), std::string::npos) << "no table for a feature that is off";
  }
  auto on = start(true);
  const std::string err = on->Stderr();
  EXPECT_NE(err.find("Created table qel_audit_log (AUDIT_LOG is on)"), std::string::npos) << err;
  EXPECT_EQ(err.find("Created table qel_sessions"), std::string::npos) << "made once";
  // The count also proves that the table exists, and that starting the server records no event.
  EXPECT_EQ(db->Query("SELECT COUNT(*) FROM qel_audit_log")[0][0], std::optional<std::string>("0"));
}

TEST(Audit, OffByDefaultWithoutTableOrRoute) {
  RolesServer s;
  auto admin = s.SignIn(rolestest::Unique("noaudit-admin"), "admin");
  EXPECT_EQ(s.Proc().Stderr().find("qel_audit_log"), std::string::npos);
  s.DB().Exec("DELETE FROM qel_audit_log");  // the deployment's schema has the table; nothing writes it
  // A login is an event that would be recorded if the trail were on.
  ASSERT_EQ(s.Login(admin.email).status, 200);
  EXPECT_EQ(s.Scalar("SELECT COUNT(*) FROM qel_audit_log"), "0");
  // No route: the path is one like any other unknown GET path, the back-office page.
  auto r = s.Call("GET", kAudit, admin.token);
  // The status alone proves nothing, as the back-office page answers 200 too; the missing "items"
  // key tells the two apart.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("\"items\""), std::string::npos);
}

}  // namespace
