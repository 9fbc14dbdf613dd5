#pragma once
// Text of single values: integers and booleans read from settings and options, texts quoted
// for logs and error messages, UTF-8 decoded and encoded.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace literal {

// The causes of the failures below, for errors::Is.
extern const errors::Error ErrSyntax;  // not a number or boolean at all
extern const errors::Error ErrRange;   // an integer beyond 64 bits

// Decimal digits with an optional '+' or '-', nothing else, within int64. Fails with
// `"abc" is not an integer (decimal digits, optionally signed)` (ErrSyntax) or
// `"9223372036854775808" is out of range (-9223372036854775808 to 9223372036854775807)` (ErrRange).
errors::Result<int64_t> ParseInt(std::string_view s);
// 1 t T TRUE true True / 0 f F FALSE false False; anything else, "" too, fails with
// `"yes" is not a boolean (true/false, 1/0, t/f)` (ErrSyntax).
errors::Result<bool> ParseBool(std::string_view s);

// `s` between `quote` characters: printable UTF-8 kept, the quote and '\' escaped with '\',
// \a \b \f \n \r \t \v, \xNN for invalid bytes and other controls, \uNNNN / \UNNNNNNNN for
// other unprintable characters. The text  say "hi"<tab><byte ff>  becomes  "say \"hi\"\t\xff".
void AppendQuote(std::string& out, std::string_view s, char quote = '"');
inline std::string Quote(std::string_view s, char quote = '"') {
  std::string out;
  AppendQuote(out, s, quote);
  return out;
}
// `s` between '"', '"' and '\' escaped, every byte outside printable ASCII as \xNN
// (1µs becomes "1\xc2\xb5s"): for texts whose every byte matters, such as durations.
std::string QuoteASCII(std::string_view s);

// Length of the valid UTF-8 sequence at s[i] (0 when the bytes there are not one: invalid,
// overlong, surrogate, above U+10FFFF or cut short), with its code point in `cp`.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp);
// UTF-8 of `cp`; surrogates and values above U+10FFFF as U+FFFD.
void AppendUtf8(std::string& out, uint32_t cp);
// The characters of UTF-8 text: its bytes that do not continue a sequence ("zażółć" has 6).
size_t CharCount(std::string_view s);

}  // namespace literal
