// Access tokens: the exact bytes we issue, and what ValidateToken accepts and refuses.
#include "platform/jwt/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <chrono>
#include <string>

#include "app/service/authService/auth.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/jwt/base64url.hpp"

namespace {

using Clock = std::chrono::system_clock;
namespace re = responseErrors;

// Checks access tokens from both ends: those the service issues and those it is handed. The
// helpers below build and sign tokens with OpenSSL's HMAC, apart from the service's own signing
// code, so a test can combine any header, payload, digest and key, including pairs that do not
// belong together. The service reports a refusal as either invalid or expired, while jwt::Parse
// underneath names a finer kind of failure, and both levels are tested. This secret is the default
// for the settings and for the token helper alike, so a token validates unless a test changes
// something.
constexpr std::string_view kSecret = "test-secret";

config::Config Config(std::string secret = std::string(kSecret)) {
  config::Config c;
  c.Auth.JWTSecret = std::move(secret);
  c.Auth.JWTExpiration = 900;
  c.Auth.RefreshExpiration = 3600;
  return c;
}

// Whole seconds since the epoch, rounded down, the unit in which exp, nbf and iat are written.
int64_t Now() { return std::chrono::floor<std::chrono::seconds>(Clock::now()).time_since_epoch().count(); }

// Returns the raw digest bytes: 32 for SHA-256, 48 for SHA-384, 64 for SHA-512. The buffer holds
// the largest digest OpenSSL has, and the string is built with the length HMAC reports because the
// bytes may include zeros.
std::string Mac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// A compact token with any header and payload, signed with HMAC `md` under `key`.
std::string Token(std::string_view header, std::string_view payload, const EVP_MD* md = EVP_sha256(),
                  std::string_view key = kSecret) {
  // The signature covers the two encoded parts with the dot between them, not the raw JSON.
  // Nothing compares the header's alg with `md`, which is how a token can claim RS256 and still
  // carry an HMAC.
  std::string t = jwt::Base64URLEncode(header) + "." + jwt::Base64URLEncode(payload);
  return t + "." + jwt::Base64URLEncode(Mac(md, key, t));
}

// `extra` is pasted in after exp, so it must start with its own comma. It may add a claim, such as
// nbf, or repeat a key that is already there.
std::string Payload(int64_t exp, std::string extra = "") {
  return R"({"user_id":7,"email":"a@b.c","username":"a@b.c","customer_role":"admin","first_name":"A","last_name":"B","exp":)" +
         std::to_string(exp) + extra + "}";
}

constexpr std::string_view kHS256 = R"({"alg":"HS256","typ":"JWT"})";

// Compares payload and token with fixed texts. A change in key order, escaping or header would
// give a different signature and fail here, even if the new tokens still validated.
TEST(AccessToken, IsByteExactForAFixedTimeAndSecret) {
  model::Customer c;
  c.ID = 42;
  c.Email = "ann@example.com";
  c.Role = "user";
  c.FirstName = "Ann & Bo";
  // 2025-03-07T12:00:00.700Z: both dates are cut down to the second.
  const auto at = Clock::time_point(std::chrono::milliseconds(1741348800700));
  // With a lifetime of 900, iat is 1741348800 and exp is 1741349700; the 700 milliseconds are
  // dropped and not rounded up.
  const auto claims = authService::NewJWTClaims(c, at, 900);
  const std::string payload = json::Encode(claims);
  EXPECT_EQ(payload,
            R"({"user_id":42,"email":"ann@example.com","username":"ann@example.com","customer_role":"user",)"
            R"("first_name":"Ann \u0026 Bo","last_name":"","exp":1741349700,"iat":1741348800})");
  auto token = jwt::SignHS256(payload, kSecret);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJ1c2VyX2lkIjo0MiwiZW1haWwiOiJhbm5AZXhhbXBsZS5jb20iLCJ1c2VybmFtZSI6ImFubkBleGFtcGxlLmNvbSIsImN1"
            "c3RvbWVyX3"
            "JvbGUiOiJ1c2VyIiwiZmlyc3RfbmFtZSI6IkFubiBcdTAwMjYgQm8iLCJsYXN0X25hbWUiOiIiLCJleHAiOjE3NDEzNDk3MD"
            "AsImlhdCI6"
            "MTc0MTM0ODgwMH0.Er2BHKIqlXmX0oEoEUnnc4BiUSTSqr7YauGqUQD0qPI");
}

// A full circle through the service: what generateAccessToken writes, ValidateToken must read back
// field by field. The email serves as the user name too, and the first name that was never set
// comes back empty.
TEST(AccessToken, IssuedTokenValidatesBackToTheCustomer) {
  const auto cfg = Config();
  authService::AuthService s(nullptr, cfg);
  model::Customer c;
  c.ID = 9;
  c.Email = "x@y.z";
  c.Role = "admin";
  c.LastName = "Zed";
  auto token = s.generateAccessToken(c);
  ASSERT_TRUE(token);
  auto claims = s.ValidateToken(*token);
  ASSERT_TRUE(claims) << claims.error().Text();
  EXPECT_EQ(claims->UserID, 9u);
  EXPECT_EQ(claims->Email, "x@y.z");
  EXPECT_EQ(claims->Username, "x@y.z");
  EXPECT_EQ(claims->Role, "admin");
  EXPECT_EQ(claims->FirstName, "");
  EXPECT_EQ(claims->LastName, "Zed");
  ASSERT_TRUE(claims->RegisteredClaims.ExpiresAt && claims->RegisteredClaims.IssuedAt);
  // The difference of the two dates is the configured lifetime, whatever the clock showed when the
  // token was issued.
  EXPECT_EQ(*claims->RegisteredClaims.ExpiresAt - *claims->RegisteredClaims.IssuedAt, 900);
}

enum class Want { Valid, Invalid, Expired };

struct Case {
  const char* name;
  std::string token;
  Want want;
};

// Each row is one token and the verdict expected for it. The current second is read once, before
// the table is built, so rows on the boundary hold even if the test runs slowly: time only moves
// on, which keeps "nbf now" valid and "exp is the current second" expired.
TEST(AccessToken, ValidationTable) {
  const auto cfg = Config();
  authService::AuthService s(nullptr, cfg);
  const int64_t now = Now();
  const std::string good = Token(kHS256, Payload(now + 600));
  // The middle part, between the first and the last dot. It is reused with an unsigned alg "none"
  // header, so that only the header and signature of that token are at fault.
  const std::string goodPayload = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  // The same claims with a second user_id of 1 at the end. Under the old signature this must fail,
  // since the signature was made for other bytes.
  const std::string forgedPayload = jwt::Base64URLEncode(Payload(now + 600, R"(,"user_id":1)"));

  // Some rows fix which verdict wins. A token both expired and badly signed is invalid, so an
  // expiry is reported only for a genuine signature; one both expired and not yet valid is
  // expired. exp must lie after the current second: now + 0.9 is cut to now and has expired. A
  // missing or null exp sets no limit, and digits in quotes are taken as a number.
  const Case cases[] = {
      {"valid HS256", good, Want::Valid},
      {"valid HS384", Token(R"({"alg":"HS384"})", Payload(now + 600), EVP_sha384()), Want::Valid},
      {"valid HS512", Token(R"({"alg":"HS512","typ":"JWT"})", Payload(now + 600), EVP_sha512()), Want::Valid},
      {"other secret", Token(kHS256, Payload(now + 600), EVP_sha256(), "other"), Want::Invalid},
      {"payload swapped under the old signature",
       good.substr(0, good.find('.') + 1) + forgedPayload + good.substr(good.rfind('.')), Want::Invalid},
      {"truncated signature", good.substr(0, good.size() - 1), Want::Invalid},
      {"signature removed", good.substr(0, good.rfind('.') + 1), Want::Invalid},
      {"two segments", good.substr(0, good.rfind('.')), Want::Invalid},
      {"four segments", good + ".x", Want::Invalid},
      {"padding in a segment", good + "=", Want::Invalid},
      {"standard base64 characters", good.substr(0, good.size() - 1) + "+", Want::Invalid},
      {"alg none, no signature", jwt::Base64URLEncode(R"({"alg":"none"})") + "." + goodPayload + ".",
       Want::Invalid},
      {"alg none with an HMAC signature", Token(R"({"alg":"none"})", Payload(now + 600)), Want::Invalid},
      {"RS256 header, HMAC signature", Token(R"({"alg":"RS256"})", Payload(now + 600)), Want::Invalid},
      {"no alg", Token(R"({"typ":"JWT"})", Payload(now + 600)), Want::Invalid},
      {"alg not text", Token(R"({"alg":256})", Payload(now + 600)), Want::Invalid},
      {"header not JSON", Token("{alg", Payload(now + 600)), Want::Invalid},
      {"header an array", Token("[1]", Payload(now + 600)), Want::Invalid},
      {"payload not JSON", Token(kHS256, "nope"), Want::Invalid},
      {"user_id as text", Token(kHS256, R"({"user_id":"7"})"), Want::Invalid},
      {"user_id negative", Token(kHS256, R"({"user_id":-7})"), Want::Invalid},
      {"email a number", Token(kHS256, R"({"user_id":7,"email":5})"), Want::Invalid},
      {"no claims at all", Token(kHS256, "{}"), Want::Valid},
      {"expired", Token(kHS256, Payload(now - 10)), Want::Expired},
      {"exp is the current second", Token(kHS256, Payload(now)), Want::Expired},
      {"expired and badly signed", Token(kHS256, Payload(now - 10), EVP_sha256(), "other"), Want::Invalid},
      {"expired HS512", Token(R"({"alg":"HS512"})", Payload(now - 10), EVP_sha512()), Want::Expired},
      {"fractional exp", Token(kHS256, R"({"exp":)" + std::to_string(now + 60) + ".5}"), Want::Valid},
      {"fractional exp within the current second", Token(kHS256, R"({"exp":)" + std::to_string(now) + ".9}"),
       Want::Expired},
      {"exp as numeric text", Token(kHS256, R"({"exp":")" + std::to_string(now + 60) + R"("})"), Want::Valid},
      {"exp as other text", Token(kHS256, R"({"exp":"tomorrow"})"), Want::Invalid},
      {"exp a boolean", Token(kHS256, R"({"exp":true})"), Want::Invalid},
      {"exp null", Token(kHS256, R"({"user_id":7,"exp":null})"), Want::Valid},
      {"nbf in the future", Token(kHS256, Payload(now + 600, ",\"nbf\":" + std::to_string(now + 30))),
       Want::Invalid},
      {"nbf now", Token(kHS256, Payload(now + 600, ",\"nbf\":" + std::to_string(now))), Want::Valid},
      {"expired and not yet valid", Token(kHS256, Payload(now - 10, ",\"nbf\":" + std::to_string(now + 30))),
       Want::Expired},
      {"iat in the future is not examined",
       Token(kHS256, Payload(now + 600, ",\"iat\":" + std::to_string(now + 99))), Want::Valid},
      {"aud not text", Token(kHS256, R"({"aud":[1]})"), Want::Invalid},
      {"empty", "", Want::Invalid},
      {"dots only", "..", Want::Invalid},
  };
  for (const auto& c : cases) {
    auto r = s.ValidateToken(c.token);
    switch (c.want) {
      case Want::Valid:
        // The error is read only if there is one; a valid result has none to show.
        EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().Text());
        break;
      case Want::Invalid:
        // ASSERT, because the next line reads the error, which exists only on failure. It leaves
        // the test at once, so the rows after a wrongly accepted token are not run.
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().Is(re::ErrInvalidToken)) << c.name << ": " << r.error().Text();
        break;
      case Want::Expired:
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().Is(re::ErrTokenExpired)) << c.name << ": " << r.error().Text();
        break;
    }
  }
}

// Calls jwt::Parse directly to tell apart failures that the service reports as one. The time is
// passed in, so Parse judges nbf against `now` and not against a clock of its own.
TEST(AccessToken, ParseNamesTheKindOfFailure) {
  // Parse asks this function for the key once it knows the token's alg. Refusing here, as for
  // "none", makes the token unverifiable, and the reason given stays in the error text.
  const auto key = [](const jwt::Token& t) -> errors::Result<std::string> {
    if (!jwt::IsHMAC(t.alg)) return errors::Fail(errors::New("unexpected signing method: " + t.alg));
    return std::string(kSecret);
  };
  const auto now = Clock::now();
  auto none = jwt::Parse(Token(R"({"alg":"none"})", "{}"), key, nullptr, now);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(jwt::ErrTokenUnverifiable));
  EXPECT_NE(none.error().Text().find("unexpected signing method: none"), std::string::npos)
      << none.error().Text();
  auto bad = jwt::Parse(Token(kHS256, "{}", EVP_sha256(), "x"), key, nullptr, now);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(jwt::ErrTokenSignatureInvalid));
  // Two parts instead of three: malformed, whatever they contain.
  auto cut = jwt::Parse("a.b", key, nullptr, now);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(jwt::ErrTokenMalformed));
  // Five seconds ahead of a second read no earlier than `now`, so nbf is sure to lie in the
  // future.
  auto early = jwt::Parse(Token(kHS256, R"({"nbf":)" + std::to_string(Now() + 5) + "}"), key, nullptr, now);
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(jwt::ErrTokenNotValidYet));
  // A claims decoder that refuses makes the token malformed, before the signature is looked at.
  auto refused = jwt::Parse(
      Token(kHS256, "{}", EVP_sha256(), "x"), key,
      [](const boost::json::object&) -> errors::Result<> { return errors::Fail(errors::New("no")); }, now);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(jwt::ErrTokenMalformed));
}

// An HMAC can be computed with an empty key, so a token signed that way would match if an empty
// secret were let through. Both directions must refuse it: no token is issued, and one correctly
// signed with the empty key is invalid.
TEST(AccessToken, EmptySecretSignsAndAcceptsNothing) {
  const auto cfg = Config("");
  authService::AuthService s(nullptr, cfg);
  model::Customer c;
  c.ID = 1;
  EXPECT_FALSE(s.generateAccessToken(c));
  auto r = s.ValidateToken(Token(kHS256, Payload(Now() + 600), EVP_sha256(), ""));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(re::ErrInvalidToken));
}

// With a lifetime of 0, exp equals the second of issue. Since exp must be later than the current
// second, the token is signed without complaint but has expired by the time it is checked.
TEST(AccessToken, ZeroLifetimeIsExpiredAtOnce) {
  auto cfg = Config();
  cfg.Auth.JWTExpiration = 0;
  authService::AuthService s(nullptr, cfg);
  model::Customer c;
  c.ID = 1;
  auto token = s.generateAccessToken(c);
  ASSERT_TRUE(token);
  auto r = s.ValidateToken(*token);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(re::ErrTokenExpired));
}

TEST(Base64URL, RoundTripsAndRefusesForeignCharacters) {
  using namespace std::string_literals;
  // Lengths 0 to 6 cover each remainder of a division by three, which decides the length of the
  // last group. The s suffix keeps the zero byte in the final text; as a plain literal it would
  // end there.
  for (const std::string& s : {""s, "f"s, "fo"s, "foo"s, "foob"s, "fooba"s, "foobar"s, "\xff\xfe\x00\x01"s}) {
    auto back = jwt::Base64URLDecode(jwt::Base64URLEncode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  // The bits of fb ff split into 62, 63 and 60, which are '-', '_' and '8'. The standard alphabet
  // writes the same bytes as "+/8", which is refused below, as are padding and a line break.
  EXPECT_EQ(jwt::Base64URLEncode("\xfb\xff"), "-_8");
  EXPECT_FALSE(jwt::Base64URLDecode("Zm9v="));
  EXPECT_FALSE(jwt::Base64URLDecode("Zm9v\n"));
  EXPECT_FALSE(jwt::Base64URLDecode("+/8"));
  EXPECT_FALSE(jwt::Base64URLDecode("Zm9vY"));  // a lone sixth of a byte
}

}  // namespace
