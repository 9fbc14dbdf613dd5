/*
 * Stores refresh tokens by digest and brings an older table up to the expected shape. Migrate has
 * to run before the other functions, since they rely on its columns and on the unique digest
 * index. A token enters through Insert, is looked up by FindByHash and is then either replaced in
 * Rotate or removed by one of the deletes. Rotate uses the deletion of the old row as its gate:
 * whoever removes it may store the successor.
 */
#include "app/service/authService/refresh_token_repository.hpp"

#include <array>
#include <chrono>
#include <set>
#include <string>

#include "platform/columns/columns.hpp"

namespace authService::refreshTokens {
namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS `qel_refresh_tokens` ("
    "`id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT, "
    "`customer_id` BIGINT UNSIGNED NOT NULL, "
    "`token_hash` VARCHAR(64) NOT NULL, "
    "`expires_at` DATETIME(3) NOT NULL, "
    "`created_at` DATETIME(3) NULL, "
    "PRIMARY KEY (`id`), "
    "INDEX `idx_qel_refresh_tokens_customer_id` (`customer_id`), "
    "UNIQUE INDEX `idx_qel_refresh_tokens_token_hash` (`token_hash`)"
    ") DEFAULT CHARSET=utf8mb4";

constexpr std::string_view kColumnNames =
    "SELECT `COLUMN_NAME` FROM `information_schema`.`COLUMNS` "
    "WHERE `TABLE_SCHEMA` = DATABASE() AND `TABLE_NAME` = 'qel_refresh_tokens'";
// STATISTICS has one row for each column of an index, hence DISTINCT.
constexpr std::string_view kIndexNames =
    "SELECT DISTINCT `INDEX_NAME` FROM `information_schema`.`STATISTICS` "
    "WHERE `TABLE_SCHEMA` = DATABASE() AND `TABLE_NAME` = 'qel_refresh_tokens'";

// One column or index the table should have, paired with the statement that adds it.
struct Part {
  std::string_view name;
  std::string_view ddl;  // run when `name` is missing
};

// The primary key column cannot be missing from an existing table, so it is not listed.
constexpr std::array<Part, 4> kColumns{{
    {"customer_id", "ALTER TABLE `qel_refresh_tokens` ADD COLUMN `customer_id` BIGINT UNSIGNED NOT NULL"},
    {"token_hash", "ALTER TABLE `qel_refresh_tokens` ADD COLUMN `token_hash` VARCHAR(64) NOT NULL"},
    {"expires_at", "ALTER TABLE `qel_refresh_tokens` ADD COLUMN `expires_at` DATETIME(3) NOT NULL"},
    {"created_at", "ALTER TABLE `qel_refresh_tokens` ADD COLUMN `created_at` DATETIME(3) NULL"},
}};
// These statements name columns from kColumns, so they can only succeed once those exist.
constexpr std::array<Part, 2> kIndexes{{
    {"idx_qel_refresh_tokens_customer_id",
     "CREATE INDEX `idx_qel_refresh_tokens_customer_id` ON `qel_refresh_tokens` (`customer_id`)"},
    {"idx_qel_refresh_tokens_token_hash",
     "CREATE UNIQUE INDEX `idx_qel_refresh_tokens_token_hash` ON `qel_refresh_tokens` (`token_hash`)"},
}};

using model::RefreshToken;

const auto& kTokenColumns = model::kRefreshTokenColumns;
const std::string kInsert = columns::Insert(RefreshToken::TableName, columns::Tail(kTokenColumns));
// With the unique index in place at most one row matches. The ordering matters for a table where
// that index could not be added: the lowest id is then chosen every time.
const std::string kFindByHash =
    columns::Select(RefreshToken::TableName, kTokenColumns) + " WHERE `token_hash` = ? ORDER BY `id` LIMIT 1";
constexpr std::string_view kDeleteByID = "DELETE FROM `qel_refresh_tokens` WHERE `id` = ?";
constexpr std::string_view kDeleteByHash = "DELETE FROM `qel_refresh_tokens` WHERE `token_hash` = ?";
constexpr std::string_view kDeleteByCustomer = "DELETE FROM `qel_refresh_tokens` WHERE `customer_id` = ?";

errors::Result<std::set<std::string>> Names(sql::Pool& db, std::string_view query) {
  auto rows = db.Query(query);
  if (!rows) return errors::Fail(rows.error());
  std::set<std::string> names;
  for (const auto& r : *rows) names.insert(r.Text(0));
  return names;
}

// Compares the names the database reports with the wanted parts and runs the statement of each
// absent one. If only `customer_id` and `token_hash` are present, the statements for `expires_at`
// and `created_at` run. Later parts are still tried after a failure, but the first error is the
// one returned.
template <size_t N>
errors::Result<> AddMissing(sql::Pool& db, std::string_view namesQuery, const std::array<Part, N>& parts) {
  auto present = Names(db, namesQuery);
  if (!present) return errors::Fail(present.error());
  errors::Result<> outcome;
  for (const Part& p : parts) {
    if (present->contains(std::string(p.name))) continue;
    // Keep going: one part that cannot be added must not hold back the others.
    if (auto r = db.Exec(p.ddl); !r && outcome) outcome = errors::Fail(r.error());
  }
  return outcome;
}

// Drops the row count, so a delete that matched nothing is still a success.
errors::Result<> Done(const errors::Result<sql::ExecResult>& r) {
  if (!r) return errors::Fail(r.error());
  return {};
}

}  // namespace

// Columns go before indexes because the indexes are built on them. Indexes are attempted even when
// a column failed, and the column error is reported first, as it may be the cause of an index
// error.
errors::Result<> Migrate(sql::Pool& db) {
  if (auto r = db.Exec(kCreateTable); !r) return errors::Fail(r.error());
  auto added = AddMissing(db, kColumnNames, kColumns);
  auto indexes = AddMissing(db, kIndexNames, kIndexes);
  if (!added) return added;
  return indexes;
}

// A CreatedAt set by the caller is kept; the ID is filled in only once the row is stored.
errors::Result<> Insert(sql::Pool& db, model::RefreshToken& t) {
  if (!t.CreatedAt) t.CreatedAt = std::chrono::system_clock::now();
  auto r = db.Exec(kInsert, columns::Values(t, columns::Tail(kTokenColumns)));
  if (!r) return errors::Fail(r.error());
  t.ID = r->last_insert_id;
  return {};
}

errors::Result<model::RefreshToken> FindByHash(sql::Pool& db, std::string_view digest) {
  auto row = db.QueryRow(kFindByHash, {std::string(digest)});
  if (!row) return errors::Fail(row.error());
  return columns::Read(*row, kTokenColumns);
}

// Two callers may arrive with the same `consumedID`. One deletes the row and goes on to store its
// successor; the other finds 0 rows affected and gets false. `successor.ID` is assigned inside the
// transaction, before `alongside` runs, so it is meaningful only when the result is true.
errors::Result<bool> Rotate(sql::Pool& db, uint64_t consumedID, model::RefreshToken& successor,
                            const std::function<errors::Result<>(sql::Tx&)>& alongside) {
  // Set outside the transaction, so repeated attempts store the same creation time.
  if (!successor.CreatedAt) successor.CreatedAt = std::chrono::system_clock::now();
  bool rotated = false;
  auto done = db.Transaction([&](sql::Tx& tx) -> errors::Result<> {
    // Each attempt starts from false, since the body can be run again after a conflict.
    rotated = false;
    auto consumed = tx.Exec(kDeleteByID, {consumedID});
    if (!consumed) return errors::Fail(consumed.error());
    // The old token is already gone, so nothing may be stored; returning without an error leads to
    // false, not to a failure.
    if (consumed->affected == 0) return {};
    auto stored = tx.Exec(kInsert, columns::Values(successor, columns::Tail(kTokenColumns)));
    if (!stored) return errors::Fail(stored.error());
    successor.ID = stored->last_insert_id;
    // Its error is returned from the body, so the token change fails together with the extra
    // writes. It may be called once per attempt, so effects outside `tx` could happen more than
    // once.
    if (alongside) {
      if (auto r = alongside(tx); !r) return r;
    }
    rotated = true;
    return {};
  });
  if (!done) {
    // Still in conflict after the retries: another caller's change of the row won.
    if (done.error().Is(sql::ErrConflict)) return false;
    return errors::Fail(done.error());
  }
  return rotated;
}

// Hands back the row count, unlike the two deletes below, so the caller can tell whether it was
// the one that removed the token.
errors::Result<uint64_t> DeleteByID(sql::Pool& db, uint64_t id) {
  return db.ExecConditional(kDeleteByID, {id});
}
errors::Result<> DeleteByHash(sql::Pool& db, std::string_view digest) {
  return Done(db.Exec(kDeleteByHash, {std::string(digest)}));
}
errors::Result<> DeleteByCustomer(sql::Pool& db, uint64_t customerID) {
  return Done(db.Exec(kDeleteByCustomer, {customerID}));
}

}  // namespace authService::refreshTokens
