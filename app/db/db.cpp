/*
 * Opens the MySQL pool once at start and keeps it in a shared handle. Init calls newMySQLDB, which
 * turns the configuration into pool options, and stores the pool only on success; Handle then
 * turns an absent pool into an error instead of a null pointer. DB is read without a lock, so Init
 * has to finish before other threads use it. CreateMissingTable works on the pool it is given and
 * not on DB.
 */
#include "app/db/db.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "platform/log/log.hpp"

namespace db {
namespace {
// Clamps the upper end only: 3000000000 becomes 2147483647, while -1 stays -1.
int Limit(int64_t v) { return static_cast<int>(std::min<int64_t>(v, std::numeric_limits<int>::max())); }
}  // namespace

std::shared_ptr<sql::Pool> DB;

const errors::Error ErrNoConnection = errors::New("no database connection");

void Init() {
  // One attempt per process: a failed start leaves the handle absent for good.
  static std::once_flag once;
  std::call_once(once, [] {
    // A pool that is already in place is kept.
    if (DB) return;
    auto pool = newMySQLDB(config::Get().Database);
    if (!pool) {
      logging::Error("⚠️ No connection to database was possible to establish",
                     {{"error", pool.error().Text()}});
      return;
    }
    DB = std::move(*pool);
  });
}

errors::Result<sql::Pool*> Handle() {
  if (!DB) return errors::Fail(ErrNoConnection);
  return DB.get();
}

errors::Result<> CreateMissingTable(sql::Pool& db, std::string_view table, std::string_view ddl,
                                    std::string_view why) {
  constexpr std::string_view kExists =
      "SELECT COUNT(*) FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = DATABASE() AND "
      "`TABLE_NAME` = ?";
  // The name is bound as a parameter and looked up in the connection's current schema, so a table
  // of that name elsewhere does not count.
  auto found = db.QueryRow(kExists, {std::string(table)});
  if (!found)
    return errors::Fail(errors::Wrap("failed to look for table " + std::string(table), found.error()));
  if (found->Uint(0) > 0) return {};
  // `ddl` runs as given; that it creates `table` is up to the caller.
  if (auto r = db.Exec(ddl); !r) {
    return errors::Fail(errors::Wrap("failed to create table " + std::string(table), r.error()));
  }
  logging::Log("Created table {} ({})", table, why);
  return {};
}

errors::Result<std::shared_ptr<sql::Pool>> newMySQLDB(const config::DatabaseConfig& cfg) {
  // A DSN that does not parse fails the connection below, as opening would.
  auto opts = sql::ParseDSN(cfg.GetDSN());
  if (!opts) return errors::Fail(errors::Wrap("failed to connect to database", opts.error()));
  opts->max_idle = Limit(cfg.MaxIdleConns);
  opts->max_open = Limit(cfg.MaxOpenConns);
  opts->max_lifetime = cfg.ConnMaxLifetime;
  auto pool = sql::Pool::Open(*opts);
  if (!pool) return errors::Fail(errors::Wrap("failed to connect to database", pool.error()));
  logging::Output("✓ Database connection established successfully");
  return std::move(*pool);
}

}  // namespace db
