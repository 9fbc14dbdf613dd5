#pragma once
// The error catalogue: the known failures, each with the status of its answer and the
// translation key of its text. Free of HTTP, so that services return these values without
// knowing how they are answered (response::Answer does that).
//
// A new failure: its value below, its row in the table of responseErrors.cpp, and its texts
// in every language in deploy/required/10-languages.sql.
#include <span>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace responseErrors {

inline const errors::Error ErrInvalidBody = errors::New("invalid request body");
inline const errors::Error ErrNotAuthenticated = errors::New("not authenticated");
inline const errors::Error ErrUserNotFound = errors::New("user not found");
inline const errors::Error ErrUserInactive = errors::New("user account is inactive");
inline const errors::Error ErrInvalidToken = errors::New("invalid token");
inline const errors::Error ErrTokenExpired = errors::New("token has expired");
inline const errors::Error ErrTokenRequired = errors::New("token is required");
inline const errors::Error ErrInvalidCredentials = errors::New("invalid email or password");
inline const errors::Error ErrEmailNotVerified = errors::New("email not verified");
inline const errors::Error ErrEmailExists = errors::New("email already exists");
inline const errors::Error ErrFirstLastNameRequired = errors::New("first and last name is required");
inline const errors::Error ErrEmailRequired = errors::New("email is required");
inline const errors::Error ErrEmailPasswordRequired = errors::New("email and password are required");
inline const errors::Error ErrRefreshTokenRequired = errors::New("refresh token is required");
inline const errors::Error ErrInvalidResetToken = errors::New("invalid reset token");
inline const errors::Error ErrResetTokenExpired = errors::New("reset token has expired");
inline const errors::Error ErrPasswordsDoNotMatch = errors::New("passwords do not match");
inline const errors::Error ErrInvalidPassword = errors::New(
    "password must be at least 10 characters long and contain at least one lowercase letter, one uppercase "
    "letter, and one digit");
inline const errors::Error ErrTokenPasswordRequired = errors::New("token and password are required");
inline const errors::Error ErrInvalidVerificationToken = errors::New("invalid verification token");
inline const errors::Error ErrVerificationTokenExpired = errors::New("verification token has expired");
inline const errors::Error ErrBadAttribute = errors::New("bad attribute");
inline const errors::Error ErrBadField = errors::New("this field can not be updated");
inline const errors::Error ErrInvalidHTML = errors::New("text is not in html format");
inline const errors::Error ErrTooManyAttempts = errors::New("too many attempts");
inline const errors::Error ErrForbidden = errors::New("forbidden");
inline const errors::Error ErrRegistrationClosed = errors::New("registration is closed");
inline const errors::Error ErrLastAdmin =
    errors::New("the last active administrator cannot be demoted or deactivated");
inline const errors::Error ErrInvalidRole = errors::New("invalid role");
inline const errors::Error ErrEditConflict =
    errors::New("the text was saved by someone else since it was read");
inline const errors::Error ErrTextTooLong = errors::New("text too long for its field");
inline const errors::Error ErrInvalidParameter = errors::New("invalid parameter");
inline const errors::Error ErrInvalidMFACode = errors::New("invalid two-step code");
inline const errors::Error ErrInvalidMFAToken = errors::New("invalid or expired two-step sign-in");
inline const errors::Error ErrMFANotEnrolled = errors::New("two-step sign-in is not set up");
inline const errors::Error ErrMFAAlreadyEnrolled = errors::New("two-step sign-in is already on");
inline const errors::Error ErrMFAEnrolmentRequired = errors::New("two-step sign-in must be set up first");
inline const errors::Error ErrSessionNotFound = errors::New("session not found");

// The text of every failure that is not in the catalogue.
inline constexpr std::string_view kInternalServerError = "error.err_internal_server_error";

struct Entry {
  const errors::Error* value;
  int status;
  std::string_view key;  // "error.err_invalid_body"
};

// Every row of the table.
std::span<const Entry> Catalogue();
// The row of the catalogue value in err's chain, nullptr when there is none. A chain holds at
// most one: a catalogue value has no cause, so it ends the chain.
const Entry* Find(const errors::Error& err);
// The row's status; 500 for an error outside the catalogue.
int GetErrorStatus(const errors::Error& err);
// The row's translation key; kInternalServerError for an error outside the catalogue.
std::string_view GetErrorKey(const errors::Error& err);

}  // namespace responseErrors
