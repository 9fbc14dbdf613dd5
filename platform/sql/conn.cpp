#include "platform/sql/conn.hpp"

#include <errmsg.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <mysqld_error.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/sql/local_time.hpp"

namespace sql {
namespace {

// Bounds the statements a connection keeps prepared: the server caps them for all its
// clients together (max_prepared_stmt_count, 16382 by default), a pool may hold a hundred
// connections, and SQL built from a set of columns can take many forms.
constexpr size_t kMaxCachedStatements = 64;
// MariaDB's notice before it closes a connection idle beyond wait_timeout.
constexpr unsigned kClientInteractionTimeout = 4031;

// After these the connection cannot be trusted: every client-side error (lost, gone,
// out of sync, ...) and the server's notices that it is closing the connection.
bool BreaksConnection(unsigned code) {
  if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) return true;
  switch (code) {
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case ER_NET_READ_ERROR:
    case ER_NET_READ_INTERRUPTED:
    case ER_NET_ERROR_ON_WRITE:
    case ER_NET_WRITE_INTERRUPTED:
    case kClientInteractionTimeout:
      return true;
    default:
      return false;
  }
}

std::string ErrorText(unsigned code, const char* state, const char* msg) {
  return fmt::format("Error {} ({}): {}", code, state, msg);
}

// "+HH:MM" of the process's time zone now, for the session's NOW() and TIMESTAMP columns.
std::string LocalOffset() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  long off = t.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  return fmt::format("{}{:02}:{:02}", sign, off / 3600, off % 3600 / 60);
}

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Storage behind one bound parameter; lives until the statement has executed.
struct ParamBuf {
  int64_t i = 0;
  double d = 0;
  signed char b = 0;
  MYSQL_TIME t{};
  unsigned long len = 0;
};

void BindParam(const Value& v, MYSQL_BIND& b, ParamBuf& buf) {
  std::visit(Overload{
                 [&](std::monostate) { b.buffer_type = MYSQL_TYPE_NULL; },
                 [&](bool x) {
                   buf.b = x ? 1 : 0;
                   b.buffer_type = MYSQL_TYPE_TINY;
                   b.buffer = &buf.b;
                 },
                 [&](int64_t x) {
                   buf.i = x;
                   b.buffer_type = MYSQL_TYPE_LONGLONG;
                   b.buffer = &buf.i;
                 },
                 [&](uint64_t x) {
                   buf.i = static_cast<int64_t>(x);
                   b.buffer_type = MYSQL_TYPE_LONGLONG;
                   b.buffer = &buf.i;
                   b.is_unsigned = 1;
                 },
                 [&](double x) {
                   buf.d = x;
                   b.buffer_type = MYSQL_TYPE_DOUBLE;
                   b.buffer = &buf.d;
                 },
                 [&](const std::string& s) {
                   buf.len = s.size();
                   b.buffer_type = MYSQL_TYPE_STRING;
                   b.buffer = const_cast<char*>(s.data());
                   b.buffer_length = s.size();
                   b.length = &buf.len;
                 },
                 [&](Time t) {
                   buf.t = ToMysqlTime(t);
                   b.buffer_type = MYSQL_TYPE_DATETIME;
                   b.buffer = &buf.t;
                 },
             },
             v);
}

enum class Kind { Int, Uint, Double, Time, Bits, Text };

// Storage behind one result column.
struct ColBuf {
  Kind kind = Kind::Text;
  std::vector<char> text;
  int64_t i = 0;
  double d = 0;
  MYSQL_TIME t{};
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

void BindColumn(const MYSQL_FIELD& f, MYSQL_BIND& b, ColBuf& c) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      c.kind = (f.flags & UNSIGNED_FLAG) ? Kind::Uint : Kind::Int;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.i;
      b.is_unsigned = c.kind == Kind::Uint;
      break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      c.kind = Kind::Double;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &c.d;
      break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      c.kind = Kind::Time;
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &c.t;
      break;
    default:  // text, blobs, DECIMAL, TIME, JSON, ENUM, SET, BIT
      c.kind = f.type == MYSQL_TYPE_BIT ? Kind::Bits : Kind::Text;
      c.text.resize(std::max<unsigned long>(f.max_length, 1));
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = c.text.data();
      b.buffer_length = c.text.size();
      break;
  }
  b.length = &c.length;
  b.is_null = &c.is_null;
  b.error = &c.error;
}

Value ColumnValue(const ColBuf& c) {
  if (c.is_null) return std::monostate{};
  switch (c.kind) {
    case Kind::Int:
      return c.i;
    case Kind::Uint:
      return static_cast<uint64_t>(c.i);
    case Kind::Double:
      return c.d;
    case Kind::Time:
      return FromMysqlTime(c.t);
    case Kind::Bits: {
      uint64_t v = 0;
      for (unsigned long k = 0; k < c.length; ++k) v = v << 8 | static_cast<unsigned char>(c.text[k]);
      return v;
    }
    case Kind::Text:
      break;
  }
  return std::string(c.text.data(), c.length);
}

}  // namespace

Conn::Conn(MYSQL* m) : mysql_(m) {}

Conn::~Conn() {
  watch_.reset();  // before its descriptor closes
  if (watch_fd_ >= 0) ::close(watch_fd_);
  for (auto& [sql, stmt] : stmts_) mysql_stmt_close(stmt);
  mysql_close(mysql_);
}

int Conn::WaitFor(int status) {
  fiber::Deadline until;
  if (status & MYSQL_WAIT_TIMEOUT)
    until = fiber::Deadline::After(std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql_)));
  // The library asks for one direction at a time in practice; reading wins when both are asked.
  fiber::Ready what =
      (status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT)) ? fiber::Ready::Read : fiber::Ready::Write;
  bool ready = false;
  if (watch_fd_ < 0) {
    // Connecting: the library may give up an address and open another socket, so each wait
    // registers the descriptor of the moment for that wait only.
    ready = fiber::WaitFd(static_cast<int>(mysql_get_socket(mysql_)), what, until);
  } else {
    // The library asks for a wait only once a read or write of its socket would block, as a
    // watch's wait requires (fiber.hpp).
    if (!watch_) watch_ = std::make_unique<fiber::Watch>(watch_fd_);
    ready = watch_->Wait(what, until);
  }
  if (!ready) return MYSQL_WAIT_TIMEOUT;
  return what == fiber::Ready::Read ? MYSQL_WAIT_READ : MYSQL_WAIT_WRITE;
}

template <class Start, class Cont>
void Conn::Drive(Start&& start, Cont&& cont) {
  for (int status = start(); status != 0;) status = cont(WaitFor(status));
}

errors::Result<std::unique_ptr<Conn>> Conn::Connect(const Options& o) {
  static std::once_flag library;
  std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });
  // The client library reads port 0 as "the default port"; a DSN with port 0 must fail.
  if (o.port <= 0 || o.port > 65535) {
    return errors::Fail(errors::New(fmt::format("dial tcp {}:{}: invalid port", o.host, o.port)));
  }
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return errors::Fail(errors::New("mysql_init: out of memory"));
  std::unique_ptr<Conn> c(new Conn(m));

  unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" would otherwise mean the Unix socket
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned timeout = static_cast<unsigned>(o.connect_timeout.count());
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  my_bool no = 0;
  mysql_optionsv(m, MYSQL_OPT_RECONNECT, &no);  // the pool replaces connections itself
  unsigned no_local_files = 0;
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, o.charset.c_str());

  mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);

  MYSQL* connected = nullptr;
  c->Drive(
      [&] {
        return mysql_real_connect_start(&connected, m, o.host.c_str(), o.user.c_str(), o.password.c_str(),
                                        o.database.empty() ? nullptr : o.database.c_str(),
                                        static_cast<unsigned>(o.port), nullptr, 0);
      },
      [&](int ready) { return mysql_real_connect_cont(&connected, m, ready); });
  if (connected == nullptr) {
    return errors::Fail(errors::New(ErrorText(mysql_errno(m), mysql_sqlstate(m), mysql_error(m))));
  }
  c->watch_fd_ = ::fcntl(static_cast<int>(mysql_get_socket(m)), F_DUPFD_CLOEXEC, 0);
  if (c->watch_fd_ < 0) return errors::Fail(errors::New(fmt::format("dup: {}", std::strerror(errno))));
  // A server that knows no such offset keeps its own zone; DATETIME values do not depend
  // on it, since they are converted to and from local time here.
  std::string tz = "SET time_zone = '" + LocalOffset() + "'";
  int rc = 0;
  c->Drive([&] { return mysql_real_query_start(&rc, m, tz.data(), tz.size()); },
           [&](int ready) { return mysql_real_query_cont(&rc, m, ready); });
  if (rc != 0 && BreaksConnection(mysql_errno(m))) {
    return errors::Fail(errors::New(ErrorText(mysql_errno(m), mysql_sqlstate(m), mysql_error(m))));
  }
  return c;
}

bool Conn::StillOpen() const {
  int fd = static_cast<int>(mysql_get_socket(mysql_));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

StmtError Conn::Fail(MYSQL_STMT* stmt, bool may_have_run) {
  unsigned code = mysql_stmt_errno(stmt);
  if (code == 0 || BreaksConnection(code)) usable_ = false;
  return StmtError{errors::New(ErrorText(code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt))), code,
                   may_have_run};
}

MYSQL_STMT* Conn::Prepare(std::string_view sql, StmtError* err) {
  if (auto it = stmts_.find(sql); it != stmts_.end()) return it->second;
  MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
  if (stmt == nullptr) {
    usable_ = false;
    *err = StmtError{errors::New(ErrorText(mysql_errno(mysql_), mysql_sqlstate(mysql_), mysql_error(mysql_))),
                     mysql_errno(mysql_), false};
    return nullptr;
  }
  my_bool on = 1;
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &on);
  int rc = 0;
  auto prepare = [&] {
    Drive([&] { return mysql_stmt_prepare_start(&rc, stmt, sql.data(), sql.size()); },
          [&](int ready) { return mysql_stmt_prepare_cont(&rc, stmt, ready); });
  };
  prepare();
  if (rc != 0 && mysql_stmt_errno(stmt) == ER_MAX_PREPARED_STMT_COUNT_REACHED && !stmts_.empty()) {
    // The server is full: give back what this connection holds and try once more.
    for (auto& [text, cached] : stmts_) mysql_stmt_close(cached);
    stmts_.clear();
    prepare();
  }
  if (rc != 0) {
    *err = Fail(stmt, false);
    mysql_stmt_close(stmt);
    return nullptr;
  }
  if (stmts_.size() >= kMaxCachedStatements) {
    mysql_stmt_close(stmts_.begin()->second);
    stmts_.erase(stmts_.begin());
  }
  stmts_.emplace(std::string(sql), stmt);
  return stmt;
}

void Conn::Forget(std::string_view sql) {
  if (auto it = stmts_.find(sql); it != stmts_.end()) {
    mysql_stmt_close(it->second);
    stmts_.erase(it);
  }
}

std::optional<Conn::Outcome> Conn::Run(std::string_view sql, const std::vector<Value>& params,
                                       std::vector<Row>* rows, StmtError* err) {
  MYSQL_STMT* stmt = Prepare(sql, err);
  if (stmt == nullptr) return std::nullopt;
  // A statement that failed is prepared afresh next time, so no state of it lingers.
  auto fail = [&](bool may_have_run) {
    *err = Fail(stmt, may_have_run);
    Forget(sql);
    return std::nullopt;
  };

  unsigned long want = mysql_stmt_param_count(stmt);
  if (want != params.size()) {
    *err = StmtError{errors::New(fmt::format("sql: expected {} arguments, got {}", want, params.size())), 0,
                     false};
    return std::nullopt;
  }
  std::vector<MYSQL_BIND> binds(params.size());
  std::vector<ParamBuf> bufs(params.size());
  for (size_t i = 0; i < params.size(); ++i) BindParam(params[i], binds[i], bufs[i]);
  if (!params.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) return fail(false);
  int rc = 0;
  Drive([&] { return mysql_stmt_execute_start(&rc, stmt); },
        [&](int ready) { return mysql_stmt_execute_cont(&rc, stmt, ready); });
  if (rc != 0) return fail(true);

  Outcome out;
  if (mysql_stmt_field_count(stmt) > 0) {
    // Every row is read here, so the fetches below only copy out of memory.
    Drive([&] { return mysql_stmt_store_result_start(&rc, stmt); },
          [&](int ready) { return mysql_stmt_store_result_cont(&rc, stmt, ready); });
    if (rc != 0) return fail(true);
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt),
                                                                  mysql_free_result);
    if (!meta) return fail(true);
    unsigned n = mysql_num_fields(meta.get());
    MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    std::vector<MYSQL_BIND> cols(n);
    std::vector<ColBuf> bufs_out(n);
    for (unsigned i = 0; i < n; ++i) BindColumn(fields[i], cols[i], bufs_out[i]);
    if (mysql_stmt_bind_result(stmt, cols.data()) != 0) return fail(true);
    for (;;) {
      int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) return fail(true);
      if (rc == MYSQL_DATA_TRUNCATED) {
        // Longer than the size the server announced: fetch those columns again in full,
        // into buffers that stay bound for the rows that follow.
        for (unsigned i = 0; i < n; ++i) {
          ColBuf& c = bufs_out[i];
          if (!c.error || c.is_null) continue;
          if (c.kind != Kind::Text && c.kind != Kind::Bits) {
            *err = StmtError{errors::New(fmt::format("sql: column {} does not fit its type", fields[i].name)),
                             0, true};
            usable_ = false;  // the result is only partly read
            return std::nullopt;
          }
          c.text.resize(c.length);
          cols[i].buffer = c.text.data();
          cols[i].buffer_length = c.text.size();
          if (mysql_stmt_fetch_column(stmt, &cols[i], i, 0) != 0) return fail(true);
          c.error = 0;
        }
        if (mysql_stmt_bind_result(stmt, cols.data()) != 0) return fail(true);
      }
      ++out.rows;
      if (rows != nullptr) {
        std::vector<Value> values;
        values.reserve(n);
        for (const ColBuf& c : bufs_out) values.push_back(ColumnValue(c));
        rows->emplace_back(std::move(values));
      }
    }
    mysql_stmt_free_result(stmt);
  }
  if (mysql_stmt_field_count(stmt) == 0) out.exec.affected = mysql_stmt_affected_rows(stmt);
  out.exec.last_insert_id = mysql_stmt_insert_id(stmt);
  // Further result sets (a CALL) are not read; the connection cannot run the next
  // statement before they are, so it is retired instead.
  if (mysql_stmt_more_results(stmt)) usable_ = false;
  return out;
}

}  // namespace sql
