// Google sign-in endpoints: the start sends the browser to Google with a random state kept
// in the "oauth_state" cookie; the callback checks that state and signs the person in.
#include <openssl/crypto.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <chrono>
#include <string>

#include "app/delivery/middleware/audit.hpp"
#include "app/delivery/web/api/public/auth.hpp"
#include "app/utils/response/response.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/log/log.hpp"

namespace public_ {
namespace {

namespace re = responseErrors;
using Clock = std::chrono::system_clock;

constexpr std::string_view kStateCookie = "oauth_state";
constexpr auto kStateLifetime = std::chrono::minutes(10);
constexpr std::string_view kDefaultLang = "en";

// The cookie must be present and equal to the query's state in every byte. Compared in
// constant time so that timing tells nothing about how much of a guess was right.
bool stateMatches(std::string_view cookie, std::string_view state) {
  return !cookie.empty() && cookie.size() == state.size() &&
         CRYPTO_memcmp(cookie.data(), state.data(), state.size()) == 0;
}

// The language code as one path segment: a stored code is account data, and must not be
// able to change the address (or the header) it is put into.
std::string langSegment(std::string_view lang) {
  if (lang.empty()) lang = kDefaultLang;
  return boost::urls::encode(boost::urls::string_view(lang.data(), lang.size()), boost::urls::pchars);
}

}  // namespace

http::Result AuthHandler::GoogleLogin(http::Ctx& c) const {
  auto state = authService::AuthService::GenerateOAuthState();
  if (!state) return response::Answer(c, 500, state.error());
  c.SetCookie(AuthCookie(std::string(kStateCookie), *state, Clock::now() + kStateLifetime, true, secure()));
  c.Redirect(authService_.GetGoogleAuthURL(*state), 303);
  return {};
}

http::Result AuthHandler::GoogleCallback(http::Ctx& c) const {
  if (!stateMatches(c.Cookie(kStateCookie), c.Query("state")))
    return response::Answer(c, 400, re::ErrInvalidToken);
  // The attempt ends here, whatever follows: the callback address cannot be replayed.
  c.SetCookie(
      AuthCookie(std::string(kStateCookie), "", Clock::now() - std::chrono::hours(1), true, secure()));

  // Google's own error answers (consent declined and the like) carry no code.
  const std::string code = c.Query("code");
  if (code.empty()) return response::Answer(c, 400, re::ErrInvalidBody);
  auto signedIn = authService_.HandleGoogleCallback(code, middleware::ClientOf(c));
  if (!signedIn) {
    logging::Log("Google OAuth callback error: {}", signedIn.error().Text());
    return response::Answer(c, signedIn.error());
  }
  middleware::Audit(c, auditService::kGoogleSignIn, {}, {}, signedIn->Response.User.UserID);
  const std::string page = config_->App.BaseURL + "/" + langSegment(signedIn->Response.User.Lang);
  if (!signedIn->MFAToken.empty()) {
    // An account with a second step: its code page, which completes the sign-in with the token
    // of this cookie (the token never shows in an address).
    setMFACookie(c, signedIn->MFAToken);
    c.Redirect(page + "/mfa", 303);
    return {};
  }
  setAuthCookies(c, signedIn->Response.AccessToken, signedIn->RefreshToken);
  c.Redirect(page, 303);
  return {};
}

}  // namespace public_
