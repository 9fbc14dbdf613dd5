#pragma once
// Time-based one-time codes (RFC 6238: HMAC-SHA1, 6 digits, 30-second steps counted from the
// Unix epoch), computed by liboath, and the base32 text (RFC 4648, without padding) in which
// authenticator apps take the secret.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace totp {

inline constexpr unsigned kDigits = 6;
inline constexpr unsigned kPeriodSeconds = 30;
inline constexpr size_t kSecretBytes = 20;  // 160 bits, as RFC 4226 recommends

using Time = std::chrono::system_clock::time_point;

// Makes the library ready; once at start, before any other call of this file.
errors::Result<> Init();

// The step of `t`: whole periods since the epoch.
uint64_t StepAt(Time t);
// The code of `secret` (raw bytes) for `step`, 6 digits.
std::string Code(std::string_view secret, uint64_t step);
// The step, within `window` steps either side of the one of `now`, whose code `code` is; nullopt
// when there is none or `code` is not 6 digits.
std::optional<uint64_t> Match(std::string_view secret, std::string_view code, Time now, unsigned window = 1);

// "JBSWY3DPEHPK3PXP" for the bytes "Hello!\xde\xad\xbe\xef".
std::string Base32(std::string_view bytes);

// The address an authenticator app takes the secret from (scanned from its QR code):
// "otpauth://totp/Kelvo%20Manager:ada%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Kelvo%20Manager&digits=6&period=30"
// for the issuer "Kelvo Manager", the account "ada@example.com" and that base32 secret.
std::string URI(std::string_view issuer, std::string_view account, std::string_view base32Secret);

}  // namespace totp
