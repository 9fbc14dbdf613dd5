/*
 * Builds a gate, or none when the settings ask for none, that holds back accounts which still have
 * to enrol. It reads the session the authentication gate stored, so it has to run after that gate;
 * without a session it refuses.
 */
#include "app/delivery/middleware/mfa.hpp"

#include <memory>

#include "app/delivery/middleware/auth.hpp"
#include "app/service/authService/auth.hpp"
#include "app/utils/response/response.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"

namespace middleware {

std::vector<http::Handler> MFAEnrolmentGate(const config::AuthConfig& cfg) {
  if (!cfg.MFA || cfg.MFARequiredRoles.empty()) return {};
  auto service = std::make_shared<const authService::AuthService>(authService::NewAuthService());
  return {[service](http::Ctx& c) -> http::Result {
    const model::UserSession* user = SignedInUser(c);
    if (user == nullptr) return response::Answer(c, responseErrors::ErrNotAuthenticated);
    // Asked on each request, so an account passes as soon as the service no longer demands
    // enrolment.
    auto must = service->MustEnrol(user->UserID, user->Role);
    if (!must) return response::Answer(c, must.error());  // no way to tell: nobody passes
    if (*must) return response::Answer(c, responseErrors::ErrMFAEnrolmentRequired);
    return c.Next();
  }};
}

}  // namespace middleware
