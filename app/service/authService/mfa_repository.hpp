#pragma once
// Storage of two-step sign-in: an account's time-based code in qel_mfa_totp (model::TotpEnrolment),
// the digests of its unused recovery codes in qel_mfa_recovery_codes, and the sign-ins waiting
// for their code in qel_mfa_challenges (the digest of the mfa_token, the account, the expiry and
// the codes tried). Every one-time use is one conditional write whose affected rows decide.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/mfa.hpp"
#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace authService::mfa {

// The tables, as deploy/schema.sql has them, for a database that lacks them.
inline constexpr std::string_view kTotpTable = "qel_mfa_totp";
inline constexpr std::string_view kCreateTotpTable =
    "CREATE TABLE IF NOT EXISTS `qel_mfa_totp` ("
    "`customer_id` BIGINT UNSIGNED NOT NULL, "
    "`secret` VARCHAR(255) NOT NULL, "
    "`confirmed_at` DATETIME(3) NULL, "
    "`last_step` BIGINT UNSIGNED NOT NULL DEFAULT 0, "
    "`created_at` DATETIME(3) NOT NULL, "
    "PRIMARY KEY (`customer_id`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
inline constexpr std::string_view kRecoveryTable = "qel_mfa_recovery_codes";
inline constexpr std::string_view kCreateRecoveryTable =
    "CREATE TABLE IF NOT EXISTS `qel_mfa_recovery_codes` ("
    "`customer_id` BIGINT UNSIGNED NOT NULL, "
    "`code_hash` VARCHAR(64) NOT NULL, "
    "PRIMARY KEY (`customer_id`, `code_hash`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
inline constexpr std::string_view kChallengeTable = "qel_mfa_challenges";
inline constexpr std::string_view kCreateChallengeTable =
    "CREATE TABLE IF NOT EXISTS `qel_mfa_challenges` ("
    "`token_hash` VARCHAR(64) NOT NULL, "
    "`customer_id` BIGINT UNSIGNED NOT NULL, "
    "`expires_at` DATETIME(3) NOT NULL, "
    "`attempts` INT UNSIGNED NOT NULL DEFAULT 0, "
    "PRIMARY KEY (`token_hash`), "
    "KEY `idx_qel_mfa_challenges_expires_at` (`expires_at`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

// --- the time-based code
errors::Result<std::optional<model::TotpEnrolment>> Find(sql::Pool& db, uint64_t customerID);
// True when the account's code is on.
errors::Result<bool> Enrolled(sql::Pool& db, uint64_t customerID);
// Stores a new secret waiting for its first code, replacing one that waits; false when the
// account's code is on (a secret that is on is never replaced).
errors::Result<bool> SavePending(sql::Pool& db, uint64_t customerID, std::string_view sealed, sql::Time now);
// Turns the pending secret `sealed` on with `step` as the last step used and the recovery codes
// of `digests` as the only ones, in one transaction; false when that secret no longer waits.
errors::Result<bool> Confirm(sql::Pool& db, uint64_t customerID, std::string_view sealed, uint64_t step,
                             const std::vector<std::string>& digests, sql::Time now);
// Takes `step` as used when it is later than the last one used: false for a code used already.
errors::Result<bool> UseStep(sql::Pool& db, uint64_t customerID, uint64_t step);
// Removes the recovery code: false when the account has no such unused code.
errors::Result<bool> UseRecoveryCode(sql::Pool& db, uint64_t customerID, std::string_view digest);
// The code and the recovery codes go, in one transaction.
errors::Result<> Remove(sql::Pool& db, uint64_t customerID);

// --- sign-ins waiting for their code
errors::Result<> CreateChallenge(sql::Pool& db, std::string_view digest, uint64_t customerID,
                                 sql::Time expires, sql::Time now);
// The account of a challenge that has not expired and has had fewer than `maxAttempts` codes,
// counting this one; nullopt otherwise.
errors::Result<std::optional<uint64_t>> TryChallenge(sql::Pool& db, std::string_view digest, sql::Time now,
                                                     int64_t maxAttempts);
// Uses the challenge up: false when another request did first, or it expired.
errors::Result<bool> ConsumeChallenge(sql::Pool& db, std::string_view digest, sql::Time now);

}  // namespace authService::mfa
