#pragma once
// AuthService: access and refresh tokens (token service) and the flows of local accounts.
// It keeps no state of its own: everything lives in the database, which it reaches through
// the handle it was built with (absent when the process has no database connection).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/config.hpp"
#include "app/model/customer.hpp"
#include "app/model/mfa.hpp"
#include "app/service/authService/jwt_claims.hpp"
#include "app/service/authService/throttle.hpp"
#include "app/service/emailService/emailService.hpp"
#include "app/view/google_user_info.hpp"
#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace authService {

// A customer signed in: the answer for the client and the raw refresh token for its cookie.
// A customer signed in: the answer for the client and the raw refresh token for its cookie. With
// two-step sign-in on, a sign-in of an enrolled account stops after its first step: then only
// MFAToken is set, the one-time token that the second step (CompleteLogin) presents.
struct SignedIn {
  model::AuthResponse Response;
  std::string RefreshToken;
  std::string MFAToken;
};

// A sign-in attempt: where it comes from, for the throttle, and when the throttle refused it
// (ErrTooManyAttempts) the whole seconds to wait.
struct Attempt {
  std::string clientIP;
  int64_t retryAfter = 0;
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
  // With throttling on, an attempt is counted for the account (or the address without one) and
  // for its client before the password is checked; one that passes a limit is refused with
  // ErrTooManyAttempts and `attempt.retryAfter` set.
  errors::Result<SignedIn> Login(const model::LoginRequest& req, Attempt& attempt) const;
  errors::Result<SignedIn> Login(const model::LoginRequest& req) const;
  errors::Result<> Register(const model::RegisterRequest& req) const;
  errors::Result<SignedIn> CompleteRegistration(const model::CompleteRegistrationRequest& req) const;
  errors::Result<> RequestPasswordReset(std::string_view email) const;
  errors::Result<> ResetPassword(std::string_view token, std::string_view newPassword) const;

  // --- throttling (AUTH_LOGIN_MAX_FAILURES within AUTH_LOGIN_FAILURE_WINDOW; off when either
  // is unset or zero; throttle.hpp). Counts a request of `scope` (throttle::kForgotClient,
  // kRegisterClient) from the client: the whole seconds to wait, 0 to go on. A database failure
  // holds nobody back.
  int64_t CountRequest(std::string_view scope, std::string_view clientIP) const;

  // --- two-step sign-in (mfa.cpp; AUTH_MFA=true). Wrong codes count toward the login throttle.
  // A new secret waiting for its first code (ErrMFAAlreadyEnrolled when one is on already).
  errors::Result<model::TotpSetup> SetupTOTP(uint64_t customerID) const;
  // Turns the waiting secret on with a current code of it (ErrInvalidMFACode); its ten recovery
  // codes, shown this once. The code's step cannot serve a sign-in.
  errors::Result<model::RecoveryCodes> ConfirmTOTP(uint64_t customerID, std::string_view code,
                                                   Attempt& attempt) const;
  // Turns it off with a current code or a recovery code.
  errors::Result<> DisableTOTP(uint64_t customerID, const model::MFACodeRequest& req, Attempt& attempt) const;
  // The second step of a sign-in: ErrInvalidMFAToken for an unknown, spent or expired token,
  // ErrInvalidMFACode for a wrong or reused code.
  errors::Result<SignedIn> CompleteLogin(const model::MFALoginRequest& req, Attempt& attempt) const;
  // Whether the account must still enrol before it may do anything else (AUTH_MFA_REQUIRED_ROLES).
  errors::Result<bool> MustEnrol(uint64_t customerID, std::string_view role) const;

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
  SignedIn signedIn(const model::Customer& customer, std::string access, std::string refresh) const;
  // After the first step: signIn, or for an account with a second step its challenge.
  errors::Result<SignedIn> signInOrChallenge(const model::Customer& customer) const;
  // The account's code or recovery code checked and used up: ErrInvalidMFACode otherwise.
  errors::Result<> checkSecondStep(uint64_t customerID, std::string_view code,
                                   std::string_view recoveryCode) const;
  // A spent refresh token presented again after the reuse interval: revokes its account's
  // refresh tokens (the whole family) and logs a warning.
  void detectReuse(sql::Pool& db, std::string_view digest) const;
  // Counts a sign-in attempt for `account` (accountKey, addressKey) and for its client before it
  // is checked: ErrTooManyAttempts when either count passes its limit (the attempt is taken
  // back); a database error when it cannot be counted.
  errors::Result<> admit(std::string_view account, Attempt& attempt) const;
  enum class Outcome { Failed, NotFailed, SignedIn };
  // After the check: a failure keeps its counts, anything else takes them back; a sign-in
  // clears the account's.
  void settle(std::string_view account, const Attempt& attempt, Outcome outcome) const;
  errors::Result<SignedIn> checkLogin(const errors::Result<model::Customer>& customer,
                                      const model::LoginRequest& req) const;
  errors::Result<model::Customer> findOrCreateGoogleUser(const view::GoogleUserInfo& info) const;
  // The hash that a login without a stored hash compares against (flows.cpp): the one of the
  // first service built, made by its constructor at start.
  static std::shared_ptr<const std::string> sharedDummyHash();

  std::shared_ptr<sql::Pool> db_;
  std::optional<throttle::Attempts> attempts_;  // with throttling on and a database
  std::string mfaKey_;                          // AUTH_MFA_KEY as bytes; empty with AUTH_MFA off
  const config::Config* cfg_;
  const config::AuthConfig* config_;
  emailService::EmailService email_;
  std::shared_ptr<const std::string> dummyHash_;
};

// The service over the process-wide configuration and database handle.
AuthService NewAuthService();

// Creates the tables of the protections that `cfg` turns on (qel_auth_attempts for throttling,
// qel_rotated_refresh_tokens for reuse detection) where they are missing, saying so in one log
// line each; an error naming the setting and the table when one cannot be created, for a
// protection that is on must never be silently off.
errors::Result<> PrepareTables(sql::Pool& db, const config::AuthConfig& cfg);

// With AUTH_MFA=true: AUTH_MFA_KEY must be 64 hexadecimal characters (32 bytes), and the code
// library ready; an error naming the setting otherwise. Run once at start.
errors::Result<> CheckMFASettings(const config::AuthConfig& cfg);

// SHA-256 of the text as 64 lower-case hexadecimal characters.
std::string hashToken(std::string_view text);

// Succeeds when the password meets the policy of kPasswordPattern; else ErrInvalidPassword.
errors::Result<> validatePassword(std::string_view password);
// The password policy as a regular expression (published to the front end as well).
inline constexpr std::string_view kPasswordPattern = R"(^(?=.*[a-z])(?=.*[A-Z])(?=.*\d).{10,}$)";

}  // namespace authService
