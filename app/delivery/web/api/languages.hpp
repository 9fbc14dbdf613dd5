#pragma once
// GET /api/v1/langs, /api/v1/translations and /api/v1/translations/reload: public
// endpoints answering with the envelopes of the language service.
#include "app/config/config.hpp"
#include "app/service/langsService/service.hpp"
#include "platform/http/http.hpp"

namespace api {

class LangHandler {
 public:
  explicit LangHandler(langsService::LangService service) : service_(service) {}

  // Registers the three routes on the /api/v1 router; the configuration is not used.
  void InitLanguage(http::Router& api, const config::Config& cfg) const;

  http::Result GetLanguages(http::Ctx& c) const;
  // Query: lang_id (signed decimal, 0 or unparsable: every language), scope, components
  // (one component name, taken whole).
  http::Result GetTranslations(http::Ctx& c) const;
  http::Result ReloadTranslations(http::Ctx& c) const;

 private:
  langsService::LangService service_;
};

LangHandler NewLangHandler();

// "lang_id" of the translations endpoint: optional sign and decimal digits, clamped to the
// int64 range; anything else is 0.
int64_t parseLangIDParam(std::string_view text);

}  // namespace api
