#pragma once
// The authentication gate: finds the access token (Authorization header, else the
// access_token cookie), checks it, loads the customer and refuses inactive accounts. On
// success the request's user (SignedInUser) and its UserID are set.
// Refusals are answered here, with fixed English texts.
#include "app/model/customer.hpp"
#include "platform/http/http.hpp"

namespace middleware {

// Each gate has its own AuthService, built here.
http::Handler AuthMiddleware();

// The user the gate let through, nullptr on requests it did not see.
inline const model::UserSession* SignedInUser(const http::Ctx& c) { return c.User<model::UserSession>(); }

}  // namespace middleware
