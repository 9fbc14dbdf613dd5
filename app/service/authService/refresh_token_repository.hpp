#pragma once
// Storage of refresh tokens in qel_refresh_tokens: rows are inserted and deleted, never updated.
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/model/customer.hpp"
#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace authService::refreshTokens {

// Creates the table when missing; otherwise adds the columns and indexes it lacks.
errors::Result<> Migrate(sql::Pool& db);

// Sets ID and CreatedAt.
errors::Result<> Insert(sql::Pool& db, model::RefreshToken& t);
// sql::ErrNoRows when no row holds the digest.
errors::Result<model::RefreshToken> FindByHash(sql::Pool& db, std::string_view digest);
// Consumes the row `consumedID` and stores `successor` (setting its ID and CreatedAt), with the
// writes of `alongside` when given, in one transaction: false, with nothing written, when
// another caller removed the row first.
errors::Result<bool> Rotate(sql::Pool& db, uint64_t consumedID, model::RefreshToken& successor,
                            const std::function<errors::Result<>(sql::Tx&)>& alongside);
// The number of rows removed: 0 when another caller removed the row first.
errors::Result<uint64_t> DeleteByID(sql::Pool& db, uint64_t id);
errors::Result<> DeleteByHash(sql::Pool& db, std::string_view digest);
errors::Result<> DeleteByCustomer(sql::Pool& db, uint64_t customerID);

}  // namespace authService::refreshTokens
