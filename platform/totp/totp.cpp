/*
 * Generates and checks time-based one-time codes through liboath, and builds the otpauth URI that
 * hands a secret to an authenticator app. Time is counted in steps of kPeriodSeconds since the
 * Unix epoch, and generation and matching use the same step numbers. Both take the secret as raw
 * bytes; only the URI takes it in Base32. The library has to be initialised before the other
 * calls.
 */
#include "platform/totp/totp.hpp"

#include <liboath/oath.h>

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cstdlib>
#include <memory>

namespace totp {
namespace {

bool SixDigits(std::string_view code) {
  return code.size() == kDigits &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Escaped(std::string_view s) {
  return boost::urls::encode(boost::urls::string_view(s.data(), s.size()), boost::urls::unreserved_chars);
}

time_t Seconds(Time t) { return std::chrono::system_clock::to_time_t(t); }

}  // namespace

errors::Result<> Init() {
  if (int rc = oath_init(); rc != OATH_OK) {
    return errors::Fail(errors::New(std::string("one-time code library: ") + oath_strerror(rc)));
  }
  return {};
}

uint64_t StepAt(Time t) { return static_cast<uint64_t>(Seconds(t)) / kPeriodSeconds; }

std::string Code(std::string_view secret, uint64_t step) {
  char out[kDigits + 1] = {};
  // The first second of the step, which liboath divides by the period again to arrive at the same
  // step number.
  const time_t at = static_cast<time_t>(step * kPeriodSeconds);
  if (oath_totp_generate(secret.data(), secret.size(), at, kPeriodSeconds, 0, kDigits, out) != OATH_OK)
    return {};
  return out;
}

// Accepts a code up to `window` steps before or after the current one and returns the step it
// belongs to, which may therefore differ from StepAt(now).
std::optional<uint64_t> Match(std::string_view secret, std::string_view code, Time now, unsigned window) {
  if (!SixDigits(code)) return std::nullopt;
  // liboath needs a terminated string, which a string_view does not guarantee.
  const std::string otp(code);
  int position = 0;
  uint64_t counter = 0;
  const int rc = oath_totp_validate3(secret.data(), secret.size(), Seconds(now), kPeriodSeconds, 0, window,
                                     &position, &counter, otp.c_str());
  if (rc < 0) return std::nullopt;
  return counter;
}

std::string Base32(std::string_view bytes) {
  char* out = nullptr;
  size_t len = 0;
  if (oath_base32_encode(bytes.data(), bytes.size(), &out, &len) != OATH_OK) return {};
  // liboath allocates the buffer with malloc, so it is owned here before the string construction
  // below can throw.
  std::unique_ptr<char, decltype(&std::free)> owned(out, std::free);
  std::string text(out, len);
  while (!text.empty() && text.back() == '=') text.pop_back();
  // Padding is gone by now: 16 bytes encode to 26 characters plus six '=', and only the 26 are
  // returned.
  return text;
}

// The secret goes in unescaped, so it must already be Base32 text. A colon inside the issuer or
// account becomes %3A, leaving the literal one as the only separator between them.
std::string URI(std::string_view issuer, std::string_view account, std::string_view base32Secret) {
  return "otpauth://totp/" + Escaped(issuer) + ":" + Escaped(account) +
         "?secret=" + std::string(base32Secret) + "&issuer=" + Escaped(issuer) +
         "&digits=" + std::to_string(kDigits) + "&period=" + std::to_string(kPeriodSeconds);
}

}  // namespace totp
