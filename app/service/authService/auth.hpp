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
#include <vector>

#include "app/config/config.hpp"
#include "app/model/customer.hpp"
#include "app/model/mfa.hpp"
#include "app/model/session.hpp"
#include "app/service/auditService/audit.hpp"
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
  std::string userAgent{};  // for the session the sign-in starts
};

// A page of accounts by id; Next is the id to pass as `after` for the next page, 0 at the end.
struct UserPage {
  std::vector<model::Customer> Items;
  uint64_t Next = 0;
};

// What an administrator changes of an account; nullopt: kept.
struct UserChange {
  std::optional<std::string> Role;
  std::optional<bool> IsActive;
};

// Where a request comes from, as the session list and the audit trail show it.
struct Client {
  std::string IP;
  std::string UserAgent;
};

class AuthService {
 public:
  // `cfg` (and `audit`, when given) must outlive the service. Migrates qel_refresh_tokens and
  // creates qel_sessions when `db` is set (failures ignored).
  AuthService(std::shared_ptr<sql::Pool> db, const config::Config& cfg,
              const auditService::Trail* audit = nullptr);

  // --- token service
  errors::Result<std::string> generateAccessToken(const model::Customer& customer) const;
  // A new raw refresh token for the customer; only its digest is stored.
  errors::Result<std::string> createRefreshToken(uint64_t customerID) const;
  // Rotation: consumes the presented token and issues new credentials in the same session.
  // With reuse detection on, the consumed digest is remembered until the token would have
  // expired.
  errors::Result<SignedIn> RefreshToken(std::string_view raw, const Client& client = {}) const;
  // Ends the session of the token (logout).
  void RevokeRefreshToken(std::string_view raw) const;
  // Ends every session of the account.
  void RevokeAllRefreshTokens(uint64_t customerID) const;

  // --- sessions
  // The account's live sessions, the one used last first.
  errors::Result<std::vector<model::Session>> ListSessions(uint64_t customerID) const;
  // Ends the account's live session `id`: false when it has none of that id.
  errors::Result<bool> RevokeSession(uint64_t customerID, uint64_t id) const;
  // Ends every live session of the account but the one of the raw refresh token `keep`: how many.
  errors::Result<uint64_t> RevokeOtherSessions(uint64_t customerID, std::string_view keep) const;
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
  // ErrRegistrationClosed when AUTH_REGISTRATION does not let the address in.
  errors::Result<> Register(const model::RegisterRequest& req) const;
  errors::Result<SignedIn> CompleteRegistration(const model::CompleteRegistrationRequest& req,
                                                const Client& client = {}) const;
  // Whether AUTH_REGISTRATION lets a new account of `email` be made.
  bool RegistrationOpen(std::string_view email) const;
  errors::Result<> RequestPasswordReset(std::string_view email, const Client& client = {}) const;
  errors::Result<> ResetPassword(std::string_view token, std::string_view newPassword,
                                 const Client& client = {}) const;

  // --- account administration (admin.cpp)
  // Up to `limit` (1 to 100) live accounts after the id `after`, matching `q` when not empty.
  errors::Result<UserPage> ListUsers(std::string_view q, uint64_t after, size_t limit) const;
  // Applies `change` to the account `id` and answers it as stored: ErrUserNotFound for no such
  // account, ErrInvalidRole for a role other than user, editor and admin, ErrLastAdmin when the
  // last active administrator would stop being one. A deactivation ends every session of the
  // account at once. `by` is the administrator, recorded in the audit trail with `client`.
  errors::Result<model::Customer> UpdateUser(uint64_t id, const UserChange& change, uint64_t by,
                                             const Client& client = {}) const;
  // The first administrator (kelvo-server -create-admin): creates a verified, active account
  // with role admin, or promotes the existing one (its password kept when `password` is empty).
  // Answers the line to print. ErrInvalidBody for an address that is none, ErrInvalidPassword
  // for a password against the rules.
  errors::Result<std::string> CreateAdmin(std::string_view email, std::string_view password) const;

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
  // An administrator (`by`) turns an account's second step off for it, recovery codes and a
  // waiting enrolment included (a lost authenticator): ErrUserNotFound, ErrMFANotEnrolled when it
  // has none on. Recorded in the audit trail with `client`.
  errors::Result<> ResetTOTP(uint64_t customerID, uint64_t by, const Client& client) const;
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
  // A person without an account gets none while AUTH_REGISTRATION keeps them out
  // (ErrRegistrationClosed).
  errors::Result<SignedIn> HandleGoogleCallback(std::string_view code, const Client& client = {}) const;

 private:
  // The database, or db::ErrNoConnection.
  errors::Result<sql::Pool*> pool() const;
  // Access and refresh token for a customer who has just been allowed in, in a new session.
  errors::Result<SignedIn> signIn(const model::Customer& customer, const Client& client = {}) const;
  SignedIn signedIn(const model::Customer& customer, std::string access, std::string refresh) const;
  // After the first step: signIn, or for an account with a second step its challenge.
  errors::Result<SignedIn> signInOrChallenge(const model::Customer& customer,
                                             const Client& client = {}) const;
  // The account's code or recovery code checked and used up: ErrInvalidMFACode otherwise.
  errors::Result<> checkSecondStep(uint64_t customerID, std::string_view code,
                                   std::string_view recoveryCode) const;
  // A spent refresh token presented again after the reuse interval: revokes its account's
  // refresh tokens (the whole family) and logs a warning.
  void detectReuse(sql::Pool& db, std::string_view digest, const Client& client) const;
  // The session of a new sign-in's refresh token (its digest).
  errors::Result<> startSession(uint64_t customerID, const std::string& digest, const Client& client) const;
  // Deletes the refresh tokens of the `marked` sessions revoked at `at`; answers `marked`.
  errors::Result<uint64_t> endMarked(sql::Pool& db, uint64_t customerID, sql::Time at, uint64_t marked) const;
  // Records an event of the account (0: none known) in the audit trail, when it is on.
  void record(std::string_view event, uint64_t customerID, const Client& client,
              std::string detail = {}) const;
  // Counts a sign-in attempt for `account` (accountKey, addressKey) and for its client before it
  // is checked: ErrTooManyAttempts when either count passes its limit (the attempt is taken
  // back); a database error when it cannot be counted.
  errors::Result<> admit(std::string_view account, Attempt& attempt) const;
  enum class Outcome { Failed, NotFailed, SignedIn };
  // After the check: a failure keeps its counts, anything else takes them back; a sign-in
  // clears the account's.
  void settle(std::string_view account, const Attempt& attempt, Outcome outcome) const;
  errors::Result<SignedIn> checkLogin(const errors::Result<model::Customer>& customer,
                                      const model::LoginRequest& req, const Attempt& attempt) const;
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
  const auditService::Trail* audit_;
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
