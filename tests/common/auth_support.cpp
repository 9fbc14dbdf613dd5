// Signing in to a running kelvo-server with a password, as most e2e tests need to.
#include <boost/json.hpp>
#include <stdexcept>

#include "common/support.hpp"

namespace testsupport {

// Gives back the answer whatever its status, so a test of a refused login can look at it;
// AccessToken is the step that insists on success.
HttpResponse Login(int port, std::string_view email, std::string_view password) {
  const boost::json::object body{{"email", email}, {"password", password}};
  return Http(port, "POST", "/api/v1/public/auth/login", {{"Content-Type", "application/json"}},
              boost::json::serialize(body));
}

std::string AccessToken(const HttpResponse& login) {
  boost::system::error_code ec;
  // With the error code overload a body that is not JSON leaves token null and ends in the error
  // below, which shows the status and the body.
  const boost::json::value doc = boost::json::parse(login.body, ec);
  const boost::json::value* token =
      !ec && doc.is_object() ? doc.get_object().if_contains("access_token") : nullptr;
  if (login.status != 200 || token == nullptr || !token->is_string() || token->get_string().empty()) {
    throw std::runtime_error("login gave no access token: " + std::to_string(login.status) + " " +
                             login.body);
  }
  return std::string(token->get_string());
}

}  // namespace testsupport
