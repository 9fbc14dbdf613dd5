// The OAuth 2.0 client pieces that need no peer: form encoding, the authorization address,
// reading token answers, and the transport's refusals.
#include "platform/oauth/oauth2.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Checks the client from plain strings up to the transport, without any server answering. The
// escaping rules tested first, and the key order of the form encoder, show again in the addresses
// expected from AuthCodeURL. Token answers are handed over as ready-made responses, and the
// transport tests only provoke failures, so the texts of the errors are as much under test as the
// values. The tests share no state; googleLike() returns a fresh configuration on each call.
TEST(QueryEscape, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(oauth::QueryEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(oauth::QueryEscape("a b+c&d=e/f?g#h%i"), "a+b%2Bc%26d%3De%2Ff%3Fg%23h%25i");
  // The length is given because the first byte is zero, and without it the string would end up
  // empty. Bytes are escaped one by one with upper-case digits, so a two-byte UTF-8 letter becomes
  // %C3%A9.
  EXPECT_EQ(oauth::QueryEscape(std::string("\x00\xff\xc3\xa9", 4)), "%00%FF%C3%A9");
  EXPECT_EQ(oauth::QueryEscape("\r\n"), "%0D%0A");
}

TEST(EncodeForm, SortsKeysAndKeepsValueOrderOfAKey) {
  // Keys sort by byte value, which puts "A" before "a". The two values of "b" keep the order 2, 1
  // in which they were given, and an empty value still gets its equals sign.
  EXPECT_EQ(oauth::EncodeForm({{"b", "2"}, {"a", "x y"}, {"b", "1"}, {"A", ""}}), "A=&a=x+y&b=2&b=1");
  EXPECT_EQ(oauth::EncodeForm({}), "");
}

oauth::Config googleLike() {
  oauth::Config c;
  c.ClientID = "id-1.apps";
  // The expected addresses are compared whole, so a secret slipping into one of them would fail
  // every row of AuthCodeURL.
  c.ClientSecret = "never in the address";
  c.RedirectURL = "https://app.example/api/v1/public/auth/google/callback";
  // The scopes travel as one parameter joined by a space, which the form encoding turns into the
  // plus sign between the two addresses.
  c.Scopes = {"https://www.googleapis.com/auth/userinfo.email",
              "https://www.googleapis.com/auth/userinfo.profile"};
  c.endpoint.AuthURL = "https://accounts.example/o/oauth2/auth";
  return c;
}

TEST(AuthCodeURL, Cases) {
  struct Case {
    const char* name;
    oauth::Config cfg;
    std::string state;
    std::string want;
  };
  auto noRedirect = googleLike();
  // An empty redirect address drops its parameter altogether, whereas the empty client id below is
  // still sent as "client_id=".
  noRedirect.RedirectURL.clear();
  auto noClient = googleLike();
  noClient.ClientID.clear();
  auto withQuery = googleLike();
  // This address already has a query, so the parameters must be joined on with an ampersand and
  // not a second question mark.
  withQuery.endpoint.AuthURL = "https://accounts.example/auth?hd=example.com";
  withQuery.Scopes = {"openid"};
  const Case cases[] = {
      {"full", googleLike(), "0123456789abcdef0123456789abcdef",
       "https://accounts.example/o/oauth2/auth?access_type=online&client_id=id-1.apps"
       "&redirect_uri=https%3A%2F%2Fapp.example%2Fapi%2Fv1%2Fpublic%2Fauth%2Fgoogle%2Fcallback"
       "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.email+"
       "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.profile&state=0123456789abcdef0123456789abcdef"},
      {"no redirect address", noRedirect, "s",
       "https://accounts.example/o/oauth2/auth?access_type=online&client_id=id-1.apps&response_type=code"
       "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.email+"
       "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.profile&state=s"},
      {"empty client id is still sent", noClient, "s",
       "https://accounts.example/o/oauth2/auth?access_type=online&client_id="
       "&redirect_uri=https%3A%2F%2Fapp.example%2Fapi%2Fv1%2Fpublic%2Fauth%2Fgoogle%2Fcallback"
       "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.email+"
       "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.profile&state=s"},
      {"endpoint with a query, odd state", withQuery, "a&b=c d",
       "https://accounts.example/auth?hd=example.com&access_type=online&client_id=id-1.apps"
       "&redirect_uri=https%3A%2F%2Fapp.example%2Fapi%2Fv1%2Fpublic%2Fauth%2Fgoogle%2Fcallback"
       "&response_type=code&scope=openid&state=a%26b%3Dc+d"},
  };
  for (const auto& c : cases) {
    // The extra parameter is sorted in with the standard ones, which is why access_type comes
    // first in each expected address.
    EXPECT_EQ(c.cfg.AuthCodeURL(c.state, {{"access_type", "online"}}), c.want) << c.name;
  }
}

TEST(ParseTokenResponse, Cases) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    // Also selects the branch in the loop below: an empty token means that the row must fail.
    std::string token;  // "" when an error is expected
    // Left empty in a failing row when the wording is not pinned down, as for bodies that are not
    // JSON; then only the "token answer: " part is checked.
    std::string errorText;
  };
  // The rows fix an order of precedence. An error member wins even with status 200 and a token
  // beside it, and a failure status wins over a token in the body. In that last case the message
  // gives the status alone, so the token cannot reach a log through the error text.
  const Case cases[] = {
      {"bearer token", 200, R"({"access_token":"ya29.x","token_type":"Bearer","expires_in":3599})", "ya29.x",
       ""},
      {"extra members", 201, R"({"id_token":1,"access_token":"t","scope":["a"]})", "t", ""},
      {"missing access_token", 200, R"({"token_type":"Bearer"})", "", "token answer: no access_token"},
      {"empty access_token", 200, R"({"access_token":""})", "", "token answer: no access_token"},
      {"null access_token", 200, R"({"access_token":null})", "", "token answer: no access_token"},
      {"access_token of another kind", 200, R"({"access_token":42})", "",
       "token answer: access_token is not a text"},
      {"error answer", 400, R"({"error":"invalid_grant","error_description":"Bad Request"})", "",
       "token answer: error \"invalid_grant\" \"Bad Request\""},
      {"error member with 200", 200, R"({"error":"invalid_client","access_token":"t"})", "",
       "token answer: error \"invalid_client\""},
      {"server failure without JSON", 500, "upstream\r\ndown", "", "token answer: status 500"},
      {"token in a failure answer is neither used nor quoted", 503, R"({"access_token":"t"})", "",
       "token answer: status 503"},
      {"not JSON", 200, "access_token=t", "", ""},
      {"not an object", 200, R"(["t"])", "", "token answer: not a JSON object"},
      {"empty body", 200, "", "", ""},
  };
  for (const auto& c : cases) {
    oauth::HttpResponse res;
    res.status = c.status;
    res.body = c.body;
    auto tok = oauth::ParseTokenResponse(res);
    if (c.token.empty()) {
      // Fatal, since the checks that follow read the error, which exists only when there is no
      // token.
      ASSERT_FALSE(tok) << c.name;
      if (!c.errorText.empty()) {
        EXPECT_EQ(tok.error().Text(), c.errorText) << c.name;
      }
      EXPECT_NE(tok.error().Text().find("token answer: "), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(tok) << c.name << ": " << tok.error().Text();
      EXPECT_EQ(tok->AccessToken, c.token) << c.name;
    }
  }
}

TEST(ParseTokenResponse, QuotesAtMostAShortPieceOfAnErrorCode) {
  oauth::HttpResponse res;
  res.status = 400;
  // In the raw string \r\n is a JSON escape, so real line breaks appear only once the parser has
  // decoded it. The code is then 100000 letters followed by CR and LF, and the error has to stay
  // under 1100 characters and on one line.
  res.body = R"({"error":")" + std::string(100000, 'x') + R"(\r\n","error_description":"d"})";
  auto tok = oauth::ParseTokenResponse(res);
  ASSERT_FALSE(tok);
  EXPECT_LT(tok.error().Text().size(), 1100u);
  EXPECT_EQ(tok.error().Text().find_first_of("\r\n"), std::string::npos);
}

TEST(Transport, RefusesHeaderValuesThatWouldSplitTheRequest) {
  // A token from the peer must not be able to add headers of its own.
  oauth::Client client(oauth::Token{"abc\r\nX-Injected: 1"});
  // Nothing is expected to listen on port 1, so the outcome is an error either way. The text check
  // below is what tells a refused header from a failed connection.
  auto res = client.Get("http://127.0.0.1:1/userinfo");
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().Text().find("invalid header field value for \"Authorization\""), std::string::npos)
      << res.error().Text();
}

TEST(Transport, UnreachablePeerIsAnErrorNamingTheRequest) {
  oauth::TransportOptions opts;
  // Caps the wait should the connection attempt hang and not be refused at once.
  opts.connectTimeout = std::chrono::seconds(5);
  oauth::HttpRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:1/token";
  auto res = oauth::Send(req, opts);
  ASSERT_FALSE(res);
  // Finding the text at position 0 makes this a prefix check. What follows the colon is the reason
  // for the failure and is left open.
  EXPECT_EQ(res.error().Text().rfind("POST \"http://127.0.0.1:1/token\": ", 0), 0u) << res.error().Text();
}

TEST(Transport, RefusesOtherProtocols) {
  oauth::HttpRequest req;
  // A file address would need no network at all, so only a limit on the allowed protocols can make
  // this request fail whether or not the file exists.
  req.url = "file:///etc/passwd";
  auto res = oauth::Send(req);
  ASSERT_FALSE(res);
}

}  // namespace
