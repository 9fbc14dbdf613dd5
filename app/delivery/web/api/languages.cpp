/*
 * Answers the language and translation requests by passing query values to the language service
 * and writing the envelope it returns. InitLanguage registers the routes and describes them for
 * the API documentation. The one piece of logic of its own is parseLangIDParam, which turns any
 * text into a number without failing, so a bad id needs no error path.
 */
#include "app/delivery/web/api/languages.hpp"

#include <limits>
#include <string>
#include <vector>

#include "app/delivery/web/docs/docs.hpp"
#include "app/view/i18n.hpp"

namespace api {

LangHandler NewLangHandler() { return LangHandler(langsService::LangSrv()); }

void LangHandler::InitLanguage(http::Router& api, const config::Config& /*cfg*/) const {
  // Each route holds its own copy of the handler, so this object need not outlive the call.
  api.Get("/langs", [h = *this](http::Ctx& c) { return h.GetLanguages(c); });
  api.Get("/translations", [h = *this](http::Ctx& c) { return h.GetTranslations(c); });
  api.Get("/translations/reload", [h = *this](http::Ctx& c) { return h.ReloadTranslations(c); });
  const docs::Schema language = docs::Sample(view::Language{}, {"updated_at", "deleted_at"});
  // One map per level: language id, scope, component, key.
  const docs::Schema texts = docs::MapOf(docs::MapOf(docs::MapOf(docs::MapOf(docs::String()))));
  // The descriptions repeat the method and path of the routes above, so a changed route has to be
  // changed in both places.
  docs::Describe(
      api, "GET", "/langs",
      {.tag = "Languages",
       .summary = "The active languages",
       .params = {{.name = "If-None-Match", .in = "header"}},
       .answers = {{.status = 200,
                    .description = "The languages in the envelope",
                    .body = docs::Envelope(docs::ArrayOf(language), true),
                    .headers = {"ETag"}},
                   {.status = 304, .description = "Unchanged since the ETag given", .media = "text/plain"},
                   {.status = 400,
                    .description = "The database could not be read: the envelope with its message",
                    .body = docs::Envelope(std::nullopt)}}});
  docs::Describe(
      api, "GET", "/translations",
      {.tag = "Languages",
       .summary = "The translation catalogue: language id, scope, component, key to text",
       .params = {{.name = "lang_id", .schema = docs::Integer()},
                  {.name = "scope"},
                  {.name = "components", .description = "comma-separated component names"},
                  {.name = "If-None-Match", .in = "header"}},
       .answers = {{.status = 200,
                    .description = "The texts in the envelope",
                    .body = docs::Envelope(texts, true),
                    .headers = {"ETag"}},
                   {.status = 304, .description = "Unchanged since the ETag given", .media = "text/plain"},
                   {.status = 400,
                    .description = "Not loaded: the envelope with its message",
                    .body = docs::Envelope(std::nullopt)}}});
  docs::Describe(
      api, "GET", "/translations/reload",
      {.tag = "Languages",
       .summary = "Reload the translation catalogue from the database",
       .answers = {{.status = 200, .description = "Reloaded", .body = docs::Envelope(std::nullopt)},
                   {.status = 500,
                    .description = "The reload failed (its message is the text's key when no catalogue is "
                                   "loaded)",
                    .body = docs::MessageBody()}}});
}

http::Result LangHandler::GetLanguages(http::Ctx& c) const {
  c.JSON(service_.GetActive(c));
  // Comes after the body is set, since a 304 depends on whether the answer has changed.
  c.Conditional();
  return {};
}

int64_t parseLangIDParam(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // An empty text and a lone sign both end here.
  if (text.empty()) return 0;
  // Accumulate the magnitude, saturating at the largest one either sign can use.
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(ch - '0');
    // The division tests for overflow before it can happen. With the limit 9223372036854775807 and
    // 922337203685477580 read so far, a 7 gives (limit - 7) / 10 = 922337203685477580 and still
    // fits exactly, while an 8 gives 922337203685477579 and saturates. A saturated value stays at
    // the limit, but the loop goes on, so a later letter still makes the result 0.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  // The magnitude 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  if (negative)
    return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

http::Result LangHandler::GetTranslations(http::Ctx& c) const {
  int64_t langID = parseLangIDParam(c.Query("lang_id", "0"));
  std::string scope = c.Query("scope");
  std::string component = c.Query("components");
  std::vector<std::string> components;
  // No parameter leaves the list empty; "a,b" becomes the single element "a,b".
  if (!component.empty()) components.push_back(std::move(component));
  // A negative id becomes a huge unsigned one that names no language.
  c.JSON(service_.GetTranslations(c, static_cast<uint64_t>(langID), scope, components));
  c.Conditional();
  return {};
}

http::Result LangHandler::ReloadTranslations(http::Ctx& c) const {
  // No Conditional here: the request is made for its effect, not for the body.
  c.JSON(service_.ReloadTranslationsResponse(c));
  return {};
}

}  // namespace api
