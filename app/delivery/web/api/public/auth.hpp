#pragma once
// The authentication endpoints under /api/v1/public/auth: password login, registration and
// its completion, password reset, logout, refresh and the current user.
#include <chrono>
#include <string>
#include <string_view>

#include "app/config/config.hpp"
#include "app/service/authService/auth.hpp"
#include "platform/http/http.hpp"

namespace public_ {

class AuthHandler {
 public:
  AuthHandler(authService::AuthService service, const config::Config& cfg);

  http::Result Login(http::Ctx& c) const;
  http::Result Register(http::Ctx& c) const;
  http::Result CompleteRegistration(http::Ctx& c) const;
  http::Result ForgotPassword(http::Ctx& c) const;
  http::Result ResetPassword(http::Ctx& c) const;
  http::Result Logout(http::Ctx& c) const;
  http::Result RefreshToken(http::Ctx& c) const;
  http::Result Me(http::Ctx& c) const;
  // The second step of a sign-in (AUTH_MFA=true): the mfa_token of the body, or of the cookie
  // the Google callback set, and a code or a recovery code.
  http::Result LoginMFA(http::Ctx& c) const;
  // Google sign-in (google.cpp).
  http::Result GoogleLogin(http::Ctx& c) const;
  http::Result GoogleCallback(http::Ctx& c) const;

  // access_token, refresh_token (only when `refreshToken` is not empty) and is_authenticated.
  void setAuthCookies(http::Ctx& c, std::string_view accessToken, std::string_view refreshToken) const;
  // The same three cookies, empty and expired an hour ago.
  void clearAuthCookies(http::Ctx& c) const;
  // mfa_token (HttpOnly, as long as the token lives); an empty token removes it.
  void setMFACookie(http::Ctx& c, std::string_view token) const;
  bool MFAOn() const { return config_->Auth.MFA; }

 private:
  // Secure cookies only in production.
  bool secure() const;

  authService::AuthService authService_;
  const config::Config* config_;
};

// A cookie as this handler sets them: path "/", SameSite Lax, no domain, no Max-Age.
http::Cookie AuthCookie(std::string name, std::string value, std::chrono::system_clock::time_point expires,
                        bool httpOnly, bool secure);

// A handler over NewAuthService and the process-wide configuration.
AuthHandler NewAuthHandler();

// The descriptions of the routes below for the generated API document (auth_docs.cpp).
void DescribeAuthRoutes(const http::Router& router, const http::Router& gated);
// Registers the routes on `router` (the /api/v1/public/auth group) and returns it.
http::Router AuthHandlerRoutes(http::Router router);

}  // namespace public_
