/*
 * Renders printf-like conversions in one pass from left to right: literal stretches are copied,
 * each conversion is parsed into a Spec, and the next unused argument is rendered according to its
 * variant index. The string, integer and float renderers build the whole body first and hand it to
 * AppendPadded, which applies the width. Bad input does not stop the call but leaves a marker
 * starting with "%!" in the output. No state outlives a call.
 */
#include "platform/format/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/literal/literal.hpp"

namespace format {

namespace {

// Widths and precisions above this are refused (%!(BADWIDTH), %!(BADPREC)).
constexpr int kMaxNumber = 1000000;

// One parsed conversion. The -1 keeps an absent precision apart from an explicit 0, which matters:
// "%d" of 0 prints "0", "%.0d" of 0 prints nothing. `verb` is a view into the text being
// formatted, so a Spec must not outlive that text.
struct Spec {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;         // -1: none
  int prec = -1;          // -1: none
  std::string_view verb;  // one UTF-8 character
};

// The cases follow the order of the alternatives in Arg, as do the std::get indices below;
// reordering the variant means changing them all.
std::string_view TypeName(const Arg& a) {
  switch (a.index()) {
    case 0:
      return "string";
    case 1:
      return "int64";
    case 2:
      return "uint64";
    case 3:
      return "float64";
    default:
      return "bool";
  }
}

// Pads `body` to the width: spaces on the left (or right with '-'), or zeros after the
// first `sign_len` bytes (sign, base prefix) when zero padding applies.
void AppendPadded(std::string& out, std::string_view body, const Spec& sp, bool zero_ok, size_t sign_len = 0,
                  size_t visible = std::string_view::npos) {
  size_t len = visible == std::string_view::npos ? body.size() : visible;
  // The negative test comes first because -1 cast to size_t would be a huge width. A body as wide
  // as the field or wider is written whole, never cut.
  if (sp.width < 0 || static_cast<size_t>(sp.width) <= len) {
    out.append(body);
    return;
  }
  size_t pad = static_cast<size_t>(sp.width) - len;
  if (sp.minus) {
    out.append(body);
    out.append(pad, ' ');
  } else if (sp.zero && zero_ok) {
    // "%06d" of -42 comes here with sign_len 1: the sign, three zeros, then the digits, "-00042".
    out.append(body.substr(0, sign_len));
    out.append(pad, '0');
    out.append(body.substr(sign_len));
  } else {
    out.append(pad, ' ');
    out.append(body);
  }
}

// The first `count` characters of s.
std::string_view TruncateChars(std::string_view s, size_t count) {
  size_t i = 0, n = 0;
  for (; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
    // falls just before the first byte of the next character, never inside one.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == count) break;
      ++n;
    }
  }
  return s.substr(0, i);
}

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// %v of a floating-point number: the shortest digits that read back exactly, in exponent
// form when the decimal exponent is below -4 or at least 6 (2.5, 1e+06, 1e-05).
std::string ShortestFloat(double v) {
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, r.ptr - sci);
  size_t e = s.find('e');
  int exp = 0;
  // from_chars rejects a leading '+', so it is skipped, while a '-' is kept: "1e+06" yields 6 and
  // "1e-05" yields -5.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(s);
  char fixed[400];
  auto f = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
  return std::string(fixed, f.ptr - fixed);
}

std::string SpecialFloat(double v, const Spec& sp) {
  if (std::isnan(v)) return sp.plus ? "+NaN" : sp.space ? " NaN" : "NaN";
  // Infinity carries its sign even without the '+' flag; NaN shows one only on request.
  return v < 0 ? "-Inf" : "+Inf";
}

// printf-formatted float for the verbs e E f F g G with an explicit precision.
std::string CFloat(double v, char verb, int prec, bool sharp) {
  char fmt[8] = "%";
  size_t k = 1;
  if (sharp) fmt[k++] = '#';
  fmt[k++] = '.';
  fmt[k++] = '*';
  fmt[k++] = verb;
  fmt[k] = 0;
  // The first call only measures, since a precision may reach 1000000 and no small buffer would
  // do. The second also writes a terminating zero, which lands on the string's own terminator.
  int n = std::snprintf(nullptr, 0, fmt, prec, v);
  std::string s(static_cast<size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, prec, v);
  return s;
}

// %x of a floating-point number: hexadecimal mantissa, exponent of at least two digits
// ("0x1.8p+00" for 1.5).
std::string HexFloat(double v, bool upper) {
  char buf[64];
  std::snprintf(buf, sizeof buf, upper ? "%A" : "%a", v);
  std::string s(buf);
  size_t p = s.find(upper ? 'P' : 'p');
  // Three characters from the 'p' on mean a one-digit exponent, as in "p+0"; the zero goes in
  // after its sign, giving "p+00".
  if (p != std::string::npos && s.size() - p == 3) s.insert(p + 2, "0");
  return s;
}

void FormatFloat(std::string& out, double v, const Spec& sp) {
  char verb = sp.verb[0];
  std::string body;
  bool finite = std::isfinite(v);
  if (!finite) {
    body = SpecialFloat(v, sp);
  } else if (verb == 'x' || verb == 'X') {
    body = HexFloat(v, verb == 'X');
  } else if ((verb == 'v' || verb == 'g' || verb == 'G') && sp.prec < 0) {
    body = ShortestFloat(v);
    if (verb == 'G') {
      for (char& c : body) c = c == 'e' ? 'E' : c;
    }
  } else {
    // snprintf has no 'v', so with a precision it is written as 'g': "%.3v" of 3.14159 gives
    // "3.14".
    char cverb = verb == 'v' ? 'g' : verb == 'F' ? 'f' : verb;
    body = CFloat(v, cverb, sp.prec < 0 ? 6 : sp.prec, sp.sharp);
  }
  // The test reads the text rather than the value because negative zero already prints its own
  // '-'.
  if (finite && body[0] != '-') {
    if (sp.plus) {
      body.insert(0, "+");
    } else if (sp.space) {
      body.insert(0, " ");
    }
  }
  bool has_sign = body[0] == '-' || body[0] == '+' || body[0] == ' ';
  // Infinities and NaN are padded with blanks even under '0'. For finite values zeros go after the
  // sign: "%08.2f" of -3.14159 gives "-0003.14".
  AppendPadded(out, body, sp, finite, has_sign ? 1 : 0);
}

void FormatInteger(std::string& out, bool negative, uint64_t magnitude, const Spec& sp) {
  char verb = sp.verb[0];
  if (verb == 'c') {
    std::string ch;
    // A negative value or one past U+10FFFF becomes U+FFFD, the replacement character. The visible
    // width is passed as 1 because the character may take several bytes.
    literal::AppendUtf8(ch, magnitude > 0x10FFFF || negative ? 0xFFFD : static_cast<uint32_t>(magnitude));
    AppendPadded(out, ch, sp, false, 0, 1);
    return;
  }
  if (verb == 'q') {
    std::string ch;
    uint32_t cp = magnitude > 0x10FFFF || negative ? 0xFFFD : static_cast<uint32_t>(magnitude);
    literal::AppendUtf8(ch, cp);
    std::string quoted;
    literal::AppendQuote(quoted, ch, '\'');
    AppendPadded(out, quoted, sp, false, 0, literal::CharCount(quoted));
    return;
  }
  unsigned base = verb == 'x' || verb == 'X' ? 16 : verb == 'o' || verb == 'O' ? 8 : verb == 'b' ? 2 : 10;
  const char* digits_of = verb == 'X' ? kUpperHex : kLowerHex;
  // Large enough for the longest case, 64 binary digits. Digits come out lowest first, so the
  // buffer fills from its end; zero yields no digits here and gets its "0" below.
  char buf[80];
  char* end = buf + sizeof buf;
  char* p = end;
  for (uint64_t m = magnitude; m != 0; m /= base) *--p = digits_of[m % base];
  std::string digits(p, end);
  if (sp.prec >= 0) {
    // For integers the precision is a minimum count of digits: "%.3d" of 7 gives "007".
    if (sp.prec == 0 && magnitude == 0) digits.clear();
    if (digits.size() < static_cast<size_t>(sp.prec)) digits.insert(0, sp.prec - digits.size(), '0');
  } else if (digits.empty()) {
    digits = "0";
  }
  std::string prefix = negative ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  if (sp.sharp || verb == 'O') {
    if (base == 16) prefix += verb == 'X' ? "0X" : "0x";
    if (base == 8 && verb == 'O') prefix += "0o";
    // The octal '0' is added only when the digits do not start with one already, so "%#o" and
    // "%#.3o" of 8 both give "010".
    if (base == 8 && verb == 'o' && (digits.empty() || digits[0] != '0')) prefix += "0";
    if (base == 2) prefix += "0b";
  }
  // With a precision the integer is padded with blanks, not zeros ("%08.3d" of 7: "     007").
  bool zero_ok = sp.prec < 0;
  // The whole prefix counts as sign_len, so zeros land between it and the digits: "%#08x" of 255
  // gives "0x0000ff".
  AppendPadded(out, prefix + digits, sp, zero_ok, prefix.size());
}

void FormatString(std::string& out, const std::string& s, const Spec& sp) {
  char verb = sp.verb[0];
  if (verb == 'q' || (verb == 'v' && sp.sharp)) {
    // The text is cut before it is quoted, so the precision counts characters of the argument,
    // while the width applies to the quoted result.
    std::string_view text =
        sp.prec >= 0 ? TruncateChars(s, static_cast<size_t>(sp.prec)) : std::string_view(s);
    std::string quoted;
    literal::AppendQuote(quoted, text, '"');
    AppendPadded(out, quoted, sp, true, 0, literal::CharCount(quoted));
    return;
  }
  if (verb == 'x' || verb == 'X') {
    const char* hex = verb == 'X' ? kUpperHex : kLowerHex;
    // Here the precision counts bytes of the argument, not characters or hex digits.
    size_t n = sp.prec >= 0 ? std::min(s.size(), static_cast<size_t>(sp.prec)) : s.size();
    std::string body;
    for (size_t i = 0; i < n; ++i) {
      if (sp.space && i > 0) body += ' ';
      // '#' marks each byte when ' ' separates them, otherwise only the first: "ab" gives "0x61
      // 0x62" with "%# x" and "0x6162" with "%#x".
      if (sp.sharp && (sp.space || i == 0)) body += verb == 'X' ? "0X" : "0x";
      unsigned char c = static_cast<unsigned char>(s[i]);
      body += hex[c >> 4];
      body += hex[c & 0xF];
    }
    AppendPadded(out, body, sp, true);
    return;
  }
  std::string_view text = sp.prec >= 0 ? TruncateChars(s, static_cast<size_t>(sp.prec)) : std::string_view(s);
  // Zero padding applies to text too: "%05s" of "abc" gives "00abc".
  AppendPadded(out, text, sp, true, 0, literal::CharCount(text));
}

// The argument as %v writes it, for the error markers.
std::string PlainValue(const Arg& a) {
  std::string out;
  // A fresh Spec, so the flags, width and precision of the failed conversion do not affect the
  // value in the marker.
  Spec sp;
  sp.verb = "v";
  switch (a.index()) {
    case 0:
      return std::get<0>(a);
    case 1: {
      int64_t v = std::get<1>(a);
      // Negating in unsigned arithmetic gives the lowest int64_t its magnitude 2^63; negating it
      // as int64_t would overflow.
      FormatInteger(out, v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), sp);
      return out;
    }
    case 2:
      FormatInteger(out, false, std::get<2>(a), sp);
      return out;
    case 3:
      FormatFloat(out, std::get<3>(a), sp);
      return out;
    default:
      return std::get<4>(a) ? "true" : "false";
  }
}

void BadVerb(std::string& out, const Arg& a, const Spec& sp) {
  out += "%!";
  out += sp.verb;
  out += '(';
  out += TypeName(a);
  out += '=';
  out += PlainValue(a);
  out += ')';
}

// The size check keeps a multi-byte verb from matching by one of its bytes, which lets the
// renderers look at verb[0] alone.
bool Is(std::string_view verb, std::string_view set) {
  return verb.size() == 1 && set.find(verb[0]) != set.npos;
}

void FormatArg(std::string& out, const Arg& a, const Spec& sp) {
  switch (a.index()) {
    case 0:
      if (Is(sp.verb, "svqxX")) return FormatString(out, std::get<0>(a), sp);
      break;
    case 1:
    case 2:
      if (Is(sp.verb, "vdxXobcqO")) {
        if (a.index() == 1) {
          int64_t v = std::get<1>(a);
          return FormatInteger(out, v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v),
                               sp);
        }
        return FormatInteger(out, false, std::get<2>(a), sp);
      }
      break;
    case 3:
      if (Is(sp.verb, "veEfFgGxX")) return FormatFloat(out, std::get<3>(a), sp);
      break;
    default:
      if (Is(sp.verb, "vt")) return AppendPadded(out, std::get<4>(a) ? "true" : "false", sp, false);
      break;
  }
  BadVerb(out, a, sp);
}

// Reads a decimal number at text[i]; false when it exceeds kMaxNumber.
bool ParseNumber(std::string_view text, size_t& i, int& n) {
  long long v = 0;
  bool ok = true;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    // Clamping at each digit keeps `v` from overflowing however long the number is, while the loop
    // still consumes every digit, so parsing resumes after it.
    if (v > kMaxNumber) ok = false, v = kMaxNumber + 1;
    ++i;
  }
  n = static_cast<int>(v);
  return ok;
}

}  // namespace

std::string Format(std::string_view text, const std::vector<Arg>& args) {
  size_t pct = text.find('%');
  // With arguments but no conversion the full path is still needed, to report the unused ones.
  if (pct == std::string_view::npos && args.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  size_t next_arg = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t p = text.find('%', i);
    if (p == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, p - i));
    i = p + 1;
    Spec sp;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c == '-') {
        sp.minus = true;
        sp.zero = false;  // '-' wins over '0'
      } else if (c == '+') {
        sp.plus = true;
      } else if (c == ' ') {
        sp.space = true;
      } else if (c == '0') {
        sp.zero = !sp.minus;
      } else if (c == '#') {
        sp.sharp = true;
      } else {
        break;
      }
    }
    // Leading zeros were already taken as flags, so a width starts with 1 to 9.
    if (i < text.size() && text[i] >= '1' && text[i] <= '9') {
      if (!ParseNumber(text, i, sp.width)) {
        // The conversion goes on without a width: "%2000000d" of 7 gives "%!(BADWIDTH)7".
        out += "%!(BADWIDTH)";
        sp.width = -1;
      }
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      // A dot without digits reads as precision 0, so "%.f" of 2.7 gives "3".
      if (!ParseNumber(text, i, sp.prec)) {
        out += "%!(BADPREC)";
        sp.prec = -1;
      }
    }
    if (i >= text.size()) {
      out += "%!(NOVERB)";
      break;
    }
    uint32_t cp = 0;
    size_t len = literal::DecodeUtf8(text, i, cp);
    // At least one byte is taken as the verb, so the scan moves on even when nothing could be
    // decoded.
    if (len == 0) len = 1;
    sp.verb = text.substr(i, len);
    i += len;
    // Checked before the arguments, so a percent sign uses none up; flags and width are dropped,
    // and "%5%" gives "%".
    if (sp.verb == "%") {
      out += '%';
      continue;
    }
    if (next_arg >= args.size()) {
      out += "%!";
      out += sp.verb;
      out += "(MISSING)";
      continue;
    }
    // The argument is used up even when the verb does not suit it, so later conversions keep
    // theirs.
    FormatArg(out, args[next_arg++], sp);
  }
  if (next_arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next_arg; k < args.size(); ++k) {
      if (k > next_arg) out += ", ";
      out += TypeName(args[k]);
      out += '=';
      out += PlainValue(args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace format
