#pragma once
// A server on its own database (schema, required and demo data) with accounts of each role,
// for the tests of roles, account administration, sessions and the audit trail.
#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/support.hpp"

namespace rolestest {

using Env = std::map<std::string, std::string>;

inline constexpr std::string_view kPassword = "Roles2026pass";

struct Account {
  uint64_t id = 0;
  std::string email;
  std::string token;    // access token of a login
  std::string refresh;  // refresh token of that login
};

class RolesServer {
 public:
  explicit RolesServer(std::map<std::string, std::string> extra = {});
  // An active, verified local account with kPassword and `role` (stored as given).
  uint64_t Create(const std::string& email, const std::string& role);
  // Create, then a password login; fails the test when the login does not succeed.
  Account SignIn(const std::string& email, const std::string& role, const std::string& userAgent = "");
  // A new password login of an existing account.
  testsupport::HttpResponse Login(const std::string& email, const std::string& userAgent = "");

  // A request with the access token as Bearer (none when empty), a JSON body when given.
  testsupport::HttpResponse Call(std::string_view method, std::string_view target, const std::string& token,
                                 const std::string& body = "", testsupport::HeaderList headers = {});
  // POST /api/v1/public/auth/refresh with the refresh token as its cookie.
  testsupport::HttpResponse Refresh(const std::string& refresh);

  testsupport::Database& DB() { return *db_; }
  testsupport::Server& Proc() { return *server_; }
  int Port() const { return server_->Port(); }
  std::string Scalar(const std::string& sql);

 private:
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<testsupport::Server> server_;
};

// A fresh address for this process.
std::string Unique(std::string_view tag);
// The value of cookie `name` in the answer's Set-Cookie headers, "" when not set.
std::string CookieValue(const testsupport::HttpResponse& r, std::string_view name);
boost::json::object Parse(const std::string& body);
// The "items" array of an answer's body (a copy, so it outlives the parsed body).
boost::json::array Items(const std::string& body);
// The "error" text of an answer.
std::string ErrorText(const testsupport::HttpResponse& r);

}  // namespace rolestest
