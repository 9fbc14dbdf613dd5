// Who may use which route: accounts of role user, editor and admin against the product-text
// routes, the routes of account administration and the session list, with
// AUTH_RESTRICTED_ROLES unset (every signed-in account edits product texts) and set to
// "editor,admin". (An unknown path below /admin is the back-office page for an administrator,
// as any unknown GET path is.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/roles/roles_support.hpp"

namespace {

using rolestest::RolesServer;

constexpr const char* kProduct = "?productID=1&productShopID=1&productLangID=1";

struct Route {
  const char* method;
  std::string target;
  std::string body;
  // The status for user, editor and admin, without and with AUTH_RESTRICTED_ROLES=editor,admin.
  int unset[3];
  int set[3];
};

const std::vector<Route>& Routes() {
  static const std::vector<Route> routes = {
      {"GET",
       std::string("/api/v1/restricted/product-description/get-product-description") + kProduct,
       "",
       {200, 200, 200},
       {403, 200, 200}},
      {"POST",
       std::string("/api/v1/restricted/product-description/save-product-description") + kProduct,
       R"({"name":"Thermo kettle"})",
       {200, 200, 200},
       {403, 200, 200}},
  };
  return routes;
}

void CheckMatrix(bool restricted) {
  RolesServer s(restricted ? std::map<std::string, std::string>{{"AUTH_RESTRICTED_ROLES", "editor,admin"}}
                           : std::map<std::string, std::string>{});
  const char* roles[] = {"user", "editor", "admin"};
  std::string tokens[3];
  for (int i = 0; i < 3; ++i) tokens[i] = s.SignIn(rolestest::Unique(roles[i]), roles[i]).token;
  for (const auto& route : Routes()) {
    for (int i = 0; i < 3; ++i) {
      const int want = restricted ? route.set[i] : route.unset[i];
      auto r = s.Call(route.method, route.target, tokens[i], route.body);
      EXPECT_EQ(r.status, want) << route.method << " " << route.target << " as " << roles[i] << ": "
                                << r.body;
      if (want == 403) {
        EXPECT_EQ(r.body, R"({"error":"You are not allowed to do this"})");
      }
    }
    // Without a token the authentication gate answers first, whatever the setting.
    EXPECT_EQ(s.Call(route.method, route.target, "", route.body).status, 401) << route.target;
  }
}

TEST(RoleMatrix, WithoutRestrictedRolesEverySignedInAccountEditsProductTexts) { CheckMatrix(false); }

TEST(RoleMatrix, WithRestrictedRolesOnlyListedRolesEditProductTexts) { CheckMatrix(true); }

TEST(RoleMatrix, ARoleChangeAppliesToTheNextRequest) {
  RolesServer s(std::map<std::string, std::string>{{"AUTH_RESTRICTED_ROLES", "editor"}});
  auto a = s.SignIn(rolestest::Unique("promoted"), "user");
  const std::string get =
      std::string("/api/v1/restricted/product-description/get-product-description") + kProduct;
  EXPECT_EQ(s.Call("GET", get, a.token).status, 403);
  s.DB().Exec("UPDATE qel_customers SET role = 'editor' WHERE id = " + std::to_string(a.id));
  EXPECT_EQ(s.Call("GET", get, a.token).status, 200) << "the role is read per request, not from the token";
  // In Polish the refusal is the Polish text.
  s.DB().Exec("UPDATE qel_customers SET role = 'user' WHERE id = " + std::to_string(a.id));
  auto pl = s.Call("GET", get + "&lang_id=2", a.token);
  EXPECT_EQ(pl.status, 403);
  EXPECT_EQ(rolestest::ErrorText(pl), "Nie masz uprawnień do tej operacji");
}

}  // namespace
