// The built-in OpenAPI document: valid JSON with the documented structure.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/api/api.hpp"

namespace {
namespace bj = boost::json;

// Copies the text out of the document, so results can be stored and compared as std::string.
// as_string throws when the value is of another kind, which fails the calling test.
std::string Str(const bj::value& v) { return std::string(v.as_string()); }

// Parses the document anew for each test and keeps it in doc_; the references that Obj returns
// point into it and are valid as long as the fixture is.
class OpenAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an error code, parse reports bad JSON through ec instead of throwing, so the failure
    // shows its message. A failed assertion here also keeps the test body from running on an empty
    // document.
    boost::system::error_code ec;
    doc_ = bj::parse(api::ApenapiJson, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(doc_.is_object());
  }
  // Follows the keys from the root, one object per step: {"components", "schemas"} ends at the
  // object holding the schemas. A missing key or a step that is not an object throws and so fails
  // the test; an empty path gives the root.
  const bj::object& Obj(std::initializer_list<const char*> path) const {
    const bj::value* v = &doc_;
    for (const char* k : path) v = &v->as_object().at(k);
    return v->as_object();
  }
  bj::value doc_;
};

TEST_F(OpenAPI, InfoServersTagsAndSecurity) {
  EXPECT_EQ(Str(doc_.at("openapi")), "3.0.3");
  const auto& info = Obj({"info"});
  EXPECT_EQ(Str(info.at("title")), "qel API");
  EXPECT_EQ(Str(info.at("version")), "1.0.0");
  EXPECT_EQ(Str(info.at("contact").at("name")), "API Support");
  EXPECT_FALSE(Str(info.at("contact").at("email")).empty());

  const auto& servers = doc_.at("servers").as_array();
  // The size is asserted, not just expected, because servers[0] below must exist.
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(Str(servers[0].at("description")), "Development server");
  EXPECT_EQ(Str(servers[0].at("url")), "http://localhost:3000");

  // Collected into a vector, so the order of the tags is checked as well as their names.
  std::vector<std::string> tags;
  for (const auto& t : doc_.at("tags").as_array()) tags.push_back(Str(t.at("name")));
  EXPECT_EQ(tags, (std::vector<std::string>{"Health", "Auth", "Languages", "Repo", "Admin", "Settings"}));

  const auto& schemes = Obj({"components", "securitySchemes"});
  ASSERT_EQ(schemes.size(), 2u);
  EXPECT_EQ(Str(schemes.at("CookieAuth").at("type")), "apiKey");
  EXPECT_EQ(Str(schemes.at("CookieAuth").at("in")), "cookie");
  EXPECT_EQ(Str(schemes.at("CookieAuth").at("name")), "access_token");
  EXPECT_EQ(Str(schemes.at("BearerAuth").at("type")), "http");
  EXPECT_EQ(Str(schemes.at("BearerAuth").at("scheme")), "bearer");
  EXPECT_EQ(Str(schemes.at("BearerAuth").at("bearerFormat")), "JWT");
}

TEST_F(OpenAPI, Operations) {
  using Op =
      std::tuple<std::string, std::string, std::string, std::string, bool>;  // method path id tag secured
  // A set makes the order of paths and methods in the document irrelevant, while a missing, extra
  // or altered operation still shows up as a difference.
  const std::set<Op> want = {
      {"get", "/health", "getHealth", "Health", false},
      {"get", "/api/v1/langs", "getLanguages", "Languages", false},
      {"get", "/api/v1/translations", "getTranslations", "Languages", false},
      {"get", "/api/v1/translations/reload", "reloadTranslations", "Languages", false},
      {"post", "/api/v1/public/auth/login", "login", "Auth", false},
      {"post", "/api/v1/public/auth/register", "register", "Auth", false},
      {"post", "/api/v1/public/auth/complete-registration", "completeRegistration", "Auth", false},
      {"post", "/api/v1/public/auth/forgot-password", "forgotPassword", "Auth", false},
      {"post", "/api/v1/public/auth/reset-password", "resetPassword", "Auth", false},
      {"post", "/api/v1/public/auth/logout", "logout", "Auth", false},
      {"post", "/api/v1/public/auth/refresh", "refreshToken", "Auth", false},
      {"get", "/api/v1/public/auth/me", "getMe", "Auth", true},
      {"get", "/api/v1/public/auth/google", "googleLogin", "Auth", false},
      {"get", "/api/v1/public/auth/google/callback", "googleCallback", "Auth", false},
      {"get", "/api/v1/restricted/repo/get-repos", "getRepos", "Repo", true},
      {"get", "/api/v1/restricted/repo/get-years", "getYears", "Repo", true},
      {"get", "/api/v1/restricted/repo/get-quarters", "getQuarters", "Repo", true},
      {"get", "/api/v1/restricted/repo/get-issues", "getIssues", "Repo", true},
      {"get", "/api/v1/settings", "getSettings", "Settings", false},
  };
  std::set<Op> got;
  size_t count = 0;
  for (const auto& [path, item] : Obj({"paths"})) {
    // Each member of a path item is taken as an operation. Shared members that OpenAPI allows
    // there, such as a "parameters" array, would make as_object throw, so adding one means
    // filtering the keys here.
    for (const auto& [method, op] : item.as_object()) {
      ++count;
      const auto& o = op.as_object();
      // This assertion ends the whole test, so after a wrong number of tags the comparison with
      // want is not reached.
      ASSERT_EQ(o.at("tags").as_array().size(), 1u) << path;
      EXPECT_FALSE(Str(o.at("summary")).empty()) << path;
      EXPECT_FALSE(Str(o.at("description")).empty()) << path;
      EXPECT_FALSE(o.at("responses").as_object().empty()) << path;
      // Only the first security requirement is looked at, and it must name CookieAuth; an
      // operation listing BearerAuth first would count as unsecured. The contains test comes first
      // because at throws on a missing key, and at(0) would likewise throw on an empty list.
      bool secured =
          o.contains("security") && o.at("security").as_array().at(0).as_object().contains("CookieAuth");
      got.emplace(std::string(method), std::string(path), Str(o.at("operationId")),
                  Str(o.at("tags").as_array()[0]), secured);
    }
  }
  // Method and path together differ for each operation, so none merge in the set and the count
  // equals its size. A new operation needs both an entry in want and a higher number here.
  EXPECT_EQ(count, 19u);
  EXPECT_EQ(got, want);
}

// Every schema with its properties, and every $ref naming one of them.
TEST_F(OpenAPI, SchemasAndReferences) {
  // Both levels are vectors, but only the inner order matters: schemas are looked up by name,
  // while property names are compared in sequence.
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"LoginRequest", {"email", "password"}},
      {"RegisterRequest", {"email", "password", "confirm_password", "first_name", "last_name", "lang"}},
      {"CompleteRegistrationRequest", {"token"}},
      {"ResetPasswordRequest", {"token", "password"}},
      {"AuthResponse", {"access_token", "token_type", "expires_in", "user"}},
      {"UserSession", {"user_id", "email", "username", "role", "first_name", "last_name", "lang"}},
      {"Error", {"error"}},
      {"Language",
       {"id", "name", "iso_code", "lang_code", "date_format", "date_format_short", "rtl", "is_default",
        "active", "flag"}},
      {"QuarterData", {"time", "quarter"}},
      {"IssueTimeSummary",
       {"issue_id", "issue_name", "user_id", "initials", "created_date", "total_hours_spent"}},
      {"PaginatedIssues", {"items", "items_count"}},
      {"SettingsResponse", {"app", "server", "auth", "features", "version"}},
      {"AppSettings", {"name", "environment", "base_url", "password_regex"}},
      {"ServerSettings", {"port", "host"}},
      {"AuthSettings", {"jwt_expiration", "refresh_expiration"}},
      {"FeatureFlags", {"email_enabled", "oauth_google"}},
      {"VersionInfo", {"version", "commit", "build_date"}},
  };
  const auto& schemas = Obj({"components", "schemas"});
  // Equal sizes together with the lookup of each name below mean that no schema is missing and
  // none is extra.
  EXPECT_EQ(schemas.size(), want.size());
  for (const auto& [name, props] : want) {
    ASSERT_TRUE(schemas.contains(name)) << name;
    std::vector<std::string> got;
    // A parsed Boost.JSON object iterates in the order of the text, so swapping two properties in
    // the document fails the comparison even though the JSON means the same.
    for (const auto& [k, v] : schemas.at(name).at("properties").as_object()) got.emplace_back(k);
    EXPECT_EQ(got, props) << name;
  }
  const auto& role = schemas.at("UserSession").at("properties").at("role").at("enum").as_array();
  EXPECT_EQ(role, (bj::array{"user", "admin"}));
  EXPECT_EQ(schemas.at("LoginRequest").at("required").as_array(), (bj::array{"email", "password"}));

  // Visits objects and arrays to any depth and checks the $ref members it meets. The lambda calls
  // itself through the std::function variable it captures by reference, since a lambda held in
  // auto could not name itself. An ASSERT inside returns only from the current call, so the walk
  // goes on in the enclosing levels.
  std::function<void(const bj::value&)> walk = [&](const bj::value& v) {
    if (v.is_object()) {
      for (const auto& [k, x] : v.as_object()) {
        if (k == "$ref") {
          std::string ref = Str(x);
          ASSERT_TRUE(ref.starts_with("#/components/schemas/")) << ref;
          // "#/components/schemas/" is 21 characters long, so "#/components/schemas/Error" leaves
          // "Error". A reference pointing deeper into a schema would leave a name with a slash and
          // fail the lookup.
          EXPECT_TRUE(schemas.contains(ref.substr(21))) << ref;
        } else {
          walk(x);
        }
      }
    } else if (v.is_array()) {
      for (const auto& x : v.as_array()) walk(x);
    }
  };
  // Starting at the root covers references in the paths as well as those between schemas.
  walk(doc_);
}

}  // namespace
