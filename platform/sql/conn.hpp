#pragma once
// One client connection with its cache of prepared statements. Used by one caller at a time
// (the pool hands it out); not part of the public interface. Every exchange with the server
// runs through the client library's non-blocking interface: on a request coroutine a wait for
// the server suspends the coroutine, anywhere else it blocks in poll().
#include <mysql.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fiber/fiber.hpp"
#include "platform/sql/sql.hpp"

namespace sql {

// A failed statement: the error, and whether the statement can have reached the server.
struct StmtError {
  errors::Error error;
  unsigned code = 0;  // server or client error number, 0 when none applies
  bool may_have_run = true;
};

class Conn {
 public:
  static errors::Result<std::unique_ptr<Conn>> Connect(const Options& opts);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one prepared statement; appends the rows to `rows` when it is not null.
  // Rows affected come back for statements without a result set (0 for queries).
  struct Outcome {
    ExecResult exec;
    uint64_t rows = 0;  // rows returned by a query
  };
  std::optional<Outcome> Run(std::string_view sql, const std::vector<Value>& params, std::vector<Row>* rows,
                             StmtError* err);

  // False once an error showed that the connection is gone or in an unknown state.
  bool Usable() const { return usable_; }
  // Marks the connection as one not to use again (its session is in a state the pool cannot
  // set right, such as a transaction it could not end).
  void Discard() { usable_ = false; }
  // A cheap check of an idle connection: the server closed it (KILL, restart, timeout)
  // when its socket turned readable while no statement was running.
  bool StillOpen() const;
  std::chrono::steady_clock::time_point Created() const { return created_; }
  // Stops watching the socket on the calling thread's context, before the connection moves to
  // another thread (its next wait watches it there).
  void Unwatch() { watch_.reset(); }

 private:
  explicit Conn(MYSQL* m);
  // Runs one call of the non-blocking interface to its end: `start` begins it, `cont` goes
  // on after a wait; both return the events the library waits for, 0 once it is done.
  template <class Start, class Cont>
  void Drive(Start&& start, Cont&& cont);
  int WaitFor(int status);
  MYSQL_STMT* Prepare(std::string_view sql, StmtError* err);
  void Forget(std::string_view sql);
  StmtError Fail(MYSQL_STMT* stmt, bool may_have_run);

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  MYSQL* mysql_;
  // A duplicate of the connected socket's descriptor, which the watch registers (-1 while
  // connecting). The library closes its own descriptor by itself when the connection breaks;
  // a registration of that number would then remove, at the watch's end, whatever descriptor
  // the number belongs to by then (a client connection accepted meanwhile). The duplicate
  // keeps the socket, and the number, until the watch has gone.
  int watch_fd_ = -1;
  std::unique_ptr<fiber::Watch> watch_;
  std::unordered_map<std::string, MYSQL_STMT*, Hash, std::equal_to<>> stmts_;
  bool usable_ = true;
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
};

}  // namespace sql
