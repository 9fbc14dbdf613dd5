#pragma once
// SHA-256 (FIPS 180-4) as 64 lower-case hexadecimal characters.
#include <string>
#include <string_view>

namespace crypto {

std::string SHA256Hex(std::string_view bytes);

// Lower-case hexadecimal form of `bytes`, high nibble first.
std::string Hex(std::string_view bytes);

}  // namespace crypto
