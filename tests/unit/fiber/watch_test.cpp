// Watches: a coroutine's wait, queued right after a read or write that would block, reports
// readiness that arrives in between (the thread's poller has not looked since); many
// coroutines of one thread waiting on many sockets, in both directions, with another thread
// making them ready at random moments, miss no change; the rule of fiber.hpp (a watch goes
// before its descriptor closes, on its context's thread) is checked in builds with assertions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/fiber/await.hpp"
#include "platform/fiber/fiber.hpp"

namespace {

using namespace std::chrono_literals;

// A connected pair of stream sockets; side 0 is non-blocking (the waiting side).
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  }
  ~SocketPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

// Reads what `fd` holds; the count, or -1 when the read would block.
long ReadAll(int fd) {
  char buf[4096];
  long total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      total += n;
      continue;
    }
    if (n < 0 && errno == EAGAIN) return total > 0 ? total : -1;
    return total;
  }
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// Runs `fn` on a coroutine of a loop of its own, on this thread, to its end.
void OnCoroutine(std::function<void()> fn) {
  boost::asio::io_context io;
  fiber::Loop loop(io);
  std::exception_ptr failure;
  fiber::Spawn(loop, std::move(fn), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

TEST(Watch, AWaitAfterAReadThatWouldBlockReportsDataThatCameBeforeItWasQueued) {
  SocketPair p;
  OnCoroutine([&] {
    fiber::Watch w(p.fds[0]);
    // Registered with data present: the first wait reports it.
    ASSERT_EQ(::write(p.fds[1], "a", 1), 1);
    EXPECT_TRUE(w.Wait(fiber::Ready::Read, fiber::Deadline::After(10s)));
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      EXPECT_GT(ReadAll(p.fds[0]), 0);
      EXPECT_EQ(ReadAll(p.fds[0]), -1);
      // Arrives after the read found nothing and before the wait is queued.
      ASSERT_EQ(::write(p.fds[1], "b", 1), 1);
      ASSERT_TRUE(Readable(p.fds[0]));
      EXPECT_TRUE(w.Wait(fiber::Ready::Read, fiber::Deadline::After(10s)));
    }
    // Nothing arrives: the deadline ends the wait, and a later one still sees new data.
    EXPECT_GT(ReadAll(p.fds[0]), 0);
    EXPECT_FALSE(w.Wait(fiber::Ready::Read, fiber::Deadline::After(30ms)));
    ASSERT_EQ(::write(p.fds[1], "c", 1), 1);
    EXPECT_TRUE(w.Wait(fiber::Ready::Read, fiber::Deadline::After(10s)));
  });
}

// Readers and writers on one thread: each reader reads until its read would block, then
// waits; each writer fills its socket until a write would block, then waits for room. A
// thread on the other ends writes and drains at random moments. A change missed by a wait
// shows as a wait that reaches its deadline although its socket is ready.
TEST(Watch, ManyWaitsOnOneThreadMissNoChange) {
  constexpr int kPairs = 48;     // half read, half write
  constexpr long kBytes = 3000;  // written to each reader's socket, one or a few at a time
  constexpr int kDrains = 300;   // drains of each writer's socket
  std::vector<std::unique_ptr<SocketPair>> pairs;
  for (int i = 0; i < kPairs; ++i) pairs.push_back(std::make_unique<SocketPair>());
  for (int i = kPairs / 2; i < kPairs; ++i) {
    int small = 4096;
    ::setsockopt(pairs[i]->fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  std::atomic<int> missed{0}, readers_done{0}, writers_done{0};
  std::atomic<bool> stop{false};

  boost::asio::io_context io;
  fiber::Loop loop(io);
  std::exception_ptr failure;
  for (int i = 0; i < kPairs; ++i) {
    const int fd = pairs[i]->fds[0];
    const bool reader = i < kPairs / 2;
    fiber::Spawn(
        loop,
        [&, fd, reader, i] {
          fiber::Watch w(fd);
          std::minstd_rand rng(i);
          long got = 0;
          char block[1024] = {};
          while (!stop.load()) {
            if (reader) {
              long n = ReadAll(fd);
              if (n == 0) break;  // the other end closed
              if (n > 0) got += n;
              if (got >= kBytes) break;
            } else {
              while (::write(fd, block, sizeof block) > 0) {
              }
              if (errno != EAGAIN) break;
            }
            // A short stretch between the call that would block and the wait, for the other
            // thread's changes to fall into.
            const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 20);
            while (std::chrono::steady_clock::now() < spin_until) {
            }
            if (!w.Wait(reader ? fiber::Ready::Read : fiber::Ready::Write, fiber::Deadline::After(10s))) {
              missed.fetch_add(1);
              break;
            }
          }
          (reader ? readers_done : writers_done).fetch_add(1);
        },
        [&](std::exception_ptr e) {
          if (e && !failure) failure = e;
        });
  }

  std::thread other([&] {
    std::minstd_rand rng(7);
    std::vector<long> sent(kPairs / 2, 0);
    std::vector<int> drained(kPairs, 0);
    char buf[65536];
    for (;;) {
      bool more = false;
      for (int i = 0; i < kPairs / 2; ++i) {
        if (sent[i] >= kBytes) continue;
        more = true;
        const long n = std::min<long>(kBytes - sent[i], 1 + rng() % 3);
        const ssize_t w = ::send(pairs[i]->fds[1], buf, n, MSG_DONTWAIT);
        if (w > 0) sent[i] += w;
      }
      for (int i = kPairs / 2; i < kPairs; ++i) {
        if (drained[i] >= kDrains) continue;
        more = true;
        if (::recv(pairs[i]->fds[1], buf, sizeof buf, MSG_DONTWAIT) > 0) ++drained[i];
      }
      if (!more || missed.load() > 0) break;
      if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
    }
    // The writers go on until told to stop: room for their last wait until they all have.
    stop.store(true);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (writers_done.load() < kPairs / 2 && std::chrono::steady_clock::now() < until) {
      for (int i = kPairs / 2; i < kPairs; ++i) ::recv(pairs[i]->fds[1], buf, sizeof buf, MSG_DONTWAIT);
      std::this_thread::sleep_for(1ms);
    }
  });
  io.run();
  other.join();
  if (failure) std::rethrow_exception(failure);
  EXPECT_EQ(missed.load(), 0);
  EXPECT_EQ(readers_done.load(), kPairs / 2);
  EXPECT_EQ(writers_done.load(), kPairs / 2);
}

#ifdef NDEBUG
#define RULES_CHECKED() GTEST_SKIP() << "the watch's rule is checked in builds with assertions only"
#else
#define RULES_CHECKED() GTEST_FLAG_SET(death_test_style, "threadsafe")
#endif

TEST(WatchRulesDeathTest, AWatchOnADescriptorClosedOrReplacedEndsTheProcess) {
  RULES_CHECKED();
  auto replaced = [] {
    SocketPair p, other;
    OnCoroutine([&] {
      fiber::Watch w(p.fds[0]);
      ASSERT_EQ(::write(p.fds[1], "a", 1), 1);
      w.Wait(fiber::Ready::Read);
      ::dup2(other.fds[0], p.fds[0]);  // the number now names another socket
      w.Wait(fiber::Ready::Read);
    });
  };
  EXPECT_DEATH(replaced(), "fiber: descriptor [0-9]+ was closed or replaced before its watch was waited on");
}

TEST(WatchRulesDeathTest, AWatchRemovedOnAnotherThreadEndsTheProcess) {
  RULES_CHECKED();
  auto elsewhere = [] {
    SocketPair p;
    boost::asio::io_context io;
    fiber::Loop loop(io);
    auto work = boost::asio::make_work_guard(io);
    std::unique_ptr<fiber::Watch> w;
    std::promise<void> registered;
    fiber::Spawn(
        loop,
        [&] {
          w = std::make_unique<fiber::Watch>(p.fds[0]);
          ASSERT_EQ(::write(p.fds[1], "a", 1), 1);
          w->Wait(fiber::Ready::Read);
          registered.set_value();
        },
        [](std::exception_ptr) {});
    std::thread runner([&] { io.run(); });
    registered.get_future().wait();
    w.reset();  // here, while the context's thread still runs it
    work.reset();
    runner.join();
  };
  EXPECT_DEATH(elsewhere(),
               "fiber: the watch of descriptor [0-9]+ was removed on a thread other than its context's");
}

}  // namespace
