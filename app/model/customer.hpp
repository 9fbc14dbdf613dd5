#pragma once
// Account records: the stored customer, the stored refresh token, the session view handed to
// clients and handlers, and the request and response records of the authentication API.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/columns/columns.hpp"
#include "platform/json/writer.hpp"

namespace model {

using Time = std::chrono::system_clock::time_point;

// "user", "editor" or "admin" ("editor" is only ever given by an administrator).
using CustomerRole = std::string;
inline constexpr std::string_view RoleUser = "user";
inline constexpr std::string_view RoleEditor = "editor";
inline constexpr std::string_view RoleAdmin = "admin";
inline bool IsRole(std::string_view role) {
  return role == RoleUser || role == RoleEditor || role == RoleAdmin;
}

// How an account signs in: "local" (e-mail and password) or "google".
using AuthProvider = std::string;
inline constexpr std::string_view ProviderLocal = "local";
inline constexpr std::string_view ProviderGoogle = "google";

struct UserSession;

// A row of qel_customers.
struct Customer {
  uint64_t ID = 0;
  std::string Email;
  std::string Password;  // bcrypt hash; empty for accounts made by Google sign-in
  std::string FirstName;
  std::string LastName;
  CustomerRole Role;
  AuthProvider Provider;
  std::string ProviderID;
  std::string AvatarURL;
  bool IsActive = false;
  bool EmailVerified = false;
  std::string EmailVerificationToken;  // SHA-256 hex of the pending token
  std::optional<Time> EmailVerificationExpires;
  std::string PasswordResetToken;  // SHA-256 hex of the pending token
  std::optional<Time> PasswordResetExpires;
  std::optional<Time> LastPasswordResetRequest;
  std::optional<Time> LastLoginAt;
  std::string Lang;
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;

  static constexpr std::string_view TableName = "qel_customers";

  bool IsAdmin() const { return Role == RoleAdmin; }
  bool CanManageUsers() const { return IsAdmin(); }
  // "First Last" as they are; the e-mail address when both names are empty.
  std::string FullName() const;
  UserSession ToSession() const;
};
// The row of qel_customers, the key first, and its JSON form (secrets and soft deletion never
// written). Reads select these columns; an insert and the full-row save write all but the key.
inline constexpr columns::Column<Customer> kCustomerColumns[] = {
    {"id", &Customer::ID},
    {"email", &Customer::Email},
    {"password", &Customer::Password, columns::kNoJSON},
    {"first_name", &Customer::FirstName},
    {"last_name", &Customer::LastName},
    {"role", &Customer::Role},
    {"provider", &Customer::Provider},
    {"provider_id", &Customer::ProviderID, columns::kOmitEmpty},
    {"avatar_url", &Customer::AvatarURL, columns::kOmitEmpty},
    {"is_active", &Customer::IsActive},
    {"email_verified", &Customer::EmailVerified},
    {"email_verification_token", &Customer::EmailVerificationToken, columns::kNoJSON},
    {"email_verification_expires", &Customer::EmailVerificationExpires, columns::kNoJSON},
    {"password_reset_token", &Customer::PasswordResetToken, columns::kNoJSON},
    {"password_reset_expires", &Customer::PasswordResetExpires, columns::kNoJSON},
    {"last_password_reset_request", &Customer::LastPasswordResetRequest, columns::kNoJSON},
    {"last_login_at", &Customer::LastLoginAt, columns::kOmitEmpty},
    {"lang", &Customer::Lang},
    {"created_at", &Customer::CreatedAt},
    {"updated_at", &Customer::UpdatedAt},
    {"deleted_at", &Customer::DeletedAt, columns::kNoJSON},
};
void to_json(json::Writer& w, const Customer& c);
// An account as administrators list it, without secrets: {"user_id", "email", "first_name",
// "last_name", "role", "provider", "is_active", "email_verified", "last_login_at" (null when
// never), "created_at"}.
inline constexpr columns::Column<Customer> kAdminAccountKeys[] = {
    {"id", "user_id", &Customer::ID},
    {"email", &Customer::Email},
    {"first_name", &Customer::FirstName},
    {"last_name", &Customer::LastName},
    {"role", &Customer::Role},
    {"provider", &Customer::Provider},
    {"is_active", &Customer::IsActive},
    {"email_verified", &Customer::EmailVerified},
    {"last_login_at", &Customer::LastLoginAt},
    {"created_at", &Customer::CreatedAt},
};

// A row of qel_refresh_tokens; never serialised.
struct RefreshToken {
  uint64_t ID = 0;
  uint64_t CustomerID = 0;
  std::string TokenHash;  // SHA-256 hex of the raw token
  Time ExpiresAt{};
  std::optional<Time> CreatedAt;

  static constexpr std::string_view TableName = "qel_refresh_tokens";
};

// The row of qel_refresh_tokens, the key first; an insert writes all but the key.
inline constexpr columns::Column<RefreshToken> kRefreshTokenColumns[] = {
    {"id", &RefreshToken::ID},
    {"customer_id", &RefreshToken::CustomerID},
    {"token_hash", &RefreshToken::TokenHash},
    {"expires_at", &RefreshToken::ExpiresAt},
    {"created_at", &RefreshToken::CreatedAt},
};

// The signed-in customer as clients and handlers see it. Username is never filled.
struct UserSession {
  uint64_t UserID = 0;
  std::string Email;
  std::string Username;
  CustomerRole Role;
  std::string FirstName;
  std::string LastName;
  std::string Lang;
};
inline constexpr columns::Column<UserSession> kUserSessionKeys[] = {
    {"user_id", &UserSession::UserID},
    {"email", &UserSession::Email},
    {"username", &UserSession::Username},
    {"role", &UserSession::Role},
    {"first_name", &UserSession::FirstName},
    {"last_name", &UserSession::LastName},
    {"lang", &UserSession::Lang},
};
void to_json(json::Writer& w, const UserSession& s);

// The answer of every operation that signs a customer in.
struct AuthResponse {
  std::string AccessToken;
  std::string TokenType = "Bearer";
  int64_t ExpiresIn = 0;
  UserSession User;
};
void to_json(json::Writer& w, const AuthResponse& r);

// Request records: each field has the same key in JSON and in form data (the table's names);
// a missing key leaves the field empty. columns::FromFields<table> builds one from the bound body.
struct LoginRequest {
  std::string Email;
  std::string Password;
};
inline constexpr columns::Column<LoginRequest> kLoginRequestKeys[] = {
    {"email", &LoginRequest::Email},
    {"password", &LoginRequest::Password},
};

struct RegisterRequest {
  std::string Email;
  std::string Password;
  std::string ConfirmPassword;
  std::string FirstName;
  std::string LastName;
  std::string Lang;
};
inline constexpr columns::Column<RegisterRequest> kRegisterRequestKeys[] = {
    {"email", &RegisterRequest::Email},
    {"password", &RegisterRequest::Password},
    {"confirm_password", &RegisterRequest::ConfirmPassword},
    {"first_name", &RegisterRequest::FirstName},
    {"last_name", &RegisterRequest::LastName},
    {"lang", &RegisterRequest::Lang},
};

struct CompleteRegistrationRequest {
  std::string Token;
};
inline constexpr columns::Column<CompleteRegistrationRequest> kCompleteRegistrationRequestKeys[] = {
    {"token", &CompleteRegistrationRequest::Token},
};

struct ResetPasswordRequest {
  std::string Token;
  std::string Password;
};
inline constexpr columns::Column<ResetPasswordRequest> kResetPasswordRequestKeys[] = {
    {"token", &ResetPasswordRequest::Token},
    {"password", &ResetPasswordRequest::Password},
};

}  // namespace model
