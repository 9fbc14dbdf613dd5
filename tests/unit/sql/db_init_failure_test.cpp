// Start-up without a reachable server: one error record, the handle absent for good.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "app/db/db.hpp"

namespace {

// A loopback port nobody listens on: bound, then closed.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // sin_port stays zero from the value initialisation, so bind lets the kernel choose a free port;
  // getsockname then reads the chosen number back into the same structure before the descriptor is
  // closed.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port is held in network byte order. Without the swap a little-endian machine would return
  // another number: 3306 is 0x0CEA and would come out as 0xEA0C, which is 59916.
  return ntohs(a.sin_port);
}

TEST(DbInit, UnreachableServerLeavesTheHandleAbsentForGood) {
  ::setenv("DB_HOST", "127.0.0.1", 1);
  ::setenv("DB_PORT", std::to_string(ClosedPort()).c_str(), 1);
  ::setenv("DB_USER", "nobody", 1);
  ::setenv("DB_PASSWORD", "pw-that-must-not-be-logged", 1);
  ::setenv("DB_NAME", "kelvo", 1);

  // One capture spans both calls, so a record written by the second would be found by the search
  // for a repeat below.
  testing::internal::CaptureStderr();
  db::Init();
  db::Init();  // no second attempt
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(db::DB, nullptr);
  auto h = db::Handle();
  ASSERT_FALSE(h);
  EXPECT_TRUE(errors::Is(h.error(), db::ErrNoConnection));
  EXPECT_EQ(h.error().Text(), "no database connection");

  const std::string line =
      "ERROR ⚠️ No connection to database was possible to establish error=\"failed to connect to "
      "database: ";
  // The assertion must come before the second search: npos + 1 wraps to 0, which would start that
  // search again from the beginning of the text.
  size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "logged twice: " << err;
  EXPECT_EQ(err.find("✓ Database connection established successfully"), std::string::npos);
  EXPECT_EQ(err.find("pw-that-must-not-be-logged"), std::string::npos);
}

// Here newMySQLDB is called directly and hands its error to the caller, where Init leaves a log
// record and an absent handle. The port is not set, so the case rests on the default in
// DatabaseConfig.
TEST(DbInit, PortZeroFailsInsteadOfReachingTheDefaultPort) {
  config::DatabaseConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.User = "u";
  cfg.Name = "d";
  auto pool = db::newMySQLDB(cfg);
  ASSERT_FALSE(pool);
  EXPECT_TRUE(pool.error().Text().starts_with("failed to connect to database: ")) << pool.error().Text();
}

}  // namespace
