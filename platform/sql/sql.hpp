#pragma once
// A MySQL/MariaDB connection pool over MariaDB Connector/C. Every statement is prepared
// with '?' parameters; values are bound, never spliced into SQL text. Connections speak
// utf8mb4 and read/write DATETIME as local time. Failed statements are logged to standard
// output by one function (source location, error, elapsed ms, rows or "-", the SQL text
// with its placeholders; never the bound values).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/errors/errors.hpp"

namespace sql {

using Time = std::chrono::system_clock::time_point;
// NULL, integers, booleans, floating point, text (also blobs), DATETIME/TIMESTAMP.
using Value = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Time>;

class Row {
 public:
  explicit Row(std::vector<Value> v) : values_(std::move(v)) {}
  size_t Size() const { return values_.size(); }
  bool IsNull(size_t i) const { return std::holds_alternative<std::monostate>(values_.at(i)); }
  std::string Text(size_t i) const;            // "" for NULL
  int64_t Int(size_t i) const;                 // 0 for NULL
  uint64_t Uint(size_t i) const;               // 0 for NULL
  bool Bool(size_t i) const;                   // false for NULL
  std::optional<Time> TimeAt(size_t i) const;  // nullopt for NULL
  const Value& At(size_t i) const { return values_.at(i); }

 private:
  std::vector<Value> values_;
};

struct ExecResult {
  uint64_t affected = 0;
  uint64_t last_insert_id = 0;
};

struct Options {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string charset = "utf8mb4";
  // Bounds establishing a connection (TCP connect and the server's greeting) only;
  // statements themselves run as long as they need.
  std::chrono::seconds connect_timeout = std::chrono::seconds(5);
  int max_open = 100;  // 0: no limit; callers wait for a free connection at the limit
  int max_idle = 10;   // 0: no idle connection is kept
  std::chrono::nanoseconds max_lifetime = std::chrono::hours(1);  // 0: never retired
};

// A connection string "user:password@tcp(host:port)/name?params", as the configuration writes
// it, e.g. "kelvo:pw@tcp(127.0.0.1:3306)/kelvo?charset=utf8mb4&parseTime=True&loc=Local".
// Known params: charset, parseTime (DATETIME is always read as Time), loc (only Local), timeout.
errors::Result<Options> ParseDSN(std::string_view dsn);

// A lookup that finds no row ("record not found").
extern const errors::Error ErrNoRows;
// Attached (errors::Is) to the server's own error text:
// A statement that lost a conflict with another transaction and was rolled back whole
// (error 1213: a deadlock, or on a Galera cluster a write that failed certification at
// commit), still so after the pool ran it again a few times.
extern const errors::Error ErrConflict;
// A statement that would repeat a unique key (error 1062, "Duplicate entry").
extern const errors::Error ErrDuplicateKey;
// A text or value longer than its column holds (error 1406 in strict mode, "Data too long for
// column 'name' at row 1"); the statement changed nothing.
extern const errors::Error ErrDataTooLong;
// The column an ErrDataTooLong error names ("name"); "" for any other error.
std::string TooLongColumn(const errors::Error& err);

class Pool;

// The statements of one transaction, all on the one connection the transaction holds (see
// Pool::Transaction). A failed statement is logged and returned; it is not run again here.
class Tx {
 public:
  using Loc = std::source_location;
  errors::Result<std::vector<Row>> Query(std::string_view sql, const std::vector<Value>& params = {},
                                         Loc loc = Loc::current());
  errors::Result<ExecResult> Exec(std::string_view sql, const std::vector<Value>& params = {},
                                  Loc loc = Loc::current());

  struct State;
  explicit Tx(State& s) : s_(&s) {}

 private:
  State* s_;
};

class Pool {
 public:
  // Connects once and reads the server's version, which proves the connection works;
  // fails when that fails (unreachable server, wrong credentials, unknown database).
  static errors::Result<std::shared_ptr<Pool>> Open(const Options& opts);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The server's VERSION() as read when the pool was opened.
  const std::string& ServerVersion() const;

  // The pool's figures now: connections open (idle, in use or being established), idle,
  // callers queued at MaxOpenConns, how often and how long callers waited there, and
  // statements that failed (a missing row of QueryRow is no failure).
  struct Stats {
    int open = 0, idle = 0, waiting = 0;
    uint64_t waits = 0;
    std::chrono::nanoseconds wait_time{0};
    uint64_t failed_statements = 0;
  };
  Stats GetStats() const;

  // Failures of the calls below are logged (see above) and returned. A statement whose
  // connection dies while it runs fails and is not run again, as it may have taken
  // effect, but a read (SELECT, SHOW) runs again once on a new connection; dead connections
  // are replaced on later calls. Without a reachable server a call fails at once instead of
  // waiting. A statement that loses a conflict (ErrConflict) took no effect, so it runs again,
  // up to kConflictRetries times after a short random pause that grows with each try; a
  // conditional write then sees the winner's row, so the affected-row count tells the caller
  // it lost.
  using Loc = std::source_location;
  errors::Result<std::vector<Row>> Query(std::string_view sql, const std::vector<Value>& params = {},
                                         Loc loc = Loc::current());
  // The first row; ErrNoRows (also logged) when there is none.
  errors::Result<Row> QueryRow(std::string_view sql, const std::vector<Value>& params = {},
                               Loc loc = Loc::current());
  errors::Result<ExecResult> Exec(std::string_view sql, const std::vector<Value>& params = {},
                                  Loc loc = Loc::current());
  // Exec for a write whose condition decides whether it applies (a token still unused, an
  // hour passed since the last request): the rows it changed. Such a write that still loses
  // its conflict after the retries lost to a writer that changed the row first, so it
  // changed nothing: 0 rows, and the caller refuses as for any write whose condition failed.
  errors::Result<uint64_t> ExecConditional(std::string_view sql, const std::vector<Value>& params = {},
                                           Loc loc = Loc::current());

  // Runs `work` in one transaction on one connection: START TRANSACTION, work's statements,
  // COMMIT. When `work` fails, or a statement of it, the transaction is rolled back and that
  // failure returned. A transaction that loses a conflict at any statement or at its COMMIT
  // (error 1213: a deadlock, or on a Galera cluster a write set that failed certification)
  // was rolled back whole, so it runs again from the start, `work` included, up to
  // kConflictRetries times after the same pauses as a statement; then ErrConflict. `work`
  // therefore decides from what it reads inside the transaction, never from what it saw
  // before: a check and the write it guards hold together on every node.
  errors::Result<> Transaction(const std::function<errors::Result<>(Tx&)>& work, Loc loc = Loc::current());

  static constexpr int kConflictRetries = 5;

  struct Impl;

 private:
  explicit Pool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sql
