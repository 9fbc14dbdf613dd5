/*
 * Seals and opens byte strings with OpenSSL's AES-256-GCM, and prepares the key and random bytes
 * this needs. Seal draws a nonce through RandomBytes and returns it in front of the ciphertext and
 * tag; Open cuts the same three parts out by their fixed sizes, so the two must agree on the
 * layout. Keys pass as raw bytes, and SealKeyFromHex turns the written form into that. Failures
 * come back as error results, not exceptions.
 */
#include "platform/crypto/aead.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace crypto {
namespace {

constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

const errors::Error ErrSeal = errors::New("sealing failed");
// Open gives this one error for each of its failures, so a caller cannot tell a value that is too
// short from a wrong key or context.
const errors::Error ErrOpen = errors::New("the sealed value does not open with this key");

}  // namespace

std::string FromHex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Bad input and empty input both give "", so a caller that must tell them apart has to check the
  // length, as SealKeyFromHex does.
  if (hex.size() % 2 != 0) return {};
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return {};
    // The first digit is the high half: "7f" gives 7 * 16 + 15 = 127.
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

errors::Result<std::string> SealKeyFromHex(std::string_view hex) {
  std::string key = FromHex(hex);
  // This also catches text that is not hexadecimal, since FromHex turns it into "", whose size is
  // 0.
  if (key.size() != kSealKeyBytes) {
    return errors::Fail(errors::New("a key must be " + std::to_string(2 * kSealKeyBytes) +
                                    " hexadecimal characters (openssl rand -hex 32)"));
  }
  return key;
}

errors::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(Bytes(out), static_cast<int>(n)) != 1) {
    return errors::Fail(errors::New("random source: reading " + std::to_string(n) + " bytes failed"));
  }
  return out;
}

errors::Result<std::string> Seal(std::string_view key, std::string_view plain, std::string_view context) {
  if (key.size() != kSealKeyBytes) return errors::Fail(ErrSeal);
  auto nonce = RandomBytes(kNonceBytes);
  if (!nonce) return nonce;
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out = *nonce;
  // Room for all three parts at once: 5 bytes of plain text make 12 + 5 + 16 = 33. The nonce
  // already stands at the front, and resize keeps it.
  out.resize(kNonceBytes + plain.size() + kTagBytes);
  int n = 0;
  // The order is fixed by GCM: key and nonce, then the context (a null output marks it as
  // authenticated only), then the text, and the tag only after the final step. The first failing
  // call stops the chain.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(*nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, Bytes(context), static_cast<int>(context.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), Bytes(out) + kNonceBytes, &n, Bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(out) + kNonceBytes + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          Bytes(out) + kNonceBytes + plain.size()) != 1) {
    return errors::Fail(ErrSeal);
  }
  return out;
}

errors::Result<std::string> Open(std::string_view key, std::string_view sealed, std::string_view context) {
  // The length check comes before the cuts below, whose unsigned subtraction would wrap on a
  // shorter value. Exactly 28 bytes is allowed: a sealed empty text.
  if (key.size() != kSealKeyBytes || sealed.size() < kNonceBytes + kTagBytes) return errors::Fail(ErrOpen);
  const std::string_view nonce = sealed.substr(0, kNonceBytes);
  const std::string_view body = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
  // Copied because the control call takes the tag through a non-const pointer.
  std::string tag(sealed.substr(sealed.size() - kTagBytes));
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(body.size(), '\0');
  int n = 0;
  // The expected tag must be set before the final step, which compares it. Until that succeeds,
  // `out` holds unverified text, so a failure returns the error and drops it.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, Bytes(context), static_cast<int>(context.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(out), &n, Bytes(body), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, Bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), Bytes(out) + n, &n) != 1) {
    return errors::Fail(ErrOpen);
  }
  return out;
}

}  // namespace crypto
