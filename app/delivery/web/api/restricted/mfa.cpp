/*
 * Serves the enrolment steps of two-step sign-in: making a secret, turning it on with a first
 * code, and turning it off. Confirm and Disable check the body before they call the auth service,
 * so an unusable request never reaches it. Both also hand the service an attempt record, and
 * Refused reads that record afterwards to tell a throttled client how long to wait. The routes are
 * registered and described side by side on the same router, so a route added here needs a describe
 * call too.
 */
#include "app/delivery/web/api/restricted/mfa.hpp"

#include <memory>
#include <optional>
#include <string>

#include "app/delivery/web/docs/docs.hpp"
#include "app/model/mfa.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "app/utils/response/response.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/columns/columns.hpp"
#include "platform/http/bind.hpp"

namespace restricted {
namespace {

namespace re = responseErrors;

// Returns nullopt when the body cannot be bound. An empty code is not refused here, because
// Confirm and Disable have different rules about which codes may be empty.
std::optional<model::MFACodeRequest> BindCode(const http::Ctx& c) {
  auto fields = http::BindFields(c, columns::Keys(model::kMFACodeRequestKeys));
  if (!fields) return std::nullopt;
  return columns::FromFields<model::kMFACodeRequestKeys>(*fields);
}

// A retryAfter of 0 means there is no wait to report. Refused looks at it only after the service
// call has had the attempt.
authService::Attempt AttemptOf(const http::Ctx& c) {
  return {.clientIP = std::string(c.ClientIP()), .retryAfter = 0};
}

// 429 with Retry-After for a throttled attempt, else the error's answer.
http::Result Refused(http::Ctx& c, const errors::Error& err, const authService::Attempt& attempt) {
  // Both conditions are needed: with retryAfter still 0 the header is left out, so the client is
  // not told to retry after 0 seconds.
  if (err.Is(re::ErrTooManyAttempts) && attempt.retryAfter > 0)
    c.Set("Retry-After", std::to_string(attempt.retryAfter));
  return response::Answer(c, err);
}

}  // namespace

http::Result MFAHandler::Setup(http::Ctx& c) const {
  // A request without a user id goes on as id 0, so the answer is left to the service.
  auto setup = authService_.SetupTOTP(c.UserID().value_or(0));
  if (!setup) return response::Answer(c, setup.error());
  c.Status(200).JSON(*setup);
  return {};
}

http::Result MFAHandler::Confirm(http::Ctx& c) const {
  auto req = BindCode(c);
  if (!req) return response::Answer(c, 400, re::ErrInvalidBody);
  // Only Code counts for turning it on; a RecoveryCode in the body is ignored.
  if (req->Code.empty()) return response::Answer(c, 400, re::ErrInvalidMFACode);
  auto attempt = AttemptOf(c);
  auto codes = authService_.ConfirmTOTP(c.UserID().value_or(0), req->Code, attempt);
  if (!codes) return Refused(c, codes.error(), attempt);
  c.Status(200).JSON(*codes);
  return {};
}

http::Result MFAHandler::Disable(http::Ctx& c) const {
  auto req = BindCode(c);
  if (!req) return response::Answer(c, 400, re::ErrInvalidBody);
  // Either code is enough: an empty Code with a filled RecoveryCode passes. The whole request goes
  // to the service, since this handler does not choose between them.
  if (req->Code.empty() && req->RecoveryCode.empty()) return response::Answer(c, 400, re::ErrInvalidMFACode);
  auto attempt = AttemptOf(c);
  if (auto r = authService_.DisableTOTP(c.UserID().value_or(0), *req, attempt); !r)
    return Refused(c, r.error(), attempt);
  c.Status(200).JSON(response::MessageBody{i18n::T_(c, "auth.auth_mfa_disabled")});
  return {};
}

http::Router MFAHandlerRoutes(http::Router router) {
  // Each route's lambda holds its own copy of the pointer, so the handler lives as long as any of
  // the routes.
  auto h = std::make_shared<const MFAHandler>(authService::NewAuthService());
  router.Post("/totp/setup", [h](http::Ctx& c) { return h->Setup(c); });
  router.Post("/totp/confirm", [h](http::Ctx& c) { return h->Confirm(c); });
  router.Post("/totp/disable", [h](http::Ctx& c) { return h->Disable(c); });

  using docs::Error;
  // Adds what the three operations share, so the calls below list only their own answers. It holds
  // router by reference and must not outlive this function.
  const auto describe = [&router](std::string_view path, docs::Operation op) {
    op.tag = "Two-step sign-in";
    op.signed_in = true;
    op.answers.push_back(Error(401, "Not signed in, or the token is invalid or expired"));
    docs::Describe(router, "POST", path, std::move(op));
  };
  describe(
      "/totp/setup",
      {.summary = "A new secret for an authenticator app, waiting for its first code",
       .answers = {{.status = 200,
                    .description = "The secret as text, as its otpauth address and as a QR picture (SVG)",
                    .body = docs::Sample(model::TotpSetup{})},
                   Error(409, "Two-step sign-in is on already")}});
  describe("/totp/confirm",
           {.summary = "Turn the waiting secret on with a current code of it",
            .body = docs::RequestOf({"code"}),
            .answers = {{.status = 200,
                         .description = "Ten one-time recovery codes, shown this once",
                         .body = docs::Sample(model::RecoveryCodes{.Codes = {"ABCD-EFGH-IJKL-MNOP"}})},
                        Error(400, "A wrong code, or nothing set up"),
                        Error(409, "Two-step sign-in is on already"),
                        Error(429, "Too many attempts (AUTH_LOGIN_MAX_FAILURES)")}});
  // Takes the same key list that BindCode reads, so the described body follows the model; confirm
  // names only "code".
  describe("/totp/disable", {.summary = "Turn two-step sign-in off with a current code or a recovery code",
                             .body = docs::Request(model::kMFACodeRequestKeys),
                             .answers = {{.status = 200, .description = "Off", .body = docs::MessageBody()},
                                         Error(400, "A wrong or reused code, or two-step sign-in is off"),
                                         Error(429, "Too many attempts (AUTH_LOGIN_MAX_FAILURES)")}});
  return router;
}

}  // namespace restricted
