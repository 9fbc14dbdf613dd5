/*
 * Reads integers and booleans from text, accepting only whole matches without surrounding blanks.
 * Each failure quotes the full input, sign included, and carries one of two shared causes, so
 * callers can tell bad syntax from a value that is too large.
 */
#include <string>

#include "platform/literal/literal.hpp"

namespace literal {

const errors::Error ErrSyntax = errors::New("invalid syntax");
const errors::Error ErrRange = errors::New("value out of range");

namespace {
errors::Failure NotInteger(std::string_view s) {
  return errors::Fail(
      errors::WithCause(Quote(s) + " is not an integer (decimal digits, optionally signed)", ErrSyntax));
}
errors::Failure OutOfRange(std::string_view s) {
  return errors::Fail(errors::WithCause(
      Quote(s) + " is out of range (-9223372036854775808 to 9223372036854775807)", ErrRange));
}
}  // namespace

errors::Result<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return NotInteger(s);
  std::string_view digits = s;
  bool neg = false;
  if (digits[0] == '+' || digits[0] == '-') {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return NotInteger(s);
  // Left to right, stopping at the first fault: "99999999999999999999x" is out of range,
  // not a syntax error.
  uint64_t n = 0;
  // Smallest n whose tenfold no longer fits in uint64: 1844674407370955162 * 10 exceeds the
  // maximum by 5.
  constexpr uint64_t kCutoff = UINT64_MAX / 10 + 1;
  for (char c : digits) {
    if (c < '0' || c > '9') return NotInteger(s);
    if (n >= kCutoff) return OutOfRange(s);
    n *= 10;
    uint64_t n1 = n + static_cast<uint64_t>(c - '0');
    // An unsigned sum that wrapped is smaller than before: 18446744073709551610 plus 6 gives 0.
    if (n1 < n) return OutOfRange(s);
    n = n1;
  }
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(INT64_MAX);
  if (!neg && n > kMaxPos) return OutOfRange(s);
  if (neg && n > kMaxPos + 1) return OutOfRange(s);
  // Negating while unsigned avoids signed overflow for -9223372036854775808, whose magnitude int64
  // cannot hold.
  return neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

errors::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return errors::Fail(errors::WithCause(Quote(s) + " is not a boolean (true/false, 1/0, t/f)", ErrSyntax));
}

}  // namespace literal
