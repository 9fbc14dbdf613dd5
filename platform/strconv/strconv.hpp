#pragma once
// Go's strconv as far as the server speaks it: number and boolean text with Go's error texts
// (`strconv.ParseInt: parsing "abc": invalid syntax`), Go's quoting, and UTF-8 decoding.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace strconv {

extern const errors::Error ErrSyntax;  // "invalid syntax"
extern const errors::Error ErrRange;   // "value out of range"

// Decimal, optional '+' or '-', nothing else, within int64.
errors::Result<int64_t> ParseInt(std::string_view s);
// 1 t T TRUE true True / 0 f F FALSE false False.
errors::Result<bool> ParseBool(std::string_view s);

// strconv.Quote (or QuoteRune with quote '\''): printable UTF-8 kept; \n \t ..., \xNN for
// invalid bytes and controls, \uNNNN / \UNNNNNNNN for other unprintable characters.
void AppendQuote(std::string& out, std::string_view s, char quote = '"');
inline std::string Quote(std::string_view s, char quote = '"') {
  std::string out;
  AppendQuote(out, s, quote);
  return out;
}
// The time package's quote: every byte outside printable ASCII as \xNN.
std::string QuoteASCII(std::string_view s);

// Length of the valid UTF-8 sequence at s[i] (0 when the bytes there are not one: invalid,
// overlong, surrogate, above U+10FFFF or cut short), with its code point in `cp`.
size_t DecodeRune(std::string_view s, size_t i, uint32_t& cp);
// UTF-8 of `cp`; surrogates and values above U+10FFFF as U+FFFD.
void AppendRune(std::string& out, uint32_t cp);

}  // namespace strconv
