#pragma once
// The Asio side of request coroutines, for the code that starts them (the HTTP server) and for
// clients that speak a protocol with Asio themselves (SMTP). Everything else uses fiber.hpp.
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/context/stack_context.hpp>
#include <chrono>
#include <string>
#include <utility>

#include "platform/fiber/fiber.hpp"

namespace fiber {

// One network thread's event loop as request coroutines know it. Resources kept per thread
// (database connections) key on its id, which is never reused, and are told when it ends.
class Loop {
 public:
  explicit Loop(boost::asio::io_context& io);
  // Runs the callbacks registered with AtLoopEnd; the loop's thread must have stopped.
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  boost::asio::io_context& io;
  const uint64_t id;
};

namespace detail {

struct Frame {
  boost::asio::yield_context* yield;
  boost::asio::io_context* io;
  uint64_t loop;
  std::string label;
  std::chrono::steady_clock::time_point since;  // start of the stretch running now
  int64_t queued_ns = 0;  // the thread's time waiting for a CPU so far, at `since` (with reports on)
};

Frame*& Current();
void BeginStretch(Frame& f);
void EndStretch(Frame& f);

// Stacks of request coroutines: mapped once with a guard page below, kept per thread for reuse.
struct StackAllocator {
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& sc) noexcept;
};

}  // namespace detail

// The context of the current coroutine's thread; nullptr off a coroutine.
inline boost::asio::io_context* Context() {
  detail::Frame* f = detail::Current();
  return f ? f->io : nullptr;
}

// Starts an asynchronous operation with the current coroutine's completion token and returns
// its result once it completes; the coroutine is suspended meanwhile. Only on a coroutine.
//   size_t n = fiber::Await([&](auto& yield) { return asio::async_read(s, buf, yield[ec]); });
template <class Start>
decltype(auto) Await(Start&& start) {
  detail::Frame* f = detail::Current();
  detail::EndStretch(*f);
  detail::Current() = nullptr;
  struct Resume {
    detail::Frame* f;
    ~Resume() {
      detail::Current() = f;
      detail::BeginStretch(*f);
    }
  } resume{f};
  return std::forward<Start>(start)(*f->yield);
}

// Runs fn() on a new coroutine of `loop`; `token` receives its result (or its exception).
template <class F, class Token>
auto Spawn(Loop& loop, F fn, Token&& token) {
  return boost::asio::spawn(
      loop.io, std::allocator_arg, detail::StackAllocator{},
      [&loop, fn = std::move(fn)](boost::asio::yield_context yield) mutable {
        detail::Frame frame{&yield, &loop.io, loop.id, {}, {}};
        detail::BeginStretch(frame);
        detail::Frame* outer = std::exchange(detail::Current(), &frame);
        struct Leave {
          detail::Frame& frame;
          detail::Frame* outer;
          ~Leave() {
            detail::EndStretch(frame);
            detail::Current() = outer;
          }
        } leave{frame, outer};
        return fn();
      },
      std::forward<Token>(token));
}

}  // namespace fiber
