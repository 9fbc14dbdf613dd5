#pragma once
// The process-wide database handle: opened once at start, absent for good when the first
// connection failed. While absent every operation fails at once with ErrNoConnection.
#include <memory>

#include "app/config/config.hpp"
#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace db {

// nullptr when the connection failed at start.
extern std::shared_ptr<sql::Pool> DB;

extern const errors::Error ErrNoConnection;  // "no database connection"

// Opens DB from config::Get().Database unless it is already open; logs the outcome.
void Init();

// DB, or ErrNoConnection when it is absent.
errors::Result<sql::Pool*> Handle();

errors::Result<std::shared_ptr<sql::Pool>> newMySQLDB(const config::DatabaseConfig& cfg);

}  // namespace db
