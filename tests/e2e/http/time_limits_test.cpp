// The connection time limits of kelvo-server, each set small: a client that dribbles its
// header or its body, one that stops reading a large answer, and one that idles on a
// kept-alive connection is closed after its own limit, and not before.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/support.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kHeaderLimit = 600ms;
constexpr auto kReadLimit = 1500ms;
constexpr auto kWriteLimit = 1s;
constexpr auto kIdleLimit = 2s;

std::string Ms(std::chrono::milliseconds d) { return std::to_string(d.count()) + "ms"; }

// A raw client connection to 127.0.0.1:port; `rcvbuf` > 0 shrinks its receive buffer first.
class Client {
 public:
  explicit Client(int port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("cannot connect");
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False once the server has closed the connection.
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until `until` appears in what was read, the server closes, or `wait` passes.
  // Returns whether the server closed; the bytes land in `got`.
  bool Read(std::string& got, std::chrono::milliseconds wait, std::string_view until = {}) {
    const auto end = Clock::now() + wait;
    char buf[65536];
    while (Clock::now() < end) {
      if (!until.empty() && got.find(until) != std::string::npos) return false;
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, left.count()))) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      got.append(buf, static_cast<size_t>(n));
    }
    return false;
  }

 private:
  int fd_ = -1;
};

class TimeLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = testsupport::Database::Create().release();
    testsupport::ServerOptions o;
    o.env = db_->ServerEnv();
    o.env["SERVER_READ_HEADER_TIMEOUT"] = Ms(kHeaderLimit);
    o.env["SERVER_READ_TIMEOUT"] = Ms(kReadLimit);
    o.env["SERVER_WRITE_TIMEOUT"] = Ms(kWriteLimit);
    o.env["SERVER_IDLE_TIMEOUT"] = Ms(kIdleLimit);
    server_ = testsupport::Server::Start(o).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
  }
  static int Port() { return server_->Port(); }

  // How long the server took to close `c` from now, reading (and dropping) what it sends
  // meanwhile; fails the test when it has not closed within `limit` and a margin.
  static std::chrono::milliseconds ClosedAfter(Client& c, std::chrono::milliseconds limit,
                                               std::string* got = nullptr) {
    const auto start = Clock::now();
    std::string sink;
    EXPECT_TRUE(c.Read(got ? *got : sink, limit + 3s)) << "still open " << Ms(limit + 3s) << " later";
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  static inline testsupport::Database* db_ = nullptr;
  static inline testsupport::Server* server_ = nullptr;
};

constexpr std::string_view kHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

TEST_F(TimeLimits, DribbledHeaderIsCutAtTheHeaderLimit) {
  Client c(Port());
  const auto start = Clock::now();
  ASSERT_TRUE(c.Send("GET /health HTTP/1.1\r\nHost: x\r\n"));
  // One byte of a header field every 100 ms: the read never stalls, but never ends either.
  bool open = true;
  while (open && Clock::now() - start < kHeaderLimit + 3s) {
    std::this_thread::sleep_for(100ms);
    open = c.Send("X");
  }
  std::string got;
  if (open) {
    EXPECT_TRUE(c.Read(got, 1s)) << "the dribbling client was never cut off";
  }
  const auto took = Clock::now() - start;
  EXPECT_GE(took, kHeaderLimit);
  EXPECT_LT(took, kHeaderLimit + 2s);
  EXPECT_EQ(got, "") << "closed without an answer";
}

TEST_F(TimeLimits, DribbledBodyIsCutAtTheReadLimit) {
  Client c(Port());
  const auto start = Clock::now();
  ASSERT_TRUE(
      c.Send("POST /api/v1/public/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Content-Length: 1000\r\n\r\n"));
  bool open = true;
  while (open && Clock::now() - start < kReadLimit + 3s) {
    std::this_thread::sleep_for(100ms);
    open = c.Send(" ");
  }
  std::string got;
  if (open) {
    EXPECT_TRUE(c.Read(got, 1s)) << "the dribbling client was never cut off";
  }
  const auto took = Clock::now() - start;
  EXPECT_GE(took, kReadLimit) << "the header limit does not cut a body that is under way";
  EXPECT_LT(took, kReadLimit + 2s);
  EXPECT_EQ(got, "");
}

// An answer of 16 MiB to a client that reads nothing: the server stops writing at the write
// limit; what the kernel's buffers already held still arrives, then the end.
TEST_F(TimeLimits, ClientThatStopsReadingIsCutAtTheWriteLimit) {
  constexpr size_t kSize = 16u << 20;
  {
    std::ofstream big(server_->Dir() + "/assets/public/big.bin", std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (size_t i = 0; i < kSize / block.size(); ++i) big << block;
  }
  Client c(Port(), 4096);
  ASSERT_TRUE(c.Send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(kWriteLimit + 1500ms);
  std::string got;
  const auto start = Clock::now();
  EXPECT_TRUE(c.Read(got, 10s)) << "the server still writes";
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 200);
  EXPECT_LT(got.size(), kSize) << "the whole answer arrived";
  // A reader that keeps up gets all of it.
  Client reader(Port());
  ASSERT_TRUE(reader.Send("GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string all;
  EXPECT_TRUE(reader.Read(all, 20s));
  EXPECT_GT(all.size(), kSize);
}

// Between requests only the idle limit counts: a pause longer than the header limit is fine,
// one longer than the idle limit closes the connection.
TEST_F(TimeLimits, KeptAliveConnectionIsClosedAtTheIdleLimit) {
  Client c(Port());
  std::string got;
  ASSERT_TRUE(c.Send(kHealth));
  ASSERT_FALSE(c.Read(got, 5s, "\"status\"")) << got;
  ASSERT_TRUE(got.starts_with("HTTP/1.1 200")) << got;

  std::this_thread::sleep_for(kHeaderLimit + 400ms);
  got.clear();
  ASSERT_TRUE(c.Send(kHealth)) << "closed before the idle limit";
  ASSERT_FALSE(c.Read(got, 5s, "\"status\"")) << got;
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;

  got.clear();
  const auto took = ClosedAfter(c, kIdleLimit, &got);
  EXPECT_GE(took, kIdleLimit - 100ms);
  EXPECT_LT(took, kIdleLimit + 2s);
  EXPECT_EQ(got.find("HTTP/1.1"), std::string::npos) << "the rest of the second answer only: " << got;
}

// A client that opens a connection and sends nothing is held to the header limit.
TEST_F(TimeLimits, SilentNewConnectionIsClosedAtTheHeaderLimit) {
  Client c(Port());
  std::string got;
  const auto took = ClosedAfter(c, kHeaderLimit, &got);
  EXPECT_GE(took, kHeaderLimit - 100ms);
  EXPECT_LT(took, kHeaderLimit + 2s);
  EXPECT_EQ(got, "");
}

}  // namespace
