#include "app/service/authService/customer_repository.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace authService::customers {
namespace {

#define KELVO_CUSTOMER_COLUMNS                                                                            \
  "`id`, `email`, `password`, `first_name`, `last_name`, `role`, `provider`, `provider_id`, `avatar_url`, " \
  "`is_active`, `email_verified`, `email_verification_token`, `email_verification_expires`, "            \
  "`password_reset_token`, `password_reset_expires`, `last_password_reset_request`, `last_login_at`, "    \
  "`lang`, `created_at`, `updated_at`, `deleted_at`"
#define KELVO_CUSTOMER_SELECT "SELECT " KELVO_CUSTOMER_COLUMNS " FROM `qel_customers` WHERE "
#define KELVO_CUSTOMER_FIRST " AND `deleted_at` IS NULL ORDER BY `id` LIMIT 1"

constexpr std::string_view kFindByID = KELVO_CUSTOMER_SELECT "`id` = ?" KELVO_CUSTOMER_FIRST;
constexpr std::string_view kFindByEmail = KELVO_CUSTOMER_SELECT "`email` = ?" KELVO_CUSTOMER_FIRST;
constexpr std::string_view kFindByVerificationToken =
    KELVO_CUSTOMER_SELECT "`email_verification_token` = ?" KELVO_CUSTOMER_FIRST;
constexpr std::string_view kFindByResetToken = KELVO_CUSTOMER_SELECT "`password_reset_token` = ?" KELVO_CUSTOMER_FIRST;
constexpr std::string_view kFindByProvider =
    KELVO_CUSTOMER_SELECT "`provider` = ? AND `provider_id` = ?" KELVO_CUSTOMER_FIRST;

constexpr std::string_view kInsert =
    "INSERT INTO `qel_customers` (`email`, `password`, `first_name`, `last_name`, `role`, `provider`, "
    "`provider_id`, `avatar_url`, `is_active`, `email_verified`, `email_verification_token`, "
    "`email_verification_expires`, `password_reset_token`, `password_reset_expires`, "
    "`last_password_reset_request`, `last_login_at`, `lang`, `created_at`, `updated_at`, `deleted_at`) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kSave =
    "UPDATE `qel_customers` SET `email` = ?, `password` = ?, `first_name` = ?, `last_name` = ?, `role` = ?, "
    "`provider` = ?, `provider_id` = ?, `avatar_url` = ?, `is_active` = ?, `email_verified` = ?, "
    "`email_verification_token` = ?, `email_verification_expires` = ?, `password_reset_token` = ?, "
    "`password_reset_expires` = ?, `last_password_reset_request` = ?, `last_login_at` = ?, `lang` = ?, "
    "`created_at` = ?, `updated_at` = ?, `deleted_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL";

constexpr std::string_view kSaveSignIn =
    "UPDATE `qel_customers` SET `last_login_at` = ?, `email_verified` = ?, `updated_at` = ? "
    "WHERE `id` = ? AND `deleted_at` IS NULL";

constexpr std::string_view kConsumeVerificationToken =
    "UPDATE `qel_customers` SET `is_active` = 1, `email_verified` = 1, `email_verification_token` = '', "
    "`email_verification_expires` = NULL, `updated_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL "
    "AND `email_verification_token` = ? AND (`email_verification_expires` IS NULL OR `email_verification_expires` >= ?)";

constexpr std::string_view kConsumeResetToken =
    "UPDATE `qel_customers` SET `password` = ?, `password_reset_token` = '', `password_reset_expires` = NULL, "
    "`updated_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL AND `password_reset_token` = ? "
    "AND `password_reset_expires` >= ?";

constexpr std::string_view kClaimPasswordReset =
    "UPDATE `qel_customers` SET `password_reset_token` = ?, `password_reset_expires` = ?, "
    "`last_password_reset_request` = ?, `updated_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL "
    "AND (`last_password_reset_request` IS NULL OR `last_password_reset_request` <= ?)";

#undef KELVO_CUSTOMER_FIRST
#undef KELVO_CUSTOMER_SELECT
#undef KELVO_CUSTOMER_COLUMNS

sql::Value TimeOrNull(const std::optional<model::Time>& t) {
  if (t) return *t;
  return std::monostate{};
}

model::Customer FromRow(const sql::Row& r) {
  model::Customer c;
  c.ID = r.Uint(0);
  c.Email = r.Text(1);
  c.Password = r.Text(2);
  c.FirstName = r.Text(3);
  c.LastName = r.Text(4);
  c.Role = r.Text(5);
  c.Provider = r.Text(6);
  c.ProviderID = r.Text(7);
  c.AvatarURL = r.Text(8);
  c.IsActive = r.Bool(9);
  c.EmailVerified = r.Bool(10);
  c.EmailVerificationToken = r.Text(11);
  c.EmailVerificationExpires = r.TimeAt(12);
  c.PasswordResetToken = r.Text(13);
  c.PasswordResetExpires = r.TimeAt(14);
  c.LastPasswordResetRequest = r.TimeAt(15);
  c.LastLoginAt = r.TimeAt(16);
  c.Lang = r.Text(17);
  c.CreatedAt = r.TimeAt(18).value_or(model::Time{});
  c.UpdatedAt = r.TimeAt(19).value_or(model::Time{});
  c.DeletedAt = r.TimeAt(20);
  return c;
}

// Every column but the id, in the order of kInsert and kSave.
std::vector<sql::Value> Columns(const model::Customer& c) {
  return {c.Email,
          c.Password,
          c.FirstName,
          c.LastName,
          c.Role,
          c.Provider,
          c.ProviderID,
          c.AvatarURL,
          c.IsActive,
          c.EmailVerified,
          c.EmailVerificationToken,
          TimeOrNull(c.EmailVerificationExpires),
          c.PasswordResetToken,
          TimeOrNull(c.PasswordResetExpires),
          TimeOrNull(c.LastPasswordResetRequest),
          TimeOrNull(c.LastLoginAt),
          c.Lang,
          c.CreatedAt,
          c.UpdatedAt,
          TimeOrNull(c.DeletedAt)};
}

errors::Result<model::Customer> FindOne(sql::Pool& db, std::string_view query, std::vector<sql::Value> params,
                                        sql::Pool::Loc loc) {
  auto row = db.QueryRow(query, params, loc);
  if (!row) return errors::Fail(row.error());
  return FromRow(*row);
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
errors::Result<model::Customer> FindByProvider(sql::Pool& db, std::string_view provider, std::string_view providerID) {
  return FindOne(db, kFindByProvider, {std::string(provider), std::string(providerID)}, sql::Pool::Loc::current());
}

errors::Result<> Insert(sql::Pool& db, model::Customer& c) {
  model::Customer row = c;
  if (row.Role.empty()) row.Role = model::RoleUser;
  if (row.Provider.empty()) row.Provider = model::ProviderLocal;
  if (!row.IsActive) row.IsActive = true;
  if (row.Lang.empty()) row.Lang = "en";
  const auto now = std::chrono::system_clock::now();
  if (row.CreatedAt == model::Time{}) row.CreatedAt = now;
  if (row.UpdatedAt == model::Time{}) row.UpdatedAt = now;
  auto res = db.Exec(kInsert, Columns(row));
  if (!res) return errors::Fail(res.error());
  row.ID = res->last_insert_id;
  c = std::move(row);
  return {};
}

errors::Result<> Save(sql::Pool& db, model::Customer& c) {
  const model::Time previous = c.UpdatedAt;
  c.UpdatedAt = std::chrono::system_clock::now();
  std::vector<sql::Value> params = Columns(c);
  params.emplace_back(c.ID);
  auto res = db.Exec(kSave, params);
  if (!res) {
    c.UpdatedAt = previous;
    return errors::Fail(res.error());
  }
  return {};
}

errors::Result<> SaveSignIn(sql::Pool& db, model::Customer& c) {
  const model::Time now = std::chrono::system_clock::now();
  auto res = db.Exec(kSaveSignIn, {TimeOrNull(c.LastLoginAt), c.EmailVerified, now, c.ID});
  if (!res) return errors::Fail(res.error());
  c.UpdatedAt = now;
  return {};
}

errors::Result<bool> ConsumeVerificationToken(sql::Pool& db, uint64_t id, std::string_view digest, model::Time now) {
  auto res = db.Exec(kConsumeVerificationToken, {now, id, std::string(digest), now});
  if (!res) return errors::Fail(res.error());
  return res->affected == 1;
}

errors::Result<bool> ConsumeResetToken(sql::Pool& db, uint64_t id, std::string_view digest, model::Time now,
                                       std::string_view passwordHash) {
  auto res = db.Exec(kConsumeResetToken, {std::string(passwordHash), now, id, std::string(digest), now});
  if (!res) return errors::Fail(res.error());
  return res->affected == 1;
}

errors::Result<bool> ClaimPasswordReset(sql::Pool& db, uint64_t id, std::string_view digest, model::Time expires,
                                        model::Time now, model::Time notBefore) {
  auto res = db.Exec(kClaimPasswordReset, {std::string(digest), expires, now, now, id, notBefore});
  if (!res) return errors::Fail(res.error());
  return res->affected == 1;
}

}  // namespace authService::customers
