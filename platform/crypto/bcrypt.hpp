#pragma once
// bcrypt password hashes ("$2a$", 60 characters) on libxcrypt.
// bcrypt reads at most 72 bytes of a password and stops at a NUL byte; libxcrypt would
// silently ignore the rest, so such passwords are refused here instead.
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace crypto {

inline constexpr size_t kBcryptMaxPassword = 72;
inline constexpr int kBcryptDefaultCost = 10;

extern const errors::Error ErrPasswordTooLong;  // "bcrypt: password length exceeds 72 bytes"

// A new "$2a$" hash with a fresh random salt.
errors::Result<std::string> BcryptHash(std::string_view password, int cost = kBcryptDefaultCost);

// True when `password` is the one hashed in `hash`. An empty or malformed hash, and a
// password bcrypt could not have hashed in full, never match. Compares in constant time.
bool BcryptCompare(std::string_view hash, std::string_view password);

}  // namespace crypto
