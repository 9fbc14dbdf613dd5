/*
 * Maps known errors to an HTTP status and a translation key through one table. GetErrorStatus and
 * GetErrorKey both search it with Find, so the two answers for an error come from the same row,
 * and each has its own fallback when there is none.
 */
#include "app/utils/responseErrors/responseErrors.hpp"

namespace responseErrors {
namespace {

// The rows point at the inline variables of the header, of which the program has one each, so the
// table and the services refer to the same objects. T___ splits the keys at the dot:
// "error.err_forbidden" is looked up as "err_forbidden" in component "error".
const Entry kCatalogue[] = {
    {&ErrInvalidCredentials, 401, "error.err_invalid_credentials"},
    {&ErrNotAuthenticated, 401, "error.err_not_authenticated"},
    {&ErrInvalidToken, 401, "error.err_invalid_token"},
    {&ErrTokenExpired, 401, "error.err_token_expired"},
    {&ErrInvalidBody, 400, "error.err_invalid_body"},
    {&ErrUserNotFound, 400, "error.err_user_not_found"},
    {&ErrUserInactive, 400, "error.err_user_inactive"},
    {&ErrEmailNotVerified, 400, "error.err_email_not_verified"},
    {&ErrFirstLastNameRequired, 400, "error.err_first_last_name_required"},
    {&ErrEmailRequired, 400, "error.err_email_required"},
    {&ErrEmailPasswordRequired, 400, "error.err_email_password_required"},
    {&ErrTokenRequired, 400, "error.err_token_required"},
    {&ErrRefreshTokenRequired, 400, "error.err_refresh_token_required"},
    {&ErrPasswordsDoNotMatch, 400, "error.err_passwords_do_not_match"},
    {&ErrTokenPasswordRequired, 400, "error.err_token_password_required"},
    {&ErrInvalidResetToken, 400, "error.err_invalid_reset_token"},
    {&ErrResetTokenExpired, 400, "error.err_reset_token_expired"},
    {&ErrInvalidVerificationToken, 400, "error.err_invalid_verification_token"},
    {&ErrVerificationTokenExpired, 400, "error.err_verification_token_expired"},
    {&ErrInvalidPassword, 400, "error.err_invalid_password"},
    {&ErrBadAttribute, 400, "error.err_bad_attribute"},
    {&ErrBadField, 400, "error.err_bad_field"},
    {&ErrInvalidHTML, 400, "error.err_invalid_html"},
    {&ErrInvalidRole, 400, "error.err_invalid_role"},
    {&ErrTextTooLong, 400, "error.err_text_too_long"},
    {&ErrInvalidParameter, 400, "error.err_invalid_parameter"},
    {&ErrInvalidMFACode, 400, "error.err_invalid_mfa_code"},
    {&ErrMFANotEnrolled, 400, "error.err_mfa_not_enrolled"},
    {&ErrInvalidMFAToken, 401, "error.err_invalid_mfa_token"},
    {&ErrMFAEnrolmentRequired, 403, "error.err_mfa_enrolment_required"},
    {&ErrForbidden, 403, "error.err_forbidden"},
    {&ErrRegistrationClosed, 403, "error.err_registration_closed"},
    {&ErrSessionNotFound, 404, "error.err_session_not_found"},
    {&ErrEmailExists, 409, "error.err_email_exists"},
    {&ErrLastAdmin, 409, "error.err_last_admin"},
    {&ErrMFAAlreadyEnrolled, 409, "error.err_mfa_already_enrolled"},
    {&ErrEditConflict, 412, "error.err_edit_conflict"},
    {&ErrTooManyAttempts, 429, "error.err_too_many_attempts"},
};

}  // namespace

std::span<const Entry> Catalogue() { return kCatalogue; }

const Entry* Find(const errors::Error& err) {
  for (const Entry& e : kCatalogue) {
    // Is also matches a catalogue value deeper in the chain, so an error wrapped with more context
    // keeps its row. The pointer leads into the static table and stays valid.
    if (errors::Is(err, *e.value)) return &e;
  }
  return nullptr;
}

int GetErrorStatus(const errors::Error& err) {
  const Entry* e = Find(err);
  // An error that wraps ErrEmailExists gives 409, one without a row 500.
  return e ? e->status : 500;
}

std::string_view GetErrorKey(const errors::Error& err) {
  const Entry* e = Find(err);
  // Both keys are string literals, so the view outlives `err`.
  return e ? e->key : kInternalServerError;
}

}  // namespace responseErrors
