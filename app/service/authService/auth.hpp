#pragma once
// AuthService: access and refresh tokens (token service) and the flows of local accounts.
// It keeps no state of its own: everything lives in the database, which it reaches through
// the handle it was built with (absent when the process has no database connection).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/config/config.hpp"
#include "app/model/customer.hpp"
#include "app/service/authService/jwt_claims.hpp"
#include "app/service/emailService/emailService.hpp"
#include "app/view/google_user_info.hpp"
#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace authService {

// A customer signed in: the answer for the client and the raw refresh token for its cookie.
struct SignedIn {
  model::AuthResponse Response;
  std::string RefreshToken;
};

class AuthService {
 public:
  // `cfg` must outlive the service. Migrates qel_refresh_tokens when `db` is set (failures
  // ignored).
  AuthService(std::shared_ptr<sql::Pool> db, const config::Config& cfg);

  // --- token service
  errors::Result<std::string> generateAccessToken(const model::Customer& customer) const;
  // A new raw refresh token for the customer; only its digest is stored.
  errors::Result<std::string> createRefreshToken(uint64_t customerID) const;
  // Rotation: consumes the presented token and issues new credentials. With reuse detection
  // on, the consumed digest is remembered until the token would have expired.
  errors::Result<SignedIn> RefreshToken(std::string_view raw) const;
  void RevokeRefreshToken(std::string_view raw) const;
  void RevokeAllRefreshTokens(uint64_t customerID) const;
  // ErrTokenExpired for a correctly signed token past its "exp", ErrInvalidToken otherwise.
  errors::Result<JWTClaims> ValidateToken(std::string_view token) const;
  errors::Result<model::Customer> GetUserByID(uint64_t id) const;
  static errors::Result<std::string> generateVerificationToken();

  // --- account flows
  errors::Result<SignedIn> Login(const model::LoginRequest& req) const;
  errors::Result<> Register(const model::RegisterRequest& req) const;
  errors::Result<SignedIn> CompleteRegistration(const model::CompleteRegistrationRequest& req) const;
  errors::Result<> RequestPasswordReset(std::string_view email) const;
  errors::Result<> ResetPassword(std::string_view token, std::string_view newPassword) const;

  // --- throttling (AUTH_LOGIN_MAX_FAILURES within AUTH_LOGIN_FAILURE_WINDOW; off when either
  // is unset or zero). Each answers the whole seconds to wait, 0 to go on; a database failure
  // holds nobody back.
  // Before a password login: too many failures for the address or from the client.
  int64_t LoginRetryAfter(std::string_view email, std::string_view clientIP) const;
  // After a login refused for its credentials, known address or not.
  void CountLoginFailure(std::string_view email, std::string_view clientIP) const;
  // After a successful login: the account's count starts again.
  void ClearLoginFailures(std::string_view email) const;
  // Counts a request of `scope` (throttle::kForgotClient, kRegisterClient) from the client.
  int64_t CountRequest(std::string_view scope, std::string_view clientIP) const;

  // --- Google sign-in (google_oauth.cpp)
  // 16 random bytes as 32 lower-case hexadecimal characters.
  static errors::Result<std::string> GenerateOAuthState();
  std::string GetGoogleAuthURL(std::string_view state) const;
  // Exchanges the code, reads the profile, finds, links or creates the customer, signs in.
  errors::Result<SignedIn> HandleGoogleCallback(std::string_view code) const;

 private:
  // The database, or db::ErrNoConnection.
  errors::Result<sql::Pool*> pool() const;
  // Access and refresh token for a customer who has just been allowed in.
  errors::Result<SignedIn> signIn(const model::Customer& customer) const;
  // A spent refresh token presented again after the reuse interval: revokes its account's
  // refresh tokens (the whole family) and logs a warning.
  void detectReuse(sql::Pool& db, std::string_view digest) const;
  errors::Result<model::Customer> findOrCreateGoogleUser(const view::GoogleUserInfo& info) const;
  // The hash that a login without a stored hash compares against (flows.cpp): the one of the
  // first service built, made by its constructor at start.
  static std::shared_ptr<const std::string> sharedDummyHash();

  std::shared_ptr<sql::Pool> db_;
  const config::Config* cfg_;
  const config::AuthConfig* config_;
  emailService::EmailService email_;
  std::shared_ptr<const std::string> dummyHash_;
};

// The service over the process-wide configuration and database handle.
AuthService NewAuthService();

// SHA-256 of the text as 64 lower-case hexadecimal characters.
std::string hashToken(std::string_view text);

// Succeeds when the password meets the policy of kPasswordPattern; else ErrInvalidPassword.
errors::Result<> validatePassword(std::string_view password);
// The password policy as a regular expression (published to the front end as well).
inline constexpr std::string_view kPasswordPattern = R"(^(?=.*[a-z])(?=.*[A-Z])(?=.*\d).{10,}$)";

}  // namespace authService
