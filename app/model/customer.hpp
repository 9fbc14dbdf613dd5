#pragma once
// Account records: the stored customer, the stored refresh token, the session view handed to
// clients and handlers, and the request and response records of the authentication API.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// A row of qel_customers (column = field name in snake case).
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
// The declared JSON form (secrets and soft-deletion never written).
void to_json(json::Writer& w, const Customer& c);

// A row of qel_refresh_tokens; never serialised.
struct RefreshToken {
  uint64_t ID = 0;
  uint64_t CustomerID = 0;
  std::string TokenHash;  // SHA-256 hex of the raw token
  Time ExpiresAt{};
  std::optional<Time> CreatedAt;

  static constexpr std::string_view TableName = "qel_refresh_tokens";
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
void to_json(json::Writer& w, const UserSession& s);

// The answer of every operation that signs a customer in.
struct AuthResponse {
  std::string AccessToken;
  std::string TokenType = "Bearer";
  int64_t ExpiresIn = 0;
  UserSession User;
};
void to_json(json::Writer& w, const AuthResponse& r);

// Request records: each field has the same key in JSON and in form data; a missing key
// leaves the field empty.
using Fields = std::map<std::string, std::string>;

struct LoginRequest {
  std::string Email;
  std::string Password;
  static constexpr std::array<std::string_view, 2> Keys{"email", "password"};
  static LoginRequest FromFields(const Fields& f);
};

struct RegisterRequest {
  std::string Email;
  std::string Password;
  std::string ConfirmPassword;
  std::string FirstName;
  std::string LastName;
  std::string Lang;
  static constexpr std::array<std::string_view, 6> Keys{"email",      "password",  "confirm_password",
                                                        "first_name", "last_name", "lang"};
  static RegisterRequest FromFields(const Fields& f);
};

struct CompleteRegistrationRequest {
  std::string Token;
  static constexpr std::array<std::string_view, 1> Keys{"token"};
  static CompleteRegistrationRequest FromFields(const Fields& f);
};

struct ResetPasswordRequest {
  std::string Token;
  std::string Password;
  static constexpr std::array<std::string_view, 2> Keys{"token", "password"};
  static ResetPasswordRequest FromFields(const Fields& f);
};

}  // namespace model
