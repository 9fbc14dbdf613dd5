#pragma once
// Answers an error that reached the HTTP layer as {"error": text}: the status the error
// itself carries (405, 413, 404 of the layer), else 500.
#include "platform/http/http.hpp"

namespace web {

http::Result customErrorHandler(http::Ctx& c, const errors::Error& err);

}  // namespace web
