#pragma once
// The authentication gate: finds the access token (Authorization header, else the
// access_token cookie), checks it, loads the customer and refuses inactive accounts. On
// success the locals "user" (model::UserSession) and "userID" (uint64_t) are set.
// Refusals are answered here, with fixed English texts.
#include "platform/http/http.hpp"

namespace middleware {

// Each gate has its own AuthService, built here.
http::Handler AuthMiddleware();

}  // namespace middleware
