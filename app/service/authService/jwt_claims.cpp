/*
 * Turns a customer into access-token claims, writes those claims as the JSON payload, and reads
 * them back from a parsed one. The key names written and read here must stay in step, since the
 * reader skips a key it does not find without reporting it. Registered claims are only written
 * here; reading fills just the customer's own fields.
 */
#include "app/service/authService/jwt_claims.hpp"

#include <boost/json/value.hpp>

namespace authService {
namespace {

// An absent or null key succeeds and leaves `out` as it was; a value of another type fails with
// the key in the message.
errors::Result<> Text(const boost::json::object& o, std::string_view key, std::string& out) {
  const auto* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string())
    return errors::Fail(errors::New(std::string("\"").append(key).append("\" is not text")));
  out = v->get_string();
  return {};
}

}  // namespace

JWTClaims NewJWTClaims(const model::Customer& customer, std::chrono::system_clock::time_point now,
                       int64_t lifetimeSeconds) {
  // With now at 1000.9 s and a lifetime of 900, iat is 1000 and exp 1900; both derive from the one
  // floored value, so they differ by exactly the lifetime.
  const int64_t iat = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  JWTClaims c{.UserID = customer.ID,
              .Email = customer.Email,
              .Username = customer.Email,
              .Role = customer.Role,
              .FirstName = customer.FirstName,
              .LastName = customer.LastName,
              .RegisteredClaims = {}};
  c.RegisteredClaims.ExpiresAt = iat + lifetimeSeconds;
  c.RegisteredClaims.IssuedAt = iat;
  return c;
}

void to_json(json::Writer& w, const JWTClaims& c) {
  const auto& r = c.RegisteredClaims;
  w.BeginObject()
      .Member("user_id", c.UserID)
      .Member("email", c.Email)
      .Member("username", c.Username)
      .Member("customer_role", c.Role)
      .Member("first_name", c.FirstName)
      .Member("last_name", c.LastName);
  if (!r.Issuer.empty()) w.Member("iss", r.Issuer);
  if (!r.Subject.empty()) w.Member("sub", r.Subject);
  if (!r.Audience.empty()) w.Member("aud", r.Audience);
  // The times are tested for presence, not value, so a time of 0 is still written, whereas an
  // empty string above is left out.
  if (r.ExpiresAt) w.Member("exp", *r.ExpiresAt);
  if (r.NotBefore) w.Member("nbf", *r.NotBefore);
  if (r.IssuedAt) w.Member("iat", *r.IssuedAt);
  if (!r.ID.empty()) w.Member("jti", r.ID);
  w.EndObject();
}

errors::Result<> decodeClaims(const boost::json::object& payload, JWTClaims& out) {
  if (const auto* v = payload.if_contains("user_id"); v != nullptr && !v->is_null()) {
    // Boost.JSON parses 42 as int64 and uses uint64 only above the int64 range, so both kinds are
    // accepted; -1 and 42.0 are refused.
    if (v->is_uint64()) {
      out.UserID = v->get_uint64();
    } else if (v->is_int64() && v->get_int64() >= 0) {
      out.UserID = static_cast<uint64_t>(v->get_int64());
    } else {
      return errors::Fail(errors::New("\"user_id\" is not an unsigned integer"));
    }
  }
  for (auto [key, field] : {std::pair{"email", &out.Email}, std::pair{"username", &out.Username},
                            std::pair{"customer_role", &out.Role}, std::pair{"first_name", &out.FirstName},
                            std::pair{"last_name", &out.LastName}}) {
    // Stops at the first bad claim, with the fields before it already set in `out`.
    if (auto r = Text(payload, key, *field); !r) return r;
  }
  return {};
}

}  // namespace authService
