// The caller's own sessions over HTTP: the list (this device marked), ending one, ending all
// the others, and rotations racing a revocation, which never leave a live token of an ended
// session.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/roles/roles_support.hpp"

namespace {

using rolestest::Parse;
using rolestest::RolesServer;
using testsupport::HttpResponse;

constexpr std::string_view kSessions = "/api/v1/restricted/sessions";

// A request of a browser: the access token and the refresh token as cookies.
HttpResponse AsBrowser(RolesServer& s, std::string_view method, std::string_view target,
                       const rolestest::Account& a) {
  return testsupport::Http(s.Port(), method, target,
                           {{"Cookie", "access_token=" + a.token + "; refresh_token=" + a.refresh}});
}

std::vector<uint64_t> Ids(const HttpResponse& r) {
  std::vector<uint64_t> ids;
  for (const auto& it : rolestest::Items(r.body)) ids.push_back(it.at("id").as_int64());
  return ids;
}

// Refresh tokens of the account that a live session holds, and those that no session holds at
// all (which would start one at their next rotation): {live, orphans}.
std::pair<std::string, std::string> TokenCounts(RolesServer& s, uint64_t account) {
  const std::string id = std::to_string(account);
  return {
      s.Scalar("SELECT COUNT(*) FROM qel_refresh_tokens t JOIN qel_sessions x ON BINARY x.token_hash = "
               "BINARY t.token_hash "
               "WHERE t.customer_id = " +
               id + " AND x.revoked_at IS NULL"),
      s.Scalar(
          "SELECT COUNT(*) FROM qel_refresh_tokens t WHERE t.customer_id = " + id +
          " AND NOT EXISTS (SELECT 1 FROM qel_sessions x WHERE BINARY x.token_hash = BINARY t.token_hash)")};
}

class Sessions : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_ = new RolesServer(); }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }
  static RolesServer* s_;
};
RolesServer* Sessions::s_ = nullptr;

TEST_F(Sessions, ListShowsEachSignInOnceAcrossRotations) {
  RolesServer& s = *s_;
  const std::string longAgent(300, 'x');
  auto a = s.SignIn(rolestest::Unique("list"), "user", "Browser/1.0 " + longAgent);
  auto other = s.Login(a.email, "Phone/2.0");
  ASSERT_EQ(other.status, 200);

  auto r = AsBrowser(s, "GET", kSessions, a);
  ASSERT_EQ(r.status, 200) << r.body;
  auto items = Parse(r.body).at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& kv : items[0].as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "last_used_at", "expires_at", "user_agent",
                                            "ip", "current"}));
  int current = 0;
  for (const auto& it : items) {
    const auto& o = it.as_object();
    EXPECT_EQ(o.at("ip").as_string(), "127.0.0.1");
    if (o.at("current").as_bool()) {
      ++current;
      EXPECT_EQ(o.at("user_agent").as_string().size(), 200u) << "cut at 200 characters";
    } else {
      EXPECT_EQ(o.at("user_agent").as_string(), "Phone/2.0");
    }
  }
  EXPECT_EQ(current, 1);
  EXPECT_EQ(r.body.find("token"), std::string::npos) << "no digest leaves the server";

  // A rotation keeps the session: the same ids, and the new token is still "current".
  const auto before = Ids(r);
  auto rotated = s.Refresh(a.refresh);
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  a.refresh = rolestest::CookieValue(rotated, "refresh_token");
  a.token = testsupport::AccessToken(rotated);
  auto again = AsBrowser(s, "GET", kSessions, a);
  const auto now = Ids(again);
  EXPECT_EQ(std::set<uint64_t>(before.begin(), before.end()), std::set<uint64_t>(now.begin(), now.end()));
  EXPECT_NE(again.body.find("\"current\":true"), std::string::npos);

  // Logout ends the session.
  auto out = AsBrowser(s, "POST", "/api/v1/public/auth/logout", a);
  ASSERT_EQ(out.status, 200);
  auto third = s.Login(a.email);
  auto after = s.Call("GET", kSessions, testsupport::AccessToken(third));
  EXPECT_EQ(Ids(after).size(), 2u) << "the other device and the new sign-in; the logged-out one is gone";
}

TEST_F(Sessions, EndingOneStopsItsRefreshAndAnotherAccountsIdIsNotFound) {
  RolesServer& s = *s_;
  auto a = s.SignIn(rolestest::Unique("end-a"), "user");
  auto phone = s.Login(a.email);
  const std::string phoneRefresh = rolestest::CookieValue(phone, "refresh_token");
  auto b = s.SignIn(rolestest::Unique("end-b"), "user");

  uint64_t phoneID = 0;
  for (const auto& it : rolestest::Items(AsBrowser(s, "GET", kSessions, a).body)) {
    if (!it.at("current").as_bool()) phoneID = it.at("id").as_int64();
  }
  ASSERT_NE(phoneID, 0u);

  // Another account's id: 404, and that session lives on.
  auto foreign = s.Call("DELETE", std::string(kSessions) + "/" + std::to_string(phoneID), b.token);
  EXPECT_EQ(foreign.status, 404) << foreign.body;
  EXPECT_EQ(rolestest::ErrorText(foreign), "Session not found");
  for (const char* bad : {"/0", "/abc", "/99999999"}) {
    EXPECT_EQ(s.Call("DELETE", std::string(kSessions) + bad, a.token).status, 404) << bad;
  }

  auto end = s.Call("DELETE", std::string(kSessions) + "/" + std::to_string(phoneID), a.token);
  ASSERT_EQ(end.status, 200) << end.body;
  EXPECT_EQ(s.Refresh(phoneRefresh).status, 401) << "the ended session's token no longer refreshes";
  EXPECT_EQ(s.Call("DELETE", std::string(kSessions) + "/" + std::to_string(phoneID), a.token).status, 404);
  EXPECT_EQ(Ids(AsBrowser(s, "GET", kSessions, a)).size(), 1u);
  EXPECT_EQ(s.Refresh(a.refresh).status, 200) << "this device goes on";
}

TEST_F(Sessions, RevokeOthersEndsEveryChainButTheCallers) {
  RolesServer& s = *s_;
  auto a = s.SignIn(rolestest::Unique("others"), "user");
  std::vector<std::string> others;
  for (int i = 0; i < 3; ++i) others.push_back(rolestest::CookieValue(s.Login(a.email), "refresh_token"));

  // Which session is the caller's is told by its refresh-token cookie.
  EXPECT_EQ(s.Call("POST", std::string(kSessions) + "/revoke-others", a.token).status, 400);
  auto r = AsBrowser(s, "POST", std::string(kSessions) + "/revoke-others", a);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"revoked":3})");
  for (const auto& t : others) EXPECT_EQ(s.Refresh(t).status, 401);
  EXPECT_EQ(s.Scalar("SELECT COUNT(*) FROM qel_refresh_tokens WHERE customer_id = " + std::to_string(a.id)),
            "1");
  EXPECT_EQ(AsBrowser(s, "POST", std::string(kSessions) + "/revoke-others", a).body, R"({"revoked":0})");
  EXPECT_EQ(s.Refresh(a.refresh).status, 200);
}

// Twenty sessions of one account refresh at once while one request ends all the others: every
// refresh either loses (401) or hands out a token that is dead once the revocation is done, and
// afterwards the only refresh token of the account that a live session holds is the caller's.
TEST_F(Sessions, TwentyParallelRefreshesAgainstOneRevocationLeaveNoLiveToken) {
  RolesServer& s = *s_;
  for (int round = 0; round < 3; ++round) {
    auto keeper = s.SignIn(rolestest::Unique("race"), "user");
    std::vector<std::string> tokens;
    for (int i = 0; i < 20; ++i)
      tokens.push_back(rolestest::CookieValue(s.Login(keeper.email), "refresh_token"));

    std::vector<std::future<HttpResponse>> refreshes;
    for (const auto& t : tokens) {
      refreshes.push_back(std::async(std::launch::async, [&s, t] { return s.Refresh(t); }));
    }
    auto revoke = std::async(std::launch::async, [&] {
      return AsBrowser(s, "POST", std::string(kSessions) + "/revoke-others", keeper);
    });
    ASSERT_EQ(revoke.get().status, 200);
    std::vector<std::string> issued;
    for (auto& f : refreshes) {
      auto r = f.get();
      EXPECT_TRUE(r.status == 200 || r.status == 401) << r.status << " " << r.body;
      if (r.status == 200) issued.push_back(rolestest::CookieValue(r, "refresh_token"));
    }
    for (const auto& t : issued) EXPECT_EQ(s.Refresh(t).status, 401) << "round " << round;
    EXPECT_EQ(TokenCounts(s, keeper.id), std::make_pair(std::string("1"), std::string("0")))
        << "round " << round << ": " << issued.size() << " refreshes won the race";
    EXPECT_EQ(Ids(AsBrowser(s, "GET", kSessions, keeper)).size(), 1u);
  }
}

// The same token refreshed twenty times at once while its session is ended: no live refresh
// token of that session is left.
TEST_F(Sessions, ParallelRefreshesOfOneTokenAgainstDeletingItsSession) {
  RolesServer& s = *s_;
  for (int round = 0; round < 3; ++round) {
    auto a = s.SignIn(rolestest::Unique("one-token"), "user");
    auto other = s.Login(a.email);
    const std::string token = rolestest::CookieValue(other, "refresh_token");
    uint64_t id = 0;
    for (const auto& it : rolestest::Items(AsBrowser(s, "GET", kSessions, a).body)) {
      if (!it.at("current").as_bool()) id = it.at("id").as_int64();
    }
    std::vector<std::future<HttpResponse>> refreshes;
    for (int i = 0; i < 20; ++i)
      refreshes.push_back(std::async(std::launch::async, [&s, token] { return s.Refresh(token); }));
    auto del = s.Call("DELETE", std::string(kSessions) + "/" + std::to_string(id), a.token);
    int won = 0;
    for (auto& f : refreshes) {
      auto r = f.get();
      if (r.status == 200) {
        ++won;
        EXPECT_EQ(s.Refresh(rolestest::CookieValue(r, "refresh_token")).status, 401);
      }
    }
    EXPECT_LE(won, 1) << "a token rotates once";
    EXPECT_EQ(del.status, 200) << del.body;
    EXPECT_EQ(s.Refresh(token).status, 401);
    EXPECT_EQ(TokenCounts(s, a.id), std::make_pair(std::string("1"), std::string("0")));
  }
}

}  // namespace
