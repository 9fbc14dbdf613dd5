#pragma once
// CORS: every answer allows any origin; OPTIONS (the preflight) is answered at once.
#include "platform/http/http.hpp"

namespace middleware {

http::Handler CORSMiddleware();

}  // namespace middleware
