#pragma once
// The language stage: resolves the language of the request and stores its id as the
// request's language (Ctx::LangID), trying the "lang_id" query parameter, the "lang_id" cookie,
// the Accept-Language header and the default language, in that order. A source that fails
// in any way is skipped silently; with none left the local stays absent.
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace middleware {

http::Handler LanguageMiddleware();

// The lower-cased primary tag of the first entry of an Accept-Language header
// ("en-US,en;q=0.9" gives "en"); "" when there is none.
std::string parseAcceptLanguage(std::string_view header);

}  // namespace middleware
