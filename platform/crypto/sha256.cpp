/*
 * Hashes a byte string in one OpenSSL call and spells the digest out with Hex, which also serves
 * other callers.
 */
#include "platform/crypto/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace crypto {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned so that bytes from 0x80 up stay positive; a negative value would index
  // outside kDigits.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string SHA256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    // Only a broken OpenSSL installation gets here.
    throw std::runtime_error("SHA-256 is unavailable");
  }
  // Only the first `len` bytes, 32 for SHA-256, were written; the buffer is sized for the largest
  // digest.
  return Hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace crypto
