#include "app/model/customer.hpp"

namespace model {
namespace {

std::string Field(const Fields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  return it == f.end() ? std::string() : it->second;
}

}  // namespace

std::string Customer::FullName() const {
  if (FirstName.empty() && LastName.empty()) return Email;
  return FirstName + " " + LastName;
}

UserSession Customer::ToSession() const {
  return UserSession{.UserID = ID,
                     .Email = Email,
                     .Username = {},
                     .Role = Role,
                     .FirstName = FirstName,
                     .LastName = LastName,
                     .Lang = Lang};
}

void to_json(json::Writer& w, const Customer& c) {
  w.BeginObject();
  w.Member("id", c.ID)
      .Member("email", c.Email)
      .Member("first_name", c.FirstName)
      .Member("last_name", c.LastName);
  w.Member("role", c.Role).Member("provider", c.Provider);
  if (!c.ProviderID.empty()) w.Member("provider_id", c.ProviderID);
  if (!c.AvatarURL.empty()) w.Member("avatar_url", c.AvatarURL);
  w.Member("is_active", c.IsActive).Member("email_verified", c.EmailVerified);
  if (c.LastLoginAt) w.Member("last_login_at", *c.LastLoginAt);
  w.Member("lang", c.Lang).Member("created_at", c.CreatedAt).Member("updated_at", c.UpdatedAt);
  w.EndObject();
}

void to_json(json::Writer& w, const UserSession& s) {
  w.BeginObject()
      .Member("user_id", s.UserID)
      .Member("email", s.Email)
      .Member("username", s.Username)
      .Member("role", s.Role)
      .Member("first_name", s.FirstName)
      .Member("last_name", s.LastName)
      .Member("lang", s.Lang)
      .EndObject();
}

void to_json(json::Writer& w, const AuthResponse& r) {
  w.BeginObject()
      .Member("access_token", r.AccessToken)
      .Member("token_type", r.TokenType)
      .Member("expires_in", r.ExpiresIn)
      .Member("user", r.User)
      .EndObject();
}

LoginRequest LoginRequest::FromFields(const Fields& f) { return {Field(f, "email"), Field(f, "password")}; }

RegisterRequest RegisterRequest::FromFields(const Fields& f) {
  return {Field(f, "email"),      Field(f, "password"),  Field(f, "confirm_password"),
          Field(f, "first_name"), Field(f, "last_name"), Field(f, "lang")};
}

CompleteRegistrationRequest CompleteRegistrationRequest::FromFields(const Fields& f) {
  return {Field(f, "token")};
}

ResetPasswordRequest ResetPasswordRequest::FromFields(const Fields& f) {
  return {Field(f, "token"), Field(f, "password")};
}

}  // namespace model
