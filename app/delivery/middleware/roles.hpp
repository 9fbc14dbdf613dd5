#pragma once
// Role gates, registered after the authentication gate (which sets the "user" local): a
// signed-in account whose role is not listed is answered 403 {"error": <"error.err_forbidden">}.
//
//   restricted.Group("/product-description", middleware::RestrictedRoles(cfg.Auth));  //
//   AUTH_RESTRICTED_ROLES restricted.Group("/admin", {middleware::RequireRoles({"admin"})}); // always
#include <string>
#include <vector>

#include "app/config/config.hpp"
#include "platform/http/http.hpp"

namespace middleware {

// Passes accounts whose role is one of `roles`; refuses the others, and a request without a
// signed-in account.
http::Handler RequireRoles(std::vector<std::string> roles);

// The gate of the routes that AUTH_RESTRICTED_ROLES restricts, as a group's middleware list:
// empty while the setting is empty (every signed-in account passes, as without it), else
// RequireRoles of its roles. A role that is not "user", "editor" or "admin" is logged at
// start (it matches nobody).
std::vector<http::Handler> RestrictedRoles(const config::AuthConfig& cfg);

}  // namespace middleware
