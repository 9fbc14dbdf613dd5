// The descriptions of the authentication routes for the generated API document.
#include "app/delivery/web/api/public/auth.hpp"
#include "app/delivery/web/docs/docs.hpp"
#include "app/model/customer.hpp"
#include "app/model/mfa.hpp"

namespace public_ {

// Each path here goes through docs::Describe together with the router it belongs to: `router` for
// the public routes, `gated` for /me alone. The texts, statuses and cookies are kept by hand
// beside the handlers, so a change to what a handler answers needs a change here as well.
void DescribeAuthRoutes(const http::Router& router, const http::Router& gated) {
  using docs::Error;
  // The schema is drawn from a default-made AuthResponse and shared by the four routes that can
  // answer with a signed-in account: login, its second step, completed registration and refresh.
  const docs::Schema signedIn = docs::Sample(model::AuthResponse{});
  const docs::Schema message = docs::MessageBody();
  // Takes the operation by value so that it can set the tag and then move it on. The GET routes
  // below bypass this helper and have to name the tag themselves.
  const auto post = [&router](std::string_view path, docs::Operation op) {
    op.tag = "Auth";
    docs::Describe(router, "POST", path, std::move(op));
  };
  // Written out instead of built with Error because it also names the Retry-After header. The
  // login, second step, register and forgot-password routes share it.
  const docs::Answer throttled = {.status = 429,
                                  .description = "Too many attempts (AUTH_LOGIN_MAX_FAILURES)",
                                  .body = docs::ErrorBody(),
                                  .headers = {"Retry-After"}};
  // One status covers two bodies, hence the "anyOf": the signed-in account, or the challenge with
  // mfa_required and mfa_token. The cookies are listed for the status as a whole, so the
  // description has to say that the challenge comes without them.
  post("/login",
       {.summary = "Sign in with e-mail and password",
        .description = "With AUTH_MFA on, an account with two-step sign-in answers 200 "
                       "{\"mfa_required\": true, \"mfa_token\": ...} without cookies instead; "
                       "POST /login/mfa completes it",
        .body = docs::Request(model::kLoginRequestKeys),
        .answers = {
            {.status = 200,
             .description = "Signed in, or (AUTH_MFA) the second step is needed",
             .body = boost::json::object{{"anyOf",
                                          boost::json::array{signedIn, docs::Sample(model::MFAChallenge{})}}},
             .cookies = docs::kAuthCookies},
            Error(400, "A field is missing or the body is malformed"),
            Error(401, "Wrong e-mail or password"),
            Error(403, "The account is locked or not verified"),
            throttled}});
  // The cookie is not marked required because the token may come in the body instead; only a
  // sign-in that came through Google leaves it in a cookie.
  post("/login/mfa",
       {.summary = "The second step of a sign-in (AUTH_MFA): the mfa_token of the password step, or of the "
                   "cookie a Google sign-in set, with a current code or a recovery code",
        .params = {{.name = "mfa_token", .in = "cookie"}},
        .body = docs::Request(model::kMFALoginRequestKeys),
        .answers = {
            {.status = 200, .description = "Signed in", .body = signedIn, .cookies = docs::kAuthCookies},
            Error(400, "No token, no code, or a wrong, reused or old code"),
            Error(401, "The token is unknown, used, expired or spent on five codes"),
            throttled}});
  // Answers with a message and lists no cookies: registering does not sign anyone in. That happens
  // at /complete-registration, once the mailed token comes back.
  post("/register", {.summary = "Create an account; a mail with the verification link follows",
                     .body = docs::Request(model::kRegisterRequestKeys),
                     .answers = {{.status = 201, .description = "Registered", .body = message},
                                 Error(400, "A field is missing or invalid"),
                                 Error(403, "Registration is closed"),
                                 Error(409, "The e-mail address is taken"),
                                 throttled}});
  // The mailed token takes the place of a password here, so this answer has the same body and
  // cookies as a finished login, but with status 201.
  post("/complete-registration", {.summary = "Verify the e-mail address with the mailed token and sign in",
                                  .body = docs::Request(model::kCompleteRegistrationRequestKeys),
                                  .answers = {{.status = 201,
                                               .description = "Verified and signed in",
                                               .body = signedIn,
                                               .cookies = docs::kAuthCookies},
                                              Error(400, "The token is missing, invalid or expired")}});
  // There is deliberately no 404 in the list: an unknown address gets the same 200, so the answer
  // does not tell whether an account exists.
  post("/forgot-password", {.summary = "Mail a password reset link (answered alike for unknown addresses)",
                            .body = docs::RequestOf({"email"}),
                            .answers = {{.status = 200, .description = "Accepted", .body = message},
                                        Error(400, "No e-mail address"),
                                        throttled}});
  post("/reset-password", {.summary = "Set a new password with the mailed token",
                           .body = docs::Request(model::kResetPasswordRequestKeys),
                           .answers = {{.status = 200, .description = "Changed", .body = message},
                                       Error(400, "The token or the password is missing or invalid")}});
  // The refresh_token cookie is optional and no error is listed, so a client without one is still
  // told 200. The answer lists the auth cookies because clearing them also means sending them,
  // empty and already expired.
  post("/logout",
       {.summary = "Revoke the refresh token and clear the cookies",
        .params = {{.name = "refresh_token", .in = "cookie"}},
        .answers = {
            {.status = 200, .description = "Signed out", .body = message, .cookies = docs::kAuthCookies}}});
  // Rotation hands out a new refresh token along with the access token, which is why the answer
  // lists the cookies: a client must go on with the new pair.
  post("/refresh",
       {.summary = "Rotate the refresh token (cookie or body) for new tokens",
        .params = {{.name = "refresh_token", .in = "cookie"}},
        .answers = {
            {.status = 200, .description = "New tokens", .body = signedIn, .cookies = docs::kAuthCookies},
            Error(400, "No refresh token"),
            Error(401, "The refresh token is invalid or expired")}});
  // A redirect carries no JSON, hence the text/plain media type. The oauth_state cookie set here
  // lives ten minutes and has to come back with the callback, so a sign-in that takes longer ends
  // in the callback's 400.
  docs::Describe(router, "GET", "/google",
                 {.tag = "Auth",
                  .summary = "Start the sign-in with Google",
                  .answers = {{.status = 303,
                               .description = "To Google's authorization page",
                               .cookies = {"oauth_state"},
                               .headers = {"Location"},
                               .media = "text/plain"},
                              Error(500, "No state could be made")}});
  // code and state name no `in` because the handler reads them from the query; oauth_state is the
  // cookie they are checked against. That cookie also appears in the answer because the callback
  // expires it as soon as the state has matched. The 400 stands for two cases in this order: a
  // state that differs, then an empty code, as when consent was declined.
  docs::Describe(
      router, "GET", "/google/callback",
      {.tag = "Auth",
       .summary = "Google's return: exchange the code, sign in, back to the back office",
       .params = {{.name = "code"}, {.name = "state"}, {.name = "oauth_state", .in = "cookie"}},
       .answers = {{.status = 303,
                    .description = "To the back office, signed in",
                    .cookies = {"access_token", "refresh_token", "is_authenticated", "oauth_state"},
                    .headers = {"Location"},
                    .media = "text/plain"},
                   Error(400, "The state does not match or no code"),
                   Error(403, "A person without an account while registration is closed (AUTH_REGISTRATION)"),
                   Error(500, "The exchange with Google failed")}});
  // The one route described on `gated`, and the one marked signed_in. Its account sits one level
  // down, as {"user": {...}}, unlike a bare account object.
  docs::Describe(gated, "GET", "/me",
                 {.tag = "Auth",
                  .summary = "The signed-in account",
                  .answers = {{.status = 200,
                               .description = "Who is signed in",
                               .body = docs::Object({{"user", docs::Sample(model::UserSession{})}})},
                              Error(401, "Not signed in, or the token is invalid or expired"),
                              Error(403, "The account is locked")},
                  .signed_in = true});
}

}  // namespace public_
