#include "platform/crypto/bcrypt.hpp"
// Each hash takes tens of milliseconds of CPU: it runs on the compute pool, so a network
// thread never computes one (see fiber::Compute).

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "platform/fiber/fiber.hpp"

namespace crypto {

const errors::Error ErrPasswordTooLong = errors::New("bcrypt: password length exceeds 72 bytes");

namespace {

constexpr std::string_view kPrefix = "$2a$";
constexpr size_t kHashLength = 60;
// Entropy for the salt: bcrypt takes 16 bytes.
constexpr int kSaltBytes = 16;

bool Hashable(std::string_view password) {
  return password.size() <= kBcryptMaxPassword && password.find('\0') == std::string_view::npos;
}

// crypt_data is large (about 32 KiB): keep it off the threads' stacks.
std::unique_ptr<crypt_data> NewCryptData() {
  auto d = std::make_unique<crypt_data>();
  std::memset(d.get(), 0, sizeof(crypt_data));
  return d;
}

}  // namespace

errors::Result<std::string> BcryptHash(std::string_view password, int cost) {
  if (password.size() > kBcryptMaxPassword) return errors::Fail(ErrPasswordTooLong);
  if (password.find('\0') != std::string_view::npos) {
    return errors::Fail(errors::New("bcrypt: password contains a NUL byte"));
  }
  unsigned char entropy[kSaltBytes];
  if (RAND_bytes(entropy, kSaltBytes) != 1)
    return errors::Fail(errors::New("bcrypt: reading random bytes failed"));
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(kPrefix.data(), static_cast<unsigned long>(cost),
                       reinterpret_cast<const char*>(entropy), kSaltBytes, setting,
                       sizeof setting) == nullptr) {
    return errors::Fail(errors::New("bcrypt: invalid cost"));
  }
  const std::string pw(password);
  std::string hash;
  fiber::Compute([&] {
    auto data = NewCryptData();
    const char* out = crypt_rn(pw.c_str(), setting, data.get(), sizeof(crypt_data));
    if (out != nullptr) hash = out;
  });
  if (!hash.starts_with(kPrefix) || hash.size() != kHashLength) {
    return errors::Fail(errors::New("bcrypt: hashing failed"));
  }
  return hash;
}

bool BcryptCompare(std::string_view hash, std::string_view password) {
  if (hash.size() != kHashLength || hash.substr(0, 2) != "$2" || !Hashable(password)) return false;
  const std::string pw(password), setting(hash);
  bool same = false;
  fiber::Compute([&] {
    auto data = NewCryptData();
    const char* out = crypt_rn(pw.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
    // On failure crypt_rn returns NULL or a short "*0"/"*1" marker; neither has the length of a hash.
    same = out != nullptr && std::strlen(out) == kHashLength &&
           CRYPTO_memcmp(out, hash.data(), kHashLength) == 0;
  });
  return same;
}

}  // namespace crypto
