/*
 * Draws bytes from OpenSSL's random generator and spells them out through Hex; a failed draw
 * becomes an error, and n = 0 gives an empty text without a draw.
 */
#include "platform/crypto/random.hpp"

#include <openssl/rand.h>

#include <string>
#include <vector>

#include "platform/crypto/sha256.hpp"

namespace crypto {

errors::Result<std::string> RandomHex(size_t n) {
  std::vector<unsigned char> buf(n);
  if (n > 0 && RAND_bytes(buf.data(), static_cast<int>(n)) != 1) {
    return errors::Fail(errors::New("random source: reading " + std::to_string(n) + " bytes failed"));
  }
  return Hex(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

}  // namespace crypto
