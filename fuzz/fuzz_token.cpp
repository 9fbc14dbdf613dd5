// Access-token parsing and verification on arbitrary text, plus one property: whatever payload
// we sign must come back with a valid signature.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/jwt/base64url.hpp"
#include "platform/jwt/jwt.hpp"

namespace {

constexpr std::string_view kSecret = "fuzz-secret";

errors::Result<std::string> Key(const jwt::Token& t) {
  if (!jwt::IsHMAC(t.alg)) return errors::Fail(errors::New("unexpected signing method: " + t.alg));
  return std::string(kSecret);
}

// Reads the payload the way the access-token claims are read: an unsigned id and texts.
errors::Result<> Decode(const boost::json::object& payload) {
  for (const auto& [key, value] : payload) {
    if (value.is_null()) continue;
    const bool text = key == "email" || key == "username" || key == "customer_role" || key == "first_name" ||
                      key == "last_name";
    const bool ok = key == "user_id" ? value.is_uint64() || (value.is_int64() && value.get_int64() >= 0)
                                     : !text || value.is_string();
    if (!ok) return errors::Fail(errors::New("claim of the wrong kind"));
  }
  return {};
}

errors::Result<jwt::Token> Validate(std::string_view token) {
  return jwt::Parse(token, Key, Decode, std::chrono::system_clock::now());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)Validate(input);

  // The input as a payload: signing it must give a token whose signature verifies.
  auto token = jwt::SignHS256(input, kSecret);
  if (!token) std::abort();
  auto back = Validate(*token);
  if (!back && back.error().Is(jwt::ErrTokenSignatureInvalid)) std::abort();
  if (!back && back.error().Is(jwt::ErrTokenUnverifiable)) std::abort();

  // Every segment codec round trip holds.
  auto decoded = jwt::Base64URLDecode(jwt::Base64URLEncode(input));
  if (!decoded || *decoded != input) std::abort();
  return 0;
}
