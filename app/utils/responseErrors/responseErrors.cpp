#include "app/utils/responseErrors/responseErrors.hpp"

#include <string_view>
#include <utility>

#include "app/utils/i18n/i18n.hpp"
#include "app/utils/response/response.hpp"

namespace responseErrors {

const errors::Error ErrInvalidBody = errors::New("invalid request body");
const errors::Error ErrNotAuthenticated = errors::New("not authenticated");
const errors::Error ErrUserNotFound = errors::New("user not found");
const errors::Error ErrUserInactive = errors::New("user account is inactive");
const errors::Error ErrInvalidToken = errors::New("invalid token");
const errors::Error ErrTokenExpired = errors::New("token has expired");
const errors::Error ErrTokenRequired = errors::New("token is required");
const errors::Error ErrInvalidCredentials = errors::New("invalid email or password");
const errors::Error ErrEmailNotVerified = errors::New("email not verified");
const errors::Error ErrEmailExists = errors::New("email already exists");
const errors::Error ErrFirstLastNameRequired = errors::New("first and last name is required");
const errors::Error ErrEmailRequired = errors::New("email is required");
const errors::Error ErrEmailPasswordRequired = errors::New("email and password are required");
const errors::Error ErrRefreshTokenRequired = errors::New("refresh token is required");
const errors::Error ErrInvalidResetToken = errors::New("invalid reset token");
const errors::Error ErrResetTokenExpired = errors::New("reset token has expired");
const errors::Error ErrPasswordsDoNotMatch = errors::New("passwords do not match");
const errors::Error ErrInvalidPassword = errors::New(
    "password must be at least 10 characters long and contain at least one lowercase letter, one uppercase "
    "letter, "
    "and one digit");
const errors::Error ErrTokenPasswordRequired = errors::New("token and password are required");
const errors::Error ErrInvalidVerificationToken = errors::New("invalid verification token");
const errors::Error ErrVerificationTokenExpired = errors::New("verification token has expired");
const errors::Error ErrBadAttribute = errors::New("bad attribute");
const errors::Error ErrBadField = errors::New("this field can not be updated");
const errors::Error ErrInvalidHTML = errors::New("text is not in html format");
const errors::Error ErrTooManyAttempts = errors::New("too many attempts");
const errors::Error ErrForbidden = errors::New("forbidden");
const errors::Error ErrRegistrationClosed = errors::New("registration is closed");
const errors::Error ErrLastAdmin =
    errors::New("the last active administrator cannot be demoted or deactivated");
const errors::Error ErrInvalidRole = errors::New("invalid role");

namespace {

struct Status {
  const errors::Error* err;
  int status;
};

// Tested in this order; the first match wins (it only matters for chains holding
// several catalogue values).
const Status kStatuses[] = {
    {&ErrInvalidCredentials, 401},
    {&ErrNotAuthenticated, 401},
    {&ErrInvalidToken, 401},
    {&ErrTokenExpired, 401},
    {&ErrInvalidBody, 400},
    {&ErrUserNotFound, 400},
    {&ErrUserInactive, 400},
    {&ErrEmailNotVerified, 400},
    {&ErrFirstLastNameRequired, 400},
    {&ErrEmailRequired, 400},
    {&ErrEmailPasswordRequired, 400},
    {&ErrTokenRequired, 400},
    {&ErrRefreshTokenRequired, 400},
    {&ErrPasswordsDoNotMatch, 400},
    {&ErrTokenPasswordRequired, 400},
    {&ErrInvalidResetToken, 400},
    {&ErrResetTokenExpired, 400},
    {&ErrInvalidVerificationToken, 400},
    {&ErrVerificationTokenExpired, 400},
    {&ErrInvalidPassword, 400},
    {&ErrBadAttribute, 400},
    {&ErrBadField, 400},
    {&ErrInvalidHTML, 400},
    {&ErrInvalidRole, 400},
    {&ErrForbidden, 403},
    {&ErrRegistrationClosed, 403},
    {&ErrEmailExists, 409},
    {&ErrLastAdmin, 409},
    {&ErrTooManyAttempts, 429},
};

struct Code {
  const errors::Error* err;
  std::string_view key;
};

const Code kCodes[] = {
    {&ErrInvalidBody, "error.err_invalid_body"},
    {&ErrInvalidCredentials, "error.err_invalid_credentials"},
    {&ErrNotAuthenticated, "error.err_not_authenticated"},
    {&ErrUserNotFound, "error.err_user_not_found"},
    {&ErrUserInactive, "error.err_user_inactive"},
    {&ErrEmailNotVerified, "error.err_email_not_verified"},
    {&ErrEmailExists, "error.err_email_exists"},
    {&ErrInvalidToken, "error.err_invalid_token"},
    {&ErrTokenExpired, "error.err_token_expired"},
    {&ErrFirstLastNameRequired, "error.err_first_last_name_required"},
    {&ErrEmailRequired, "error.err_email_required"},
    {&ErrEmailPasswordRequired, "error.err_email_password_required"},
    {&ErrTokenRequired, "error.err_token_required"},
    {&ErrRefreshTokenRequired, "error.err_refresh_token_required"},
    {&ErrInvalidResetToken, "error.err_invalid_reset_token"},
    {&ErrResetTokenExpired, "error.err_reset_token_expired"},
    {&ErrPasswordsDoNotMatch, "error.err_passwords_do_not_match"},
    {&ErrInvalidPassword, "error.err_invalid_password"},
    {&ErrTokenPasswordRequired, "error.err_token_password_required"},
    {&ErrInvalidVerificationToken, "error.err_invalid_verification_token"},
    {&ErrVerificationTokenExpired, "error.err_verification_token_expired"},
    {&ErrBadAttribute, "error.err_bad_attribute"},
    {&ErrBadField, "error.err_bad_field"},
    {&ErrInvalidHTML, "error.err_invalid_html"},
    {&ErrTooManyAttempts, "error.err_too_many_attempts"},
    {&ErrForbidden, "error.err_forbidden"},
    {&ErrRegistrationClosed, "error.err_registration_closed"},
    {&ErrLastAdmin, "error.err_last_admin"},
    {&ErrInvalidRole, "error.err_invalid_role"},
};

constexpr std::string_view kInternalServerError = "error.err_internal_server_error";

}  // namespace

int GetErrorStatus(const errors::Error& err) {
  for (const auto& s : kStatuses) {
    if (errors::Is(err, *s.err)) return s.status;
  }
  return 500;
}

std::string GetErrorCode(const http::Ctx& c, const errors::Error& err) {
  for (const auto& code : kCodes) {
    if (errors::Is(err, *code.err)) return i18n::T_(c, code.key);
  }
  return i18n::T_(c, kInternalServerError);
}

http::Result Answer(http::Ctx& c, const errors::Error& err) { return Answer(c, GetErrorStatus(err), err); }

http::Result Answer(http::Ctx& c, int status, const errors::Error& err) {
  return response::SendError(c, status, GetErrorCode(c, err));
}

}  // namespace responseErrors
