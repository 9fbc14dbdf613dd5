/*
 * Replaces the five special characters of HTML in text, and swaps a link for a fixed address when
 * its scheme is not listed. The link check copies nothing: its result views the caller's string or
 * a constant.
 */
#include "platform/html/html.hpp"

#include <array>
#include <cctype>

namespace html {

void Escape(std::string& out, std::string_view text) {
  // `text` must not view into `out`, whose storage may move here.
  out.reserve(out.size() + text.size());
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&#34;";
        break;
      case '\'':
        entity = "&#39;";
        break;
      default:
        continue;
    }
    // Ordinary characters are copied as a run once a special one ends it; the last run follows the
    // loop.
    out.append(text, start, i - start);
    out.append(entity);
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
}

std::string Escape(std::string_view text) {
  std::string out;
  Escape(out, text);
  return out;
}

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only `a` is lowered, so `b` must already be lowercase.
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 6> kAllowedSchemes = {"http", "https", "mailto", "tel", "ftp", "ftps"};

}  // namespace

std::string_view SafeURL(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return url;
  const std::string_view scheme = url.substr(0, colon);
  if (scheme.find('/') != std::string_view::npos) return url;  // a path, not a scheme
  for (std::string_view allowed : kAllowedSchemes) {
    if (equalsIgnoreCase(scheme, allowed)) return url;
  }
  // "localhost:8080" ends here too, as "localhost" is no listed scheme.
  return kInvalidURL;
}

}  // namespace html
