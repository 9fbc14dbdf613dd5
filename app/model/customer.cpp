/*
 * Derives a display name and a session view from a stored customer, and writes the JSON forms,
 * where the column tables decide which keys appear.
 */
#include "app/model/customer.hpp"

namespace model {

std::string Customer::FullName() const {
  // One empty name is enough to skip the e-mail fallback, and the space stays: "Ada" with no last
  // name gives "Ada ".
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

void to_json(json::Writer& w, const Customer& c) { columns::WriteJSON(w, c, kCustomerColumns); }

void to_json(json::Writer& w, const UserSession& s) { columns::WriteJSON(w, s, kUserSessionKeys); }

void to_json(json::Writer& w, const AuthResponse& r) {
  w.BeginObject()
      .Member("access_token", r.AccessToken)
      .Member("token_type", r.TokenType)
      .Member("expires_in", r.ExpiresIn)
      .Member("user", r.User)
      .EndObject();
}

}  // namespace model
