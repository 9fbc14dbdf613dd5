/*
 * Issues, renews, checks and ends sign-ins. A sign-in produces a signed access token and a random
 * refresh token, whose digest is stored in a token row and in a session row. RefreshToken replaces
 * the token and moves its session on in one transaction, while the revocations mark sessions
 * before they delete tokens. Access tokens are checked from the token and the secret alone; the
 * other operations reach the database through pool(). Reuse of a rotated token ends all sessions
 * of its account.
 */
#include "app/service/authService/auth.hpp"

#include <functional>
#include <mutex>

#include "app/db/db.hpp"
#include "app/metrics/events.hpp"
#include "app/service/authService/customer_repository.hpp"
#include "app/service/authService/mfa_repository.hpp"
#include "app/service/authService/refresh_token_repository.hpp"
#include "app/service/authService/rotated_token_repository.hpp"
#include "app/service/authService/session_repository.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/crypto/aead.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/json/writer.hpp"
#include "platform/jwt/jwt.hpp"
#include "platform/log/log.hpp"

namespace authService {
namespace {

namespace re = responseErrors;
using Clock = std::chrono::system_clock;

// Random bytes per token; RandomHex writes two digits for each, so a token has 64 characters.
constexpr size_t kTokenBytes = 32;

// With an empty secret the HMAC key would be known to everybody, so anybody could forge a
// session: such a service signs nothing and accepts nothing.
const errors::Error ErrNoSecret =
    errors::New("AUTH_JWT_SECRET is empty: tokens are neither issued nor accepted");

// The flag is static, so the message is logged once per process however many services are built.
void WarnOnceAboutSecret(const config::AuthConfig& cfg) {
  static std::once_flag once;
  if (cfg.JWTSecret.empty()) std::call_once(once, [] { logging::Error(ErrNoSecret.Text()); });
}

}  // namespace

// Keeps pointers to cfg and audit, so both must outlive the service; audit may be null, which
// record treats as off. A null db is accepted as well: the constructor then returns early, leaving
// attempts_ and mfaKey_ unset, and operations that need the database fail through pool().
AuthService::AuthService(std::shared_ptr<sql::Pool> db, const config::Config& cfg,
                         const auditService::Trail* audit)
    : db_(std::move(db)),
      cfg_(&cfg),
      config_(&cfg.Auth),
      email_(emailService::NewEmailService(cfg.Email)),
      dummyHash_(sharedDummyHash()),
      audit_(audit) {
  WarnOnceAboutSecret(*config_);
  if (!db_) return;
  (void)refreshTokens::Migrate(*db_);
  // A constructor has no result to return, so the failure is logged and the service is built all
  // the same.
  if (auto r = sessions::Migrate(*db_); !r) logging::Error("sessions: " + r.error().Text());
  // Both the count and the window must be positive, otherwise attempts_ stays empty. PrepareTables
  // decides by the same condition whether the throttle's table is needed, so the two must change
  // together.
  if (config_->LoginMaxFailures > 0 && config_->LoginFailureWindow.count() > 0)
    attempts_.emplace(throttle::ForAddresses(*db_));
  // CheckMFASettings refused to start without a valid key.
  if (config_->MFA) mfaKey_ = crypto::SealKeyFromHex(config_->MFAKey).value_or(std::string());
}

namespace {

// One table that a setting depends on. The members are views, so the texts behind them must
// outlive the entry; setting is the name shown in messages.
struct FeatureTable {
  bool on;
  std::string_view setting, table, ddl;
};

// DATABASE() limits the search to the connection's own schema, so a table of the same name
// elsewhere on the server does not count.
constexpr std::string_view kTableExists =
    "SELECT COUNT(*) FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = DATABASE() AND "
    "`TABLE_NAME` = ?";

}  // namespace

// Makes sure that every table needed by a feature that is switched on exists. It stops at the
// first failure and leaves the tables created so far, which a repeated run finds and skips.
errors::Result<> PrepareTables(sql::Pool& db, const config::AuthConfig& cfg) {
  const FeatureTable tables[] = {
      {cfg.LoginMaxFailures > 0 && cfg.LoginFailureWindow.count() > 0, "AUTH_LOGIN_MAX_FAILURES",
       throttle::kTable, throttle::kCreateTable},
      {cfg.RefreshReuseDetection, "AUTH_REFRESH_REUSE_DETECTION", rotatedTokens::kTable,
       rotatedTokens::kCreateTable},
      {cfg.MFA, "AUTH_MFA", mfa::kTotpTable, mfa::kCreateTotpTable},
      {cfg.MFA, "AUTH_MFA", mfa::kRecoveryTable, mfa::kCreateRecoveryTable},
      {cfg.MFA, "AUTH_MFA", mfa::kChallengeTable, mfa::kCreateChallengeTable},
  };
  for (const FeatureTable& t : tables) {
    if (!t.on) continue;
    const std::string what = std::string(t.setting) + " is on, but the table " + std::string(t.table);
    auto found = db.Query(kTableExists, {std::string(t.table)});
    if (!found) return errors::Fail(errors::Wrap(what + " cannot be looked for", found.error()));
    // The DDL runs only for a missing table, so a database user without the right to create tables
    // will do once they all exist.
    if (!found->empty() && found->front().Int(0) > 0) continue;
    if (auto r = db.Exec(t.ddl); !r) {
      return errors::Fail(errors::Wrap(what + " is missing and could not be created", r.error()));
    }
    logging::Log("{} is on and the table {} was missing: created it", t.setting, t.table);
  }
  return {};
}

AuthService NewAuthService() { return AuthService(db::DB, config::Get(), &auditService::AuditTrail()); }

// The one digest used for refresh tokens, remembered rotations and sessions. It has no salt
// because rows are looked up by it; changing it would leave every stored row unreachable by its
// token.
std::string hashToken(std::string_view text) { return crypto::SHA256Hex(text); }

// The pointer is borrowed: db_ keeps ownership, so it must not be deleted or kept beyond the
// service.
errors::Result<sql::Pool*> AuthService::pool() const {
  if (!db_) return errors::Fail(db::ErrNoConnection);
  return db_.get();
}

errors::Result<std::string> AuthService::generateAccessToken(const model::Customer& customer) const {
  if (config_->JWTSecret.empty()) return errors::Fail(ErrNoSecret);
  const JWTClaims claims = NewJWTClaims(customer, Clock::now(), config_->JWTExpiration);
  return jwt::SignHS256(json::Encode(claims), config_->JWTSecret);
}

errors::Result<std::string> AuthService::generateVerificationToken() {
  return crypto::RandomHex(kTokenBytes);
}

namespace {

// The row gets the digest and not the token itself, so the raw text exists only in the answer to
// the client. The lifetime is in seconds.
model::RefreshToken NewRefreshRow(uint64_t customerID, const std::string& raw, int64_t lifetime) {
  return {.ID = 0,
          .CustomerID = customerID,
          .TokenHash = hashToken(raw),
          .ExpiresAt = Clock::now() + std::chrono::seconds(lifetime),
          .CreatedAt = std::nullopt};
}

}  // namespace

// The raw token is returned only after its row has been stored, so a caller never hands out one
// that RefreshToken would not find.
errors::Result<std::string> AuthService::createRefreshToken(uint64_t customerID) const {
  auto raw = crypto::RandomHex(kTokenBytes);
  if (!raw) return raw;
  auto db = pool();
  if (!db) return errors::Fail(errors::Wrap("failed to store refresh token", db.error()));
  model::RefreshToken row = NewRefreshRow(customerID, *raw, config_->RefreshExpiration);
  if (auto r = refreshTokens::Insert(**db, row); !r) {
    return errors::Fail(errors::Wrap("failed to store refresh token", r.error()));
  }
  return raw;
}

// Only assembles the answer; signIn and RefreshToken call it after their database work has
// succeeded. ExpiresIn is the lifetime of the access token, not of the refresh token.
SignedIn AuthService::signedIn(const model::Customer& customer, std::string access,
                               std::string refresh) const {
  return SignedIn{.Response = {.AccessToken = std::move(access),
                               .TokenType = "Bearer",
                               .ExpiresIn = config_->JWTExpiration,
                               .User = customer.ToSession()},
                  .RefreshToken = std::move(refresh),
                  .MFAToken = {}};
}

// Checks neither the password nor whether the account is active or verified: callers must have
// done that. The access token comes first because it stores nothing, so a failure there leaves
// nothing to undo.
errors::Result<SignedIn> AuthService::signIn(const model::Customer& customer, const Client& client) const {
  auto access = generateAccessToken(customer);
  if (!access) return errors::Fail(errors::Wrap("failed to generate access token", access.error()));
  auto refresh = createRefreshToken(customer.ID);
  if (!refresh) return errors::Fail(errors::Wrap("failed to create refresh token", refresh.error()));
  // The session points at a token that exists, so a revocation that marks the session finds
  // its token (see session_repository.hpp).
  if (auto r = startSession(customer.ID, hashToken(*refresh), client); !r) {
    // Takes back the token just stored, so a failed sign-in leaves none without a session. The
    // outcome is ignored, as the caller gets the error that caused this.
    if (auto db = pool()) (void)refreshTokens::DeleteByHash(**db, hashToken(*refresh));
    return errors::Fail(r.error());
  }
  return signedIn(customer, std::move(*access), std::move(*refresh));
}

errors::Result<> AuthService::startSession(uint64_t customerID, const std::string& digest,
                                           const Client& client) const {
  auto db = pool();
  if (!db) return errors::Fail(errors::Wrap("failed to store session", db.error()));
  const auto now = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  // The session gets the same lifetime as a refresh token, and each rotation extends it to the
  // expiry of the successor.
  model::Session s = sessions::New(customerID, digest, client.UserAgent, client.IP, now,
                                   now + std::chrono::seconds(config_->RefreshExpiration));
  if (auto r = sessions::Insert(**db, s); !r)
    return errors::Fail(errors::Wrap("failed to store session", r.error()));
  (void)sessions::PurgeExpired(**db, now);
  return {};
}

// Exchanges a refresh token for a new pair. The checks run from token to account: known, not
// expired, account found, active and verified. Nothing is replaced until all of them pass.
errors::Result<SignedIn> AuthService::RefreshToken(std::string_view raw, const Client& client) const {
  auto db = pool();
  if (!db) return errors::Fail(errors::Wrap("database error", db.error()));
  const std::string digest = hashToken(raw);
  auto row = refreshTokens::FindByHash(**db, digest);
  if (!row) {
    if (row.error().Is(sql::ErrNoRows)) {
      // An unknown digest may belong to a token that was already rotated. The client gets the same
      // answer whether or not reuse is found.
      if (config_->RefreshReuseDetection) detectReuse(**db, digest, client);
      return errors::Fail(re::ErrInvalidToken);
    }
    return errors::Fail(errors::Wrap("database error", row.error()));
  }
  if (row->ExpiresAt < Clock::now()) {
    (void)refreshTokens::DeleteByID(**db, row->ID);
    return errors::Fail(re::ErrTokenExpired);
  }
  auto customer = customers::FindByID(**db, row->CustomerID);
  if (!customer) return errors::Fail(re::ErrUserNotFound);
  if (!customer->IsActive) return errors::Fail(re::ErrUserInactive);
  if (!customer->EmailVerified) return errors::Fail(re::ErrEmailNotVerified);

  // Both new tokens are made before the transaction, so a failure here leaves the old refresh
  // token usable.
  auto access = generateAccessToken(*customer);
  if (!access) return errors::Fail(errors::Wrap("failed to generate access token", access.error()));
  auto next = crypto::RandomHex(kTokenBytes);
  if (!next) return errors::Fail(errors::Wrap("failed to create refresh token", next.error()));
  model::RefreshToken successor = NewRefreshRow(customer->ID, *next, config_->RefreshExpiration);
  // The row is consumed and its successor stored in one transaction: a token presented several
  // times at once rotates once, and a revocation of the account (reuse detected, password reset)
  // that runs meanwhile ends the successor too, as it sees both or neither.
  // In the same transaction the session moves on to the successor, unless it has been ended:
  // then the whole rotation is undone (ErrInvalidToken), so no live token of an ended session
  // is ever left (session_repository.hpp).
  const auto now = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  const std::string successorDigest = successor.TokenHash;
  const auto alongside = [&](sql::Tx& tx) -> errors::Result<> {
    if (config_->RefreshReuseDetection) {
      // The used digest is remembered with the old token's own expiry: after that time the token
      // would have been refused anyway, and the entry can be forgotten.
      if (auto r = rotatedTokens::Remember(tx, digest, row->CustomerID, now, row->ExpiresAt); !r) return r;
    }
    return sessions::Continue(tx, digest, successorDigest, now, successor.ExpiresAt, customer->ID,
                              client.UserAgent, client.IP);
  };
  auto rotated = refreshTokens::Rotate(**db, row->ID, successor, alongside);
  if (!rotated) {
    // This error comes from the session step and means that the session has ended, so it is passed
    // on as it is; anything else is reported as a database failure.
    if (rotated.error().Is(re::ErrInvalidToken)) return errors::Fail(re::ErrInvalidToken);
    return errors::Fail(errors::Wrap("database error", rotated.error()));
  }
  // No error, but nothing rotated either: the row was no longer there to consume, as when another
  // request with the same token came first.
  if (!*rotated) return errors::Fail(re::ErrInvalidToken);
  // Housekeeping after the rotation has been committed; its failure must not cost the client the
  // new token.
  if (config_->RefreshReuseDetection) (void)rotatedTokens::ForgetExpired(**db, now);
  appmetrics::Count().RefreshRotations.Inc();
  return signedIn(*customer, std::move(*access), std::move(*next));
}

// Called for a digest without a live token row. With a reuse interval of 10 seconds, a token
// presented 10 seconds after its rotation is still let off, while one presented 11 seconds after
// it ends the account's sessions.
void AuthService::detectReuse(sql::Pool& db, std::string_view digest, const Client& client) const {
  const auto now = Clock::now();
  auto rotation = rotatedTokens::Find(db, digest, now);
  // A failed lookup and a digest that was never rotated both end here: a made-up token is not
  // reuse and must not sign anybody out.
  if (!rotation || !*rotation) return;
  // Within the interval it is most likely the same client retrying a rotation whose answer it lost.
  if (now - (*rotation)->RotatedAt <= config_->RefreshReuseInterval) return;
  // Covers the whole account, not only the chain that the reused token belonged to.
  RevokeAllRefreshTokens((*rotation)->CustomerID);
  logging::Log("WARN refresh token reuse detected: every refresh token of account {} revoked",
               (*rotation)->CustomerID);
  appmetrics::Count().RefreshReuseDetections.Inc();
  record(auditService::kRefreshReuseDetected, (*rotation)->CustomerID, client);
}

// Does nothing without a trail or with the trail off. Account 42 gives the target "user:42";
// account 0 stands for none and gives an empty target.
void AuthService::record(std::string_view event, uint64_t customerID, const Client& client,
                         std::string detail) const {
  if (audit_ == nullptr || !audit_->On()) return;
  audit_->Record({.Name = std::string(event),
                  .UserID = customerID,
                  .Target = customerID == 0 ? std::string() : "user:" + std::to_string(customerID),
                  .IP = client.IP,
                  .UserAgent = client.UserAgent,
                  .Detail = std::move(detail)});
}

// Every revocation marks the session first and deletes its token after (session_repository.hpp).
void AuthService::RevokeRefreshToken(std::string_view raw) const {
  // No token means nothing to revoke, so the database is left alone.
  if (raw.empty()) return;
  auto db = pool();
  if (!db) return;
  const std::string digest = hashToken(raw);
  (void)sessions::RevokeByHash(**db, digest, Clock::now());
  (void)refreshTokens::DeleteByHash(**db, digest);
}

// Ends every session of the account, including the one making the request; RevokeOtherSessions is
// the variant that spares it.
void AuthService::RevokeAllRefreshTokens(uint64_t customerID) const {
  auto db = pool();
  if (!db) return;
  (void)sessions::RevokeAll(**db, customerID, Clock::now());
  (void)refreshTokens::DeleteByCustomer(**db, customerID);
}

errors::Result<std::vector<model::Session>> AuthService::ListSessions(uint64_t customerID) const {
  auto db = pool();
  if (!db) return errors::Fail(errors::Wrap("database error", db.error()));
  auto list = sessions::ListLive(**db, customerID, Clock::now());
  if (!list) return errors::Fail(errors::Wrap("database error", list.error()));
  return list;
}

// Second half of a revocation: finds the sessions just marked and deletes their tokens. `at` must
// be the very time that was passed to the marking call, since the digests are looked up by it. The
// result is the number of sessions marked, not of tokens deleted.
errors::Result<uint64_t> AuthService::endMarked(sql::Pool& db, uint64_t customerID, sql::Time at,
                                                uint64_t marked) const {
  if (marked == 0) return marked;
  auto digests = sessions::RevokedAt(db, customerID, at);
  if (!digests) return errors::Fail(errors::Wrap("database error", digests.error()));
  // The sessions are ended by their mark: a rotation of their tokens is refused from now on. The
  // tokens themselves are deleted as well; one that a deadlock with rotations of it keeps is
  // dead all the same and goes when it expires.
  for (const auto& d : *digests) (void)refreshTokens::DeleteByHash(db, d);
  return marked;
}

errors::Result<bool> AuthService::RevokeSession(uint64_t customerID, uint64_t id) const {
  auto db = pool();
  if (!db) return errors::Fail(errors::Wrap("database error", db.error()));
  // Cut to whole milliseconds because this value is written as the mark and then searched for in
  // endMarked; finer digits lost in storage would keep the two from matching.
  const auto now = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  auto marked = sessions::RevokeByID(**db, customerID, id, now);
  if (!marked) return errors::Fail(errors::Wrap("database error", marked.error()));
  auto ended = endMarked(**db, customerID, now, *marked);
  if (!ended) return errors::Fail(ended.error());
  // False says that no session was marked, which is an answer and not an error.
  return *ended > 0;
}

// Ends the account's sessions except the one whose raw refresh token is `keep`. That token must
// belong to a live session, otherwise nothing is revoked.
errors::Result<uint64_t> AuthService::RevokeOtherSessions(uint64_t customerID, std::string_view keep) const {
  auto db = pool();
  if (!db) return errors::Fail(errors::Wrap("database error", db.error()));
  const auto now = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  auto mine = sessions::FindLive(**db, hashToken(keep), now);
  if (!mine) {
    if (mine.error().Is(sql::ErrNoRows)) return errors::Fail(re::ErrInvalidToken);
    return errors::Fail(errors::Wrap("database error", mine.error()));
  }
  // The kept session must be the account's own. With the id of somebody else's session the
  // exception would match none of this account's, and all of them would end.
  if (mine->CustomerID != customerID) return errors::Fail(re::ErrInvalidToken);
  auto marked = sessions::RevokeAllBut(**db, customerID, mine->ID, now);
  if (!marked) return errors::Fail(errors::Wrap("database error", marked.error()));
  return endMarked(**db, customerID, now, *marked);
}

// Verifies the signature and times of an access token and returns its claims. It does not read the
// account, so a caller that needs its current state has to use GetUserByID.
errors::Result<JWTClaims> AuthService::ValidateToken(std::string_view token) const {
  JWTClaims claims;
  const std::string& secret = config_->JWTSecret;
  auto key = [&secret](const jwt::Token& t) -> errors::Result<std::string> {
    // The algorithm is named by the token itself, so it is checked before the secret is handed
    // over: a token naming a method outside the HMAC family gets no key.
    if (!jwt::IsHMAC(t.alg)) return errors::Fail(errors::New("unexpected signing method: " + t.alg));
    if (secret.empty()) return errors::Fail(ErrNoSecret);
    return secret;
  };
  // The callback fills the service's own claims from the payload, while the registered ones come
  // back in the result and are joined to them below.
  auto parsed = jwt::Parse(
      token, key, [&claims](const boost::json::object& payload) { return decodeClaims(payload, claims); },
      Clock::now());
  if (!parsed) {
    // Expiry is kept apart so that a client can tell when to use its refresh token; every other
    // failure becomes the same ErrInvalidToken.
    if (parsed.error().Is(jwt::ErrTokenExpired)) return errors::Fail(re::ErrTokenExpired);
    return errors::Fail(re::ErrInvalidToken);
  }
  claims.RegisteredClaims = std::move(parsed->claims);
  return claims;
}

// Inactive and unverified accounts are returned too, so callers must check those flags where they
// matter.
errors::Result<model::Customer> AuthService::GetUserByID(uint64_t id) const {
  auto db = pool();
  if (!db) return errors::Fail(errors::Wrap("database error", db.error()));
  auto customer = customers::FindByID(**db, id);
  if (!customer) {
    if (customer.error().Is(sql::ErrNoRows)) return errors::Fail(re::ErrUserNotFound);
    return errors::Fail(errors::Wrap("database error", customer.error()));
  }
  return customer;
}

}  // namespace authService
