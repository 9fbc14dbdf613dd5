#pragma once
// The enrolment gate of AUTH_MFA_REQUIRED_ROLES, registered on /api/v1/restricted after the
// authentication gate and the enrolment routes: a signed-in account with one of those roles and
// no second step is answered 403 {"error": <"error.err_mfa_enrolment_required">} until it has
// enrolled. The routes registered before it (enrolment) stay open to it.
#include <vector>

#include "app/config/config.hpp"
#include "platform/http/http.hpp"

namespace middleware {

// As a group's middleware list: empty unless AUTH_MFA is on and AUTH_MFA_REQUIRED_ROLES is set.
std::vector<http::Handler> MFAEnrolmentGate(const config::AuthConfig& cfg);

}  // namespace middleware
