// The server going away and coming back, simulated by a TCP relay in front of the test
// MariaDB that can drop every connection and stop listening (the shared server itself
// keeps running for the other tests).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "common/support.hpp"
#include "platform/sql/sql.hpp"

namespace {

using namespace std::chrono_literals;

// One thread accepts, and one more for each connection copies bytes both ways; stop_ is the signal
// that ends them. Up and Down must alternate: Up opens a listener and starts its thread, Down
// joins the threads and closes the descriptor. The constructor calls Up and the destructor calls
// Down, so a test that calls Down itself calls Up again before it ends.
class Relay {
 public:
  explicit Relay(int target) : target_(target) { Up(); }
  ~Relay() { Down(); }
  int Port() const { return port_; }

  void Up() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // port_ is 0 on the first call, so the kernel picks a free port. Later calls bind that same
    // number again, so a pool opened before the outage finds the relay at its old address.
    sockaddr_in a = Loopback(port_);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0) {
      throw std::runtime_error("relay cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Cleared before the thread starts, or Accept would see the old true and return at once.
    stop_ = false;
    threads_.emplace_back([this] { Accept(); });
  }

  // As a server that died: every connection reset, nothing listening.
  void Down() {
    stop_ = true;
    // The listener is closed only after this join, since Accept polls it until then. The join
    // covers the pumps too, because Accept joins them before it returns.
    for (auto& t : threads_) t.join();
    threads_.clear();
    ::close(listener_);
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  void Accept() {
    std::vector<std::thread> pipes;
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 20 ms limit makes the loop look at stop_ again even when nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = Loopback(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      pipes.emplace_back([this, client, server] { Pump(client, server); });
    }
    for (auto& t : pipes) t.join();
  }

  void Pump(int a, int b) {
    char buf[65536];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop_) {
      if (::poll(p, 2, 20) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        // A hang-up or an error sets revents as well; the read below then returns 0 or -1 and ends
        // the pair. A short write ends it too, as the stream would go on with bytes missing.
        if (p[i].revents == 0) continue;
        ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0 || ::write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) closed = true;
      }
      if (closed) break;
    }
    // A reset, not a polite close: the peer learns at once that the connection is gone.
    linger hard{1, 0};
    ::setsockopt(a, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(a);
    ::close(b);
  }

  int target_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

class OutageTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = testsupport::Database::Create();
    // The pool under test works on tables of its own, so it signs in as the administrator.
    opts_ = db_->PoolOptions();
    // The relay must take the server's port from opts_ first, because that field is then replaced
    // by the relay's own port.
    relay_ = std::make_unique<Relay>(opts_.port);
    opts_.host = "127.0.0.1";
    opts_.port = relay_->Port();
  }
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<Relay> relay_;
  sql::Options opts_;
};

TEST_F(OutageTest, CallsFailWhileTheServerIsDownAndWorkAgainAfter) {
  opts_.max_open = 2;
  auto pool = sql::Pool::Open(opts_);
  ASSERT_TRUE(pool) << pool.error().Text();
  // Shows that the way through the relay works before it is cut, so the failures below come from
  // the outage.
  ASSERT_TRUE((*pool)->Query("SELECT 1"));

  relay_->Down();
  testing::internal::CaptureStdout();
  // More callers than connections: the waiting ones must fail too, not hang.
  std::atomic<int> failed{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&] {
      if (!(*pool)->QueryRow("SELECT 1")) ++failed;
    });
  }
  for (auto& t : callers) t.join();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(failed, 6);
  EXPECT_NE(out.find("[rows:-]\033[0m SELECT 1\n"), std::string::npos) << out;

  relay_->Up();
  // The pool is the one opened before the outage, so it has to dial again by itself.
  auto back = (*pool)->QueryRow("SELECT 2");
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Int(0), 2);
}

TEST_F(OutageTest, OpenFailsAtOnceWhenNothingListens) {
  relay_->Down();
  auto pool = sql::Pool::Open(opts_);
  ASSERT_FALSE(pool);
  EXPECT_NE(pool.error().Text().find("Can't connect"), std::string::npos) << pool.error().Text();
  relay_->Up();
}

TEST_F(OutageTest, AServerThatNeverGreetsFailsTheConnectionInsteadOfHanging) {
  // Listening but never answering: the kernel completes the TCP handshake, the greeting
  // never comes (a frozen server).
  int mute = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(mute, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(mute, reinterpret_cast<sockaddr*>(&a), &len);
  opts_.port = ntohs(a.sin_port);
  // Bounds the wait for the greeting: the test costs about a second.
  opts_.connect_timeout = std::chrono::seconds(1);
  auto pool = sql::Pool::Open(opts_);
  ::close(mute);
  ASSERT_FALSE(pool);
  EXPECT_NE(pool.error().Text().find("handshake"), std::string::npos) << pool.error().Text();
}

TEST_F(OutageTest, WritesDuringRepeatedOutagesAreNeitherLostNorDoubled) {
  // v has no unique key, so a statement run twice leaves two rows that can be counted, instead of
  // a refused insert.
  db_->Exec("CREATE TABLE w (v BIGINT NOT NULL)");
  opts_.max_open = 4;
  auto pool = sql::Pool::Open(opts_);
  ASSERT_TRUE(pool) << pool.error().Text();

  std::atomic<bool> done{false};
  std::atomic<int64_t> next{0};
  std::mutex mu;
  std::vector<int64_t> acknowledged;
  std::vector<std::thread> writers;
  testing::internal::CaptureStdout();  // the failures while down are logged
  for (int i = 0; i < 6; ++i) {
    writers.emplace_back([&] {
      while (!done) {
        int64_t v = ++next;
        if ((*pool)->Exec("INSERT INTO w (v) VALUES (?)", {v})) {
          std::lock_guard lk(mu);
          acknowledged.push_back(v);
        }
      }
    });
  }
  // Each cycle is at least 150 ms up and 100 ms down; with the last 150 ms the writers run for 900
  // ms or more and end while the relay is up.
  for (int cycle = 0; cycle < 3; ++cycle) {
    std::this_thread::sleep_for(150ms);
    relay_->Down();
    std::this_thread::sleep_for(100ms);
    relay_->Up();
  }
  std::this_thread::sleep_for(150ms);
  done = true;
  for (auto& t : writers) t.join();
  (void)testing::internal::GetCapturedStdout();

  ASSERT_TRUE((*pool)->Exec("INSERT INTO w (v) VALUES (?)", {int64_t{-1}}))
      << "no recovery after the outages";
  std::map<int64_t, int> stored;
  for (const auto& row : db_->Query("SELECT v FROM w")) ++stored[std::stoll(*row[0])];
  for (const auto& [v, n] : stored) EXPECT_EQ(n, 1) << "value " << v << " written " << n << " times";
  // Checked in this direction only: a cut can lose the reply to an insert that was stored, so a
  // value may be in the table without being acknowledged.
  for (int64_t v : acknowledged)
    EXPECT_EQ(stored.count(v), 1u) << "acknowledged write " << v << " is missing";
  // Guards against a run in which hardly any write succeeded and the checks above had nothing to
  // compare.
  EXPECT_GT(acknowledged.size(), 10u);
}

}  // namespace
