#pragma once
// The Asio side of request coroutines, for the code that starts them (the HTTP server) and for
// clients that speak a protocol with Asio themselves (SMTP). Everything else uses fiber.hpp.
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/context/stack_context.hpp>
#include <chrono>
#include <string>
#include <string_view>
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
  // The frame that was current when this one was (re)started: another coroutine that started
  // it inline, or none (the loop itself). It is current again whenever this one suspends or ends.
  Frame* resumed_from = nullptr;
  // NoSuspend scopes and one-time initialisations open on this coroutine (builds with
  // assertions), and what the innermost holds.
  int held = 0;
  const char* held_what = nullptr;
};

Frame*& Current();
void BeginStretch(Frame& f);
void EndStretch(Frame& f);

// Whether an exception unwinds the caller's stack or is being handled by a catch handler of it:
// the thread keeps one record of both for all of its coroutines, so none may suspend meanwhile.
bool ExceptionInFlight();
// The current frame as it suspends: ends the process with a message off a coroutine (and, in
// builds with assertions, inside a NoSuspend scope or while ExceptionInFlight), then makes the
// frame it resumed from current.
Frame& Suspending();
// The frame `f` just resumed (or started): records the frame it resumed from, becomes current.
void Resumed(Frame& f);
// `f` ends: the frame it resumed from is current again.
void Leaving(Frame& f);

// Ends the process with "fiber: <what>" (and the stack in sanitizer builds): a rule of
// fiber.hpp was broken.
[[noreturn]] void Broken(std::string_view what);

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
// its result once it completes; the coroutine is suspended meanwhile. Only on a coroutine: a
// call elsewhere ends the process with a message.
//   size_t n = fiber::Await([&](auto& yield) { return asio::async_read(s, buf, yield[ec]); });
template <class Start>
decltype(auto) Await(Start&& start) {
  detail::Frame& f = detail::Suspending();
  struct Resume {
    detail::Frame& f;
    ~Resume() { detail::Resumed(f); }
  } resume{f};
  return std::forward<Start>(start)(*f.yield);
}

// Runs fn() on a new coroutine of `loop`; `token` receives its result (or its exception). When
// the caller runs on `loop`'s thread the coroutine starts at once, inside this call, and the
// call returns when it first suspends or ends.
template <class F, class Token>
auto Spawn(Loop& loop, F fn, Token&& token) {
  return boost::asio::spawn(
      loop.io, std::allocator_arg, detail::StackAllocator{},
      [&loop, fn = std::move(fn)](boost::asio::yield_context yield) mutable {
        detail::Frame frame{&yield, &loop.io, loop.id, {}, {}};
        detail::Resumed(frame);
        struct Leave {
          detail::Frame& frame;
          ~Leave() { detail::Leaving(frame); }
        } leave{frame};
        return fn();
      },
      std::forward<Token>(token));
}

}  // namespace fiber
