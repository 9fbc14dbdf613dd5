#pragma once
// The error catalogue: known failures with their status and translated text.
#include <string>

#include "platform/errors/errors.hpp"
#include "platform/http/http.hpp"

namespace responseErrors {

extern const errors::Error ErrInvalidBody, ErrNotAuthenticated, ErrUserNotFound, ErrUserInactive,
    ErrInvalidToken, ErrTokenExpired, ErrTokenRequired, ErrInvalidCredentials, ErrEmailNotVerified,
    ErrEmailExists, ErrFirstLastNameRequired, ErrEmailRequired, ErrEmailPasswordRequired,
    ErrRefreshTokenRequired, ErrInvalidResetToken, ErrResetTokenExpired, ErrPasswordsDoNotMatch,
    ErrInvalidPassword, ErrTokenPasswordRequired, ErrInvalidVerificationToken, ErrVerificationTokenExpired,
    ErrBadAttribute, ErrBadField, ErrInvalidHTML, ErrTooManyAttempts, ErrForbidden, ErrRegistrationClosed,
    ErrLastAdmin, ErrInvalidRole;

// 400, 401, 403, 409 or 429 for a catalogue value anywhere in err's chain, else 500.
int GetErrorStatus(const errors::Error& err);
// T_ of the error's catalogue key ("error.err_internal_server_error" for unknown errors).
std::string GetErrorCode(const http::Ctx& c, const errors::Error& err);

// How a handler answers a failure, and ends: status GetErrorStatus(err) (or `status`) and
// {"error": GetErrorCode(c, err)}, e.g. `if (!r) return responseErrors::Answer(c, r.error());`.
http::Result Answer(http::Ctx& c, const errors::Error& err);
http::Result Answer(http::Ctx& c, int status, const errors::Error& err);

}  // namespace responseErrors
