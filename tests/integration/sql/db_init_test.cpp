// Start-up with a reachable server: the success line, a usable handle, limits taken from
// the configuration, and no second pool on a second Init.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/db/db.hpp"
#include "common/support.hpp"

namespace {

TEST(DbInit, OpensThePoolFromTheConfigurationOnce) {
  auto fixture = testsupport::Database::Create();
  for (const auto& [k, v] : fixture->ServerEnv()) ::setenv(k.c_str(), v.c_str(), 1);
  ::setenv("MaxOpenConns", "1", 1);

  testing::internal::CaptureStderr();
  db::Init();
  auto first = db::DB;
  db::Init();
  std::string err = testing::internal::GetCapturedStderr();

  ASSERT_NE(first, nullptr) << err;
  EXPECT_EQ(db::DB, first);
  auto h = db::Handle();
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, first.get());
  const std::string line = " ✓ Database connection established successfully\n";
  size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "logged twice: " << err;
  EXPECT_EQ(err.find("No connection to database"), std::string::npos) << err;

  auto row = (*h)->QueryRow("SELECT DATABASE()");
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(row->Text(0), fixture->Name());

  // MaxOpenConns=1: two callers at once share the one connection.
  uint64_t ids[2];
  std::thread other([&] { ids[1] = (*h)->QueryRow("SELECT CONNECTION_ID(), SLEEP(0.2)")->Uint(0); });
  ids[0] = (*h)->QueryRow("SELECT CONNECTION_ID(), SLEEP(0.2)")->Uint(0);
  other.join();
  EXPECT_EQ(ids[0], ids[1]);
}

}  // namespace
