/*
 * Runs a server process on a database of its own and gives tests accounts, logins and HTTP calls
 * against it. Accounts are written straight into the database, but signing in uses the real login
 * route, so tokens and sessions are the server's own. The helpers at the end make addresses and
 * take cookies, items and error texts out of answers.
 */
#include "e2e/roles/roles_support.hpp"

#include <unistd.h>

#include <stdexcept>

#include "platform/crypto/bcrypt.hpp"

namespace rolestest {

using testsupport::HeaderList;
using testsupport::HttpResponse;

// db_ is declared before server_, so it exists when the server's environment is built and is
// destroyed after the server.
RolesServer::RolesServer(std::map<std::string, std::string> extra)
    : db_(testsupport::Database::Create(true)) {
  testsupport::ServerOptions o;
  o.env = db_->ServerEnv();
  for (const auto& [k, v] : testsupport::SmtpEnv()) o.env[k] = v;
  o.env["AUTH_JWT_SECRET"] = "roles-e2e-secret";
  o.env["AUTH_JWT_EXPIRATION"] = "900";
  o.env["AUTH_REFRESH_EXPIRATION"] = "3600";
  o.env["APP_BASE_URL"] = "http://front.test";
  // Applied last, so a test can override any setting above.
  for (const auto& [k, v] : extra) o.env[k] = v;
  server_ = testsupport::Server::Start(o);
}

uint64_t RolesServer::Create(const std::string& email, const std::string& role) {
  // Hashed once per process, at bcrypt's lowest cost of 4, to keep sign-ins quick.
  static const std::string hash = crypto::BcryptHash(std::string(kPassword), 4).value();
  db_->Exec(
      "INSERT INTO qel_customers (email, password, first_name, last_name, role, provider, is_active, "
      "email_verified, lang, created_at, updated_at) VALUES ('" +
      email + "', '" + hash + "', 'Ro', 'Le', '" + role + "', 'local', 1, 1, 'en', NOW(), NOW())");
  // Finds the new row by its address, so each address may be used only once per database.
  return std::stoull(Scalar("SELECT id FROM qel_customers WHERE email = '" + email + "'"));
}

HttpResponse RolesServer::Login(const std::string& email, const std::string& userAgent) {
  HeaderList h{{"Content-Type", "application/json"}};
  if (!userAgent.empty()) h.emplace_back("User-Agent", userAgent);
  const std::string body =
      boost::json::serialize(boost::json::object{{"email", email}, {"password", kPassword}});
  return testsupport::Http(Port(), "POST", "/api/v1/public/auth/login", h, body);
}

Account RolesServer::SignIn(const std::string& email, const std::string& role, const std::string& userAgent) {
  Account a;
  a.email = email;
  a.id = Create(email, role);
  auto r = Login(email, userAgent);
  // An exception, because a function that returns a value cannot use ASSERT; GoogleTest reports it
  // as a failure of the running test.
  if (r.status != 200) throw std::runtime_error("login of " + email + " failed: " + r.body);
  a.token = testsupport::AccessToken(r);
  a.refresh = CookieValue(r, "refresh_token");
  return a;
}

HttpResponse RolesServer::Call(std::string_view method, std::string_view target, const std::string& token,
                               const std::string& body, HeaderList headers) {
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  return testsupport::Http(Port(), method, target, headers, body);
}

HttpResponse RolesServer::Refresh(const std::string& refresh) {
  return testsupport::Http(Port(), "POST", "/api/v1/public/auth/refresh",
                           {{"Cookie", "refresh_token=" + refresh}});
}

std::string RolesServer::Scalar(const std::string& sql) {
  auto rows = db_->Query(sql);
  // No row, no column and NULL all throw, so a caller never mistakes them for an empty text.
  if (rows.empty() || rows[0].empty() || !rows[0][0]) throw std::runtime_error("no value: " + sql);
  return *rows[0][0];
}

std::string Unique(std::string_view tag) {
  static int n = 0;
  return std::string(tag) + "-" + std::to_string(getpid()) + "-" + std::to_string(++n) + "@example.com";
}

std::string CookieValue(const HttpResponse& r, std::string_view name) {
  for (const auto& c : r.HeaderValues("Set-Cookie")) {
    // The "=" and the match at position 0 keep "token" from finding "refresh_token=...".
    if (c.rfind(std::string(name) + "=", 0) != 0) continue;
    const size_t eq = c.find('='), semi = c.find(';');
    // For "refresh_token=abc; path=/" eq is 13 and semi 17, which leaves the 3 characters "abc".
    // Without a semicolon the length becomes huge and substr stops at the end.
    return c.substr(eq + 1, semi - eq - 1);
  }
  return "";
}

boost::json::object Parse(const std::string& body) { return boost::json::parse(body).as_object(); }

boost::json::array Items(const std::string& body) { return Parse(body).at("items").as_array(); }

// A body that is not JSON gives "" instead of an exception, so the caller's comparison fails with
// a readable mismatch.
std::string ErrorText(const HttpResponse& r) {
  try {
    auto o = Parse(r.body);
    if (const auto* e = o.if_contains("error"); e != nullptr && e->is_string())
      return std::string(e->get_string());
  } catch (const std::exception&) {
  }
  return "";
}

}  // namespace rolestest
