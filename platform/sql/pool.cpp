// The pool. Connections are kept per network thread: a request coroutine takes an idle
// connection of its own thread and gives it back there, so the usual statement touches no lock
// and no other thread. Callers off a coroutine (start-up, tools, tests) share one more set,
// under a lock, and wait in poll().
//
// MaxOpenConns bounds the connections of all threads together, and each network thread owns a
// share of it: the bound split evenly over the threads that use the pool (the first ones take
// the remainder; callers off a coroutine own none). Below the bound any thread opens what it
// needs. At the bound a caller queues on its own thread (first come, first served there) without
// holding the thread, and a connection given back is handed on as follows:
// - a connection beyond the giver's share (borrowed) goes back to a waiting thread below its
//   share first;
// - otherwise the giver serves its own queue: at the bound each thread keeps its connections
//   and its waiters, and no connection crosses threads per statement (with one queue for all,
//   every hand-over woke another thread and re-registered the socket there: half the rate at
//   1,024 clients);
// - a thread with nobody waiting hands the connection to the caller that has waited longest
//   anywhere, and idle connections of other threads are handed over to waiting callers too: a
//   thread borrows only what others leave idle. With MaxOpenConns below the thread count no
//   thread has a share, and every connection goes to the longest waiter, so every thread is
//   served in turn.
// A connection handed to another thread moves there whole. MaxIdleConns bounds the idle
// connections of all threads; a connection over it is closed once it has stayed idle for a
// second (not at once, which under a steady load closed and reopened connections by the
// thousand per second), and at once when MaxIdleConns is 0.
#include <mysqld_error.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <random>

#include "platform/fiber/await.hpp"
#include "platform/fiber/fiber.hpp"
#include "platform/sql/conn.hpp"
#include "platform/sql/sql.hpp"
#include "platform/sql/statement_log.hpp"

namespace sql {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Filled in by a failing statement; a placeholder until then.
const errors::Error kNoError = errors::New("");

// An idle connection is checked for a close by the server only after this long unused; a
// fresher one that turns out dead is replaced by the retry rule like any other.
constexpr auto kCheckAfterIdle = std::chrono::seconds(1);
// How long a connection over MaxIdleConns may stay idle before it is closed.
constexpr auto kSurplusGrace = std::chrono::seconds(1);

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

std::atomic<uint64_t> next_pool_id{1};

// Before conflict retry `n` (1, 2, ...): a random pause of 1 ms up to 2^(n+1) ms, so
// writers that collided do not collide again in step.
void PauseBeforeRetry(int n) {
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<int> ms(1, 1 << (n + 1));
  fiber::Sleep(std::chrono::milliseconds(ms(random)));
}

}  // namespace

const errors::Error ErrNoRows = errors::New("record not found");
const errors::Error ErrConflict = errors::New("conflict with another transaction");
const errors::Error ErrDuplicateKey = errors::New("duplicate key");
const errors::Error ErrDataTooLong = errors::New("data too long for its column");

std::string TooLongColumn(const errors::Error& err) {
  if (!err.Is(ErrDataTooLong)) return "";
  // The server's text: Data too long for column 'name' at row 1
  constexpr std::string_view kLead = "for column '";
  const std::string& text = err.Text();
  const size_t open = text.find(kLead);
  if (open == std::string::npos) return "";
  const size_t from = open + kLead.size();
  const size_t close = text.find('\'', from);
  return close == std::string::npos ? "" : text.substr(from, close - from);
}

namespace {

// The error of a failed statement, with the kind callers tell apart attached.
errors::Error Classified(const StmtError& err) {
  switch (err.code) {
    case ER_LOCK_DEADLOCK:
      return errors::WithCause(err.error.Text(), ErrConflict);
    case ER_DUP_ENTRY:
    case ER_DUP_ENTRY_WITH_KEY_NAME:
      return errors::WithCause(err.error.Text(), ErrDuplicateKey);
    case ER_DATA_TOO_LONG:
      return errors::WithCause(err.error.Text(), ErrDataTooLong);
    default:
      return err.error;
  }
}

}  // namespace

struct Pool::Impl {
  struct Idle {
    std::unique_ptr<Conn> conn;
    Clock::time_point since;
  };

  struct Waiter;

  // The connections of one network thread (loop != 0), or of every caller off a coroutine.
  struct Partition {
    uint64_t loop = 0;
    int index = 0;  // order of first use among the network threads, for the share's remainder
    asio::io_context* io = nullptr;
    // Under the pool's `mu`: connections owned (idle, in use, being established) and the callers
    // of this thread queued at the bound.
    int open = 0;
    std::deque<Waiter*> waiters;
    std::mutex mu;           // only for the shared set (loop == 0)
    std::vector<Idle> idle;  // most recently used last
    std::atomic<int> idle_count{0};
    std::unique_ptr<asio::steady_timer> sweep;  // armed while idle connections are over the bound
    bool sweeping = false;
    uint64_t end_key = 0;
  };

  // A caller waiting for a connection at the MaxOpenConns bound.
  struct Waiter {
    Partition* part;
    uint64_t seq;                  // order of queueing over all threads
    std::unique_ptr<Conn> conn{};  // a connection handed over, or null for a slot to open one in
    bool done = false;
    // How it is woken: a coroutine sleeps on a timer of its own thread that the waker cancels
    // there (a pending wait also keeps that thread's loop running), a caller off a coroutine on
    // a condition.
    std::optional<asio::steady_timer> alarm{};
    std::condition_variable cv{};
  };

  Options opts;
  std::string version;
  const uint64_t id = next_pool_id.fetch_add(1);

  std::mutex mu;                   // guards open, the partitions' open and waiters, queued and next_seq
  int open = 0;                    // idle + in use + being established, over all partitions
  std::vector<Partition*> queued;  // the partitions with waiters
  uint64_t next_seq = 0;
  std::atomic<int> waiting{0};  // waiters over all partitions, read without the lock
  std::atomic<int> loops{0};    // network threads that use the pool, for the shares
  std::atomic<int> idle_total{0};
  std::atomic<uint64_t> waits{0}, wait_ns{0}, failed{0};

  Partition shared;  // callers off a coroutine
  std::mutex parts_mu;
  std::list<Partition> parts;  // one per loop that used the pool; stable addresses

  ~Impl() {
    std::lock_guard lk(parts_mu);
    for (Partition& p : parts) {
      if (p.end_key == 0) continue;  // its loop has ended, and its connections with it
      fiber::ForgetAtLoopEnd(p.loop, p.end_key);
      CloseOnItsThread(p);
    }
  }

  // The pool goes while the loop of `p` still runs: a connection's watch must go on the thread
  // whose context holds it, so its idle connections (and its timer) close there, or at the
  // loop's end should that come first.
  static void CloseOnItsThread(Partition& p) {
    struct Rest {
      std::vector<Idle> idle;
      std::unique_ptr<asio::steady_timer> sweep;
    };
    auto rest = std::make_shared<Rest>(Rest{std::move(p.idle), std::move(p.sweep)});
    if (fiber::LoopId() == p.loop) return;  // on that thread: `rest` closes them here
    const uint64_t key = fiber::AtLoopEnd(p.loop, [rest] { *rest = Rest{}; });
    asio::post(*p.io, [rest, loop = p.loop, key] {
      *rest = Rest{};
      fiber::ForgetAtLoopEnd(loop, key);
    });
  }

  bool Expired(const Conn& c) const {
    return opts.max_lifetime > std::chrono::nanoseconds::zero() &&
           Clock::now() - c.Created() >= opts.max_lifetime;
  }

  // The calling thread's partition.
  Partition& Here() {
    uint64_t loop = fiber::LoopId();
    if (loop == 0) return shared;
    thread_local struct {
      uint64_t pool = 0, loop = 0;
      Partition* part = nullptr;
    } last;
    if (last.pool == id && last.loop == loop) return *last.part;
    std::lock_guard lk(parts_mu);
    Partition* found = nullptr;
    for (Partition& p : parts) {
      if (p.loop == loop) found = &p;
    }
    if (found == nullptr) {
      found = &parts.emplace_back();
      found->loop = loop;
      found->index = loops.fetch_add(1);
      found->io = fiber::Context();
      found->sweep = std::make_unique<asio::steady_timer>(*found->io);
      found->end_key = fiber::AtLoopEnd(loop, [this, found] { EndOf(*found); });
    }
    last = {id, loop, found};
    return *found;
  }

  // The loop of `p` has ended: its idle connections close while its context still exists.
  void EndOf(Partition& p) {
    std::lock_guard lk(parts_mu);
    while (!p.idle.empty()) {
      p.idle.pop_back();
      --idle_total;
      --p.idle_count;
      GiveSlot(p);
    }
    p.sweep.reset();
    p.io = nullptr;
    p.end_key = 0;
  }

  // ---- the shared set takes its lock; a loop's own set is touched by its thread only
  template <class F>
  auto WithIdle(Partition& p, F&& f) {
    if (p.loop != 0) return f();
    std::lock_guard lk(p.mu);
    return f();
  }

  std::optional<Idle> TakeIdle(Partition& p) {
    return WithIdle(p, [&]() -> std::optional<Idle> {
      if (p.idle.empty()) return std::nullopt;
      Idle i = std::move(p.idle.back());
      p.idle.pop_back();
      --p.idle_count;
      --idle_total;
      return i;
    });
  }

  void PutIdle(Partition& p, std::unique_ptr<Conn> c) {
    if (opts.max_idle <= 0) {
      Close(p, std::move(c));
      return;
    }
    WithIdle(p, [&] {
      p.idle.push_back({std::move(c), Clock::now()});
      ++p.idle_count;
      ++idle_total;
    });
    // A caller that queued while this connection went idle is served now (it may have
    // looked for idle connections just before this one was counted).
    if (waiting.load() > 0) {
      Shed(p);
      return;
    }
    if (idle_total.load() <= opts.max_idle) return;
    if (p.loop == 0) {
      // Off a coroutine there is no loop to sweep later: over the bound, close at once.
      if (auto i = TakeIdle(p)) Close(p, std::move(i->conn));
      return;
    }
    ArmSweep(p);
  }

  void ArmSweep(Partition& p) {
    if (p.sweeping || !p.sweep) return;
    p.sweeping = true;
    p.sweep->expires_after(kSurplusGrace);
    p.sweep->async_wait([this, &p](const boost::system::error_code& ec) {
      if (ec) return;  // cancelled: the partition is going away
      p.sweeping = false;
      Sweep(p);
    });
  }

  // Closes this thread's connections idle for the grace time while the total is over the bound.
  void Sweep(Partition& p) {
    auto now = Clock::now();
    size_t i = 0;
    while (i < p.idle.size() && idle_total.load() > opts.max_idle) {
      if (now - p.idle[i].since < kSurplusGrace) {
        ++i;
        continue;
      }
      std::unique_ptr<Conn> c = std::move(p.idle[i].conn);
      p.idle.erase(p.idle.begin() + static_cast<std::ptrdiff_t>(i));
      --p.idle_count;
      --idle_total;
      Close(p, std::move(c));
    }
    if (idle_total.load() > opts.max_idle && !p.idle.empty()) ArmSweep(p);
  }

  // ---- slots under MaxOpenConns
  // Under mu: the part of MaxOpenConns that `p` owns.
  int ShareOf(const Partition& p) const {
    if (p.loop == 0 || opts.max_open <= 0) return 0;
    const int n = std::max(1, loops.load());
    // A bound below the thread count leaves every thread a share of none: one of a single
    // connection would serve its own callers before those of the others for as long as it had any.
    if (opts.max_open < n) return 0;
    return opts.max_open / n + (p.index < opts.max_open % n ? 1 : 0);
  }

  // Under mu: the waiter that a connection of `from` (or its slot, once the connection is closed)
  // goes to, taken off its queue and the connection counted as its thread's; null when nobody
  // waits. The order is the one of the comment at the top.
  Waiter* NextWaiter(Partition& from) {
    if (queued.empty()) return nullptr;
    const int share = ShareOf(from);
    const bool borrowed = from.open > share;
    Partition* to = nullptr;
    const auto earlier = [](const Partition* a, const Partition* b) {
      return b == nullptr || a->waiters.front()->seq < b->waiters.front()->seq;
    };
    if (borrowed) {
      for (Partition* q : queued) {
        if (q->open < ShareOf(*q) && earlier(q, to)) to = q;
      }
    }
    // Its own callers next, unless the thread owns no share at all: then every connection goes
    // round the threads, to whoever has waited longest.
    if (to == nullptr && share > 0 && !from.waiters.empty()) to = &from;
    if (to == nullptr) {
      for (Partition* q : queued) {
        if (earlier(q, to)) to = q;
      }
    }
    Waiter* w = to->waiters.front();
    to->waiters.pop_front();
    if (to->waiters.empty()) std::erase(queued, to);
    --waiting;
    --from.open;
    ++to->open;
    return w;
  }

  // Closes `c`, a connection of `p`, and gives its slot to the next waiter, or back to the pool.
  void Close(Partition& p, std::unique_ptr<Conn> c) {
    c.reset();  // closed before the slot is given back, so the bound also holds for the server
    GiveSlot(p);
  }

  void GiveSlot(Partition& p) {
    Waiter* w = nullptr;
    {
      std::lock_guard lk(mu);
      w = NextWaiter(p);
      if (w == nullptr) {
        --open;
        --p.open;
        return;
      }
    }
    Wake(*w, nullptr);
  }

  void Wake(Waiter& w, std::unique_ptr<Conn> c) {
    if (w.alarm) {
      w.conn = std::move(c);
      asio::post(w.alarm->get_executor(), [&w] {
        w.done = true;
        w.alarm->cancel();
      });
      return;
    }
    std::lock_guard lk(shared.mu);  // the waiter sleeps on its condition under this lock
    w.conn = std::move(c);
    w.done = true;
    w.cv.notify_one();
  }

  // Gives `c`, just used on partition `p`, to a waiter or keeps it idle.
  void Release(Partition& p, std::unique_ptr<Conn> c) {
    if (!c->Usable() || Expired(*c)) {
      Close(p, std::move(c));
      return;
    }
    if (waiting.load() > 0) {
      Waiter* w = nullptr;
      {
        std::lock_guard lk(mu);
        w = NextWaiter(p);
      }
      if (w != nullptr) {
        // To another thread the connection moves whole: its socket leaves this thread's context
        // here and joins the waiter's at its first wait (reopening it instead cost a connect
        // per request at the bound).
        if (w->part != &p) c->Unwatch();
        Wake(*w, std::move(c));
        return;
      }
    }
    PutIdle(p, std::move(c));
  }

  // Waiters exist: this partition's idle connections go to them.
  void Shed(Partition& p) {
    while (waiting.load() > 0) {
      auto i = TakeIdle(p);
      if (!i) return;
      Release(p, std::move(i->conn));
    }
  }

  // Queues the caller until a connection or a slot is handed to it.
  std::unique_ptr<Conn> Wait(Partition& p, std::unique_lock<std::mutex>& lk) {
    Waiter w{&p, next_seq++};
    const auto start = Clock::now();
    struct Timed {
      Impl& pool;
      Clock::time_point start;
      ~Timed() {
        pool.waits.fetch_add(1, std::memory_order_relaxed);
        pool.wait_ns.fetch_add(std::chrono::nanoseconds(Clock::now() - start).count(),
                               std::memory_order_relaxed);
      }
    } timed{*this, start};
    Queue(p, w);
    if (p.loop == 0) {
      lk.unlock();
      AskOthersToShed(p);
      std::unique_lock wl(shared.mu);
      w.cv.wait(wl, [&] { return w.done; });
      return std::move(w.conn);
    }
    w.alarm.emplace(*p.io, asio::steady_timer::time_point::max());
    lk.unlock();
    AskOthersToShed(p);
    while (!w.done) {
      boost::system::error_code ec;
      fiber::Await([&](asio::yield_context& yield) { w.alarm->async_wait(yield[ec]); });
    }
    return std::move(w.conn);
  }

  // Under mu.
  void Queue(Partition& p, Waiter& w) {
    if (p.waiters.empty()) queued.push_back(&p);
    p.waiters.push_back(&w);
    ++waiting;
  }

  // A caller has queued: idle connections elsewhere are closed (or handed over) for it. Its own
  // thread has none, or it would not have queued.
  void AskOthersToShed(Partition& self) {
    {
      std::lock_guard lk(parts_mu);
      for (Partition& p : parts) {
        if (&p == &self || p.io == nullptr || p.idle_count.load() == 0) continue;
        asio::post(*p.io, [this, &p] { Shed(p); });
      }
    }
    if (shared.idle_count.load() > 0) Shed(shared);
  }

  // A live connection: an idle one of this thread, a new one within max_open, or the next one
  // handed over. Fails at once when a new connection cannot be established.
  errors::Result<std::unique_ptr<Conn>> Acquire(Partition& p) {
    for (;;) {
      if (auto i = TakeIdle(p)) {
        bool fresh = Clock::now() - i->since < kCheckAfterIdle;
        if (!Expired(*i->conn) && (fresh || i->conn->StillOpen())) return std::move(i->conn);
        Close(p, std::move(i->conn));
        continue;
      }
      std::unique_lock lk(mu);
      if (opts.max_open > 0 && open >= opts.max_open) {
        std::unique_ptr<Conn> handed = Wait(p, lk);
        if (handed) return handed;
        // A slot: open a connection in it.
      } else {
        ++open;
        ++p.open;
        lk.unlock();
      }
      auto c = Conn::Connect(opts);
      if (c) return std::move(*c);
      GiveSlot(p);  // a waiter may try its own connection
      return errors::Fail(c.error());
    }
  }

  // One statement on a pooled connection. It is tried again, once and on a new
  // connection, only when running it twice cannot write twice: its connection died before
  // it was sent, or it is a read whose connection died (the server closed it while idle, a
  // KILL, a restart) or whose cached form outlived a change of its table's columns.
  // A statement that lost a conflict was rolled back whole; it runs again after a pause.
  errors::Result<Conn::Outcome> Run(std::string_view sql, const std::vector<Value>& params,
                                    std::vector<Row>* rows, const std::source_location& loc,
                                    Clock::time_point start) {
    Partition& p = Here();
    for (int attempt = 0, conflicts = 0;; ++attempt) {
      auto c = Acquire(p);
      if (!c) {
        failed.fetch_add(1, std::memory_order_relaxed);
        LogFailedStatement(loc, c.error().Text(), Clock::now() - start, std::nullopt, sql);
        return errors::Fail(c.error());
      }
      StmtError err{kNoError};
      std::optional<Conn::Outcome> out = (*c)->Run(sql, params, rows, &err);
      bool usable = (*c)->Usable();
      Release(p, std::move(*c));
      if (out) return *out;
      if (!usable && attempt == 0 && (!err.may_have_run || IsRead(sql))) {
        if (rows != nullptr) rows->clear();
        continue;
      }
      if (usable && err.code == ER_LOCK_DEADLOCK && conflicts < Pool::kConflictRetries) {
        if (rows != nullptr) rows->clear();
        PauseBeforeRetry(++conflicts);
        continue;
      }
      failed.fetch_add(1, std::memory_order_relaxed);
      LogFailedStatement(loc, RedactValue(err.code, err.error.Text()), Clock::now() - start, std::nullopt,
                         sql);
      return errors::Fail(Classified(err));
    }
  }

  errors::Result<> Transact(const std::function<errors::Result<>(Tx&)>& work,
                            const std::source_location& loc);
};

// One transaction's connection and what its statements met.
struct Tx::State {
  Pool::Impl* impl;
  Conn* conn;
  // Set by the first statement that lost a conflict: the server rolled the transaction back,
  // so no later statement may run (it would run on its own, outside any transaction).
  std::optional<errors::Error> lost;
  std::string lostSQL;

  errors::Result<Conn::Outcome> Run(std::string_view sql, const std::vector<Value>& params,
                                    std::vector<Row>* rows, const std::source_location& loc) {
    if (lost) return errors::Fail(*lost);
    const auto start = Clock::now();
    StmtError err{kNoError};
    std::optional<Conn::Outcome> out = conn->Run(sql, params, rows, &err);
    if (out) return *out;
    errors::Error failure = Classified(err);
    if (err.code == ER_LOCK_DEADLOCK && conn->Usable()) {
      // Not logged here: the whole transaction runs again, and only a final loss is logged.
      lost = failure;
      lostSQL = std::string(sql);
      return errors::Fail(std::move(failure));
    }
    impl->failed.fetch_add(1, std::memory_order_relaxed);
    LogFailedStatement(loc, RedactValue(err.code, err.error.Text()), Clock::now() - start, std::nullopt, sql);
    return errors::Fail(std::move(failure));
  }
};

errors::Result<> Pool::Impl::Transact(const std::function<errors::Result<>(Tx&)>& work,
                                      const std::source_location& loc) {
  Partition& p = Here();
  const auto start = Clock::now();
  for (int conflicts = 0;;) {
    auto c = Acquire(p);
    if (!c) {
      failed.fetch_add(1, std::memory_order_relaxed);
      LogFailedStatement(loc, c.error().Text(), Clock::now() - start, std::nullopt, "START TRANSACTION");
      return errors::Fail(c.error());
    }
    Tx::State state{this, c->get(), std::nullopt, {}};
    Tx tx(state);
    errors::Result<> out;
    if (auto begun = state.Run("START TRANSACTION", {}, nullptr, loc); !begun) {
      out = errors::Fail(begun.error());
    } else {
      out = work(tx);
      if (out && state.lost) out = errors::Fail(*state.lost);  // `work` went on past a lost conflict
      if (out) {
        if (auto committed = state.Run("COMMIT", {}, nullptr, loc); !committed)
          out = errors::Fail(committed.error());
      }
    }
    if (!out && (*c)->Usable()) {
      // After a lost conflict the server has rolled back already; after any other failure
      // this ends the transaction. A connection that cannot is not given back.
      StmtError err{kNoError};
      if (!(*c)->Run("ROLLBACK", {}, nullptr, &err)) (*c)->Discard();
    }
    const bool lost = state.lost.has_value();
    Release(p, std::move(*c));
    if (out || !lost) return out;
    if (conflicts < Pool::kConflictRetries) {
      PauseBeforeRetry(++conflicts);
      continue;
    }
    failed.fetch_add(1, std::memory_order_relaxed);
    LogFailedStatement(loc, state.lost->Text(), Clock::now() - start, std::nullopt, state.lostSQL);
    return out;
  }
}

errors::Result<std::vector<Row>> Tx::Query(std::string_view sql, const std::vector<Value>& params, Loc loc) {
  std::vector<Row> rows;
  auto out = s_->Run(sql, params, &rows, loc);
  if (!out) return errors::Fail(out.error());
  return rows;
}

errors::Result<ExecResult> Tx::Exec(std::string_view sql, const std::vector<Value>& params, Loc loc) {
  auto out = s_->Run(sql, params, nullptr, loc);
  if (!out) return errors::Fail(out.error());
  return out->exec;
}

Pool::Pool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pool::~Pool() = default;

errors::Result<std::shared_ptr<Pool>> Pool::Open(const Options& opts) {
  auto impl = std::make_unique<Impl>();
  impl->opts = opts;
  // Negative limits mean none; idle never exceeds open.
  if (impl->opts.max_idle < 0) impl->opts.max_idle = 0;
  if (impl->opts.max_open > 0 && impl->opts.max_idle > impl->opts.max_open)
    impl->opts.max_idle = impl->opts.max_open;

  auto c = Conn::Connect(impl->opts);
  if (!c) return errors::Fail(c.error());
  std::vector<Row> rows;
  StmtError err{kNoError};
  if (!(*c)->Run("SELECT VERSION()", {}, &rows, &err)) return errors::Fail(err.error);
  impl->version = rows.empty() ? "" : rows.front().Text(0);
  impl->open = 1;
  Impl::Partition& home = impl->Here();
  home.open = 1;
  impl->Release(home, std::move(*c));
  return std::shared_ptr<Pool>(new Pool(std::move(impl)));
}

const std::string& Pool::ServerVersion() const { return impl_->version; }

Pool::Stats Pool::GetStats() const {
  Stats s;
  {
    std::lock_guard lk(impl_->mu);
    s.open = impl_->open;
  }
  s.idle = impl_->idle_total.load();
  s.waiting = impl_->waiting.load();
  s.waits = impl_->waits.load(std::memory_order_relaxed);
  s.wait_time = std::chrono::nanoseconds(impl_->wait_ns.load(std::memory_order_relaxed));
  s.failed_statements = impl_->failed.load(std::memory_order_relaxed);
  return s;
}

errors::Result<std::vector<Row>> Pool::Query(std::string_view sql, const std::vector<Value>& params,
                                             Loc loc) {
  std::vector<Row> rows;
  auto out = impl_->Run(sql, params, &rows, loc, Clock::now());
  if (!out) return errors::Fail(out.error());
  return rows;
}

errors::Result<Row> Pool::QueryRow(std::string_view sql, const std::vector<Value>& params, Loc loc) {
  auto start = Clock::now();
  std::vector<Row> rows;
  auto out = impl_->Run(sql, params, &rows, loc, start);
  if (!out) return errors::Fail(out.error());
  if (rows.empty()) {
    LogFailedStatement(loc, ErrNoRows.Text(), Clock::now() - start, 0, sql);
    return errors::Fail(ErrNoRows);
  }
  return std::move(rows.front());
}

errors::Result<ExecResult> Pool::Exec(std::string_view sql, const std::vector<Value>& params, Loc loc) {
  auto out = impl_->Run(sql, params, nullptr, loc, Clock::now());
  if (!out) return errors::Fail(out.error());
  return out->exec;
}

errors::Result<> Pool::Transaction(const std::function<errors::Result<>(Tx&)>& work, Loc loc) {
  return impl_->Transact(work, loc);
}

errors::Result<uint64_t> Pool::ExecConditional(std::string_view sql, const std::vector<Value>& params,
                                               Loc loc) {
  auto out = Exec(sql, params, loc);
  if (!out) {
    if (out.error().Is(ErrConflict)) return uint64_t{0};
    return errors::Fail(out.error());
  }
  return out->affected;
}

}  // namespace sql
