#pragma once
// Digests of rotated refresh tokens in qel_rotated_refresh_tokens, kept while reuse detection
// is on and only until the token would have expired: a digest found here was rotated already,
// so whoever presents it again holds a copy of a spent token.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace authService::rotatedTokens {

struct Rotation {
  uint64_t CustomerID = 0;
  sql::Time RotatedAt;
};

// The table, as deploy/schema.sql has it, for a database that lacks it.
inline constexpr std::string_view kTable = "qel_rotated_refresh_tokens";
inline constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS `qel_rotated_refresh_tokens` ("
    "`token_hash` VARCHAR(64) NOT NULL, "
    "`customer_id` BIGINT UNSIGNED NOT NULL, "
    "`rotated_at` DATETIME(3) NOT NULL, "
    "`expires_at` DATETIME(3) NOT NULL, "
    "PRIMARY KEY (`token_hash`), "
    "KEY `idx_qel_rotated_refresh_tokens_expires_at` (`expires_at`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

// Records, within the rotation's transaction, that the token of `digest` was rotated at `at`;
// forgotten after `expiresAt`.
errors::Result<> Remember(sql::Tx& tx, std::string_view digest, uint64_t customerID, sql::Time at,
                          sql::Time expiresAt);
// The rotation of `digest` while it is remembered at `now`; nullopt when there is none.
errors::Result<std::optional<Rotation>> Find(sql::Pool& db, std::string_view digest, sql::Time now);
// Removes digests whose token would have expired by `now`.
errors::Result<> ForgetExpired(sql::Pool& db, sql::Time now);

}  // namespace authService::rotatedTokens
