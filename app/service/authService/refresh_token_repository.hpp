#pragma once
// Storage of refresh tokens in qel_refresh_tokens: rows are inserted and deleted, never updated.
#include <cstdint>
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
// The number of rows removed: 0 when another caller removed the row first.
errors::Result<uint64_t> DeleteByID(sql::Pool& db, uint64_t id);
errors::Result<> DeleteByHash(sql::Pool& db, std::string_view digest);
errors::Result<> DeleteByCustomer(sql::Pool& db, uint64_t customerID);

}  // namespace authService::refreshTokens
