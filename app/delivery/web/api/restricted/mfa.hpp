#pragma once
// Enrolment in two-step sign-in under /api/v1/restricted/mfa (AUTH_MFA=true) for the signed-in
// account: POST totp/setup -> {"secret", "otpauth_uri", "qr_svg"}; POST totp/confirm {"code"}
// -> {"recovery_codes": [10 codes]}; POST totp/disable {"code"} or {"recovery_code"} ->
// {"message": ...}.
#include "app/service/authService/auth.hpp"
#include "platform/http/http.hpp"

namespace restricted {

class MFAHandler {
 public:
  explicit MFAHandler(authService::AuthService service) : authService_(std::move(service)) {}
  http::Result Setup(http::Ctx& c) const;
  http::Result Confirm(http::Ctx& c) const;
  http::Result Disable(http::Ctx& c) const;

 private:
  authService::AuthService authService_;
};

// Registers the routes on `router` (the /api/v1/restricted/mfa group) and returns it.
http::Router MFAHandlerRoutes(http::Router router);

}  // namespace restricted
