/*
 * Builds handlers that compare the session's role with a fixed list and refuse whatever does not
 * match. RestrictedRoles turns the configured list into such a handler, or into no handler when
 * the list is empty.
 */
#include "app/delivery/middleware/roles.hpp"

#include <algorithm>
#include <utility>

#include "app/delivery/middleware/auth.hpp"
#include "app/model/customer.hpp"
#include "app/utils/response/response.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/log/log.hpp"

namespace middleware {

http::Handler RequireRoles(std::vector<std::string> roles) {
  return [roles = std::move(roles)](http::Ctx& c) -> http::Result {
    const model::UserSession* user = SignedInUser(c);
    // Names are compared exactly, so "Admin" is not "admin", and an empty list refuses everybody.
    if (user == nullptr || std::find(roles.begin(), roles.end(), user->Role) == roles.end()) {
      return response::Answer(c, responseErrors::ErrForbidden);
    }
    return c.Next();
  };
}

std::vector<http::Handler> RestrictedRoles(const config::AuthConfig& cfg) {
  if (cfg.RestrictedRoles.empty()) return {};
  for (const auto& role : cfg.RestrictedRoles) {
    // An unknown name is only logged and stays in the list.
    if (!model::IsRole(role)) {
      logging::Log(
          "AUTH_RESTRICTED_ROLES names {}, which is no role (user, editor, admin): it lets nobody in", role);
    }
  }
  return {RequireRoles(cfg.RestrictedRoles)};
}

}  // namespace middleware
