/*
 * Parses decimal integers and boolean words strictly, returning failures that name the function,
 * quote the whole input and wrap either the syntax or the range error as their cause.
 */
#include "platform/strconv/strconv.hpp"

#include <string>


namespace strconv {

const errors::Error ErrSyntax = errors::New("invalid syntax");
const errors::Error ErrRange = errors::New("value out of range");

namespace {
errors::Failure NumError(std::string_view fn, std::string_view s, const errors::Error& cause) {
  return errors::Fail(
      errors::Wrap(std::string("strconv.") + std::string(fn) + ": parsing " + Quote(s), cause));
}
}  // namespace

errors::Result<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return NumError("ParseInt", s, ErrSyntax);
  std::string_view digits = s;
  bool neg = false;
  if (digits[0] == '+' || digits[0] == '-') {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return NumError("ParseInt", s, ErrSyntax);
  // As Go: scan left to right and stop at the first fault, syntax or range.
  uint64_t n = 0;
  // The smallest n for which n * 10 no longer fits in 64 bits, so testing against it must come
  // before the multiplication.
  constexpr uint64_t kCutoff = UINT64_MAX / 10 + 1;
  for (char c : digits) {
    if (c < '0' || c > '9') return NumError("ParseInt", s, ErrSyntax);
    if (n >= kCutoff) return NumError("ParseInt", s, ErrRange);
    n *= 10;
    uint64_t n1 = n + static_cast<uint64_t>(c - '0');
    // Adding the digit can still wrap: 18446744073709551610 plus 6 gives 0, which is less than n.
    if (n1 < n) return NumError("ParseInt", s, ErrRange);
    n = n1;
  }
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(INT64_MAX);
  if (!neg && n > kMaxPos) return NumError("ParseInt", s, ErrRange);
  // The negative side reaches one further, so "-9223372036854775808" is accepted while the same
  // digits without the sign are out of range.
  if (neg && n > kMaxPos + 1) return NumError("ParseInt", s, ErrRange);
  // Negating while still unsigned avoids signed overflow for the smallest int64, whose magnitude
  // has no positive int64 counterpart.
  return neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

errors::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return NumError("ParseBool", s, ErrSyntax);
}

}  // namespace strconv
