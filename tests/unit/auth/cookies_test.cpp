// The authentication cookies: names, order, attributes and lifetimes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/delivery/web/api/public/auth.hpp"

namespace {

// Checks the Set-Cookie headers that the auth handler writes at login and at logout, without a
// server or a database. Each test builds a configuration for one environment name, gives it to a
// handler, lets the handler write to a bare request context and reads the headers back as plain
// strings. The two lifetimes, 900 and 7200 seconds, differ so that a cookie given the wrong one is
// noticed. Expiry times are compared with the clock within two seconds, while names, order and the
// other attributes must match exactly.
config::Config Config(std::string environment) {
  config::Config c;
  c.Auth.JWTSecret = "s";
  c.Auth.JWTExpiration = 900;
  c.Auth.RefreshExpiration = 7200;
  c.App.Environment = std::move(environment);
  return c;
}

// Returns the values in the order in which the headers were added; the tests rely on this when
// they take cookies by index.
std::vector<std::string> SetCookies(http::Ctx& c) {
  std::vector<std::string> out;
  for (const auto& [k, v] : c.Res().headers.All()) {
    if (k == "Set-Cookie") out.push_back(v);
  }
  return out;
}

// The expiry of a Set-Cookie value, in seconds from now.
long ExpiresIn(const std::string& cookie) {
  const auto at = cookie.find("expires=");
  EXPECT_NE(at, std::string::npos) << cookie;
  std::tm tm{};
  // Skips the eight characters of "expires=" and reads the date as GMT. timegm, unlike mktime,
  // ignores the machine's time zone, so the difference is right everywhere; a date in the past
  // gives a negative number.
  strptime(cookie.c_str() + at + 8, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return static_cast<long>(timegm(&tm) - std::time(nullptr));
}

// Everything from the first semicolon on, that semicolon included. The cookie must have at least
// one attribute, as substr throws when find returns npos.
std::string Attributes(const std::string& cookie) { return cookie.substr(cookie.find(';')); }

// Only the exact word "production" adds the secure attribute; "Production" and an empty name do
// not.
TEST(AuthCookies, SetInOrderWithTheirAttributes) {
  for (const auto& [env, secure] : {std::pair{"development", false}, std::pair{"production", true},
                                    std::pair{"Production", false}, std::pair{"", false}}) {
    const auto cfg = Config(env);
    public_::AuthHandler h(authService::AuthService(nullptr, cfg), cfg);
    http::App app;
    http::Ctx c(app, http::Request{});
    h.setAuthCookies(c, "ACCESS", "REFRESH");
    const auto cookies = SetCookies(c);
    ASSERT_EQ(cookies.size(), 3u) << env;
    const std::string sec = secure ? "; secure" : "";
    EXPECT_EQ(cookies[0].substr(0, cookies[0].find(';')), "access_token=ACCESS");
    EXPECT_EQ(cookies[1].substr(0, cookies[1].find(';')), "refresh_token=REFRESH");
    EXPECT_EQ(cookies[2].substr(0, cookies[2].find(';')), "is_authenticated=1");
    for (size_t i = 0; i < 3; ++i) {
      // The two token cookies are hidden from page scripts; the third, is_authenticated, stays
      // readable to them.
      const std::string httpOnly = i < 2 ? "; HttpOnly" : "";
      const std::string rest = Attributes(cookies[i]);
      // The comparison starts at the path, so the changing expiry date is left out while
      // everything after it, order included, must match.
      EXPECT_EQ(rest.substr(rest.find("; path")), "; path=/" + httpOnly + sec + "; SameSite=Lax")
          << env << " " << i;
      // The lifetime is given by expires alone, and with no domain the browser returns the cookie
      // only to the host that set it.
      EXPECT_EQ(cookies[i].find("max-age"), std::string::npos);
      EXPECT_EQ(cookies[i].find("domain"), std::string::npos);
    }
    EXPECT_NEAR(ExpiresIn(cookies[0]), 900, 2);
    EXPECT_NEAR(ExpiresIn(cookies[1]), 7200, 2);
    EXPECT_NEAR(ExpiresIn(cookies[2]), 900, 2);
  }
}

// An empty refresh token leaves its cookie out altogether instead of setting an empty one, so
// is_authenticated moves up to index 1.
TEST(AuthCookies, NoRefreshCookieWithoutARefreshToken) {
  const auto cfg = Config("development");
  public_::AuthHandler h(authService::AuthService(nullptr, cfg), cfg);
  http::App app;
  http::Ctx c(app, http::Request{});
  h.setAuthCookies(c, "ACCESS", "");
  const auto cookies = SetCookies(c);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].rfind("access_token=", 0), 0u);
  EXPECT_EQ(cookies[1].rfind("is_authenticated=", 0), 0u);
}

TEST(AuthCookies, ClearingExpiresAllThreeAnHourAgo) {
  for (const auto& [env, secure] : {std::pair{"development", false}, std::pair{"production", true}}) {
    const auto cfg = Config(env);
    public_::AuthHandler h(authService::AuthService(nullptr, cfg), cfg);
    http::App app;
    http::Ctx c(app, http::Request{});
    h.clearAuthCookies(c);
    const auto cookies = SetCookies(c);
    ASSERT_EQ(cookies.size(), 3u);
    // The semicolon right after the equals sign shows that the value is empty.
    const char* names[] = {"access_token=;", "refresh_token=;", "is_authenticated=;"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(cookies[i].rfind(names[i], 0), 0u) << cookies[i];
      // A date one hour back makes the browser drop the cookie at once. Path and the other
      // attributes are repeated because a browser replaces a stored cookie only if name, domain
      // and path agree.
      EXPECT_NEAR(ExpiresIn(cookies[i]), -3600, 2);
      EXPECT_EQ(cookies[i].find("HttpOnly") != std::string::npos, i < 2) << cookies[i];
      EXPECT_EQ(cookies[i].find("; secure") != std::string::npos, secure) << cookies[i];
      EXPECT_NE(cookies[i].find("; path=/"), std::string::npos);
      EXPECT_NE(cookies[i].find("SameSite=Lax"), std::string::npos);
    }
  }
}

}  // namespace
