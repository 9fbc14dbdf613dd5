/*
 * Builds the authorization address, trades the code for a token, and makes requests that carry
 * that token. Exchange and Get both go through Send, which counts any HTTP status as a success, so
 * the status of a token answer is judged in ParseTokenResponse, while Get returns an answer of any
 * status to its caller.
 */
#include "platform/oauth/oauth2.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace oauth {

namespace {

// Keeps the error codes quoted in messages short and on one line: they end up in log lines.
constexpr size_t kQuotedTextLimit = 512;

// The cut comes first and counts bytes, so 600 bytes become 512; CR LF turns into two blanks.
std::string oneLine(std::string_view s) {
  std::string out(s.substr(0, kQuotedTextLimit));
  for (char& ch : out) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  return out;
}

// The text of member `key`, "" when absent or not text.
std::string textMember(const boost::json::object* o, std::string_view key) {
  if (o == nullptr) return "";
  const boost::json::value* v = o->if_contains(boost::json::string_view(key.data(), key.size()));
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

errors::Result<Token> ParseTokenResponse(const HttpResponse& res) {
  boost::system::error_code ec;
  const boost::json::value doc =
      boost::json::parse(boost::json::string_view(res.body.data(), res.body.size()), ec);
  // Points into doc, which has to outlive it; null stands for both a parse failure and JSON of
  // another kind.
  const boost::json::object* o = !ec && doc.is_object() ? &doc.get_object() : nullptr;

  // Tested before the status, so a 400 with an error member reports its code, and a 200 with one
  // still fails.
  if (const std::string code = textMember(o, "error"); !code.empty()) {
    std::string text = "token answer: error \"" + oneLine(code) + "\"";
    if (const std::string desc = textMember(o, "error_description"); !desc.empty())
      text += " \"" + oneLine(desc) + "\"";
    return errors::Fail(errors::New(text));
  }
  // The body of other failures is not quoted: it ends up in logs and may hold anything.
  if (res.status < 200 || res.status > 299) {
    return errors::Fail(errors::New("token answer: status " + std::to_string(res.status)));
  }
  if (o == nullptr) {
    return errors::Fail(errors::New("token answer: " +
                                    (ec ? "not JSON: " + ec.message() : std::string("not a JSON object"))));
  }
  const boost::json::value* access = o->if_contains("access_token");
  // A null passes here and is reported below as missing, like an absent or empty one; a number
  // such as 42 fails at once.
  if (access != nullptr && !access->is_string() && !access->is_null()) {
    return errors::Fail(errors::New("token answer: access_token is not a text"));
  }
  const std::string token = textMember(o, "access_token");
  if (token.empty()) return errors::Fail(errors::New("token answer: no access_token"));
  return Token{token};
}

errors::Result<HttpResponse> Client::Get(std::string_view url) const {
  HttpRequest req;
  req.url = std::string(url);
  req.headers.emplace_back("Authorization", "Bearer " + token_.AccessToken);
  return Send(req, opts_);
}

std::string Config::AuthCodeURL(std::string_view state, const Values& extra) const {
  // Nothing in extra is replaced: a key also added below is sent twice, the extra value first, as
  // the sort is stable.
  Values v = extra;
  v.emplace_back("response_type", "code");
  v.emplace_back("client_id", ClientID);
  if (!RedirectURL.empty()) v.emplace_back("redirect_uri", RedirectURL);
  if (!Scopes.empty()) {
    std::string joined;
    for (const auto& s : Scopes) {
      if (!joined.empty()) joined += ' ';
      joined += s;
    }
    v.emplace_back("scope", std::move(joined));
  }
  v.emplace_back("state", std::string(state));
  // An AuthURL ending in /auth gets '?', one ending in /auth?a=1 gets '&'.
  const char sep = endpoint.AuthURL.find('?') == std::string::npos ? '?' : '&';
  return endpoint.AuthURL + sep + EncodeForm(std::move(v));
}

errors::Result<Token> Config::Exchange(std::string_view code) const {
  Values v{{"grant_type", "authorization_code"}, {"code", std::string(code)}};
  // The same condition as in AuthCodeURL, so with one configuration both requests carry the
  // redirect address or neither does.
  if (!RedirectURL.empty()) v.emplace_back("redirect_uri", RedirectURL);
  if (!ClientID.empty()) v.emplace_back("client_id", ClientID);
  if (!ClientSecret.empty()) v.emplace_back("client_secret", ClientSecret);

  HttpRequest req;
  req.method = "POST";
  req.url = endpoint.TokenURL;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = EncodeForm(std::move(v));
  auto res = Send(req, transport);
  if (!res) return errors::Fail(res.error());
  return ParseTokenResponse(*res);
}

}  // namespace oauth
