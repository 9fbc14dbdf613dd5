/*
 * Copies a request's client address and user agent into an audit entry or an authService::Client.
 * Audit asks whether the trail is on before it builds the entry.
 */
#include "app/delivery/middleware/audit.hpp"

#include <utility>

namespace middleware {

void Audit(const http::Ctx& c, std::string_view event, std::string target, std::string detail,
           uint64_t userID) {
  const auto& trail = auditService::AuditTrail();
  if (!trail.On()) return;
  // A caller's id wins, as at sign-in, where the request has no account yet.
  if (userID == 0) userID = c.UserID().value_or(0);
  trail.Record({.Name = std::string(event),
                .UserID = userID,
                .Target = std::move(target),
                .IP = std::string(c.ClientIP()),
                .UserAgent = std::string(c.Header("User-Agent")),
                .Detail = std::move(detail)});
}

authService::Client ClientOf(const http::Ctx& c) {
  return {.IP = std::string(c.ClientIP()), .UserAgent = std::string(c.Header("User-Agent"))};
}

}  // namespace middleware
