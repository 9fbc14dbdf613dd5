#pragma once
// JSON Web Tokens in compact JWS form, signed with HMAC.
// Signing writes the header {"alg":"HS256","typ":"JWT"} and the caller's payload bytes as
// given, so the member order of the payload is the caller's. Verification follows the usual
// order: decode the three segments, decode the claims, find the key for the header's "alg",
// check the signature (constant time), and only then the time claims "exp" and "nbf".
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

namespace jwt {

using Time = std::chrono::system_clock::time_point;

// Failure kinds of Parse; each failure is (or wraps) one of them.
extern const errors::Error ErrTokenMalformed;         // "token is malformed"
extern const errors::Error ErrTokenUnverifiable;      // "token is unverifiable"
extern const errors::Error ErrTokenSignatureInvalid;  // "token signature is invalid"
extern const errors::Error ErrTokenInvalidClaims;     // "token has invalid claims"
extern const errors::Error ErrTokenExpired;           // "token is expired"
extern const errors::Error ErrTokenNotValidYet;       // "token is not valid yet"

// The registered claims of RFC 7519 §4.1. Numeric dates are whole seconds since the epoch:
// a JSON number (fractions allowed, cut down to the second) or a string holding one.
struct RegisteredClaims {
  std::string Issuer;                 // iss
  std::string Subject;                // sub
  std::vector<std::string> Audience;  // aud: a string or an array of strings
  std::optional<int64_t> ExpiresAt;   // exp
  std::optional<int64_t> NotBefore;   // nbf
  std::optional<int64_t> IssuedAt;    // iat
  std::string ID;                     // jti
};

struct Token {
  boost::json::object header;
  boost::json::object payload;
  std::string alg;  // the header's "alg" (empty when absent or not text)
  RegisteredClaims claims;
};

// Returns the key for a token (after its header and claims are decoded), or the failure to report.
using KeyFunc = std::function<errors::Result<std::string>(const Token&)>;
// Decodes the caller's own claims from the payload; a failure makes the token malformed.
using ClaimsDecoder = std::function<errors::Result<>(const boost::json::object&)>;

// The HMAC algorithms ("HS256", "HS384", "HS512").
bool IsHMAC(std::string_view alg);

// header.payload.signature with HS256 over `payload_json` under `key`.
errors::Result<std::string> SignHS256(std::string_view payload_json, std::string_view key);

// Verifies `token` at the instant `now`: "exp" must lie after now (no leeway), "nbf" must not.
errors::Result<Token> Parse(std::string_view token, const KeyFunc& key, const ClaimsDecoder& decode,
                            Time now);

}  // namespace jwt
