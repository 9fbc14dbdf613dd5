#include <gtest/gtest.h>

#include "app/utils/i18n/i18n.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/http/http.hpp"

namespace {

using namespace responseErrors;

struct Entry {
  const errors::Error* err;
  const char* message;
  const char* key;
  int status;
};

const Entry kCatalogue[] = {
    {&ErrInvalidBody, "invalid request body", "error.err_invalid_body", 400},
    {&ErrNotAuthenticated, "not authenticated", "error.err_not_authenticated", 401},
    {&ErrUserNotFound, "user not found", "error.err_user_not_found", 400},
    {&ErrUserInactive, "user account is inactive", "error.err_user_inactive", 400},
    {&ErrInvalidToken, "invalid token", "error.err_invalid_token", 401},
    {&ErrTokenExpired, "token has expired", "error.err_token_expired", 401},
    {&ErrTokenRequired, "token is required", "error.err_token_required", 400},
    {&ErrInvalidCredentials, "invalid email or password", "error.err_invalid_credentials", 401},
    {&ErrEmailNotVerified, "email not verified", "error.err_email_not_verified", 400},
    {&ErrEmailExists, "email already exists", "error.err_email_exists", 409},
    {&ErrFirstLastNameRequired, "first and last name is required", "error.err_first_last_name_required", 400},
    {&ErrEmailRequired, "email is required", "error.err_email_required", 400},
    {&ErrEmailPasswordRequired, "email and password are required", "error.err_email_password_required", 400},
    {&ErrRefreshTokenRequired, "refresh token is required", "error.err_refresh_token_required", 400},
    {&ErrInvalidResetToken, "invalid reset token", "error.err_invalid_reset_token", 400},
    {&ErrResetTokenExpired, "reset token has expired", "error.err_reset_token_expired", 400},
    {&ErrPasswordsDoNotMatch, "passwords do not match", "error.err_passwords_do_not_match", 400},
    {&ErrInvalidPassword,
     "password must be at least 10 characters long and contain at least one lowercase letter, one uppercase "
     "letter, and one digit",
     "error.err_invalid_password", 400},
    {&ErrTokenPasswordRequired, "token and password are required", "error.err_token_password_required", 400},
    {&ErrInvalidVerificationToken, "invalid verification token", "error.err_invalid_verification_token", 400},
    {&ErrVerificationTokenExpired, "verification token has expired", "error.err_verification_token_expired",
     400},
    {&ErrBadAttribute, "bad attribute", "error.err_bad_attribute", 400},
    {&ErrBadField, "this field can not be updated", "error.err_bad_field", 400},
    {&ErrInvalidHTML, "text is not in html format", "error.err_invalid_html", 400},
    {&ErrTooManyAttempts, "too many attempts", "error.err_too_many_attempts", 429},
    {&ErrForbidden, "forbidden", "error.err_forbidden", 403},
    {&ErrRegistrationClosed, "registration is closed", "error.err_registration_closed", 403},
    {&ErrLastAdmin, "the last active administrator cannot be demoted or deactivated", "error.err_last_admin",
     409},
    {&ErrInvalidRole, "invalid role", "error.err_invalid_role", 400},
};

class CatalogueTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(i18n::TransStore().LoadTranslations({})); }
  http::App app_;
  http::Ctx ctx_{app_, http::Request{"GET", "/", {}, "", "127.0.0.1"}};
};

// With an empty cache every text is its key, so the key each error maps to is visible.
TEST_F(CatalogueTest, EveryValueHasItsMessageStatusAndKey) {
  for (const auto& e : kCatalogue) {
    EXPECT_EQ(e.err->Text(), e.message);
    EXPECT_EQ(GetErrorStatus(*e.err), e.status) << e.message;
    EXPECT_EQ(GetErrorCode(ctx_, *e.err), e.key) << e.message;
    // Wrapped under a context prefix the cause still decides.
    auto wrapped = errors::Wrap("outer", errors::Wrap("inner", *e.err));
    EXPECT_EQ(GetErrorStatus(wrapped), e.status) << e.message;
    EXPECT_EQ(GetErrorCode(ctx_, wrapped), e.key) << e.message;
  }
}

TEST_F(CatalogueTest, UnknownErrorsAreInternal) {
  auto other = errors::New("database error: connection refused");
  EXPECT_EQ(GetErrorStatus(other), 500);
  EXPECT_EQ(GetErrorCode(ctx_, other), "error.err_internal_server_error");
  // Same text as a catalogue value, but another value: no match.
  auto lookalike = errors::New("email already exists");
  EXPECT_EQ(GetErrorStatus(lookalike), 500);
  EXPECT_EQ(GetErrorCode(ctx_, lookalike), "error.err_internal_server_error");
}

TEST_F(CatalogueTest, AnswerWritesTheTranslatedErrorBody) {
  ASSERT_TRUE(
      i18n::TransStore().LoadTranslations({{1, "Backend", "error", "err_token_expired", "Token <expired>"}}));
  ctx_.SetLocal<uint64_t>("langID", 1);
  Answer(ctx_, errors::Wrap("validate", ErrTokenExpired));
  EXPECT_EQ(ctx_.StatusCode(), 401);
  EXPECT_EQ(ctx_.Res().body, R"({"error":"Token \u003cexpired\u003e"})");
  EXPECT_EQ(ctx_.Res().headers.Get("Content-Type"), "application/json; charset=utf-8");

  ctx_.ResetResponse();
  Answer(ctx_, 418, ErrInvalidBody);
  EXPECT_EQ(ctx_.StatusCode(), 418);
  EXPECT_EQ(ctx_.Res().body, R"({"error":"error.err_invalid_body"})");
}

}  // namespace
