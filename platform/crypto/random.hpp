#pragma once
// Bytes from the operating system's cryptographic random source.
#include <cstddef>
#include <string>

#include "platform/errors/errors.hpp"

namespace crypto {

// `n` random bytes as 2n lower-case hexadecimal characters.
errors::Result<std::string> RandomHex(size_t n);

}  // namespace crypto
