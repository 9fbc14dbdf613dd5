/*
 * Signs payloads as compact HS256 tokens and verifies HMAC-signed ones. Parse splits the text,
 * turns the first two segments into JSON objects, and fills one Token step by step: header,
 * payload, registered claims, algorithm. The key callback sees that Token before the signature has
 * been checked, so its contents are still unproven there. Signing and verifying share one MAC
 * helper, and both compute it over the encoded text, not the decoded JSON. Failures from the claim
 * readers carry no token error kind of their own; Parse folds their text into a malformed-token
 * failure.
 */
#include "platform/jwt/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/jwt/base64url.hpp"

namespace jwt {

const errors::Error ErrTokenMalformed = errors::New("token is malformed");
const errors::Error ErrTokenUnverifiable = errors::New("token is unverifiable");
const errors::Error ErrTokenSignatureInvalid = errors::New("token signature is invalid");
const errors::Error ErrTokenInvalidClaims = errors::New("token has invalid claims");
const errors::Error ErrTokenExpired = errors::New("token is expired");
const errors::Error ErrTokenNotValidYet = errors::New("token is not valid yet");

namespace {

constexpr std::string_view kHS256Header = R"({"alg":"HS256","typ":"JWT"})";

errors::Failure Malformed(std::string_view what) {
  return errors::Fail(errors::Wrap(what, ErrTokenMalformed));
}

// Maps an algorithm name to its digest by exact, case-sensitive match. Null for every other name,
// "none" and the empty string included, is what makes Parse refuse the token.
const EVP_MD* HashFor(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

std::optional<std::string> Mac(const EVP_MD* md, std::string_view key, std::string_view data) {
  static const unsigned char kNoKey = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty view may hold a null pointer, and OpenSSL's HMAC setup can read a null key as "keep
  // the earlier key". Pointing at a real byte with length 0 states an empty key plainly.
  const void* k = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  if (HMAC(md, k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out, &len) == nullptr) {
    return std::nullopt;
  }
  // The length is passed because a digest may contain zero bytes; len is 32, 48 or 64 depending on
  // the hash.
  return std::string(reinterpret_cast<const char*>(out), len);
}

// The grammar of a JSON number, which is what a numeric date given as text must hold.
bool IsJSONNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // After a leading 0 no further digit may follow: in "012" the scan stops at '1', and the final
  // length check rejects it.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Whole seconds, cut down (floor) as fractional dates are; far-off values saturate.
std::optional<int64_t> Seconds(double f) {
  if (!std::isfinite(f)) return std::nullopt;
  const double fl = std::floor(f);
  // The bounds lie just inside the int64 limits (about 9.223e18), because casting a double outside
  // that range is undefined. Inside them floor decides: 1.9 gives 1 and -1.5 gives -2.
  if (fl >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (fl <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(fl);
}

// The result has two layers: a failure for a value of the wrong form, and a success holding an
// empty optional when the claim is absent or null. Parse skips the time check for an empty one.
errors::Result<std::optional<int64_t>> NumericDate(const boost::json::object& o, std::string_view name) {
  const auto* v = o.if_contains(name);
  if (v == nullptr || v->is_null()) return std::optional<int64_t>{};
  std::optional<int64_t> s;
  if (v->is_int64()) {
    s = v->get_int64();
  } else if (v->is_uint64()) {
    // Boost.JSON's parser picks uint64 only for integers above the int64 maximum, so saturating is
    // right for all of them.
    s = std::numeric_limits<int64_t>::max();
  } else if (v->is_double()) {
    s = Seconds(v->get_double());
  } else if (v->is_string() && IsJSONNumber(v->get_string())) {
    const std::string text(v->get_string());
    errno = 0;
    const double f = std::strtod(text.c_str(), nullptr);
    // ERANGE covers overflow and underflow. "1e999" becomes infinite and leaves s empty, so it
    // fails; "1e-999" stays finite and counts as 0.
    if (errno != ERANGE || std::isfinite(f)) s = Seconds(f);
  }
  if (!s)
    return errors::Fail(errors::New(std::string("invalid numeric date in \"").append(name).append("\"")));
  return std::optional<int64_t>(s);
}

errors::Result<std::string> Text(const boost::json::object& o, std::string_view name) {
  const auto* v = o.if_contains(name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string())
    return errors::Fail(errors::New(std::string("\"").append(name).append("\" is not text")));
  return std::string(v->get_string());
}

// Both allowed forms end up as a list: "a" becomes one entry. An absent or null claim and an empty
// array all give an empty list.
errors::Result<std::vector<std::string>> Audience(const boost::json::object& o) {
  std::vector<std::string> out;
  const auto* v = o.if_contains("aud");
  if (v == nullptr || v->is_null()) return out;
  if (v->is_string()) {
    out.emplace_back(v->get_string());
    return out;
  }
  if (v->is_array()) {
    for (const auto& item : v->get_array()) {
      if (!item.is_string()) return errors::Fail(errors::New("\"aud\" holds a value that is not text"));
      out.emplace_back(item.get_string());
    }
    return out;
  }
  return errors::Fail(errors::New("\"aud\" is neither text nor a list of texts"));
}

errors::Result<RegisteredClaims> DecodeRegistered(const boost::json::object& o) {
  RegisteredClaims c;
  // Every claim is read before any is checked, so the order of the checks below decides which
  // failure is reported when several are bad.
  auto iss = Text(o, "iss");
  auto sub = Text(o, "sub");
  auto jti = Text(o, "jti");
  auto aud = Audience(o);
  auto exp = NumericDate(o, "exp");
  auto nbf = NumericDate(o, "nbf");
  auto iat = NumericDate(o, "iat");
  if (!iss) return errors::Fail(iss.error());
  if (!sub) return errors::Fail(sub.error());
  if (!jti) return errors::Fail(jti.error());
  if (!aud) return errors::Fail(aud.error());
  if (!exp) return errors::Fail(exp.error());
  if (!nbf) return errors::Fail(nbf.error());
  if (!iat) return errors::Fail(iat.error());
  c.Issuer = std::move(*iss);
  c.Subject = std::move(*sub);
  c.ID = std::move(*jti);
  c.Audience = std::move(*aud);
  // This unwraps only the result; the optional inside may still be empty.
  c.ExpiresAt = *exp;
  c.NotBefore = *nbf;
  c.IssuedAt = *iat;
  return c;
}

// A segment that must hold a JSON object; null counts as an empty one.
errors::Result<boost::json::object> DecodeObject(std::string_view segment, std::string_view what) {
  auto bytes = Base64URLDecode(segment);
  if (!bytes) return Malformed(std::string("could not base64 decode ").append(what));
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*bytes, ec);
  if (ec) return Malformed(std::string("could not JSON decode ").append(what));
  // The segment "bnVsbA" decodes to null and passes as an object without members. An empty segment
  // does not: empty text is no JSON and fails above.
  if (v.is_null()) return boost::json::object();
  if (!v.is_object()) return Malformed(std::string(what).append(" is not a JSON object"));
  return std::move(v.get_object());
}

}  // namespace

bool IsHMAC(std::string_view alg) { return HashFor(alg) != nullptr; }

errors::Result<std::string> SignHS256(std::string_view payload_json, std::string_view key) {
  std::string token = Base64URLEncode(kHS256Header);
  token += '.';
  token += Base64URLEncode(payload_json);
  // The MAC covers "header.payload" with its dot. The second dot may only be appended afterwards,
  // or Parse would compute a different value.
  auto sig = Mac(EVP_sha256(), key, token);
  if (!sig) return errors::Fail(errors::New("HMAC-SHA256 failed"));
  token += '.';
  token += Base64URLEncode(*sig);
  return token;
}

errors::Result<Token> Parse(std::string_view text, const KeyFunc& key, const ClaimsDecoder& decode,
                            Time now) {
  const size_t d1 = text.find('.');
  const size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  // Exactly two dots are required: "a.b" and "a.b.c.d" both fail. For "a.b.c" d1 is 1 and d2 is 3.
  if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) {
    return Malformed("token contains an invalid number of segments");
  }
  // A view of the text as received. Re-encoding the parsed objects could change member order or
  // spacing and so break the signature.
  const std::string_view signing_input = text.substr(0, d2);

  Token t;
  auto header = DecodeObject(text.substr(0, d1), "header");
  if (!header) return errors::Fail(header.error());
  t.header = std::move(*header);
  auto payload = DecodeObject(text.substr(d1 + 1, d2 - d1 - 1), "claims");
  if (!payload) return errors::Fail(payload.error());
  t.payload = std::move(*payload);
  auto registered = DecodeRegistered(t.payload);
  if (!registered) return Malformed("could not decode claims (" + registered.error().Text() + ")");
  t.claims = std::move(*registered);
  // An empty decoder is allowed and means there are no caller claims to check.
  if (decode) {
    if (auto r = decode(t.payload); !r) {
      return Malformed("could not decode claims (" + r.error().Text() + ")");
    }
  }
  if (const auto* alg = t.header.if_contains("alg"); alg != nullptr && alg->is_string())
    t.alg = alg->get_string();

  // The key lookup runs before the algorithm is looked up, so the callback may see a t.alg that is
  // refused right after.
  auto k = key(t);
  if (!k)
    return errors::Fail(
        errors::Wrap("error while executing keyfunc: " + k.error().Text(), ErrTokenUnverifiable));
  const EVP_MD* md = HashFor(t.alg);
  if (md == nullptr) return errors::Fail(errors::Wrap("signing method not supported", ErrTokenUnverifiable));

  auto sig = Base64URLDecode(text.substr(d2 + 1));
  if (!sig) return Malformed("could not base64 decode signature");
  auto want = Mac(md, *k, signing_input);
  // Sizes must match first, since CRYPTO_memcmp reads the given length from both buffers.
  if (!want || want->size() != sig->size() || CRYPTO_memcmp(want->data(), sig->data(), sig->size()) != 0) {
    return errors::Fail(ErrTokenSignatureInvalid);
  }

  // Flooring puts now on the same whole-second scale as the claims. With 100 as the claim, 99.9
  // counts as 99 and is not yet expired, while 100.0 is expired; for "nbf" 100.0 is already valid.
  const int64_t now_s = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  if (t.claims.ExpiresAt && now_s >= *t.claims.ExpiresAt) {
    return errors::Fail(errors::Wrap(ErrTokenInvalidClaims.Text(), ErrTokenExpired));
  }
  if (t.claims.NotBefore && *t.claims.NotBefore > now_s) {
    return errors::Fail(errors::Wrap(ErrTokenInvalidClaims.Text(), ErrTokenNotValidYet));
  }
  return t;
}

}  // namespace jwt
