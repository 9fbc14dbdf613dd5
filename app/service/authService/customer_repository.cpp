/*
 * Turns customer operations into single SQL statements on `qel_customers` through the pool the
 * caller passes, and maps rows to model::Customer by one shared column list. Every read and update
 * skips rows whose `deleted_at` is set. Steps that must happen once, or only under a condition,
 * put that condition in the UPDATE's WHERE clause and answer whether a row changed, so callers
 * need no transaction around a read and a write. Database errors are passed on unchanged, apart
 * from a plain false.
 */
#include "app/service/authService/customer_repository.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "platform/columns/columns.hpp"

namespace authService::customers {
namespace {

using model::Customer;

// Statement texts, bound values and row reading all follow the order of this one list. It stands
// before the strings below because they are built from it, in order, at program start.
const auto& kColumns = model::kCustomerColumns;

// The first live row where `condition` holds.
std::string Find(std::string_view condition) {
  // The condition is joined with AND and without parentheses, so one containing OR would let
  // deleted rows through unless it brings its own. If several live rows match, the lowest id wins.
  return columns::Select(Customer::TableName, kColumns) + " WHERE " + std::string(condition) +
         " AND `deleted_at` IS NULL ORDER BY `id` LIMIT 1";
}

const std::string kFindByID = Find("`id` = ?");
const std::string kFindByEmail = Find("`email` = ?");
const std::string kFindByVerificationToken = Find("`email_verification_token` = ?");
const std::string kFindByResetToken = Find("`password_reset_token` = ?");
const std::string kFindByProvider = Find("`provider` = ? AND `provider_id` = ?");
const std::string kInsert = columns::Insert(Customer::TableName, columns::Tail(kColumns));
// The id's placeholder comes after those of the SET list, which is why Save appends the id last.
const std::string kSave = columns::Update(Customer::TableName, columns::Tail(kColumns)) +
                          " WHERE `id` = ? AND `deleted_at` IS NULL";

// Touches only the sign-in columns, so a sign-in does not write back a stale copy of, say, the
// role or password.
constexpr std::string_view kSaveSignIn =
    "UPDATE `qel_customers` SET `last_login_at` = ?, `email_verified` = ?, `updated_at` = ? "
    "WHERE `id` = ? AND `deleted_at` IS NULL";

// Matching and clearing the token in one statement makes it single-use: of two requests with the
// same digest, the second finds no matching row. A NULL expiry means the token does not expire,
// and one expiring exactly now still counts.
constexpr std::string_view kConsumeVerificationToken =
    "UPDATE `qel_customers` SET `is_active` = 1, `email_verified` = 1, `email_verification_token` = '', "
    "`email_verification_expires` = NULL, `updated_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL "
    "AND `email_verification_token` = ? AND (`email_verification_expires` IS NULL OR "
    "`email_verification_expires` >= ?)";

// Unlike the verification token, a NULL expiry never matches here, because comparing NULL with a
// time is not true in SQL. The new password and the clearing of the token take effect together.
constexpr std::string_view kConsumeResetToken =
    "UPDATE `qel_customers` SET `password` = ?, `password_reset_token` = '', `password_reset_expires` = "
    "NULL, "
    "`updated_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL AND `password_reset_token` = ? "
    "AND `password_reset_expires` >= ?";

// The check of the last request and the recording of the new one are a single step. With a last
// request at 12:00, a limit of 11:58 refuses the claim and leaves the earlier token in place,
// while a limit of 12:00 lets it through.
constexpr std::string_view kClaimPasswordReset =
    "UPDATE `qel_customers` SET `password_reset_token` = ?, `password_reset_expires` = ?, "
    "`last_password_reset_request` = ?, `updated_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL "
    "AND (`last_password_reset_request` IS NULL OR `last_password_reset_request` <= ?)";

// Role and activation as an administrator sets them, each kept when its parameter is NULL. The
// row changes only while an active administrator remains after the change: it is one, or another
// one exists. The derived table reads the other administrators' rows with locks, so of two
// administrators demoting each other at once one waits and then sees the other's change.
constexpr std::string_view kSetRoleAndActivation =
    "UPDATE `qel_customers` AS `t`, (SELECT COUNT(*) AS `n` FROM `qel_customers` WHERE `role` = 'admin' AND "
    "`is_active` = 1 AND `deleted_at` IS NULL AND `id` <> ?) AS `o` "
    "SET `t`.`role` = COALESCE(?, `t`.`role`), `t`.`is_active` = COALESCE(?, `t`.`is_active`), "
    "`t`.`updated_at` = ? WHERE `t`.`id` = ? AND `t`.`deleted_at` IS NULL AND (`o`.`n` > 0 OR "
    "(COALESCE(?, `t`.`role`) = 'admin' AND COALESCE(?, `t`.`is_active`) = 1))";

// A NULL password parameter keeps the stored hash.
constexpr std::string_view kPromote =
    "UPDATE `qel_customers` SET `role` = 'admin', `is_active` = 1, `email_verified` = 1, "
    "`password` = COALESCE(?, `password`), `updated_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL";

// '%', '_' and the escape character itself match only themselves.
std::string LikePattern(std::string_view text) {
  // Wraps the text for a substring match: 50%_a becomes %50\%\_a%.
  std::string out = "%";
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

// std::monostate is bound as SQL NULL.
sql::Value TimeOrNull(const std::optional<model::Time>& t) {
  if (t) return *t;
  return std::monostate{};
}

// `loc` is taken in the public finder and handed down, so the query is attributed to that finder
// and not to this helper.
errors::Result<model::Customer> FindOne(sql::Pool& db, std::string_view query, std::vector<sql::Value> params,
                                        sql::Pool::Loc loc) {
  auto row = db.QueryRow(query, params, loc);
  if (!row) return errors::Fail(row.error());
  return columns::Read(*row, kColumns);
}

}  // namespace

errors::Result<model::Customer> FindByID(sql::Pool& db, uint64_t id) {
  return FindOne(db, kFindByID, {id}, sql::Pool::Loc::current());
}
errors::Result<model::Customer> FindByEmail(sql::Pool& db, std::string_view email) {
  return FindOne(db, kFindByEmail, {std::string(email)}, sql::Pool::Loc::current());
}
errors::Result<model::Customer> FindByVerificationToken(sql::Pool& db, std::string_view digest) {
  return FindOne(db, kFindByVerificationToken, {std::string(digest)}, sql::Pool::Loc::current());
}
errors::Result<model::Customer> FindByResetToken(sql::Pool& db, std::string_view digest) {
  return FindOne(db, kFindByResetToken, {std::string(digest)}, sql::Pool::Loc::current());
}
errors::Result<model::Customer> FindByProvider(sql::Pool& db, std::string_view provider,
                                               std::string_view providerID) {
  return FindOne(db, kFindByProvider, {std::string(provider), std::string(providerID)},
                 sql::Pool::Loc::current());
}

// Works on a copy, so `c` stays untouched when the insert fails; on success it receives the
// defaults and the new id.
errors::Result<> Insert(sql::Pool& db, model::Customer& c) {
  model::Customer row = c;
  if (row.Role.empty()) row.Role = model::RoleUser;
  if (row.Provider.empty()) row.Provider = model::ProviderLocal;
  // A new row is stored active even when the caller passed false.
  if (!row.IsActive) row.IsActive = true;
  if (row.Lang.empty()) row.Lang = "en";
  const auto now = std::chrono::system_clock::now();
  // A default-constructed time counts as not set. Both times come from the same `now`, so they are
  // equal when neither was given.
  if (row.CreatedAt == model::Time{}) row.CreatedAt = now;
  if (row.UpdatedAt == model::Time{}) row.UpdatedAt = now;
  auto res = db.Exec(kInsert, columns::Values(row, columns::Tail(kColumns)));
  if (!res) return errors::Fail(res.error());
  row.ID = res->last_insert_id;
  c = std::move(row);
  return {};
}

// Writes the whole object, so changes others made to the row since `c` was read are overwritten;
// the narrower statements avoid this. Success means the statement ran, not that a live row
// matched.
errors::Result<> Save(sql::Pool& db, model::Customer& c) {
  const model::Time previous = c.UpdatedAt;
  c.UpdatedAt = std::chrono::system_clock::now();
  std::vector<sql::Value> params = columns::Values(c, columns::Tail(kColumns));
  params.emplace_back(c.ID);
  auto res = db.Exec(kSave, params);
  if (!res) {
    // The caller's object must not show an update time that was never stored.
    c.UpdatedAt = previous;
    return errors::Fail(res.error());
  }
  return {};
}

// `c.UpdatedAt` moves only after the statement succeeded, so nothing has to be restored on
// failure.
errors::Result<> SaveSignIn(sql::Pool& db, model::Customer& c) {
  const model::Time now = std::chrono::system_clock::now();
  // Built in place: copying these values out of a brace list makes GCC 12 report the text
  // alternative, which none of them holds, as maybe uninitialized.
  std::vector<sql::Value> params;
  params.reserve(4);
  params.emplace_back(TimeOrNull(c.LastLoginAt));
  params.emplace_back(c.EmailVerified);
  params.emplace_back(now);
  params.emplace_back(c.ID);
  auto res = db.Exec(kSaveSignIn, params);
  if (!res) return errors::Fail(res.error());
  c.UpdatedAt = now;
  return {};
}

// False covers an unknown id, a deleted account, another digest and an expired token alike; the
// caller cannot tell them apart from this answer.
errors::Result<bool> ConsumeVerificationToken(sql::Pool& db, uint64_t id, std::string_view digest,
                                              model::Time now) {
  auto changed = db.ExecConditional(kConsumeVerificationToken, {now, id, std::string(digest), now});
  if (!changed) return errors::Fail(changed.error());
  return *changed == 1;
}

errors::Result<bool> ConsumeResetToken(sql::Pool& db, uint64_t id, std::string_view digest, model::Time now,
                                       std::string_view passwordHash) {
  auto changed =
      db.ExecConditional(kConsumeResetToken, {std::string(passwordHash), now, id, std::string(digest), now});
  if (!changed) return errors::Fail(changed.error());
  return *changed == 1;
}

errors::Result<bool> ClaimPasswordReset(sql::Pool& db, uint64_t id, std::string_view digest,
                                        model::Time expires, model::Time now, model::Time notBefore) {
  auto changed =
      db.ExecConditional(kClaimPasswordReset, {std::string(digest), expires, now, now, id, notBefore});
  if (!changed) return errors::Fail(changed.error());
  return *changed == 1;
}

// Pages by id rather than by offset, so rows added or deleted between calls do not shift later
// pages. With `after` 20 and `limit` 3 it answers the first three matching live accounts above id
// 20; `after` 0 starts at the beginning.
errors::Result<std::vector<model::Customer>> List(sql::Pool& db, std::string_view q, uint64_t after,
                                                  size_t limit) {
  std::string query =
      columns::Select(Customer::TableName, kColumns) + " WHERE `deleted_at` IS NULL AND `id` > ?";
  std::vector<sql::Value> params{after};
  if (!q.empty()) {
    // The collation compares without regard to letter case.
    query +=
        " AND (`email` LIKE ? OR `first_name` LIKE ? OR `last_name` LIKE ? OR "
        "CONCAT(`first_name`, ' ', `last_name`) LIKE ?)";
    const std::string pattern = LikePattern(q);
    // One copy for each of the four LIKE placeholders, following `after`, which is already first.
    for (int i = 0; i < 4; ++i) params.emplace_back(pattern);
  }
  // The limit is an unsigned integer, so only digits enter the query text.
  query += " ORDER BY `id` LIMIT " + std::to_string(limit);
  auto rows = db.Query(query, params);
  if (!rows) return errors::Fail(rows.error());
  std::vector<model::Customer> out;
  for (const auto& r : *rows) out.push_back(columns::Read(r, kColumns));
  return out;
}

// False means no live account has the id, or no active administrator would remain. If account 7 is
// the only active administrator and `role` is editor, the count of others is 0 and the resulting
// role is not admin, so nothing changes; with a second active administrator the count is 1 and the
// change goes through.
errors::Result<bool> SetRoleAndActivation(sql::Pool& db, uint64_t id, const std::optional<std::string>& role,
                                          std::optional<bool> active, model::Time now) {
  auto roleValue = [&]() -> sql::Value {
    if (role) return *role;
    return std::monostate{};
  };
  auto activeValue = [&]() -> sql::Value {
    if (active) return *active;
    return std::monostate{};
  };
  auto changed = db.ExecConditional(kSetRoleAndActivation,
                                    {id, roleValue(), activeValue(), now, id, roleValue(), activeValue()});
  if (!changed) return errors::Fail(changed.error());
  return *changed == 1;
}

// Only nullopt keeps the password; a given hash replaces it. As in Save, an id without a live row
// is not reported as an error.
errors::Result<> Promote(sql::Pool& db, uint64_t id, const std::optional<std::string>& passwordHash,
                         model::Time now) {
  sql::Value hash = std::monostate{};
  if (passwordHash) hash = *passwordHash;
  auto r = db.Exec(kPromote, {hash, now, id});
  if (!r) return errors::Fail(r.error());
  return {};
}

}  // namespace authService::customers
