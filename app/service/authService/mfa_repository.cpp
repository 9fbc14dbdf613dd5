/*
 * Runs the SQL behind the second sign-in step, with its state held in three tables and none kept
 * in memory. An enrolment starts in SavePending, which leaves `confirmed_at` NULL, and counts only
 * after Confirm has set it; UseStep and UseRecoveryCode match nothing before that. A waiting
 * sign-in is stored by CreateChallenge, charged one attempt by each successful TryChallenge and
 * removed by ConsumeChallenge. Conditions sit in the WHERE clauses rather than in a read
 * beforehand, so two requests arriving together cannot both pass on the same old state.
 */
#include "app/service/authService/mfa_repository.hpp"

#include "platform/columns/columns.hpp"

namespace authService::mfa {
namespace {

using model::TotpEnrolment;

// The same column list builds this SELECT and reads the row in Find, so the column order agrees
// without being written twice.
const std::string kFind =
    columns::Select(TotpEnrolment::TableName, model::kTotpEnrolmentColumns) + " WHERE `customer_id` = ?";
constexpr std::string_view kEnrolled =
    "SELECT COUNT(*) FROM `qel_mfa_totp` WHERE `customer_id` = ? AND `confirmed_at` IS NOT NULL";
// A secret that is on keeps its row: only a waiting one is replaced.
constexpr std::string_view kSavePending =
    "INSERT INTO `qel_mfa_totp` (`customer_id`, `secret`, `confirmed_at`, `last_step`, `created_at`) "
    "VALUES (?, ?, NULL, 0, ?) ON DUPLICATE KEY UPDATE "
    "`secret` = IF(`confirmed_at` IS NULL, VALUES(`secret`), `secret`), "
    "`created_at` = IF(`confirmed_at` IS NULL, VALUES(`created_at`), `created_at`)";
// The match on `secret` ties the confirmation to the secret the code was checked against: if
// SavePending replaced it meanwhile, no row matches.
constexpr std::string_view kConfirm =
    "UPDATE `qel_mfa_totp` SET `confirmed_at` = ?, `last_step` = ? WHERE `customer_id` = ? AND "
    "`confirmed_at` IS NULL AND `secret` = ?";
// Steps only move forward. With `last_step` 100, step 100 or 99 matches no row, while 101 matches
// and becomes the new mark. Confirm stores its own step here too, so the code that turned the
// enrolment on cannot be used again to sign in.
constexpr std::string_view kUseStep =
    "UPDATE `qel_mfa_totp` SET `last_step` = ? WHERE `customer_id` = ? AND `confirmed_at` IS NOT NULL AND "
    "`last_step` < ?";
constexpr std::string_view kDeleteCodes = "DELETE FROM `qel_mfa_recovery_codes` WHERE `customer_id` = ?";
constexpr std::string_view kInsertCode =
    "INSERT INTO `qel_mfa_recovery_codes` (`customer_id`, `code_hash`) VALUES (?, ?)";
// Deleting the row is what makes a recovery code single-use; the EXISTS part makes codes count
// only while the enrolment is confirmed.
constexpr std::string_view kUseCode =
    "DELETE FROM `qel_mfa_recovery_codes` WHERE `customer_id` = ? AND `code_hash` = ? AND EXISTS "
    "(SELECT 1 FROM `qel_mfa_totp` WHERE `customer_id` = ? AND `confirmed_at` IS NOT NULL)";
constexpr std::string_view kDeleteTotp = "DELETE FROM `qel_mfa_totp` WHERE `customer_id` = ?";

constexpr std::string_view kCreateChallenge =
    "INSERT INTO `qel_mfa_challenges` (`token_hash`, `customer_id`, `expires_at`, `attempts`) VALUES (?, ?, "
    "?, 0)";
// Bounded, so that no sign-in carries a long purge; each takes its share.
constexpr std::string_view kPurgeChallenges =
    "DELETE FROM `qel_mfa_challenges` WHERE `expires_at` <= ? LIMIT 100";
// Check and increment are one statement, so parallel guesses are each counted. With a limit of 5,
// rows holding 0 to 4 attempts match and become 1 to 5; the next try fails on 5 < 5.
constexpr std::string_view kTryChallenge =
    "UPDATE `qel_mfa_challenges` SET `attempts` = `attempts` + 1 WHERE `token_hash` = ? AND `expires_at` > ? "
    "AND "
    "`attempts` < ?";
constexpr std::string_view kChallengeAccount =
    "SELECT `customer_id` FROM `qel_mfa_challenges` WHERE `token_hash` = ?";
constexpr std::string_view kConsumeChallenge =
    "DELETE FROM `qel_mfa_challenges` WHERE `token_hash` = ? AND `expires_at` > ?";

errors::Result<bool> Changed(const errors::Result<uint64_t>& r) {
  if (!r) return errors::Fail(r.error());
  return *r > 0;
}

}  // namespace

// A waiting enrolment is returned as well as a confirmed one, so callers must look at the
// confirmation time before relying on it.
errors::Result<std::optional<model::TotpEnrolment>> Find(sql::Pool& db, uint64_t customerID) {
  auto rows = db.Query(kFind, {customerID});
  if (!rows) return errors::Fail(rows.error());
  if (rows->empty()) return std::optional<model::TotpEnrolment>();
  return std::optional<model::TotpEnrolment>(columns::Read(rows->front(), model::kTotpEnrolmentColumns));
}

errors::Result<bool> Enrolled(sql::Pool& db, uint64_t customerID) {
  auto rows = db.Query(kEnrolled, {customerID});
  if (!rows) return errors::Fail(rows.error());
  return !rows->empty() && rows->front().Int(0) > 0;
}

// MySQL counts 1 row for an insert and 2 for a replaced one, and both become true in Changed. A
// confirmed row is assigned its own values, which counts as 0 provided the connection reports
// changed rows, not matched ones.
errors::Result<bool> SavePending(sql::Pool& db, uint64_t customerID, std::string_view sealed, sql::Time now) {
  return Changed(db.ExecConditional(kSavePending, {customerID, std::string(sealed), now}));
}

errors::Result<bool> Confirm(sql::Pool& db, uint64_t customerID, std::string_view sealed, uint64_t step,
                             const std::vector<std::string>& digests, sql::Time now) {
  bool confirmed = false;
  auto done = db.Transaction([&](sql::Tx& tx) -> errors::Result<> {
    // The body may run again after a conflict, so a result left by an earlier attempt must be
    // cleared.
    confirmed = false;
    auto on = tx.Exec(kConfirm, {now, step, customerID, std::string(sealed)});
    if (!on) return errors::Fail(on.error());
    // Ending here without an error leaves the existing recovery codes untouched and `confirmed`
    // false.
    if (on->affected == 0) return {};
    if (auto r = tx.Exec(kDeleteCodes, {customerID}); !r) return errors::Fail(r.error());
    // The primary key covers account and digest, so a digest listed twice makes the insert fail
    // and the whole confirmation with it.
    for (const std::string& d : digests) {
      if (auto r = tx.Exec(kInsertCode, {customerID, d}); !r) return errors::Fail(r.error());
    }
    confirmed = true;
    return {};
  });
  if (!done) {
    // A conflict is reported as a lost race, the same answer as a secret that no longer waits.
    if (done.error().Is(sql::ErrConflict)) return false;
    return errors::Fail(done.error());
  }
  return confirmed;
}

errors::Result<bool> UseStep(sql::Pool& db, uint64_t customerID, uint64_t step) {
  return Changed(db.ExecConditional(kUseStep, {step, customerID, step}));
}

errors::Result<bool> UseRecoveryCode(sql::Pool& db, uint64_t customerID, std::string_view digest) {
  return Changed(db.ExecConditional(kUseCode, {customerID, std::string(digest), customerID}));
}

// Row counts are not looked at, so removing an account that has no enrolment succeeds too.
errors::Result<> Remove(sql::Pool& db, uint64_t customerID) {
  return db.Transaction([&](sql::Tx& tx) -> errors::Result<> {
    if (auto r = tx.Exec(kDeleteCodes, {customerID}); !r) return errors::Fail(r.error());
    if (auto r = tx.Exec(kDeleteTotp, {customerID}); !r) return errors::Fail(r.error());
    return {};
  });
}

// The purge runs after the insert and its result is dropped, so a failed clean-up does not fail
// the sign-in.
errors::Result<> CreateChallenge(sql::Pool& db, std::string_view digest, uint64_t customerID,
                                 sql::Time expires, sql::Time now) {
  if (auto r = db.Exec(kCreateChallenge, {std::string(digest), customerID, expires}); !r)
    return errors::Fail(r.error());
  (void)db.Exec(kPurgeChallenges, {now});
  return {};
}

// The attempt is charged before the caller learns the account, so a wrong code costs one as well.
// Unknown, expired and exhausted challenges all give the same nullopt.
errors::Result<std::optional<uint64_t>> TryChallenge(sql::Pool& db, std::string_view digest, sql::Time now,
                                                     int64_t maxAttempts) {
  auto tried = db.ExecConditional(kTryChallenge, {std::string(digest), now, maxAttempts});
  if (!tried) return errors::Fail(tried.error());
  if (*tried == 0) return std::optional<uint64_t>();
  auto rows = db.Query(kChallengeAccount, {std::string(digest)});
  if (!rows) return errors::Fail(rows.error());
  if (rows->empty()) return std::optional<uint64_t>();  // used up meanwhile
  return std::optional<uint64_t>(rows->front().Uint(0));
}

errors::Result<bool> ConsumeChallenge(sql::Pool& db, std::string_view digest, sql::Time now) {
  return Changed(db.ExecConditional(kConsumeChallenge, {std::string(digest), now}));
}

}  // namespace authService::mfa
