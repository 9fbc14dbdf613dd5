/*
 * Provides two badly behaved servers on loopback for testing clients. One listens but never
 * accepts, so a client can connect through the kernel's queue and then waits for an answer that
 * does not come. The other runs a thread that accepts one client at a time and sends it a head and
 * then block after block, until the client leaves, the cap is reached or the peer is stopped. Its
 * flag and counters are atomic because the test reads or sets them while that thread runs.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/support.hpp"

namespace testsupport {

namespace {

// A listening socket on 127.0.0.1 and a free port; throws when there is none.
int ListenLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one and getsockname reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

SilentPeer::SilentPeer() { fd_ = ListenLoopback(port_); }

void SilentPeer::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

struct FloodPeer::State {
  std::string head, block;
  size_t cap = 0;
  int fd = -1;
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  std::atomic<int> connections{0};
  std::thread thread;

  void Serve() {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      // Waiting at most 20 ms at a time lets an idle thread notice `stop`, which a blocking accept
      // would not.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections;
      if (Send(c, head)) {
        // `sent` counts the bytes of all connections, heads included, and is checked before each
        // block, so the total can pass the cap by part of a block.
        while (!stop && sent < cap && Send(c, block)) {
        }
      }
      ::close(c);
    }
  }
  bool Send(int c, const std::string& bytes) {
    if (bytes.empty()) return true;
    // With MSG_NOSIGNAL a client that has closed gives an error here instead of a SIGPIPE that
    // would end the test program.
    const ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
    return true;
  }
};

FloodPeer::FloodPeer(std::string head, std::string chunk, size_t cap) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.head = std::move(head);
  while (s.block.size() < 64 * 1024) s.block += chunk;
  s.cap = cap;
  s.fd = ListenLoopback(port_);
  s.thread = std::thread([&s] { s.Serve(); });
}

FloodPeer::~FloodPeer() {
  state_->stop = true;
  // The thread uses the listening socket and the State until it returns, so the join comes before
  // either goes away. A send in progress has to end first, so the client should have read on or
  // closed by now.
  state_->thread.join();
  ::close(state_->fd);
}

size_t FloodPeer::Sent() const { return state_->sent; }
int FloodPeer::Connections() const { return state_->connections; }

}  // namespace testsupport
