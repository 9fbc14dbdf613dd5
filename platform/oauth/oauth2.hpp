#pragma once
// The OAuth 2.0 authorization-code flow from the client's side: the authorization address,
// the code exchange at the token endpoint (client id and secret in the form body) and an
// HTTP client that presents the obtained access token as a bearer token.
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/oauth/form.hpp"
#include "platform/oauth/transport.hpp"

namespace oauth {

struct Endpoint {
  std::string AuthURL;
  std::string TokenURL;
};

struct Token {
  std::string AccessToken;
};

// Sends GET requests with "Authorization: Bearer <access token>".
class Client {
 public:
  explicit Client(Token token, TransportOptions opts = {}) : token_(std::move(token)), opts_(opts) {}
  errors::Result<HttpResponse> Get(std::string_view url) const;

 private:
  Token token_;
  TransportOptions opts_;
};

// The token in a token endpoint's answer (JSON); fails as Config::Exchange describes.
errors::Result<Token> ParseTokenResponse(const HttpResponse& res);

struct Config {
  std::string ClientID;
  std::string ClientSecret;
  std::string RedirectURL;  // sent only when non-empty
  std::vector<std::string> Scopes;
  Endpoint endpoint;
  TransportOptions transport;

  // AuthURL, then '?' (or '&' when it already has a query), then the form of client_id,
  // redirect_uri, response_type=code, scope (blank-separated), state and `extra`, keys sorted.
  std::string AuthCodeURL(std::string_view state, const Values& extra = {}) const;

  // Trades an authorization code for a token. Fails on a transport error, a status outside
  // 2xx, an error answer, an answer that is not a JSON object, or one without access_token;
  // the last four as "token answer: status 401", "token answer: error \"invalid_grant\"
  // \"Bad Request\"", "token answer: not JSON: ...", "token answer: no access_token".
  errors::Result<Token> Exchange(std::string_view code) const;

  Client NewClient(Token token) const { return Client(std::move(token), transport); }
};

}  // namespace oauth
