#include <fmt/format.h>

#include "platform/literal/literal.hpp"

namespace literal {
namespace {

// Printable: everything but the controls (below U+0020, U+007F to U+009F), the invisible
// format characters (U+00AD, U+200B to U+200F, U+2028 to U+202E, U+2060 to U+2064,
// U+FEFF, U+FFF9 to U+FFFB) and the spaces other than U+0020 (U+00A0, U+1680, U+2000 to
// U+200A, U+202F, U+205F, U+3000).
bool IsPrint(uint32_t r) {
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

void AppendQuote(std::string& out, std::string_view s, char quote) {
  out += quote;
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    size_t n = DecodeUtf8(s, i, r);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (r == static_cast<uint32_t>(quote) || r == '\\') {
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
  out += quote;
}

std::string QuoteASCII(std::string_view s) {
  std::string out = "\"";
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

}  // namespace literal
