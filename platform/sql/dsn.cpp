/*
 * Turns a string such as app:pw@tcp(db:3307)/shop?timeout=5s into the Options a connection is
 * opened with. ParseDSN cuts the text from the outside in: first at the slash before the database
 * name, then the credentials and address to its left, then the name and parameters to its right.
 * The small parsers above it report malformed text as an empty optional, which ParseDSN turns into
 * an error through Invalid, so a partly filled Options never reaches the caller. Nothing here
 * opens a connection or resolves the host.
 */
#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <optional>

#include "platform/sql/sql.hpp"

namespace sql {
namespace {

errors::Failure Invalid(std::string_view why) {
  return errors::Fail(errors::New(fmt::format("invalid DSN: {}", why)));
}

// Gives 0 to 15, or -1 for a character that is no hex digit; Unescape relies on the negative value
// to refuse a bad escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of the database name and parameter values ('+' is a blank in values).
std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, while "%4"
      // fails.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits, so a decoded character is not looked at again: "%2B" yields a plus
      // sign, not a blank.
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Only these exact spellings count; "tRUE", "yes" and an empty value give nullopt.
std::optional<bool> ParseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

std::optional<int> ParsePort(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text such as "3306x"; port 0 passes.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0 || v > 65535) return std::nullopt;
  return v;
}

// "10s", "500ms", "1m": the forms a connect timeout takes in practice.
std::optional<std::chrono::seconds> ParseTimeout(std::string_view s) {
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || v < 0) return std::nullopt;
  // All that follows the number is the unit, so a bare "10" and a compound "1m30s" are both
  // refused.
  std::string_view unit(end, s.data() + s.size() - end);
  if (unit == "s") return std::chrono::seconds(v);
  if (unit == "m") return std::chrono::minutes(v);
  // Rounds up to whole seconds, so a short timeout does not become 0: 500 ms gives 1 s, 1500 ms
  // gives 2 s.
  if (unit == "ms") return std::chrono::seconds((v + 999) / 1000);
  return std::nullopt;
}

}  // namespace

errors::Result<Options> ParseDSN(std::string_view dsn) {
  Options o;
  // The database name follows the last '/', so a password may hold '/', '@' and ':'.
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return Invalid("missing the slash before the database name");
  std::string_view head = dsn.substr(0, slash);
  // As the last slash separates, a slash inside the name or a parameter value has to be written
  // %2F.
  std::string_view tail = dsn.substr(slash + 1);

  std::string_view address = head;
  // The last '@' ends the credentials and the first ':' in them ends the user: "a:p@q:r@tcp(db)"
  // gives user "a" and password "p@q:r". Neither is percent-decoded.
  if (size_t at = head.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = head.substr(0, at);
    address = head.substr(at + 1);
    size_t colon = cred.find(':');
    o.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) o.password = std::string(cred.substr(colon + 1));
  }

  // Defaults, kept for whatever the address leaves out; "tcp(db)" changes the host only.
  o.host = "127.0.0.1";
  o.port = 3306;
  if (!address.empty()) {
    size_t paren = address.find('(');
    if (paren == std::string_view::npos || address.back() != ')') {
      return Invalid(fmt::format("address \"{}\" is not of the form tcp(host:port)", address));
    }
    std::string_view net = address.substr(0, paren);
    std::string_view hostport = address.substr(paren + 1, address.size() - paren - 2);
    if (net != "tcp") return Invalid(fmt::format("unsupported network \"{}\"", net));
    std::string_view host = hostport, port;
    if (!hostport.empty() && hostport.front() == '[') {  // [IPv6]:port
      size_t end = hostport.find(']');
      if (end == std::string_view::npos) return Invalid("unclosed '[' in the address");
      host = hostport.substr(1, end - 1);
      std::string_view rest = hostport.substr(end + 1);
      if (!rest.empty()) {
        if (rest.front() != ':') return Invalid("missing ':' after the IPv6 address");
        port = rest.substr(1);
      }
    } else if (size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
      host = hostport.substr(0, colon);
      port = hostport.substr(colon + 1);
    }
    if (!host.empty()) o.host = std::string(host);
    // A colon with nothing after it is an error, not a request for the default port.
    if (!port.empty() || hostport.ends_with(':')) {
      auto p = ParsePort(port);
      if (!p) return Invalid(fmt::format("invalid port \"{}\"", port));
      o.port = *p;
    }
  }

  std::string_view name = tail, query;
  if (size_t q = tail.find('?'); q != std::string_view::npos) {
    name = tail.substr(0, q);
    query = tail.substr(q + 1);
  }
  auto db = Unescape(name, false);
  if (!db) return Invalid("bad escape in the database name");
  o.database = *db;

  while (!query.empty()) {
    size_t amp = query.find('&');
    // Pairs are split before decoding, so a value can carry an ampersand as %26. With no '&' left,
    // substr takes the whole rest.
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // A key without '=' has an empty value; keys are compared undecoded.
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!value) return Invalid(fmt::format("bad escape in parameter {}", key));
    if (key == "charset") {
      // The first of a comma-separated list, as the client tries them in order.
      std::string first = value->substr(0, value->find(','));
      if (first.empty()) return Invalid("empty charset");
      for (char c : first) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return Invalid("invalid charset");
      }
      o.charset = first;
    } else if (key == "parseTime") {
      // Checked for its form only; the value changes nothing in the options.
      if (!ParseBool(*value)) return Invalid(fmt::format("invalid bool \"{}\" for parseTime", *value));
    } else if (key == "loc") {
      // DATETIME values are converted in the process's local zone, so no other zone can be
      // honoured.
      if (*value != "Local") return Invalid(fmt::format("unsupported loc \"{}\" (only Local)", *value));
    } else if (key == "timeout") {
      auto t = ParseTimeout(*value);
      if (!t) return Invalid(fmt::format("invalid timeout \"{}\"", *value));
      o.connect_timeout = *t;
    } else {
      // Unknown keys fail, so a misspelt parameter is noticed rather than ignored.
      return Invalid(fmt::format("unknown parameter \"{}\"", key));
    }
  }
  return o;
}

}  // namespace sql
