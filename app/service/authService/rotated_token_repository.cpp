#include "app/service/authService/rotated_token_repository.hpp"

#include <string>

namespace authService::rotatedTokens {
namespace {

constexpr std::string_view kInsert =
    "INSERT INTO `qel_rotated_refresh_tokens` (`token_hash`, `customer_id`, `rotated_at`, `expires_at`) "
    "VALUES (?, ?, ?, ?)";
constexpr std::string_view kFind =
    "SELECT `customer_id`, `rotated_at` FROM `qel_rotated_refresh_tokens` WHERE `token_hash` = ? AND "
    "`expires_at` > ?";
// Bounded, so that one rotation never carries a long purge; each rotation takes its share.
constexpr std::string_view kDeleteExpired =
    "DELETE FROM `qel_rotated_refresh_tokens` WHERE `expires_at` <= ? LIMIT 100";

}  // namespace

errors::Result<> Remember(sql::Tx& tx, std::string_view digest, uint64_t customerID, sql::Time at,
                          sql::Time expiresAt) {
  auto r = tx.Exec(kInsert, {std::string(digest), customerID, at, expiresAt});
  if (!r) return errors::Fail(r.error());
  return {};
}

errors::Result<std::optional<Rotation>> Find(sql::Pool& db, std::string_view digest, sql::Time now) {
  // Absence is the common answer here, so it is not asked as a single row (which logs it).
  auto rows = db.Query(kFind, {std::string(digest), now});
  if (!rows) return errors::Fail(rows.error());
  if (rows->empty()) return std::optional<Rotation>();
  const sql::Row& row = rows->front();
  return std::optional<Rotation>(
      Rotation{.CustomerID = row.Uint(0), .RotatedAt = row.TimeAt(1).value_or(now)});
}

errors::Result<> ForgetExpired(sql::Pool& db, sql::Time now) {
  auto r = db.Exec(kDeleteExpired, {now});
  if (!r) return errors::Fail(r.error());
  return {};
}

}  // namespace authService::rotatedTokens
