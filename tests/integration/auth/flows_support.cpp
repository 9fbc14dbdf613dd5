/*
 * Gives each account test its own database, a pool on it and a service configured for the test
 * SMTP server. SetUp builds the service last, because its constructor takes the pool and the
 * filled configuration. The helpers reach the database directly through db_, past the service, so
 * tests can create states the service would not produce and check what it wrote.
 */
#include "integration/auth/flows_support.hpp"

#include <chrono>
#include <ctime>
#include <random>
#include <regex>

#include "platform/crypto/bcrypt.hpp"

namespace authtest {

void AuthDB::SetUp() {
  db_ = testsupport::Database::Create();
  auto pool = sql::Pool::Open(db_->PoolOptions());
  ASSERT_TRUE(pool) << pool.error().Text();
  pool_ = *pool;

  const auto smtp = testsupport::SmtpEnv();
  // OpenSSL takes its trusted certificates from this variable, so it is set before the first mail
  // connection.
  setenv("SSL_CERT_FILE", smtp.at("SSL_CERT_FILE").c_str(), 1);
  cfg_.Auth = config::AuthConfig{};
  cfg_.Auth.JWTSecret = "integration-secret";
  cfg_.Auth.JWTExpiration = 900;
  cfg_.Auth.RefreshExpiration = 3600;
  cfg_.App.BaseURL = "http://front.test";
  cfg_.Email.Enabled = true;
  cfg_.Email.SMTPHost = smtp.at("EMAIL_SMTP_HOST");
  cfg_.Email.SMTPPort = std::stoi(smtp.at("EMAIL_SMTP_PORT"));
  cfg_.Email.SMTPUser = smtp.at("EMAIL_SMTP_USER");
  cfg_.Email.SMTPPassword = smtp.at("EMAIL_SMTP_PASSWORD");
  cfg_.Email.FromEmail = smtp.at("EMAIL_FROM");
  cfg_.Email.FromName = smtp.at("EMAIL_FROM_NAME");
  cfg_.Email.AdminEmail = smtp.at("EMAIL_ADMIN");
  auth_ = std::make_unique<authService::AuthService>(pool_, cfg_);
}

std::string AuthDB::Address(std::string_view tag) const {
  static std::mt19937_64 rng{std::random_device{}()};
  return std::string(tag) + "-" + std::to_string(rng() % 1000000000) + "@example.com";
}

uint64_t AuthDB::AddCustomer(const std::string& email, const std::string& password, bool active,
                             bool verified, const std::string& provider) {
  std::string hash;
  // Cost 4 is the lowest bcrypt allows and keeps the tests quick. An empty password is stored as
  // an empty hash.
  if (!password.empty()) hash = crypto::BcryptHash(password, 4).value();
  db_->Exec(
      "INSERT INTO qel_customers (email, password, first_name, last_name, role, provider, is_active, "
      "email_verified, lang, created_at, updated_at) VALUES ('" +
      email + "', '" + hash + "', 'Fi', 'La', 'user', '" + provider + "', " + (active ? "1" : "0") + ", " +
      (verified ? "1" : "0") + ", 'en', NOW(), NOW())");
  return std::stoull(*Value("SELECT id FROM qel_customers WHERE email = '" + email + "'"));
}

// A query without rows gives nullopt, and so does an SQL NULL, so callers dereference only where a
// value must exist.
std::optional<std::string> AuthDB::Value(const std::string& sql) {
  auto rows = db_->Query(sql);
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

std::string AuthDB::LocalTime(long seconds) {
  const std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Records a failure and returns an empty string if there is no mail or no link, so the calling
// test goes on unless it checks the token.
std::string AuthDB::TokenFromMail(const std::string& to) {
  auto mail = testsupport::WaitForMail(to);
  if (!mail) {
    ADD_FAILURE() << "no mail for " << to;
    return "";
  }
  std::smatch m;
  const std::string body = mail->Body();
  if (!std::regex_search(body, m, std::regex("token=([0-9a-f]{64})"))) {
    ADD_FAILURE() << "no token link in the mail for " << to;
    return "";
  }
  return m[1];
}

}  // namespace authtest
