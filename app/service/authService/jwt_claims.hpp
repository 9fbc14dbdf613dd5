#pragma once
// The claims of an access token and their JSON form in the token's payload.
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "app/model/customer.hpp"
#include "platform/errors/errors.hpp"
#include "platform/json/writer.hpp"
#include "platform/jwt/jwt.hpp"

namespace authService {

struct JWTClaims {
  uint64_t UserID = 0;
  std::string Email;
  std::string Username;
  model::CustomerRole Role;
  std::string FirstName;
  std::string LastName;
  jwt::RegisteredClaims RegisteredClaims;
};

// The claims issued to `customer` at `now`: "iat" = now and "exp" = now + lifetime, both
// cut down to the whole second.
JWTClaims NewJWTClaims(const model::Customer& customer, std::chrono::system_clock::time_point now,
                       int64_t lifetimeSeconds);

// user_id, email, username, customer_role, first_name, last_name, then the registered claims
// that are set (iss, sub, aud, exp, nbf, iat, jti).
void to_json(json::Writer& w, const JWTClaims& c);

// Reads the own claims from a verified payload (the registered ones come from jwt::Parse).
errors::Result<> decodeClaims(const boost::json::object& payload, JWTClaims& out);

}  // namespace authService
