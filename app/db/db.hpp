#pragma once
// The process-wide database handle: opened once at start, absent for good when the first
// connection failed. While absent every operation fails at once with ErrNoConnection.
#include <memory>
#include <string_view>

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

// Runs `ddl` (a CREATE TABLE) when `table` is missing from the database and then logs one line,
// "Created table <table> (<why>)"; does nothing when it exists. Fails when the check or the
// creation fails (say, the account lacks the CREATE privilege).
errors::Result<> CreateMissingTable(sql::Pool& db, std::string_view table, std::string_view ddl,
                                    std::string_view why);

errors::Result<std::shared_ptr<sql::Pool>> newMySQLDB(const config::DatabaseConfig& cfg);

}  // namespace db
