/*
 * Tracks sign-in sessions, where one row follows a whole chain of refresh tokens: Continue swaps
 * the digest in place at each rotation, so the session keeps its id and creation time. A row is
 * live while `revoked_at` is NULL and `expires_at` lies in the future. Revoking only marks the
 * row, which lets Continue tell a revoked session from an unknown one; PurgeExpired deletes rows
 * once they have expired. Times come from the caller, so one `now` can serve several calls.
 */
#include "app/service/authService/session_repository.hpp"

#include <string>

#include "app/db/db.hpp"
#include "app/service/auditService/audit.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/columns/columns.hpp"

namespace authService::sessions {
namespace {

using model::Session;

// The unique digest lets a token lead to at most one session; the expiry index serves the purge.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS `qel_sessions` ("
    "`id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT, "
    "`customer_id` BIGINT UNSIGNED NOT NULL, "
    "`token_hash` VARCHAR(64) NOT NULL, "
    "`created_at` DATETIME(3) NOT NULL, "
    "`last_used_at` DATETIME(3) NOT NULL, "
    "`expires_at` DATETIME(3) NOT NULL, "
    "`user_agent` VARCHAR(200) NOT NULL DEFAULT '', "
    "`ip` VARCHAR(45) NOT NULL DEFAULT '', "
    "`revoked_at` DATETIME(3) NULL, "
    "PRIMARY KEY (`id`), "
    "UNIQUE KEY `idx_qel_sessions_token_hash` (`token_hash`), "
    "KEY `idx_qel_sessions_customer_id` (`customer_id`), "
    "KEY `idx_qel_sessions_expires_at` (`expires_at`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

const auto& kColumns = model::kSessionColumns;
const std::string kInsert = columns::Insert(Session::TableName, columns::Tail(kColumns));
const std::string kListLive = columns::Select(Session::TableName, kColumns) +
                              " WHERE `customer_id` = ? AND `revoked_at` IS NULL AND `expires_at` > ? "
                              "ORDER BY `last_used_at` DESC, `id` DESC";
// Expiry is not checked here, only revocation; the row gets a new expiry along with the new
// digest.
constexpr std::string_view kRotate =
    "UPDATE `qel_sessions` SET `token_hash` = ?, `last_used_at` = ?, `expires_at` = ? "
    "WHERE `token_hash` = ? AND `revoked_at` IS NULL";
const std::string kFindLive = columns::Select(Session::TableName, kColumns) +
                              " WHERE `token_hash` = ? AND `revoked_at` IS NULL AND `expires_at` > ?";
// Has no condition on revocation or expiry on purpose: it asks whether the digest has a row at
// all.
constexpr std::string_view kKnown = "SELECT `id` FROM `qel_sessions` WHERE `token_hash` = ?";
constexpr std::string_view kRevokeByID =
    "UPDATE `qel_sessions` SET `revoked_at` = ? WHERE `id` = ? AND `customer_id` = ? AND `revoked_at` IS "
    "NULL "
    "AND `expires_at` > ?";
// Marks an expired session too, unlike the revocation by id, because only the digest and
// `revoked_at` are compared.
constexpr std::string_view kRevokeByHash =
    "UPDATE `qel_sessions` SET `revoked_at` = ? WHERE `token_hash` = ? AND `revoked_at` IS NULL";
// Ids from AUTO_INCREMENT start at 1, so a `keepID` of 0 spares no session.
constexpr std::string_view kRevokeAllBut =
    "UPDATE `qel_sessions` SET `revoked_at` = ? WHERE `customer_id` = ? AND `id` <> ? "
    "AND `revoked_at` IS NULL AND `expires_at` > ?";
constexpr std::string_view kRevokeAll =
    "UPDATE `qel_sessions` SET `revoked_at` = ? WHERE `customer_id` = ? AND `revoked_at` IS NULL";
// Matches the exact time written by a revocation, so the caller must pass the same value it gave
// to the revoke call. The column keeps milliseconds: revocations of one account within the same
// millisecond are listed together.
constexpr std::string_view kRevokedAt =
    "SELECT `token_hash` FROM `qel_sessions` WHERE `customer_id` = ? AND `revoked_at` = ?";
// Bounded, so that a sign-in never carries a long purge; each takes its share.
constexpr std::string_view kPurge = "DELETE FROM `qel_sessions` WHERE `expires_at` < ? LIMIT 100";

// Turns a write's outcome into its number of rows. For the revocations, 0 means nothing matched,
// which is not an error.
errors::Result<uint64_t> Marked(const errors::Result<sql::ExecResult>& r) {
  if (!r) return errors::Fail(r.error());
  return r->affected;
}

}  // namespace

errors::Result<> Migrate(sql::Pool& db) {
  return db::CreateMissingTable(db, Session::TableName, kCreateTable, "sessions of refresh tokens");
}

// Only builds the value; nothing is stored until it is inserted, and the ID stays 0 until then.
model::Session New(uint64_t customerID, std::string_view digest, std::string_view userAgent,
                   std::string_view ip, sql::Time now, sql::Time expiresAt) {
  // The address limit of 45 equals the width of the `ip` column; longer text could make the insert
  // fail under MySQL's strict mode.
  return {.ID = 0,
          .CustomerID = customerID,
          .TokenHash = std::string(digest),
          .CreatedAt = now,
          .LastUsedAt = now,
          .ExpiresAt = expiresAt,
          .UserAgent = auditService::Cut(userAgent, auditService::kUserAgentLimit),
          .IP = auditService::Cut(ip, 45),
          .RevokedAt = std::nullopt};
}

errors::Result<> Insert(sql::Pool& db, model::Session& s) {
  auto r = db.Exec(kInsert, columns::Values(s, columns::Tail(kColumns)));
  if (!r) return errors::Fail(r.error());
  s.ID = r->last_insert_id;
  return {};
}

// Moves the session from the old digest to the new one inside the caller's transaction, so it
// stands or falls with the caller's other writes. Three outcomes are possible: a row that is not
// revoked is updated, a revoked one gives ErrInvalidToken, and a digest without a row starts a new
// session. The account, user agent and address are used only in that last case.
errors::Result<> Continue(sql::Tx& tx, std::string_view fromDigest, std::string_view toDigest, sql::Time now,
                          sql::Time expiresAt, uint64_t customerID, std::string_view userAgent,
                          std::string_view ip) {
  auto moved = tx.Exec(kRotate, {std::string(toDigest), now, expiresAt, std::string(fromDigest)});
  if (!moved) return errors::Fail(moved.error());
  // The digest is unique, so a match is exactly one row.
  if (moved->affected == 1) return {};
  auto known = tx.Query(kKnown, {std::string(fromDigest)});
  if (!known) return errors::Fail(known.error());
  // The update skipped a row that exists, which means it is revoked; inserting a new one here
  // would bring a revoked session back to life.
  if (!known->empty()) return errors::Fail(responseErrors::ErrInvalidToken);
  // No session was recorded for this token, so one begins now, with the creation time set to this
  // rotation and not to the original sign-in.
  model::Session s = New(customerID, toDigest, userAgent, ip, now, expiresAt);
  auto r = tx.Exec(kInsert, columns::Values(s, columns::Tail(kColumns)));
  if (!r) return errors::Fail(r.error());
  return {};
}

// Absence becomes sql::ErrNoRows here, so callers can tell it from a failed query by the error
// alone.
errors::Result<model::Session> FindLive(sql::Pool& db, std::string_view digest, sql::Time now) {
  auto rows = db.Query(kFindLive, {std::string(digest), now});
  if (!rows) return errors::Fail(rows.error());
  if (rows->empty()) return errors::Fail(sql::ErrNoRows);
  return columns::Read(rows->front(), kColumns);
}

// The most recently used session comes first, with the higher id first on a tie; an account
// without live sessions gives an empty vector.
errors::Result<std::vector<model::Session>> ListLive(sql::Pool& db, uint64_t customerID, sql::Time now) {
  auto rows = db.Query(kListLive, {customerID, now});
  if (!rows) return errors::Fail(rows.error());
  std::vector<model::Session> out;
  for (const auto& r : *rows) out.push_back(columns::Read(r, kColumns));
  return out;
}

// The account is part of the condition, so an id belonging to another account changes nothing and
// returns 0.
errors::Result<uint64_t> RevokeByID(sql::Pool& db, uint64_t customerID, uint64_t id, sql::Time now) {
  return Marked(db.Exec(kRevokeByID, {now, id, customerID, now}));
}
errors::Result<uint64_t> RevokeByHash(sql::Pool& db, std::string_view digest, sql::Time now) {
  return Marked(db.Exec(kRevokeByHash, {now, std::string(digest)}));
}
errors::Result<uint64_t> RevokeAllBut(sql::Pool& db, uint64_t customerID, uint64_t keepID, sql::Time now) {
  return Marked(db.Exec(kRevokeAllBut, {now, customerID, keepID, now}));
}
errors::Result<uint64_t> RevokeAll(sql::Pool& db, uint64_t customerID, sql::Time now) {
  return Marked(db.Exec(kRevokeAll, {now, customerID}));
}

// Returns the digests currently on the rows, which are those of the latest token in each chain.
errors::Result<std::vector<std::string>> RevokedAt(sql::Pool& db, uint64_t customerID, sql::Time at) {
  auto rows = db.Query(kRevokedAt, {customerID, at});
  if (!rows) return errors::Fail(rows.error());
  std::vector<std::string> out;
  for (const auto& r : *rows) out.push_back(r.Text(0));
  return out;
}

// Removes at most 100 rows per call, so a backlog of 250 takes three calls: 100, 100 and 50.
// Revoked rows stay as well until their expiry has passed.
errors::Result<> PurgeExpired(sql::Pool& db, sql::Time now) {
  auto r = db.Exec(kPurge, {now});
  if (!r) return errors::Fail(r.error());
  return {};
}

}  // namespace authService::sessions
