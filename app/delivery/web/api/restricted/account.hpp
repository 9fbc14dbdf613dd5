#pragma once
// Account administration under /api/v1/restricted/admin (role "admin" only, whatever
// AUTH_RESTRICTED_ROLES says) and the caller's own sessions under /api/v1/restricted/sessions.
//
//   GET    /admin/users?q=&after=&limit=         {"items": [account...], "next": id or null}
//   PATCH  /admin/users/{id}                     {"role": "editor"} and/or {"is_active": false}
//   POST   /admin/users/{id}/password-reset      the reset mail, as forgot-password sends it
//   GET    /admin/audit?after=&limit=&event=&user_id=   (with AUDIT_LOG) newest first
//   GET    /sessions                             {"items": [session...]}
//   DELETE /sessions/{id}                        ends one of the caller's sessions
//   POST   /sessions/revoke-others               {"revoked": N}
#include "app/config/config.hpp"
#include "platform/http/http.hpp"

namespace restricted {

// Registers the routes of account administration on `router` (the /api/v1/restricted/admin
// group, which lets only administrators in).
http::Router AdminHandlerRoutes(http::Router router, const config::Config& cfg);

// Registers the session routes on `router` (the /api/v1/restricted/sessions group).
http::Router SessionHandlerRoutes(http::Router router);

// Their descriptions in the generated API document (account_docs.cpp).
void DescribeAdminRoutes(const http::Router& router, bool audit, bool mfa);
void DescribeSessionRoutes(const http::Router& router);

}  // namespace restricted
