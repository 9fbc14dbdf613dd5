/*
 * Reads durations such as 1h30m as a signed count of nanoseconds. ParseDuration takes an optional
 * sign and then loops over number-and-unit pairs, each helper cutting what it has read off the
 * front of the view, and adds them up as an unsigned magnitude. The sign is applied last.
 */
#include "platform/dotenv/duration.hpp"

#include <cstdint>
#include <string>

#include "platform/literal/literal.hpp"

namespace dotenv {
namespace {

// 2^63, one more than the largest int64_t: the magnitude of the most negative duration, so sums
// are allowed to reach it.
constexpr uint64_t kLimit = uint64_t{1} << 63;

// The leading [0-9]*; false on overflow.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Tested before multiplying, so x * 10 cannot wrap; the second check catches a last digit that
    // goes just past the limit.
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// The leading [0-9]* of a fraction; digits beyond 63 bits of precision are skipped.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      // Further digits are still consumed but change neither x nor scale, so the ratio of the two
      // stays right and only precision is lost.
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(c - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

uint64_t UnitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1000;  // micro sign and Greek mu
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return 1000 * 1000 * 1000;
  if (u == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (u == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  // Zero stands for an unknown unit; the caller tests for it before dividing by the unit.
  return 0;
}

}  // namespace

errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  auto fail = [&](std::string_view why) {
    return errors::Fail(errors::New(literal::QuoteASCII(text) + " is not a duration" + std::string(why)));
  };
  auto invalid = [&] { return fail(" (such as 90m, 1h30m or 2.5s)"); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero needs no unit, and since the sign is already gone, "-0" and "+0" pass too.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    size_t before = s.size();
    uint64_t v = 0;
    if (!LeadingInt(s, v)) return invalid();
    // A shorter view means digits were read. One side of the point is enough, so ".5s" and "1.s"
    // pass while ".s" does not.
    bool pre = before != s.size();
    bool post = false;
    uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return invalid();
    // The unit runs up to the next digit or point, so "1h30m" yields "h" here and leaves "30m" for
    // the next round.
    size_t i = 0;
    while (i < s.size() && !(s[i] == '.' || (s[i] >= '0' && s[i] <= '9'))) ++i;
    if (i == 0) return fail(": a number without a unit (ns, us, µs, ms, s, m, h)");
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = UnitOf(u);
    if (unit == 0) {
      return fail(": unknown unit " + literal::QuoteASCII(u) + " (ns, us, µs, ms, s, m, h)");
    }
    // Dividing the limit instead of multiplying v finds the overflow before it happens.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    // For "2.5s", v is 2000000000, f is 5 and scale is 10, so 5 * (1000000000 / 10) = 500000000 is
    // added.
    if (f > 0) {
      // double keeps nanosecond accuracy for fractions of the largest unit, the hour
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    d += v;
    if (d > kLimit) return invalid();
  }
  // Negated while unsigned, where wrapping is defined: a magnitude of 2^63 becomes the smallest
  // int64_t, which negating a signed value could not produce.
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(0 - d));
  // The positive side ends one lower, at 2^63 - 1.
  if (d > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(d));
}

}  // namespace dotenv
