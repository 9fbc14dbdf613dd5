/*
 * Serves the account endpoints: sign-in with an optional second step, registration, password
 * reset, token refresh, logout and the current session. The handlers check their input first, hand
 * it to AuthService and turn the result into cookies, JSON or a translated error. A session lives
 * in three cookies, which setAuthCookies writes and clearAuthCookies expires, both through
 * AuthCookie so that their attributes agree. AuthHandlerRoutes builds one handler for all routes
 * and has to register the public ones before the gated group.
 */
#include "app/delivery/web/api/public/auth.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/middleware/audit.hpp"
#include "app/delivery/middleware/auth.hpp"
#include "app/metrics/events.hpp"
#include "app/model/customer.hpp"
#include "app/model/mfa.hpp"
#include "app/service/authService/throttle.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "app/utils/response/response.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/columns/columns.hpp"
#include "platform/fiber/fiber.hpp"
#include "platform/http/bind.hpp"
#include "platform/log/log.hpp"

namespace public_ {
namespace {

namespace re = responseErrors;
using Clock = std::chrono::system_clock;

constexpr std::array<std::string_view, 1> kEmailKeys{"email"};
constexpr std::array<std::string_view, 1> kRefreshKeys{"refresh_token"};
constexpr std::string_view kMFACookie = "mfa_token";

// {"user": session}
struct MeResponse {
  // Borrowed from the request and dereferenced by to_json, so it must not be null.
  const model::UserSession* user;
};
void to_json(json::Writer& w, const MeResponse& r) { w.BeginObject().Member("user", *r.user).EndObject(); }

std::string Field(const http::Fields& f, const char* key) {
  auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

// The request record of `Table` from the body, or nullopt when the body cannot be bound.
template <const auto& Table>
std::optional<columns::RecordOf<decltype(Table)>> Bind(const http::Ctx& c) {
  // One table supplies both the keys to read and the mapping into the record, so the two cannot
  // drift apart.
  auto fields = http::BindFields(c, columns::Keys(Table));
  if (!fields) return std::nullopt;
  return columns::FromFields<Table>(*fields);
}

// {"email": ...} and, for a refusal, {"reason": the error's text} as the audit detail.
std::string EmailDetail(std::string_view email, const std::optional<errors::Error>& refusal = std::nullopt) {
  json::Writer w;
  // The address is the client's own input, so its length is limited before it is recorded.
  w.BeginObject().Member("email", auditService::Cut(email, 255));
  if (refusal) w.Member("reason", refusal->Text());
  w.EndObject();
  return w.Take();
}

http::Result Message(http::Ctx& c, int status, std::string_view key) {
  c.Status(status).JSON(response::MessageBody{i18n::T_(c, key)});
  return {};
}

}  // namespace

http::Cookie AuthCookie(std::string name, std::string value, Clock::time_point expires, bool httpOnly,
                        bool secure) {
  http::Cookie k;
  k.name = std::move(name);
  k.value = std::move(value);
  // A browser replaces or drops a cookie only when name and path match, so setting and clearing
  // must share this path.
  k.path = "/";
  k.expires = expires;
  k.http_only = httpOnly;
  k.secure = secure;
  // Lax sends the cookie along when a link from another site is followed, but not with a
  // cross-site POST.
  k.same_site = http::SameSite::Lax;
  return k;
}

// Only a pointer to the configuration is kept, so it has to outlive the handler and its copies.
AuthHandler::AuthHandler(authService::AuthService service, const config::Config& cfg)
    : authService_(std::move(service)), config_(&cfg) {}

AuthHandler NewAuthHandler() { return AuthHandler(authService::NewAuthService(), config::Get()); }

// Compared exactly; in other environments the cookies lack the Secure attribute and so also work
// over plain HTTP.
bool AuthHandler::secure() const { return config_->App.Environment == "production"; }

void AuthHandler::setAuthCookies(http::Ctx& c, std::string_view accessToken,
                                 std::string_view refreshToken) const {
  const bool sec = secure();
  const auto access = std::chrono::seconds(config_->Auth.JWTExpiration);
  c.SetCookie(AuthCookie("access_token", std::string(accessToken), Clock::now() + access, true, sec));
  // Without a new refresh token the browser keeps the one it has.
  if (!refreshToken.empty()) {
    c.SetCookie(AuthCookie("refresh_token", std::string(refreshToken),
                           Clock::now() + std::chrono::seconds(config_->Auth.RefreshExpiration), true, sec));
  }
  // Readable by page scripts, unlike the tokens; it holds a mere flag and expires with the access
  // token.
  c.SetCookie(AuthCookie("is_authenticated", "1", Clock::now() + access, false, sec));
}

void AuthHandler::clearAuthCookies(http::Ctx& c) const {
  const bool sec = secure();
  // An expiry in the past makes the browser delete the cookie.
  const auto past = Clock::now() - std::chrono::hours(1);
  c.SetCookie(AuthCookie("access_token", "", past, true, sec));
  c.SetCookie(AuthCookie("refresh_token", "", past, true, sec));
  c.SetCookie(AuthCookie("is_authenticated", "", past, false, sec));
}

namespace {
// 429 with the seconds to wait; `wait` is 0 when the request may go on.
std::optional<http::Result> Throttled(http::Ctx& c, int64_t wait) {
  // nullopt tells the caller to go on; a wait of 30 answers with Retry-After: 30.
  if (wait <= 0) return std::nullopt;
  c.Set("Retry-After", std::to_string(wait));
  return response::Answer(c, re::ErrTooManyAttempts);
}
}  // namespace

http::Result AuthHandler::Login(http::Ctx& c) const {
  auto req = Bind<model::kLoginRequestKeys>(c);
  if (!req) return response::Answer(c, 400, re::ErrInvalidBody);
  if (req->Email.empty() || req->Password.empty())
    return response::Answer(c, 400, re::ErrEmailPasswordRequired);
  // Login reports back through `attempt`: retryAfter is read after a throttled refusal, and while
  // it is still 0 the plain error is answered instead.
  authService::Attempt attempt{.clientIP = std::string(c.ClientIP()),
                               .retryAfter = 0,
                               .userAgent = std::string(c.Header("User-Agent"))};
  auto in = authService_.Login(*req, attempt);
  if (!in) {
    if (in.error().Is(re::ErrTooManyAttempts)) {
      appmetrics::Count().ThrottledLogins.Inc();
      middleware::Audit(c, auditService::kLoginThrottled, {}, EmailDetail(req->Email));
      if (auto r = Throttled(c, attempt.retryAfter)) return *r;
    } else {
      middleware::Audit(c, auditService::kLoginFailed, {}, EmailDetail(req->Email, in.error()));
    }
    return response::Answer(c, in.error());
  }
  // The password was accepted but a second step is due: the client gets a challenge token, and
  // neither session cookies nor a success event follow here.
  if (!in->MFAToken.empty()) {
    c.Status(200).JSON(model::MFAChallenge{.Token = in->MFAToken});
    return {};
  }
  middleware::Audit(c, auditService::kLoginSucceeded, {}, {}, in->Response.User.UserID);
  setAuthCookies(c, in->Response.AccessToken, in->RefreshToken);
  c.Status(200).JSON(in->Response);
  return {};
}

void AuthHandler::setMFACookie(http::Ctx& c, std::string_view token) const {
  // An empty token deletes the cookie; any other lives for five minutes.
  const auto expires =
      token.empty() ? Clock::now() - std::chrono::hours(1) : Clock::now() + std::chrono::minutes(5);
  c.SetCookie(AuthCookie(std::string(kMFACookie), std::string(token), expires, true, secure()));
}

http::Result AuthHandler::LoginMFA(http::Ctx& c) const {
  auto req = Bind<model::kMFALoginRequestKeys>(c);
  if (!req) return response::Answer(c, 400, re::ErrInvalidBody);
  // The body's token wins; the cookie serves clients that send only the code.
  if (req->Token.empty()) req->Token = c.Cookie(kMFACookie);
  if (req->Token.empty()) return response::Answer(c, 400, re::ErrTokenRequired);
  if (req->Code.empty() && req->RecoveryCode.empty()) return response::Answer(c, 400, re::ErrInvalidMFACode);
  authService::Attempt attempt{.clientIP = std::string(c.ClientIP()), .retryAfter = 0};
  auto in = authService_.CompleteLogin(*req, attempt);
  if (!in) {
    // Other errors pass a wait of 0, which makes Throttled step aside for the general answer.
    if (auto r = Throttled(c, in.error().Is(re::ErrTooManyAttempts) ? attempt.retryAfter : 0)) return *r;
    return response::Answer(c, in.error());
  }
  // Dropped only after success, so that after a wrong code the next try still has the cookie.
  if (!c.Cookie(kMFACookie).empty()) setMFACookie(c, "");
  setAuthCookies(c, in->Response.AccessToken, in->RefreshToken);
  c.Status(200).JSON(in->Response);
  return {};
}

http::Result AuthHandler::Register(http::Ctx& c) const {
  auto req = Bind<model::kRegisterRequestKeys>(c);
  if (!req) return response::Answer(c, 400, re::ErrInvalidBody);
  if (req->FirstName.empty() || req->LastName.empty())
    return response::Answer(c, 400, re::ErrFirstLastNameRequired);
  if (req->Email.empty() || req->Password.empty())
    return response::Answer(c, 400, re::ErrEmailPasswordRequired);
  // Counted after the field checks, so an incomplete form does not use up the client's allowance,
  // and before Register, so a throttled client causes no work there.
  if (auto r = Throttled(c, authService_.CountRequest(authService::throttle::kRegisterClient, c.ClientIP())))
    return *r;
  if (auto r = authService_.Register(*req); !r) {
    logging::Log("Register error: {}", r.error().Text());
    middleware::Audit(c, auditService::kRegistration, {}, EmailDetail(req->Email, r.error()));
    return response::Answer(c, r.error());
  }
  middleware::Audit(c, auditService::kRegistration, {}, EmailDetail(req->Email));
  // No cookies yet: the session starts with CompleteRegistration.
  return Message(c, 201, "auth.auth_registration_successful");
}

http::Result AuthHandler::CompleteRegistration(http::Ctx& c) const {
  auto req = Bind<model::kCompleteRegistrationRequestKeys>(c);
  if (!req) return response::Answer(c, 400, re::ErrInvalidBody);
  if (req->Token.empty()) return response::Answer(c, 400, re::ErrTokenRequired);
  auto in = authService_.CompleteRegistration(*req, middleware::ClientOf(c));
  if (!in) return response::Answer(c, in.error());
  // The account is signed in at once, with the same cookies as after Login.
  middleware::Audit(c, auditService::kRegistrationCompleted, {}, {}, in->Response.User.UserID);
  setAuthCookies(c, in->Response.AccessToken, in->RefreshToken);
  c.Status(201).JSON(in->Response);
  return {};
}

http::Result AuthHandler::ForgotPassword(http::Ctx& c) const {
  auto fields = http::BindFields(c, kEmailKeys);
  if (!fields) return response::Answer(c, 400, re::ErrInvalidBody);
  const std::string email = Field(*fields, "email");
  if (email.empty()) return response::Answer(c, 400, re::ErrEmailRequired);
  if (auto r = Throttled(c, authService_.CountRequest(authService::throttle::kForgotClient, c.ClientIP())))
    return *r;
  // The answer does not wait for the lookup, the stored token and the mail: a known address
  // must not answer later than an unknown one.
  fiber::Detach([service = authService_, email, client = middleware::ClientOf(c)] {
    // This may run after the request has ended, so the closure owns copies of the service, the
    // address and the client and does not touch `c`. A failure can only be logged, as the answer
    // does not wait for it.
    if (auto r = service.RequestPasswordReset(email, client); !r) {
      logging::Log("Password reset request error: {}", r.error().Text());
    }
  });
  return Message(c, 200, "auth.auth_if_account_exists");
}

http::Result AuthHandler::ResetPassword(http::Ctx& c) const {
  auto req = Bind<model::kResetPasswordRequestKeys>(c);
  if (!req) return response::Answer(c, 400, re::ErrInvalidBody);
  if (req->Token.empty() || req->Password.empty())
    return response::Answer(c, 400, re::ErrTokenPasswordRequired);
  // The reset sets no cookies, so the new password still has to be used to sign in.
  if (auto r = authService_.ResetPassword(req->Token, req->Password, middleware::ClientOf(c)); !r)
    return response::Answer(c, r.error());
  return Message(c, 200, "auth.auth_password_reset_successfully");
}

http::Result AuthHandler::Logout(http::Ctx& c) const {
  // Without the cookie there is nothing to revoke or record, but the rest still runs, so a
  // repeated logout also answers 200.
  if (const std::string raw = c.Cookie("refresh_token"); !raw.empty()) {
    authService_.RevokeRefreshToken(raw);
    middleware::Audit(c, auditService::kLogout);
  }
  clearAuthCookies(c);
  return Message(c, 200, "auth.auth_logged_out_successfully");
}

http::Result AuthHandler::RefreshToken(http::Ctx& c) const {
  std::string raw = c.Cookie("refresh_token");
  if (raw.empty()) {
    // An unreadable body leaves `raw` empty and ends in the same 400 as a missing token.
    if (auto fields = http::BindFields(c, kRefreshKeys)) raw = Field(*fields, "refresh_token");
  }
  if (raw.empty()) return response::Answer(c, 400, re::ErrRefreshTokenRequired);
  auto in = authService_.RefreshToken(raw, middleware::ClientOf(c));
  if (!in) {
    // Whatever the error, all three cookies go, so the browser does not keep presenting the
    // refused token.
    clearAuthCookies(c);
    return response::Answer(c, in.error());
  }
  setAuthCookies(c, in->Response.AccessToken, in->RefreshToken);
  c.Status(200).JSON(in->Response);
  return {};
}

http::Result AuthHandler::Me(http::Ctx& c) const {
  const model::UserSession* user = middleware::SignedInUser(c);
  if (user == nullptr) return response::Answer(c, re::ErrNotAuthenticated);
  c.Status(200).JSON(MeResponse{user});
  return {};
}

http::Router AuthHandlerRoutes(http::Router router) {
  // The routes share one handler, and the shared_ptr in each closure keeps it alive after this
  // function returns.
  auto h = std::make_shared<const AuthHandler>(NewAuthHandler());
  auto route = [h](http::Result (AuthHandler::*op)(http::Ctx&) const) {
    return [h, op](http::Ctx& c) { return ((*h).*op)(c); };
  };
  router.Post("/login", route(&AuthHandler::Login));
  // Decided once, at registration: when MFAOn() is false, the path is not registered at all.
  if (h->MFAOn()) router.Post("/login/mfa", route(&AuthHandler::LoginMFA));
  router.Post("/register", route(&AuthHandler::Register));
  router.Post("/complete-registration", route(&AuthHandler::CompleteRegistration));
  router.Post("/forgot-password", route(&AuthHandler::ForgotPassword));
  router.Post("/reset-password", route(&AuthHandler::ResetPassword));
  router.Post("/logout", route(&AuthHandler::Logout));
  router.Post("/refresh", route(&AuthHandler::RefreshToken));
  router.Get("/google", route(&AuthHandler::GoogleLogin));
  router.Get("/google/callback", route(&AuthHandler::GoogleCallback));

  // Everything registered after this group passes the gate, and so does every other path below
  // the prefix, whatever its method.
  http::Router gated = router.Group("", {middleware::AuthMiddleware()});
  // Me needs the session that the gate stores.
  gated.Get("/me", route(&AuthHandler::Me));
  DescribeAuthRoutes(router, gated);
  return router;
}

}  // namespace public_
