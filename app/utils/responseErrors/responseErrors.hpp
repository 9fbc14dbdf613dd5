#pragma once
// The error catalogue: known failures with their status and translated text.
#include <string>

#include "platform/errors/errors.hpp"

namespace http {
class Ctx;
}

namespace responseErrors {

extern const errors::Error ErrInvalidBody, ErrNotAuthenticated, ErrUserNotFound, ErrUserInactive,
    ErrInvalidToken, ErrTokenExpired, ErrTokenRequired, ErrInvalidCredentials, ErrEmailNotVerified,
    ErrEmailExists, ErrFirstLastNameRequired, ErrEmailRequired, ErrEmailPasswordRequired,
    ErrRefreshTokenRequired, ErrInvalidResetToken, ErrResetTokenExpired, ErrPasswordsDoNotMatch,
    ErrInvalidPassword, ErrTokenPasswordRequired, ErrInvalidVerificationToken, ErrVerificationTokenExpired,
    ErrBadAttribute, ErrBadField, ErrInvalidHTML;

// 401, 400 or 409 for a catalogue value anywhere in err's chain, else 500.
int GetErrorStatus(const errors::Error& err);
// T_ of the error's catalogue key ("error.err_internal_server_error" for unknown errors).
std::string GetErrorCode(const http::Ctx& c, const errors::Error& err);

// Handler answers: status GetErrorStatus(err) (or `status`) and {"error": GetErrorCode}.
void Answer(http::Ctx& c, const errors::Error& err);
void Answer(http::Ctx& c, int status, const errors::Error& err);

}  // namespace responseErrors
