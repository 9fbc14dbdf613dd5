#pragma once
// Secrets kept at rest under a key of the operator's: AES-256-GCM with a fresh random 96-bit
// nonce per sealing. The sealed form is one byte string: nonce (12 bytes), ciphertext (as long
// as the plain text), tag (16 bytes). `context` (say "qel_mfa_totp:42", the row it belongs to) is
// authenticated but not stored, so a sealed value copied to another row does not open there.
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace crypto {

inline constexpr size_t kSealKeyBytes = 32;

// `key` must be kSealKeyBytes long.
errors::Result<std::string> Seal(std::string_view key, std::string_view plain, std::string_view context);
// Fails for a wrong key, a wrong context or any change to `sealed`.
errors::Result<std::string> Open(std::string_view key, std::string_view sealed, std::string_view context);

// The bytes of hexadecimal text (either case); "" when it is not an even number of hex digits.
std::string FromHex(std::string_view hex);
// A key written as 2 * kSealKeyBytes hexadecimal characters (openssl rand -hex 32), as bytes.
errors::Result<std::string> SealKeyFromHex(std::string_view hex);

// `n` random bytes.
errors::Result<std::string> RandomBytes(size_t n);

}  // namespace crypto
