/*
 * Picks the language of a request by trying one source after another and stopping at the first
 * that names a language the service knows. Query and cookie share languageByID, while the header
 * goes through parseAcceptLanguage and a lookup by code. Each path ends in Next, so a request is
 * not refused for its language.
 */
#include "app/delivery/middleware/language.hpp"

#include <cstdint>
#include <optional>

#include "app/service/langsService/service.hpp"

namespace middleware {

namespace {

// A language id as the query parameter and cookie carry it: decimal digits only (leading
// zeros allowed), at most 32 bits, not 0.
std::optional<uint64_t> parseLangID(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
    // Checked after each digit, so v stays below 2^32 and the next v * 10 + 9 cannot overflow:
    // 4294967295 passes, 4294967296 does not.
    if (v > UINT32_MAX) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return v;
}

// The id when `text` names an existing language.
std::optional<uint64_t> languageByID(const langsService::LangService& srv, std::string_view text) {
  auto id = parseLangID(text);
  if (!id || !srv.GetLanguageById(*id)) return std::nullopt;
  return id;
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string parseAcceptLanguage(std::string_view header) {
  // Without a comma find gives npos and substr takes the whole header.
  std::string_view first = TrimSpace(header.substr(0, header.find(',')));
  if (first.empty()) return {};
  if (size_t semi = first.find(';'); semi != std::string_view::npos) first = TrimSpace(first.substr(0, semi));
  // A header "fr-CH;q=0.9, en" has become "fr-CH" by now and ends as "fr".
  if (size_t hyphen = first.find('-'); hyphen != std::string_view::npos) first = first.substr(0, hyphen);
  std::string code(first);
  for (char& ch : code) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return code;
}

http::Handler LanguageMiddleware() {
  return [](http::Ctx& c) -> http::Result {
    const langsService::LangService& srv = langsService::LangSrv();
    if (auto id = languageByID(srv, c.Query("lang_id"))) {
      c.SetLangID(*id);
      return c.Next();
    }
    if (auto id = languageByID(srv, c.Cookie("lang_id"))) {
      c.SetLangID(*id);
      return c.Next();
    }
    if (std::string_view header = c.Header("Accept-Language"); !header.empty()) {
      // Only the first entry counts: with "xx, en" and no language xx, the default follows and en
      // is not tried.
      if (std::string code = parseAcceptLanguage(header); !code.empty()) {
        if (auto lang = srv.GetLanguageByISOCode(code)) {
          c.SetLangID(lang->ID);
          return c.Next();
        }
      }
    }
    if (auto lang = srv.GetDefaultLanguage()) c.SetLangID(lang->ID);
    return c.Next();
  };
}

}  // namespace middleware
