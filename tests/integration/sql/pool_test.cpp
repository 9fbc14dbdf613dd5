// The pool against the test MariaDB: values round-trip through bound parameters, failed
// statements are logged without their values, the limits hold, and connections killed on
// the server are replaced without running a statement twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/support.hpp"
#include "platform/fiber/await.hpp"
#include "platform/sql/sql.hpp"

namespace {

// This program kills its own connections, reads the process list every few milliseconds and counts
// the server's deadlocks; it runs on a MariaDB of its own, away from the test command's shared
// server.
const auto* const own = testing::AddGlobalTestEnvironment(new testsupport::OwnMariaDB(__FILE__));

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Throws instead of using ASSERT_TRUE, because a fatal gtest assertion needs a function that
// returns void. The exception fails the running test.
std::shared_ptr<sql::Pool> OpenPool(const sql::Options& o) {
  auto pool = sql::Pool::Open(o);
  if (!pool) throw std::runtime_error("open: " + pool.error().Text());
  return *pool;
}

// Returns the server's id of the connection the pool picked for this one statement. Two equal
// results mean the connection was reused, and the same number works with KILL and with the ID
// column of the process list.
uint64_t ConnectionId(sql::Pool& pool) {
  auto row = pool.QueryRow("SELECT CONNECTION_ID()");
  if (!row) throw std::runtime_error(row.error().Text());
  return row->Uint(0);
}

// Waits until the server has closed connection `id`.
void WaitGone(testsupport::Database& db, uint64_t id) {
  // KILL can return before the connection has left the process list, hence the polling: 500 rounds
  // of 10 ms, so at least 5 seconds before giving up. FAIL only records the failure and leaves
  // this helper; the calling test goes on.
  for (int i = 0; i < 500; ++i) {
    if (db.Query("SELECT ID FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id)).empty())
      return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "connection " << id << " still open";
}

// Waits until a statement starting with `info` runs on the server; returns its connection.
uint64_t WaitRunning(testsupport::Database& db, const std::string& info) {
  for (int i = 0; i < 500; ++i) {
    // info is pasted into the pattern as it is, so callers pass a plain statement opening without
    // quotes, and a percent sign or underscore in it would act as a wildcard. The last condition
    // keeps the polling connection out of the result.
    auto rows = db.Query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + db.Name() +
                         "' AND INFO LIKE '" + info + "%' AND ID <> CONNECTION_ID()");
    if (!rows.empty()) return std::stoull(*rows[0][0]);
    std::this_thread::sleep_for(10ms);
  }
  throw std::runtime_error("statement never started: " + info);
}

// Takes the parts as UTC. tm counts years from 1900 and months from 0, so July 2026 becomes
// tm_year 126 and tm_mon 6. timegm ignores the TZ variable that the fixture sets, where mktime
// would shift the result by the local offset. tm has no fraction, so the microseconds are added at
// the end.
sql::Time At(int year, int mon, int day, int h, int m, int s, int micros) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::microseconds(micros);
}

// Each test gets a database of its own and its own opts_, which it may change before opening a
// pool.
class PoolTest : public testing::Test {
 protected:
  // Runs once, before the first test of the suite opens a pool. The zone belongs to the whole
  // process and stays set for the tests that follow.
  static void SetUpTestSuite() {
    // A zone away from UTC with summer time, so local-time handling shows.
    ::setenv("TZ", "Europe/Warsaw", 1);
    ::tzset();
  }
  void SetUp() override {
    db_ = testsupport::Database::Create();
    opts_ = db_->PoolOptions();
  }
  std::unique_ptr<testsupport::Database> db_;
  sql::Options opts_;
};

TEST_F(PoolTest, OpenReportsTheServerVersion) {
  auto pool = OpenPool(opts_);
  EXPECT_NE(pool->ServerVersion().find("MariaDB"), std::string::npos) << pool->ServerVersion();
}

// Three rows go through one insert: extreme values, zero and empty values, and NULLs. The
// read-back tells them apart, since an empty text or a zero must not come back as NULL. Index 0 is
// the id, so the first bound value is read at index 1.
TEST_F(PoolTest, EveryParameterTypeRoundTrips) {
  db_->Exec(
      "CREATE TABLE t (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, b BOOLEAN NULL, i BIGINT NULL,"
      " u BIGINT UNSIGNED NULL, d DOUBLE NULL, s VARCHAR(100) NULL, x MEDIUMTEXT NULL, bin BLOB NULL,"
      " dt DATETIME(6) NULL, dt0 DATETIME NULL, dec_ DECIMAL(12,2) NULL, bit_ BIT(1) NULL)");
  auto pool = OpenPool(opts_);
  const std::string emoji = "zażółć gęślą jaźń 🎉👩‍💻";
  // The length is given because the text starts with a NUL byte; without it the string would end
  // up empty.
  const std::string bytes("\0\x01\xff\xfe'\"\\", 7);
  // Longer than the 65535 bytes a plain TEXT column holds, which is why x is a MEDIUMTEXT.
  const std::string long_text(100000, 'x');
  const sql::Time summer = At(2026, 7, 1, 12, 34, 56, 789012);
  // Whole seconds, because this value goes into dt0, a DATETIME that keeps no fraction and could
  // not return one.
  const sql::Time winter = At(2026, 1, 15, 8, 0, 0, 0);

  const char* insert =
      "INSERT INTO t (b, i, u, d, s, x, bin, dt, dt0, dec_, bit_) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  auto r1 =
      pool->Exec(insert, {true, std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(),
                          3.25, emoji, long_text, bytes, summer, winter, std::string("1234567890.12"), true});
  ASSERT_TRUE(r1) << r1.error().Text();
  EXPECT_EQ(r1->affected, 1u);
  EXPECT_EQ(r1->last_insert_id, 1u);
  auto r2 = pool->Exec(insert, {false, int64_t{0}, uint64_t{0}, -0.5, std::string(), std::string(),
                                std::string(), sql::Time{}, winter, std::string("-1.50"), false});
  ASSERT_TRUE(r2) << r2.error().Text();
  EXPECT_EQ(r2->last_insert_id, 2u);
  // One NULL for each of the 11 placeholders.
  std::vector<sql::Value> nulls(11, std::monostate{});
  ASSERT_TRUE(pool->Exec(insert, nulls));

  auto rows = pool->Query("SELECT id, b, i, u, d, s, x, bin, dt, dt0, dec_, bit_ FROM t ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 3u);
  const sql::Row& a = (*rows)[0];
  EXPECT_EQ(a.Uint(0), 1u);
  EXPECT_TRUE(a.Bool(1));
  EXPECT_EQ(a.Int(2), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(a.Uint(3), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(std::get<double>(a.At(4)), 3.25);
  EXPECT_EQ(a.Text(5), emoji);
  EXPECT_EQ(a.Text(6), long_text);
  EXPECT_EQ(a.Text(7), bytes);
  EXPECT_EQ(a.TimeAt(8), summer);
  EXPECT_EQ(a.TimeAt(9), winter);
  EXPECT_EQ(a.Text(10), "1234567890.12");
  EXPECT_TRUE(a.Bool(11));

  const sql::Row& b = (*rows)[1];
  EXPECT_FALSE(b.Bool(1));
  EXPECT_FALSE(b.IsNull(1));
  EXPECT_EQ(b.Int(2), 0);
  EXPECT_EQ(b.Text(5), "");
  EXPECT_FALSE(b.IsNull(5));
  EXPECT_EQ(b.TimeAt(8), sql::Time{});
  EXPECT_EQ(b.Text(10), "-1.50");
  // The column holds -1.50: the text form is readable, but Int throws instead of cutting it to -1.
  EXPECT_THROW(b.Int(10), std::invalid_argument) << "a fraction is no integer";
  EXPECT_FALSE(b.Bool(11));

  const sql::Row& c = (*rows)[2];
  for (size_t i = 1; i < c.Size(); ++i) EXPECT_TRUE(c.IsNull(i)) << "column " << i;

  // Stored as local wall-clock time: Warsaw is UTC+2 in July, UTC+1 in January.
  auto text = db_->Query("SELECT CAST(dt AS CHAR), CAST(dt0 AS CHAR) FROM t WHERE id = 1");
  EXPECT_EQ(*text[0][0], "2026-07-01 14:34:56.789012");
  EXPECT_EQ(*text[0][1], "2026-01-15 09:00:00");
  // The session's NOW() is the process's local time too.
  auto skew = pool->QueryRow("SELECT TIMESTAMPDIFF(SECOND, NOW(), ?)", {std::chrono::system_clock::now()});
  ASSERT_TRUE(skew) << skew.error().Text();
  // Two seconds allow for a slow run, while a session left in UTC would be off by 3600 or 7200.
  EXPECT_LE(std::llabs(skew->Int(0)), 2);
}

TEST_F(PoolTest, ParameterCountMustMatch) {
  auto pool = OpenPool(opts_);
  testing::internal::CaptureStdout();
  // Two placeholders and one value. The call returns an error with both counts, and the statement
  // is still logged like other failures.
  auto r = pool->Query("SELECT ? + ?", {int64_t{1}});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "sql: expected 2 arguments, got 1");
  EXPECT_NE(out.find("SELECT ? + ?"), std::string::npos);
}

TEST_F(PoolTest, HostileTextIsStoredVerbatim) {
  db_->Exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v TEXT NOT NULL)");
  auto pool = OpenPool(opts_);
  // Characters that mean something in SQL text, in a LIKE pattern or to a placeholder scanner,
  // plus a NUL byte, which again needs an explicit length.
  const std::vector<std::string> texts = {
      "O'Brien",
      "\\",
      "back\\slash\\'",
      "'; DROP TABLE t; --",
      "\" OR \"1\"=\"1",
      "%_*",
      std::string("a\0b", 3),
      "?",
      "`id`",
      "\r\n\t\x1a",
      "' OR 1=1 #",
  };
  for (const auto& s : texts) ASSERT_TRUE(pool->Exec("INSERT INTO t (v) VALUES (?)", {s})) << s;
  auto rows = pool->Query("SELECT v FROM t ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ((*rows)[i].Text(0), texts[i]);
  // A lookup by such a text finds exactly its row, and the table is still there.
  auto one = pool->QueryRow("SELECT COUNT(*) FROM t WHERE v = ?", {std::string("'; DROP TABLE t; --")});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Int(0), 1);
  // Ids count from 1, so id 4 is the DROP TABLE text at index 3. HEX shows the stored bytes, read
  // through the fixture instead of the pool: 27 is the quote, 3B the semicolon and 2D2D the two
  // dashes.
  auto stored = db_->Query("SELECT HEX(v) FROM t WHERE id = 4");
  EXPECT_EQ(*stored[0][0], "273B2044524F50205441424C4520743B202D2D");
}

TEST_F(PoolTest, NoRowAndFailuresAreLoggedWithoutTheBoundValues) {
  db_->Exec("CREATE TABLE u (email VARCHAR(100) NOT NULL UNIQUE, secret VARCHAR(100))");
  auto pool = OpenPool(opts_);
  const std::string email = "ann.private@example.com";
  const std::string digest = "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8";
  ASSERT_TRUE(pool->Exec("INSERT INTO u (email, secret) VALUES (?, ?)", {email, digest}));

  testing::internal::CaptureStdout();
  auto ok = pool->QueryRow("SELECT secret FROM u WHERE email = ?", {email});  // success: not logged
  // The log is expected to name the caller's file and line, so the QueryRow call has to stay on
  // the very next line; anything put between them breaks the check on line below.
  int line = __LINE__ + 1;
  auto none = pool->QueryRow("SELECT secret FROM u WHERE secret = ?", {std::string("nope-") + digest});
  auto dup = pool->Exec("INSERT INTO u (email, secret) VALUES (?, ?)", {email, digest});
  auto bad = pool->Exec("INSERT INTO missing (v) VALUES (?)", {digest});
  std::string out = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(ok);
  ASSERT_FALSE(none);
  // A query that matches nothing is an error for QueryRow, with a sentinel that callers can test
  // for.
  EXPECT_TRUE(errors::Is(none.error(), sql::ErrNoRows));
  EXPECT_EQ(none.error().Text(), "record not found");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().Text().find("Duplicate entry"), std::string::npos) << dup.error().Text();
  ASSERT_FALSE(bad);

  EXPECT_NE(out.find(std::string(__FILE__) + ":" + std::to_string(line) + " "), std::string::npos) << out;
  EXPECT_NE(out.find("record not found\n"), std::string::npos) << out;
  // The count tells two outcomes apart: 0 for a query that ran and matched nothing, a dash for a
  // statement that failed.
  EXPECT_NE(out.find("[rows:0]\033[0m SELECT secret FROM u WHERE secret = ?\n"), std::string::npos) << out;
  // The server's own message quotes the repeated key, here the e-mail address, so the log must
  // have it replaced by a question mark.
  EXPECT_NE(out.find("Duplicate entry '?' for key"), std::string::npos) << out;
  EXPECT_NE(out.find("[rows:-]\033[0m INSERT INTO u (email, secret) VALUES (?, ?)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("doesn't exist"), std::string::npos) << out;
  EXPECT_EQ(out.find(email), std::string::npos) << out;
  // The lookup that found nothing was bound to a text containing this digest, so this covers its
  // log entry as well as those of the two failed inserts.
  EXPECT_EQ(out.find(digest), std::string::npos) << out;
  EXPECT_EQ(out.find("SELECT secret FROM u WHERE email"), std::string::npos)
      << "a success was logged: " << out;
}

TEST_F(PoolTest, MaxOpenOneSerialisesConcurrentCallersOnOneConnection) {
  opts_.max_open = 1;
  opts_.max_idle = 1;
  // The monitor watches over one lasting connection of its own: the fixture's short-lived
  // connections linger in the process list for a moment after they close and would count.
  auto watcher = OpenPool(opts_);
  // Counts the connections to this test's database other than the watcher's own. A failed query
  // gives -1, which is not 0, so the wait below goes on, and which can never raise the maximum
  // kept by the monitor.
  auto others = [&] {
    auto r = watcher->QueryRow(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND ID <> CONNECTION_ID()",
        {db_->Name()});
    return r ? static_cast<int>(r->Int(0)) : -1;
  };
  for (int i = 0; i < 500 && others() != 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(others(), 0) << "connections of earlier steps did not go away";
  // Opened only after the count has reached 0, so whatever the monitor sees from here on belongs
  // to this pool.
  auto pool = OpenPool(opts_);
  std::atomic<bool> done{false};
  std::atomic<int> most_seen{0};
  std::thread monitor([&] {
    while (!done) {
      // Only this thread writes most_seen, so the separate load and store cannot lose an update.
      most_seen = std::max(most_seen.load(), others());
      std::this_thread::sleep_for(2ms);
    }
  });
  // 80 statements of at least 5 ms each: on one connection they take 400 ms or more, long enough
  // for the monitor to sample many times.
  constexpr int kThreads = 8, kEach = 10;
  std::mutex mu;
  std::set<uint64_t> ids;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.emplace_back([&] {
      for (int k = 0; k < kEach; ++k) {
        auto r = pool->QueryRow("SELECT CONNECTION_ID(), SLEEP(0.005)");
        if (!r) {
          ++failures;
          continue;
        }
        std::lock_guard lk(mu);
        ids.insert(r->Uint(0));
      }
    });
  }
  for (auto& t : workers) t.join();
  // Set only after the workers have finished, so the monitor watches the whole run.
  done = true;
  monitor.join();
  EXPECT_EQ(failures, 0);
  // Together with the next check: one id means that one connection served the callers, and the
  // monitor's maximum means that no spare one was opened beside it.
  EXPECT_EQ(ids.size(), 1u) << "more than one connection served the callers";
  EXPECT_LE(most_seen, 1);
}

// Request coroutines on four network threads at the bound: whatever the bound (below the thread
// count each thread's share is none, and every thread is served in turn), every statement runs,
// the threads are served side by side (each has had a statement answered before any has had
// all of its own), and the connections never pass the bound.
TEST_F(PoolTest, AtTheBoundEveryNetworkThreadIsServedWithinTheBound) {
  constexpr int kLoops = 4, kCoroutines = 16, kEach = 5;
  for (const int bound : {1, 3, 8}) {
    SCOPED_TRACE("MaxOpenConns " + std::to_string(bound));
    opts_.max_open = bound;
    opts_.max_idle = bound;
    auto pool = OpenPool(opts_);
    std::atomic<bool> done{false};
    std::atomic<int> most_open{0};
    std::thread monitor([&] {
      while (!done) {
        most_open = std::max(most_open.load(), pool->GetStats().open);
        std::this_thread::sleep_for(1ms);
      }
    });
    std::mutex mu;
    std::set<uint64_t> ids;
    std::atomic<int> failures{0};
    std::array<std::atomic<int>, kLoops> ran{};
    std::array<Clock::time_point, kLoops> first{}, last{};  // each written by its loop's thread
    std::vector<std::thread> threads;
    for (int l = 0; l < kLoops; ++l) {
      threads.emplace_back([&, l] {
        boost::asio::io_context io;
        fiber::Loop loop(io);
        for (int k = 0; k < kCoroutines; ++k) {
          fiber::Spawn(
              loop,
              [&] {
                for (int i = 0; i < kEach; ++i) {
                  auto r = pool->QueryRow("SELECT CONNECTION_ID(), SLEEP(0.001)");
                  if (!r) {
                    ++failures;
                    continue;
                  }
                  if (++ran[l] == 1) first[l] = Clock::now();
                  last[l] = Clock::now();
                  std::lock_guard lk(mu);
                  ids.insert(r->Uint(0));
                }
              },
              boost::asio::detached);
        }
        io.run_for(60s);  // a thread never served stops here, and its count below tells
      });
    }
    for (auto& t : threads) t.join();
    done = true;
    monitor.join();
    EXPECT_EQ(failures, 0);
    for (int l = 0; l < kLoops; ++l) EXPECT_EQ(ran[l], kCoroutines * kEach) << "thread " << l;
    EXPECT_LT(*std::max_element(first.begin(), first.end()), *std::min_element(last.begin(), last.end()))
        << "a thread had all its statements answered before another had one";
    EXPECT_LE(static_cast<int>(ids.size()), bound) << "connections that served";
    EXPECT_LE(most_open, bound) << "connections open at once";
  }
}

// Each block closes its pool before the next one opens, but opts_ carries over: the last block
// still has the max_idle of 2 set by the second, without which no connection would be kept to
// compare.
TEST_F(PoolTest, IdleAndLifetimeLimits) {
  {
    opts_.max_idle = 0;  // nothing kept: each statement has its own connection
    auto pool = OpenPool(opts_);
    uint64_t a = ConnectionId(*pool), b = ConnectionId(*pool);
    EXPECT_NE(a, b);
    WaitGone(*db_, b);
  }
  {
    opts_.max_idle = 2;
    opts_.max_lifetime = 300ms;
    auto pool = OpenPool(opts_);
    uint64_t a = ConnectionId(*pool);
    EXPECT_EQ(ConnectionId(*pool), a) << "an idle connection is reused";
    // 400 ms is past the 300 ms lifetime. The last block sleeps just as long with the limit off,
    // so the limit alone makes the difference.
    std::this_thread::sleep_for(400ms);
    uint64_t b = ConnectionId(*pool);
    EXPECT_NE(a, b) << "a connection past its lifetime is retired";
    // The retired connection must also be closed on the server, not merely set aside by the pool.
    WaitGone(*db_, a);
  }
  {
    opts_.max_lifetime = 0ns;  // never retired for age
    auto pool = OpenPool(opts_);
    uint64_t a = ConnectionId(*pool);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(ConnectionId(*pool), a);
  }
}

// A connection idle for over a second is checked before use; one killed meanwhile is
// replaced without the caller noticing.
// Idle for a moment (not checked before use: the read meets the closed connection and runs
// again on a new one) or for longer (checked, and replaced before the read).
TEST_F(PoolTest, AnIdleConnectionKilledOnTheServerIsReplacedUnnoticed) {
  for (const auto idle : {0ms, 1100ms}) {
    SCOPED_TRACE("idle " + std::to_string(idle.count()) + " ms");
    auto pool = OpenPool(opts_);
    uint64_t a = ConnectionId(*pool);
    db_->Exec("KILL " + std::to_string(a));
    WaitGone(*db_, a);
    std::this_thread::sleep_for(idle);
    testing::internal::CaptureStdout();
    auto r = pool->QueryRow("SELECT CONNECTION_ID()");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_NE(r->Uint(0), a);
    EXPECT_EQ(out, "");
  }
}

TEST_F(PoolTest, AStatementWhoseConnectionDiesFailsOnceAndIsNotRunAgain) {
  // MyISAM keeps the rows written before the kill, so a second run would show.
  db_->Exec("CREATE TABLE c (n INT) ENGINE=MyISAM");
  opts_.max_open = 1;
  auto pool = OpenPool(opts_);
  // Starts out as a success, so the check for failure passes only if the writer thread has really
  // stored an error.
  errors::Result<sql::ExecResult> result = sql::ExecResult{};
  std::thread writer(
      [&] { result = pool->Exec("INSERT INTO c (n) VALUES (?), (SLEEP(30) + 2)", {int64_t{1}}); });
  testing::internal::CaptureStdout();
  // The first row is written before the second is evaluated, and that one sleeps for 30 seconds,
  // so the kill arrives with exactly one row stored. SLEEP gives 0, or 1 when interrupted, so a
  // second row would hold 2 or 3 and never be counted as a 1.
  uint64_t id = WaitRunning(*db_, "INSERT INTO c");
  db_->Exec("KILL " + std::to_string(id));
  writer.join();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result) << "the killed statement reported success";
  EXPECT_NE(out.find("INSERT INTO c (n) VALUES (?), (SLEEP(30) + 2)\n"), std::string::npos) << out;

  // With max_open at 1 the dead connection must have given up its place, or this call could not
  // get a new one.
  auto after = pool->QueryRow("SELECT COUNT(*), CONNECTION_ID() FROM c WHERE n = 1");
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(after->Int(0), 1) << "the statement ran again";
  EXPECT_NE(after->Uint(1), id);
  // Counts all rows, so it also shows that the interrupted second row was not stored.
  EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM c")[0][0], "1");
}

// A statement chosen as a deadlock's victim (error 1213, as a Galera node reports a write that
// lost certification) was rolled back whole: the pool runs it again, and it takes effect once.
// A repeated unique key is told apart.
TEST_F(PoolTest, AStatementThatLosesAConflictRunsAgainAndTakesEffectOnce) {
  db_->Exec("CREATE TABLE t (id INT PRIMARY KEY, v INT NOT NULL)");
  db_->Exec("INSERT INTO t VALUES (1, 0), (2, 0)");
  // Rows the session changes first, so its transaction weighs more and the pool's is the victim.
  db_->Exec("CREATE TABLE heavy (id INT PRIMARY KEY, v INT NOT NULL)");
  // seq_1_to_200 is a virtual table of MariaDB's Sequence engine that yields the numbers 1 to 200.
  db_->Exec("INSERT INTO heavy SELECT seq, 0 FROM seq_1_to_200");
  auto pool = OpenPool(opts_);
  // The counter covers the whole server, so a deadlock caused by another program would count as
  // well; that is why this runs on a server of its own.
  auto deadlocks = [&] {
    return std::stoll(*db_->Query("SHOW GLOBAL STATUS LIKE 'Innodb_deadlocks'")[0][1]);
  };
  const long long before = deadlocks();
  testsupport::Session session = db_->OpenSession();
  session.Exec("BEGIN");
  session.Exec("UPDATE heavy SET v = v + 1");
  // Locks row 2 and keeps the lock until COMMIT, as the session stays inside its transaction.
  session.Exec("UPDATE t SET v = v + 10 WHERE id = 2");
  errors::Result<sql::ExecResult> result = sql::ExecResult{};
  // ORDER BY id fixes the lock order: row 1 is taken first, then the statement blocks on row 2. In
  // the other order it would wait while holding nothing and no cycle could form.
  std::thread writer([&] { result = pool->Exec("UPDATE t SET v = v + 1 WHERE id IN (1, 2) ORDER BY id"); });
  // The opening also fits the session's own update with v + 10, but that one has finished, and an
  // idle connection shows no statement in the process list.
  WaitRunning(*db_, "UPDATE t SET v = v + 1");
  // It holds row 1 once it waits for row 2.
  const std::string waiting =
      "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT' AND "
      "trx_mysql_thread_id IN (SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
      db_->Name() + "')";
  for (int i = 0; i < 500 && db_->Query(waiting)[0][0] != "1"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  session.Exec("UPDATE t SET v = v + 10 WHERE id = 1");  // closes the cycle: the pool's statement loses
  session.Exec("COMMIT");
  writer.join();
  EXPECT_GT(deadlocks(), before) << "no deadlock happened";
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->affected, 2u);
  // Each row starts at 0 and gets 10 from the session and 1 from the pool, so 11. A lost statement
  // would leave 10; one applied twice would leave 12.
  EXPECT_EQ(db_->Query("SELECT GROUP_CONCAT(v ORDER BY id) FROM t")[0][0], "11,11");

  // Id 1 exists already. Running this again could never succeed, so it must come back as a
  // duplicate key and not as a conflict.
  auto twice = pool->Exec("INSERT INTO t VALUES (1, 5)");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(sql::ErrDuplicateKey)) << twice.error().Text();
  EXPECT_FALSE(twice.error().Is(sql::ErrConflict));
}

TEST_F(PoolTest, SchemaStatementsRunPreparedAndCachedStatementsFollowSchemaChanges) {
  opts_.max_open = 1;  // one connection, so every statement below meets its cached form
  auto pool = OpenPool(opts_);
  const char* create = "CREATE TABLE IF NOT EXISTS `m` (`id` BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY)";
  const char* columns =
      "SELECT `COLUMN_NAME` FROM `information_schema`.`COLUMNS` WHERE `TABLE_SCHEMA` = DATABASE() AND "
      "`TABLE_NAME` = ?"
      " ORDER BY `ORDINAL_POSITION`";
  // The second pass sends the same text on the same connection; IF NOT EXISTS lets it succeed.
  for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(pool->Exec(create)) << "pass " << pass;
  auto before = pool->Query("SELECT * FROM `m`");
  ASSERT_TRUE(before);
  ASSERT_TRUE(pool->Exec("INSERT INTO `m` () VALUES ()"));
  // The same text as the SELECT before the insert and the one after ALTER TABLE. It is first
  // prepared for one column and must later return two.
  before = pool->Query("SELECT * FROM `m`");
  ASSERT_EQ(before->at(0).Size(), 1u);

  ASSERT_TRUE(pool->Exec("ALTER TABLE `m` ADD COLUMN `token_hash` VARCHAR(64) NOT NULL DEFAULT 'h'"));
  // Works because the table holds a single row: two rows with the default 'h' would break the
  // unique index.
  ASSERT_TRUE(pool->Exec("CREATE UNIQUE INDEX `idx_m_token_hash` ON `m` (`token_hash`)"));
  auto names = pool->Query(columns, {std::string("m")});
  ASSERT_TRUE(names) << names.error().Text();
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[1].Text(0), "token_hash");
  auto after = pool->Query("SELECT * FROM `m`");
  ASSERT_TRUE(after) << after.error().Text();
  ASSERT_EQ(after->at(0).Size(), 2u);
  EXPECT_EQ(after->at(0).Text(1), "h");
}

TEST_F(PoolTest, AConnectionKeepsABoundedNumberOfStatementsPrepared) {
  opts_.max_open = 1;
  auto pool = OpenPool(opts_);
  // The number is part of the text, so these are 300 different statements and none can reuse
  // another's prepared form.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(pool->QueryRow("SELECT " + std::to_string(i) + " + ?", {int64_t{1}}));
  }
  // The same connection's own counters: statements prepared and not yet closed.
  auto rows =
      pool->Query("SHOW SESSION STATUS WHERE `Variable_name` IN ('Com_stmt_prepare', 'Com_stmt_close')");
  ASSERT_TRUE(rows) << rows.error().Text();
  std::map<std::string, int64_t> n;
  for (const auto& r : *rows) n[r.Text(0)] = r.Int(1);
  EXPECT_GE(n["Com_stmt_prepare"], 300);
  // Without any closing the difference would be at least 300, so the bound holds only if the
  // connection gives up older statements as new ones arrive.
  EXPECT_LE(n["Com_stmt_prepare"] - n["Com_stmt_close"], 66);
}

TEST_F(PoolTest, OpenFailsAtOnceOnWrongCredentialsOrDatabase) {
  sql::Options wrong = opts_;
  wrong.password = "not-the-password";
  auto a = sql::Pool::Open(wrong);
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().Text().find("Access denied"), std::string::npos) << a.error().Text();
  EXPECT_EQ(a.error().Text().find("not-the-password"), std::string::npos);
  // Starts again from the good options, so the database name is the only thing wrong in the second
  // attempt.
  wrong = opts_;
  wrong.database = db_->Name() + "_missing";
  auto b = sql::Pool::Open(wrong);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().Text().find("Unknown database"), std::string::npos) << b.error().Text();
}

}  // namespace
