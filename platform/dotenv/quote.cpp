/*
 * Turns arbitrary bytes into double-quoted, escaped text. QuoteGo walks the input one character at
 * a time: DecodeRune yields the length and code point, then IsPrint decides between copying the
 * original bytes and escaping the code point. A byte that starts no valid sequence is escaped
 * alone, and decoding resumes at the byte after it. QuoteTime works on single bytes and decodes
 * nothing.
 */
#include "platform/dotenv/quote.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace dotenv {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t DecodeRune(std::string_view s, size_t i, char32_t& r) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  // The lead byte's high bits give the length; a stray continuation byte (0x80 to 0xbf) or 0xf8
  // and above matches no pattern and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  if (n == 1) {
    r = c;
    return 1;
  }
  // The mask keeps the lead byte's payload bits, 0x1f for n = 2: 0xc3 0xa9 gives 3, then (3 << 6)
  // | 0x29 = 0xe9.
  r = c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xc0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3f);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (0xc0 0x80 decodes to 0, below the two-byte minimum 0x80), surrogates
  // and values beyond Unicode's last code point.
  if (r < kMin[n] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
  return n;
}

// Go's unicode.IsPrint for the characters that occur in practice: controls, the format
// characters and the spaces other than U+0020 are not printable.
bool IsPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7f && r < 0xa0)) return false;
  switch (r) {
    case 0xa0:
    case 0xad:
    case 0x1680:
    case 0x202f:
    case 0x205f:
    case 0x3000:
    case 0xfeff:
      return false;
    default:
      break;
  }
  if (r >= 0x2000 && r <= 0x200f) return false;
  if (r >= 0x2028 && r <= 0x202e) return false;
  if (r >= 0x2060 && r <= 0x2064) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  return true;
}

}  // namespace

std::string QuoteGo(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t n = DecodeRune(s, i, r);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(s.substr(i, n));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7f) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
          } else if (r < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
          }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string QuoteTime(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up compare as large values; 0xc2 0xb5 becomes \xc2\xb5.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace dotenv
