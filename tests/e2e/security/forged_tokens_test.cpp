// Forged, altered and replayed credentials against both authentication gates of the built
// server (GET /me and a restricted product route), and the attributes of cleared cookies in
// production. Tokens are built here from raw bytes with OpenSSL, independent of the server's
// own JWT code. Cases already proven on /me by the auth e2e tests (expired, another secret,
// HS512, garbage, replay of a rotated refresh token) are repeated only for the restricted gate.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <boost/json.hpp>
#include <ctime>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

using testsupport::HeaderList;
using testsupport::Http;
using testsupport::HttpResponse;

// Given to the server and used as the default key of Token, so tokens made here verify unless a
// case changes something.
constexpr const char* kSecret = "forged-tokens-secret";
constexpr const char* kMe = "/api/v1/public/auth/me";
// Product, shop and language 1 come from the demo rows, so an accepted token gets 200 here.
constexpr const char* kRestricted =
    "/api/v1/restricted/product-description/"
    "get-product-description?productID=1&productShopID=1&productLangID=1";

// Base64url without padding, as JWTs use it. Three bytes become four characters; one byte left
// over becomes two and two bytes become three. The single byte "f" (102) gives the values 25 and
// 32, hence "Zg".
std::string B64url(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The cast comes before the shift: where char is signed, a byte of 0x80 or more would
    // otherwise spread its sign over the other bits. Raw signatures contain such bytes.
    const uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                       static_cast<uint8_t>(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    for (int s : {18, 12}) out += kAlphabet[(v >> s) & 63];
  } else if (i + 2 == in.size()) {
    const uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8;
    for (int s : {18, 12, 6}) out += kAlphabet[(v >> s) & 63];
  }
  return out;
}

// Undoes B64url: acc collects six bits per character and bits counts those not yet written out.
// For "Zg" acc reaches 25 * 64 + 32 = 1632 with 12 bits; shifting by 4 gives 102, "f", and the
// four bits left over are dropped.
std::string B64urlDecode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v = ch >= 'A' && ch <= 'Z'   ? ch - 'A'
            : ch >= 'a' && ch <= 'z' ? ch - 'a' + 26
            : ch >= '0' && ch <= '9' ? ch - '0' + 52
            : ch == '-'              ? 62
            : ch == '_'              ? 63
                                     : -1;
    // Padding is refused as well, since "=" is not in the alphabet.
    if (v < 0) throw std::runtime_error("not base64url");
    // Old bits fall off the top of acc in longer inputs. They were written out already: at most 12
    // bits are pending at a time.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// Returns the raw bytes, 32 for SHA-256, 48 for SHA-384 and 64 for SHA-512. The length is passed
// on explicitly because a digest may contain zero bytes.
std::string Mac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// header.payload signed with HMAC `md` under `key` (nullptr: no signature part at all).
std::string Token(std::string_view header, std::string_view payload, const EVP_MD* md = EVP_sha256(),
                  std::string_view key = kSecret) {
  // The header is taken as given and never compared with `md`, which lets a case announce one
  // algorithm and sign with another. With nullptr the token still ends in a dot, so it has three
  // parts, the last of them empty.
  std::string input = B64url(header) + "." + B64url(payload);
  return input + "." + (md != nullptr ? B64url(Mac(md, key, input)) : "");
}

// Unix time in seconds, shifted by `delta`, as text for the exp and nbf claims: Now(-2) has just
// passed, Now(600) is ten minutes ahead.
std::string Now(long delta) { return std::to_string(static_cast<long>(std::time(nullptr)) + delta); }

// The Set-Cookie header of `name`, "" when not set.
std::string SetCookie(const HttpResponse& r, std::string_view name) {
  for (const auto& c : r.HeaderValues("Set-Cookie")) {
    if (c.rfind(std::string(name) + "=", 0) == 0) return c;
  }
  return "";
}

// A production server on a database with the demo shop rows and two verified accounts.
class ForgedTokens : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share the accounts and the refresh tokens that earlier
  // tests left behind. A lookup of "the" token therefore has to take the newest.
  static void SetUpTestSuite() {
    // release() hands ownership to the static pointer, and TearDownTestSuite deletes it.
    db_ = testsupport::Database::Create(/*demo=*/true).release();
    const std::string hash = crypto::BcryptHash("Forged1Passw0rd", 4).value();
    for (const char* email : {"victim@example.com", "attacker@example.com"}) {
      // The roles differ on purpose: the identity being forged is an administrator's, the one
      // really signed in is a plain user's.
      db_->Exec(
          "INSERT INTO qel_customers (email, password, first_name, last_name, role, is_active, "
          "email_verified, "
          "created_at, updated_at) VALUES ('" +
          std::string(email) + "', '" + hash + "', 'F', 'T', " +
          (std::string(email) == "victim@example.com" ? "'admin'" : "'user'") + ", 1, 1, NOW(), NOW())");
    }
    // Kept as text because the ids are only pasted into JSON and SQL.
    victim_ = *db_->Query("SELECT id FROM qel_customers WHERE email = 'victim@example.com'")[0][0];
    attacker_ = *db_->Query("SELECT id FROM qel_customers WHERE email = 'attacker@example.com'")[0][0];
    testsupport::ServerOptions o;
    o.env = db_->ServerEnv();
    o.env["AUTH_JWT_SECRET"] = kSecret;
    o.env["AUTH_JWT_EXPIRATION"] = "900";
    o.env["AUTH_REFRESH_EXPIRATION"] = "3600";
    o.env["APP_ENVIRONMENT"] = "production";
    server_ = testsupport::Server::Start(o).release();
  }
  static void TearDownTestSuite() {
    // The server goes first, as it still uses the database.
    delete server_;
    delete db_;
  }

  static HttpResponse Login(const std::string& email) {
    return testsupport::Login(server_->Port(), email, "Forged1Passw0rd");
  }

  // Static because GoogleTest creates a new fixture object for each test, while the suite setup
  // runs without one.
  static testsupport::Database* db_;
  static testsupport::Server* server_;
  static std::string victim_, attacker_;
};
testsupport::Database* ForgedTokens::db_ = nullptr;
testsupport::Server* ForgedTokens::server_ = nullptr;
std::string ForgedTokens::victim_, ForgedTokens::attacker_;

// Each case is sent to both gates. The cases that pass matter as much as the refused ones: they
// show that tokens built here are well formed, so a refusal is due to the one thing a case
// changes.
TEST_F(ForgedTokens, OnlyHmacTokensSignedWithTheSecretPassEitherGate) {
  auto login = Login("attacker@example.com");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string issued(boost::json::parse(login.body).at("access_token").as_string());
  // Header, payload and signature are cut at the first and the last dot, and stay exactly as the
  // server encoded them.
  const std::string issuedHead = issued.substr(0, issued.find('.'));
  const std::string issuedSig = issued.substr(issued.rfind('.') + 1);

  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  // The id is a bare JSON number; the cases further down try it as text, negative and too large.
  const std::string asVictim = R"({"user_id":)" + victim_ + R"(,"exp":)" + Now(600) + "}";
  // The issued token with the attacker's id replaced by the victim's, signature kept.
  std::string payload =
      B64urlDecode(issued.substr(issued.find('.') + 1, issued.rfind('.') - issued.find('.') - 1));
  const std::string needle = "\"user_id\":" + attacker_;
  // The search expects no space after the colon. Should the server write its payload differently,
  // the test stops here and does not go on with an unedited token.
  ASSERT_NE(payload.find(needle), std::string::npos) << payload;
  payload.replace(payload.find(needle), needle.size(), "\"user_id\":" + victim_);
  // Only the middle part is new, so the signature no longer covers what the token says.
  const std::string edited = issuedHead + "." + B64url(payload) + "." + issuedSig;

  struct Case {
    const char* name;
    std::string token;
    bool passes;
  };
  // Some cases need their numbers explained. 18446744073709551617 is 2^64 + 1 and would become
  // account 1 if it wrapped around. The reordered header means the same JSON in other bytes, so it
  // shows that the signature covers the bytes and not the meaning. The tokens with nbf carry no
  // exp, which leaves nbf as the only time to judge. "signature removed" keeps the last dot and
  // "two parts" does not.
  const std::vector<Case> cases{
      {"issued by login", issued, true},
      {"HS256 made here", Token(hs256, asVictim), true},
      {"HS384 under the secret", Token(R"({"alg":"HS384","typ":"JWT"})", asVictim, EVP_sha384()), true},
      {"HS512 under the secret", Token(R"({"alg":"HS512","typ":"JWT"})", asVictim, EVP_sha512()), true},
      {"nbf in the past", Token(hs256, R"({"user_id":)" + victim_ + R"(,"nbf":)" + Now(-5) + "}"), true},
      {"alg none, no signature", Token(R"({"alg":"none","typ":"JWT"})", asVictim, nullptr), false},
      {"alg None, no signature", Token(R"({"alg":"None","typ":"JWT"})", asVictim, nullptr), false},
      {"alg none with an HMAC signature", Token(R"({"alg":"none","typ":"JWT"})", asVictim), false},
      {"RS256 header, HMAC under the secret", Token(R"({"alg":"RS256","typ":"JWT"})", asVictim), false},
      {"ES256 header, HMAC under the secret", Token(R"({"alg":"ES256","typ":"JWT"})", asVictim), false},
      {"PS256 header, HMAC under the secret", Token(R"({"alg":"PS256","typ":"JWT"})", asVictim), false},
      {"no alg", Token(R"({"typ":"JWT"})", asVictim), false},
      {"payload edited, signature kept", edited, false},
      {"header reordered, signature kept",
       B64url(R"({"typ":"JWT","alg":"HS256"})") + issued.substr(issued.find('.')), false},
      {"signature removed", issued.substr(0, issued.rfind('.') + 1), false},
      {"two parts", issued.substr(0, issued.rfind('.')), false},
      {"four parts", issued + "." + issuedSig, false},
      {"another secret", Token(hs256, asVictim, EVP_sha256(), "guessed-secret"), false},
      {"empty secret", Token(hs256, asVictim, EVP_sha256(), ""), false},
      {"expired", Token(hs256, R"({"user_id":)" + victim_ + R"(,"exp":)" + Now(-2) + "}"), false},
      {"nbf in the future", Token(hs256, R"({"user_id":)" + victim_ + R"(,"nbf":)" + Now(600) + "}"), false},
      {"user_id as text", Token(hs256, R"({"user_id":")" + victim_ + R"(","exp":)" + Now(600) + "}"), false},
      {"negative user_id", Token(hs256, R"({"user_id":-1,"exp":)" + Now(600) + "}"), false},
      {"user_id beyond 64 bits", Token(hs256, R"({"user_id":18446744073709551617,"exp":)" + Now(600) + "}"),
       false},
      // A numeric text is read as the number (as JSON numbers decode); it is still checked.
      {"exp as text, passed", Token(hs256, R"({"user_id":)" + victim_ + R"(,"exp":")" + Now(-2) + "\"}"),
       false},
      {"payload an array", Token(hs256, "[" + victim_ + "]"), false},
      {"payload not JSON", Token(hs256, "user_id=" + victim_), false},
  };
  for (const auto& c : cases) {
    for (const char* target : {kMe, kRestricted}) {
      // Names the case and the gate in a failure message, which the shared loop would otherwise
      // hide.
      SCOPED_TRACE(std::string(c.name) + " on " + target);
      auto r = Http(server_->Port(), "GET", target, {{"Authorization", "Bearer " + c.token}});
      if (c.passes) {
        EXPECT_EQ(r.status, 200) << r.body;
      } else {
        EXPECT_EQ(r.status, 401) << r.body;
        // The text is the same for every refused case, so an answer does not reveal which check
        // failed.
        EXPECT_EQ(r.body, R"({"error":"invalid or expired token"})");
        // The cookie is the other way in; it must be checked the same way.
        auto byCookie = Http(server_->Port(), "GET", target, {{"Cookie", "access_token=" + c.token}});
        EXPECT_EQ(byCookie.status, 401) << byCookie.body;
      }
    }
  }
  // The forged identity was never taken: /me with the issued token still names the attacker.
  auto me = Http(server_->Port(), "GET", kMe, {{"Authorization", "Bearer " + issued}});
  // /me answers with the account that the token names, so the address shows whose identity was
  // used.
  EXPECT_NE(me.body.find("attacker@example.com"), std::string::npos) << me.body;
}

TEST_F(ForgedTokens, RefreshTokensAreOpaqueAndSingleUse) {
  auto login = Login("attacker@example.com");
  ASSERT_EQ(login.status, 200);
  const std::string cookie = SetCookie(login, "refresh_token");
  // 14 is the length of "refresh_token=". If the cookie was not set, SetCookie returns "" and
  // substr throws.
  const std::string raw = cookie.substr(14, cookie.find(';') - 14);
  ASSERT_EQ(raw.size(), 64u) << cookie;
  auto refresh = [&](const std::string& value) {
    return Http(server_->Port(), "POST", "/api/v1/public/auth/refresh",
                {{"Cookie", "refresh_token=" + value}});
  };
  // The stored digest, upper-case hex, a neighbour and the access token are no refresh tokens.
  const std::string digest =
      *db_->Query("SELECT token_hash FROM qel_refresh_tokens WHERE customer_id = " + attacker_ +
                  " ORDER BY id DESC LIMIT 1")[0][0];
  // The same hex value in other letters: the token has to match as text, not as a number.
  std::string upper = raw;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string neighbour = raw;
  // A final '0' becomes '1' and anything else becomes '0', so the result differs from the real
  // token in exactly one character.
  neighbour.back() = neighbour.back() == '0' ? '1' : '0';
  const std::string access(boost::json::parse(login.body).at("access_token").as_string());
  // Tried before the real token is used, so a refusal cannot come from an earlier rotation. The
  // last two are one character too long (65) and one too short (63).
  for (const auto& bad : {digest, upper, neighbour, access, raw + "0", raw.substr(1)}) {
    auto r = refresh(bad);
    EXPECT_EQ(r.status, 401) << bad << ": " << r.body;
  }
  // The real one still works once, then never again.
  auto first = refresh(raw);
  // Success here also shows that the six refused attempts did not end the session.
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(refresh(raw).status, 401);
}

// One stolen refresh token must not fork into several sessions: presented many times at the
// same moment, it rotates at most once.
TEST_F(ForgedTokens, ARefreshTokenPresentedConcurrentlyRotatesOnce) {
  constexpr int kRacers = 16;
  for (int round = 0; round < 5; ++round) {
    auto login = Login("attacker@example.com");
    ASSERT_EQ(login.status, 200);
    const std::string cookie = SetCookie(login, "refresh_token");
    const std::string raw = cookie.substr(14, cookie.find(';') - 14);
    // A latch counts down only once, so each round needs its own.
    std::latch start(kRacers);
    std::atomic<int> rotated{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
      // Capturing by reference works because every thread is joined before the round's variables
      // go out of scope.
      racers.emplace_back([&] {
        // Holds each thread until all 16 have arrived, so that the requests overlap as far as
        // possible.
        start.arrive_and_wait();
        auto r = Http(server_->Port(), "POST", "/api/v1/public/auth/refresh",
                      {{"Cookie", "refresh_token=" + raw}});
        if (r.status == 200) ++rotated;
      });
    }
    for (auto& t : racers) t.join();
    // At most one, not exactly one: a round in which every request is refused passes too.
    EXPECT_LE(rotated.load(), 1) << "round " << round << ": one refresh token gave " << rotated
                                 << " new sessions";
  }
}

TEST_F(ForgedTokens, ClearedCookiesInProductionAreSecureExpiredAndHttpOnly) {
  // Neither request carries a usable session: one has an unknown refresh token, the other no
  // cookie at all. Both answers must still clear the cookies.
  auto failed =
      Http(server_->Port(), "POST", "/api/v1/public/auth/refresh", {{"Cookie", "refresh_token=nope"}});
  auto logout = Http(server_->Port(), "POST", "/api/v1/public/auth/logout");
  for (const auto* r : {&failed, &logout}) {
    const auto cookies = r->HeaderValues("Set-Cookie");
    // Has to stop the test on another count, because the loop below indexes three cookies.
    ASSERT_EQ(cookies.size(), 3u) << r->body;
    // "=;" means an empty value. The order counts too, since cookie i is compared with name i.
    const char* names[] = {"access_token=;", "refresh_token=;", "is_authenticated=;"};
    for (size_t i = 0; i < 3; ++i) {
      const std::string& c = cookies[i];
      SCOPED_TRACE(c);
      EXPECT_EQ(c.rfind(names[i], 0), 0u);
      EXPECT_NE(c.find("; secure"), std::string::npos);
      EXPECT_NE(c.find("; SameSite=Lax"), std::string::npos);
      EXPECT_NE(c.find("; path=/"), std::string::npos);
      // The first two cookies hold tokens and must be hidden from scripts; is_authenticated must
      // stay readable to them.
      EXPECT_EQ(c.find("HttpOnly") != std::string::npos, i < 2);
      const size_t at = c.find("expires=");
      ASSERT_NE(at, std::string::npos);
      // Zeroed first, because strptime fills in only the fields it parses.
      std::tm tm{};
      // 8 is the length of "expires=". "GMT" is matched as plain text and sets no zone, which is
      // why timegm, reading the fields as UTC, follows and not mktime.
      ASSERT_NE(strptime(c.c_str() + at + 8, "%a, %d %b %Y %H:%M:%S GMT", &tm), nullptr);
      // 3000 seconds are 50 minutes, which leaves ten minutes of slack on the expected hour.
      EXPECT_LT(timegm(&tm), std::time(nullptr) - 3000) << "an hour in the past";
    }
  }
  // Production login cookies: all three Secure (the auth e2e tests check the other attributes).
  auto login = Login("victim@example.com");
  ASSERT_EQ(login.status, 200);
  for (const auto& c : login.HeaderValues("Set-Cookie"))
    EXPECT_NE(c.find("; secure"), std::string::npos) << c;
}

}  // namespace
