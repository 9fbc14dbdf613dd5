/*
 * Builds the handler that lets a request through only with a valid token of an active account. It
 * takes the token from the header or the cookie, validates it, loads the account and stores
 * session and id in the request before it calls the next handler, so that later handlers find
 * both.
 */
#include "app/delivery/middleware/auth.hpp"

#include <memory>
#include <string>
#include <vector>

#include "app/service/authService/auth.hpp"
#include "app/utils/response/response.hpp"

namespace middleware {
namespace {

// The parts of `s` between single blanks (two blanks in a row give an empty part).
std::vector<std::string_view> SplitAtBlanks(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running to i == size closes the last part: "Bearer abc" gives two parts, while a second blank
  // between the words gives three and is refused.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ' ') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

http::Handler AuthMiddleware() {
  auto service = std::make_shared<const authService::AuthService>(authService::NewAuthService());
  return [service](http::Ctx& c) -> http::Result {
    std::string token;
    const std::string_view header = c.Header("Authorization");
    // A header that is present decides alone: when it is malformed, the cookie is not tried.
    if (!header.empty()) {
      const auto parts = SplitAtBlanks(header);
      if (parts.size() != 2 || parts[0] != "Bearer")
        return response::SendError(c, 401, "invalid authorization header format");
      token = parts[1];
    } else {
      token = c.Cookie("access_token");
      if (token.empty()) return response::SendError(c, 401, "authorization token required");
    }

    auto claims = service->ValidateToken(token);
    if (!claims) return response::SendError(c, 401, "invalid or expired token");
    auto customer = service->GetUserByID(claims->UserID);
    if (!customer) return response::SendError(c, 401, "user not found");
    // A valid token is not enough: the state of the loaded account decides too.
    if (!customer->IsActive) return response::SendError(c, 403, "user account is inactive");

    c.SetUser(customer->ToSession());
    c.SetUserID(customer->ID);
    return c.Next();
  };
}

}  // namespace middleware
