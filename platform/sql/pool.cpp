#include <errmsg.h>

#include <cctype>
#include <condition_variable>
#include <mutex>

#include "platform/sql/conn.hpp"
#include "platform/sql/sql.hpp"
#include "platform/sql/statement_log.hpp"

namespace sql {
namespace {

// Filled in by a failing statement; a placeholder until then.
const errors::Error kNoError = errors::New("");

// A SELECT or SHOW: running it again changes nothing.
bool IsRead(std::string_view sql) {
  size_t i = sql.find_first_not_of(" \t\r\n(");
  if (i == std::string_view::npos) return false;
  std::string word;
  for (; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
  }
  return word == "SELECT" || word == "SHOW";
}

}  // namespace

const errors::Error ErrNoRows = errors::New("record not found");

struct Pool::Impl {
  Options opts;
  std::string version;

  std::mutex mu;
  std::condition_variable freed;  // a connection went idle or a slot under max_open opened
  std::vector<std::unique_ptr<Conn>> idle;  // most recently used last
  int open = 0;                             // idle + in use + being established

  bool Expired(const Conn& c) const {
    return opts.max_lifetime > std::chrono::nanoseconds::zero() &&
           std::chrono::steady_clock::now() - c.Created() >= opts.max_lifetime;
  }

  // A live connection: an idle one, a new one within max_open, or the next one freed.
  // Fails at once when a new connection cannot be established.
  errors::Result<std::unique_ptr<Conn>> Acquire() {
    std::unique_lock lk(mu);
    for (;;) {
      if (!idle.empty()) {
        std::unique_ptr<Conn> c = std::move(idle.back());
        idle.pop_back();
        lk.unlock();
        if (!Expired(*c) && c->StillOpen()) return c;
        c.reset();
        lk.lock();
        --open;
        freed.notify_one();
        continue;
      }
      if (opts.max_open <= 0 || open < opts.max_open) {
        ++open;
        lk.unlock();
        auto c = Conn::Connect(opts);
        if (c) return std::move(*c);
        lk.lock();
        --open;
        freed.notify_one();  // a waiter may try its own connection
        return errors::Fail(c.error());
      }
      freed.wait(lk);
    }
  }

  void Release(std::unique_ptr<Conn> c) {
    std::unique_lock lk(mu);
    if (c->Usable() && !Expired(*c) && static_cast<int>(idle.size()) < opts.max_idle) {
      idle.push_back(std::move(c));
    } else {
      // Closed before the slot is given back, so max_open also bounds the server's view.
      lk.unlock();
      c.reset();
      lk.lock();
      --open;
    }
    freed.notify_one();
  }

  // One statement on a pooled connection. It is tried again, once and on a new
  // connection, only when running it twice cannot write twice: its connection died before
  // it was sent, or it is a read whose cached form outlived a change of its table's columns.
  errors::Result<Conn::Outcome> Run(std::string_view sql, const std::vector<Value>& params, std::vector<Row>* rows,
                                    const std::source_location& loc, std::chrono::steady_clock::time_point start) {
    for (int attempt = 0;; ++attempt) {
      auto c = Acquire();
      if (!c) {
        LogFailedStatement(loc, c.error().Text(), std::chrono::steady_clock::now() - start, std::nullopt, sql);
        return errors::Fail(c.error());
      }
      StmtError err{kNoError};
      std::optional<Conn::Outcome> out = (*c)->Run(sql, params, rows, &err);
      bool usable = (*c)->Usable();
      Release(std::move(*c));
      if (out) return *out;
      if (!usable && attempt == 0 && (!err.may_have_run || (err.code == CR_NEW_STMT_METADATA && IsRead(sql)))) {
        if (rows != nullptr) rows->clear();
        continue;
      }
      LogFailedStatement(loc, RedactValue(err.code, err.error.Text()), std::chrono::steady_clock::now() - start,
                         std::nullopt, sql);
      return errors::Fail(err.error);
    }
  }
};

Pool::Pool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pool::~Pool() = default;

errors::Result<std::shared_ptr<Pool>> Pool::Open(const Options& opts) {
  auto impl = std::make_unique<Impl>();
  impl->opts = opts;
  // As database/sql does: negative limits mean none, idle never exceeds open.
  if (impl->opts.max_idle < 0) impl->opts.max_idle = 0;
  if (impl->opts.max_open > 0 && impl->opts.max_idle > impl->opts.max_open) impl->opts.max_idle = impl->opts.max_open;

  auto c = Conn::Connect(impl->opts);
  if (!c) return errors::Fail(c.error());
  std::vector<Row> rows;
  StmtError err{kNoError};
  if (!(*c)->Run("SELECT VERSION()", {}, &rows, &err)) return errors::Fail(err.error);
  impl->version = rows.empty() ? "" : rows.front().Text(0);
  impl->open = 1;
  impl->Release(std::move(*c));
  return std::shared_ptr<Pool>(new Pool(std::move(impl)));
}

const std::string& Pool::ServerVersion() const { return impl_->version; }

errors::Result<std::vector<Row>> Pool::Query(std::string_view sql, const std::vector<Value>& params, Loc loc) {
  std::vector<Row> rows;
  auto out = impl_->Run(sql, params, &rows, loc, std::chrono::steady_clock::now());
  if (!out) return errors::Fail(out.error());
  return rows;
}

errors::Result<Row> Pool::QueryRow(std::string_view sql, const std::vector<Value>& params, Loc loc) {
  auto start = std::chrono::steady_clock::now();
  std::vector<Row> rows;
  auto out = impl_->Run(sql, params, &rows, loc, start);
  if (!out) return errors::Fail(out.error());
  if (rows.empty()) {
    LogFailedStatement(loc, ErrNoRows.Text(), std::chrono::steady_clock::now() - start, 0, sql);
    return errors::Fail(ErrNoRows);
  }
  return std::move(rows.front());
}

errors::Result<ExecResult> Pool::Exec(std::string_view sql, const std::vector<Value>& params, Loc loc) {
  auto out = impl_->Run(sql, params, nullptr, loc, std::chrono::steady_clock::now());
  if (!out) return errors::Fail(out.error());
  return out->exec;
}

}  // namespace sql
