// The error catalogue: a few rows as the API shows them, every key translated by the required
// data, errors outside the catalogue, and the answer a handler sends.
#include <gtest/gtest.h>

#include "app/utils/i18n/i18n.hpp"
#include "app/utils/response/response.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "common/support.hpp"
#include "platform/http/http.hpp"

namespace {

using namespace responseErrors;

class CatalogueTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(i18n::TransStore().LoadTranslations({})); }
  http::App app_;
  http::Ctx ctx_{app_, http::Request{"GET", "/", {}, "", "127.0.0.1"}};
};

TEST_F(CatalogueTest, RowsGiveStatusAndKey) {
  struct Case {
    const errors::Error* err;
    const char* message;
    int status;
    const char* key;
  };
  for (const Case& e :
       {Case{&ErrInvalidCredentials, "invalid email or password", 401, "error.err_invalid_credentials"},
        Case{&ErrInvalidBody, "invalid request body", 400, "error.err_invalid_body"},
        Case{&ErrInvalidHTML, "text is not in html format", 400, "error.err_invalid_html"},
        Case{&ErrEmailExists, "email already exists", 409, "error.err_email_exists"},
        Case{&ErrTooManyAttempts, "too many attempts", 429, "error.err_too_many_attempts"},
        Case{&ErrForbidden, "forbidden", 403, "error.err_forbidden"},
        Case{&ErrSessionNotFound, "session not found", 404, "error.err_session_not_found"},
        Case{&ErrLastAdmin, "the last active administrator cannot be demoted or deactivated", 409,
             "error.err_last_admin"}}) {
    EXPECT_EQ(e.err->Text(), e.message);
    EXPECT_EQ(GetErrorStatus(*e.err), e.status) << e.message;
    EXPECT_EQ(GetErrorKey(*e.err), e.key) << e.message;
    // Wrapped under context prefixes the cause still decides.
    const auto wrapped = errors::Wrap("outer", errors::Wrap("inner", *e.err));
    EXPECT_EQ(GetErrorStatus(wrapped), e.status) << e.message;
    EXPECT_EQ(GetErrorKey(wrapped), e.key) << e.message;
  }
}

// Each row is a value of its own with a 4xx status, and its key has a text in both languages
// of the required data (without one the answer would show the raw key).
TEST_F(CatalogueTest, EveryRowIsDistinctAndTranslated) {
  const auto texts = testsupport::RequiredBackendTexts();
  ASSERT_FALSE(texts.empty());
  const auto rows = Catalogue();
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Entry& e = rows[i];
    EXPECT_EQ(Find(*e.value), &e) << e.key << ": another row takes its value";
    EXPECT_GE(e.status, 400) << e.key;
    EXPECT_LT(e.status, 500) << e.key;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(rows[j].key, e.key) << "two rows share " << e.key;
    for (const char* lang : {"1", "2"}) {
      const auto it = texts.find({lang, std::string(e.key)});
      EXPECT_TRUE(it != texts.end() && !it->second.empty()) << e.key << " has no text in language " << lang;
    }
  }
  for (const char* lang : {"1", "2"}) EXPECT_TRUE(texts.contains({lang, std::string(kInternalServerError)}));
}

TEST_F(CatalogueTest, UnknownErrorsAreInternal) {
  auto other = errors::New("database error: connection refused");
  EXPECT_EQ(Find(other), nullptr);
  EXPECT_EQ(GetErrorStatus(other), 500);
  EXPECT_EQ(GetErrorKey(other), "error.err_internal_server_error");
  // Same text as a catalogue value, but another value: no match.
  auto lookalike = errors::New("email already exists");
  EXPECT_EQ(GetErrorStatus(lookalike), 500);
  EXPECT_EQ(response::GetErrorCode(ctx_, lookalike), "error.err_internal_server_error");
}

TEST_F(CatalogueTest, AnswerWritesTheTranslatedErrorBody) {
  ASSERT_TRUE(
      i18n::TransStore().LoadTranslations({{1, "Backend", "error", "err_token_expired", "Token <expired>"}}));
  ctx_.SetLangID(1);
  EXPECT_TRUE(response::Answer(ctx_, errors::Wrap("validate", ErrTokenExpired)));
  EXPECT_EQ(ctx_.StatusCode(), 401);
  EXPECT_EQ(ctx_.Res().body, R"({"error":"Token \u003cexpired\u003e"})");
  EXPECT_EQ(ctx_.Res().headers.Get("Content-Type"), "application/json; charset=utf-8");

  // With an empty cache a text is its key.
  ctx_.ResetResponse();
  EXPECT_TRUE(response::Answer(ctx_, 418, ErrInvalidBody));
  EXPECT_EQ(ctx_.StatusCode(), 418);
  EXPECT_EQ(ctx_.Res().body, R"({"error":"error.err_invalid_body"})");
}

}  // namespace
