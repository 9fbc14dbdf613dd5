/*
 * Turns an error into an HTTP answer: the catalogue gives status and key, T_ translates the key,
 * and SendError writes the body.
 */
#include "app/utils/response/response.hpp"

#include "app/utils/i18n/i18n.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"

namespace response {

std::string GetErrorCode(const http::Ctx& c, const errors::Error& err) {
  return i18n::T_(c, responseErrors::GetErrorKey(err));
}

http::Result Answer(http::Ctx& c, const errors::Error& err) {
  return Answer(c, responseErrors::GetErrorStatus(err), err);
}

// `status` replaces the catalogue's status only; the text still follows from `err`.
http::Result Answer(http::Ctx& c, int status, const errors::Error& err) {
  return SendError(c, status, GetErrorCode(c, err));
}

}  // namespace response
