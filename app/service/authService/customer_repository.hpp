#pragma once
// Storage of customers in qel_customers. Soft-deleted rows (deleted_at set) are invisible to
// every operation. A lookup without a row fails with sql::ErrNoRows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/customer.hpp"
#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace authService::customers {

errors::Result<model::Customer> FindByID(sql::Pool& db, uint64_t id);
// The first match by id.
errors::Result<model::Customer> FindByEmail(sql::Pool& db, std::string_view email);
errors::Result<model::Customer> FindByVerificationToken(sql::Pool& db, std::string_view digest);
errors::Result<model::Customer> FindByResetToken(sql::Pool& db, std::string_view digest);
errors::Result<model::Customer> FindByProvider(sql::Pool& db, std::string_view provider,
                                               std::string_view providerID);

// Inserts `c`; fields with a column default that hold their zero value take the default
// (role "user", provider "local", active, language "en"), in the row and in `c`. Sets ID,
// CreatedAt and UpdatedAt.
errors::Result<> Insert(sql::Pool& db, model::Customer& c);
// Writes every column of `c` to its row and sets UpdatedAt to now.
errors::Result<> Save(sql::Pool& db, model::Customer& c);
// Writes only what a sign-in changes (last_login_at, email_verified) and sets UpdatedAt to
// now. A sign-in holds its copy of the row for a while (bcrypt, the Google calls, the
// administrator's mail): writing every column would undo a password reset made meanwhile.
errors::Result<> SaveSignIn(sql::Pool& db, model::Customer& c);

// One-time writes. Each changes the row of `id` only while it still holds what the caller read
// (the token digest, unexpired at `now`; no reset requested since `notBefore`), so of
// concurrent calls exactly one changes it; the result tells whether this call did.
// Completes the registration: active, verified, the verification token gone.
errors::Result<bool> ConsumeVerificationToken(sql::Pool& db, uint64_t id, std::string_view digest,
                                              model::Time now);
// Sets the password hash and removes the reset token.
errors::Result<bool> ConsumeResetToken(sql::Pool& db, uint64_t id, std::string_view digest, model::Time now,
                                       std::string_view passwordHash);
// Stores a new reset token (its digest and expiry) with `now` as the time of the request, unless
// another request came after `notBefore`.
errors::Result<bool> ClaimPasswordReset(sql::Pool& db, uint64_t id, std::string_view digest,
                                        model::Time expires, model::Time now, model::Time notBefore);

// Account administration.
// Up to `limit` live accounts with an id above `after`, by id; with `q`, only those whose
// e-mail address, first or last name or "first last" holds it (letter case ignored).
errors::Result<std::vector<model::Customer>> List(sql::Pool& db, std::string_view q, uint64_t after,
                                                  size_t limit);
// Sets the role and/or the activation (nullopt: kept) unless the account is the last active
// administrator and would stop being one: whether the row changed (false also for no such
// live account).
errors::Result<bool> SetRoleAndActivation(sql::Pool& db, uint64_t id, const std::optional<std::string>& role,
                                          std::optional<bool> active, model::Time now);
// Makes the account an active, verified administrator; with a hash, also its new password.
errors::Result<> Promote(sql::Pool& db, uint64_t id, const std::optional<std::string>& passwordHash,
                         model::Time now);

}  // namespace authService::customers
