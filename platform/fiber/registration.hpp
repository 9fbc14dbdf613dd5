#pragma once
// A descriptor registered with the event poller of one network thread's context, waited on by
// that thread's coroutines without a system call per wait.
//
// The poller watches a registered descriptor edge-triggered: the kernel notes each change to
// ready (data arrived, room to write, the peer closed) and hands it over at the thread's next
// poll of its events. A generic wait of the context's own sockets re-arms the descriptor at
// every wait so that readiness present already is reported too (one epoll_ctl each); the wait
// here is queued as it is. That is sound when the caller found the descriptor not ready (a
// read or write that would block) just before, on the thread that runs the context, with no
// suspension in between: the thread polls its events only while its coroutines are suspended,
// so a change to ready after that read is still pending in the kernel when the wait is queued,
// and the poll that follows reports it. The context must be run by one thread (each network
// thread's is); the first wait after Open also reports readiness present at registration.
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/fiber/fiber.hpp"

namespace fiber::detail {

class Registration {
 public:
  Registration() = default;
  ~Registration() { Close(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Registers `fd` with the poller of `io`; false when the poller refuses it (nothing is
  // registered then).
  bool Open(boost::asio::io_context& io, int fd);
  // Removes the registration (a wait still queued ends as cancelled); the descriptor stays open.
  void Close();
  bool IsOpen() const { return reactor_ != nullptr; }

  // Suspends the current coroutine until the descriptor turns ready for `what` (see above for
  // when a wait may be started) or Cancel runs. False when cancelled; an error of the
  // descriptor counts as ready, for the caller's next read or write to report.
  bool Wait(Ready what);
  // Ends the queued wait, if any, as cancelled (from the context's thread).
  void Cancel();

 private:
  boost::asio::detail::reactor* reactor_ = nullptr;
  boost::asio::detail::reactor::per_descriptor_data data_ = nullptr;
  int fd_ = -1;
};

}  // namespace fiber::detail
