// Pool::Transaction against a real MariaDB: commit, rollback on a failure of the work, a lost
// conflict (a deadlock) run again from the start, and a text too long for its column.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <thread>

#include "common/support.hpp"
#include "platform/sql/sql.hpp"

namespace {

class Transaction : public testing::Test {
 protected:
  void SetUp() override {
    db_ = testsupport::Database::Create();
    db_->Exec("CREATE TABLE t (id INT PRIMARY KEY, v INT NOT NULL, name VARCHAR(3) NOT NULL DEFAULT '')");
    db_->Exec("INSERT INTO t (id, v) VALUES (1, 0), (2, 0)");
    auto pool = sql::Pool::Open(db_->PoolOptions());
    ASSERT_TRUE(pool) << pool.error().Text();
    pool_ = *pool;
  }
  std::string V(int id) { return *db_->Query("SELECT v FROM t WHERE id = " + std::to_string(id))[0][0]; }

  std::unique_ptr<testsupport::Database> db_;
  std::shared_ptr<sql::Pool> pool_;
};

TEST_F(Transaction, CommitsOrRollsBackWhole) {
  auto done = pool_->Transaction([](sql::Tx& tx) -> errors::Result<> {
    for (int id : {1, 2}) {
      if (auto r = tx.Exec("UPDATE t SET v = v + 1 WHERE id = ?", {int64_t{id}}); !r)
        return errors::Fail(r.error());
    }
    return {};
  });
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(V(1), "1");
  EXPECT_EQ(V(2), "1");

  const errors::Error refused = errors::New("refused");
  auto undone = pool_->Transaction([&](sql::Tx& tx) -> errors::Result<> {
    if (auto r = tx.Exec("UPDATE t SET v = 10 WHERE id = 1"); !r) return errors::Fail(r.error());
    auto rows = tx.Query("SELECT v FROM t WHERE id = 1");
    if (!rows || rows->front().Int(0) != 10) return errors::Fail(errors::New("own write not seen"));
    return errors::Fail(refused);
  });
  ASSERT_FALSE(undone);
  EXPECT_TRUE(undone.error().Is(refused)) << undone.error().Text();
  EXPECT_EQ(V(1), "1");
  // The connection went back to the pool outside any transaction: a plain write sticks.
  ASSERT_TRUE(pool_->Exec("UPDATE t SET v = 5 WHERE id = 2"));
  EXPECT_EQ(V(2), "5");
}

// Two transactions that lock the two rows in opposite orders: the server rolls one back as a
// deadlock, and that one runs again, work included, so both take effect once.
TEST_F(Transaction, LostConflictRunsAgainFromTheStart) {
  std::barrier bothHoldOne(2);
  std::atomic<int> runs{0};
  auto transfer = [&](int64_t first, int64_t second) {
    bool waited = false;
    return pool_->Transaction([&](sql::Tx& tx) -> errors::Result<> {
      ++runs;
      if (auto r = tx.Exec("UPDATE t SET v = v + 1 WHERE id = ?", {first}); !r)
        return errors::Fail(r.error());
      if (!waited) {
        waited = true;
        bothHoldOne.arrive_and_wait();
      }
      if (auto r = tx.Exec("UPDATE t SET v = v + 1 WHERE id = ?", {second}); !r)
        return errors::Fail(r.error());
      return {};
    });
  };
  errors::Result<> a, b;
  std::thread other([&] { b = transfer(2, 1); });
  a = transfer(1, 2);
  other.join();
  ASSERT_TRUE(a) << a.error().Text();
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(V(1), "2");
  EXPECT_EQ(V(2), "2");
}

TEST_F(Transaction, TextTooLongNamesItsColumn) {
  auto r = pool_->Exec("UPDATE t SET name = ? WHERE id = 1", {std::string("four")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(sql::ErrDataTooLong)) << r.error().Text();
  EXPECT_EQ(sql::TooLongColumn(r.error()), "name");
  EXPECT_EQ(sql::TooLongColumn(errors::Wrap("database error", r.error())), "name");
  EXPECT_EQ(sql::TooLongColumn(errors::New("Data too long for column 'x' at row 1")), "");
  EXPECT_EQ(*db_->Query("SELECT name FROM t WHERE id = 1")[0][0], "");
}

}  // namespace
