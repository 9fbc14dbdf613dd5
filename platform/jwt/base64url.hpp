#pragma once
// base64url without padding (RFC 4648 §5), the segment encoding of compact JWS.
#include <optional>
#include <string>
#include <string_view>

namespace jwt {

std::string Base64URLEncode(std::string_view bytes);
// nullopt for any character outside the alphabet (padding included) or an impossible length.
std::optional<std::string> Base64URLDecode(std::string_view text);

}  // namespace jwt
