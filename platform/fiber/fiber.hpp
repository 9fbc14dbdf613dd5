#pragma once
// Request coroutines. A request's road runs on a stackful coroutine on the network thread that
// read it; code on that road calls the waits below, which suspend the coroutine instead of
// blocking the thread, so one thread serves every connection of its context. The same calls
// made anywhere else (start-up, tests, tools) simply block, so callers keep one shape.
//
// The calls that suspend a coroutine: Sleep, Compute, Watch::Wait, WaitFd, Event::Wait (event.hpp)
// and Await (await.hpp), and so everything built on them: every statement of platform/sql (a
// connection, a pool waiting at its bound), smtp::SendMail, oauth::Send, crypto's bcrypt
// functions, and Detach when it runs its work on the caller. While a coroutine is suspended its
// thread runs the other coroutines of its context; when one of them blocks the thread on
// something the suspended one holds, neither ever runs again. So, across any of these calls:
// - never inside a one-time initialisation: a function-local `static` whose initialiser waits,
//   or a std::call_once callable that waits (a second coroutine of the thread blocks on the
//   guard that the first, suspended, would release). Build such values at start instead;
// - never while holding a lock (std::mutex and the like): take it after the wait, or hand the
//   value over through an Event;
// - never block on what another coroutine of the same thread provides (a condition variable,
//   std::future::get, a spin): wait with Event::Wait, which suspends;
// - never while an exception unwinds the coroutine's stack (so never in a destructor that
//   unwinding runs) nor inside a catch handler: the thread's record of exceptions in flight and
//   being handled is shared by its coroutines. Compute then runs its work on the caller.
// Builds with assertions check the first, the last and every NoSuspend scope below: such a
// suspension ends the process with a line naming what was held, for instance
//   "fiber: a coroutine suspended inside the initialisation of a function-local static; ..."
// Every wait also requires a coroutine's frame to be current: each frame records the frame that
// was current when it was resumed (another coroutine that started it, or none) and restores
// that one whenever it suspends and when it ends, so coroutines may start coroutines.
//
// A coroutine that runs longer than the report limit without suspending holds up every other
// connection of its thread; such a stretch is logged with the coroutine's label:
//   "blocked network thread: 57 ms without a wait in POST /api/v1/public/auth/login"
// Time the thread spent waiting for a CPU (pre-empted on a busy machine) does not count.
// The limit is KELVO_BLOCK_REPORT_MS (milliseconds, 0 = off); it defaults to 5 in builds with
// assertions and to off otherwise.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/fiber/deadline.hpp"

namespace fiber {

// Whether the caller runs on a request coroutine (waits suspend it).
bool Active();

// The id of the current coroutine's loop (see Loop in await.hpp); 0 off a coroutine.
uint64_t LoopId();

// Registers `fn` to run when loop `loop` ends (on the thread that ends it); the returned key
// takes it back with ForgetAtLoopEnd.
uint64_t AtLoopEnd(uint64_t loop, std::function<void()> fn);
void ForgetAtLoopEnd(uint64_t loop, uint64_t key);

// Names the current coroutine in blocking reports (the request's method and path).
void SetLabel(std::string label);

// Runs `work` on the compute pool (one thread per core) and returns when it is done; a
// coroutine is suspended meanwhile, any other caller runs `work` itself (so does a coroutine
// while an exception unwinds its stack or is handled). An exception thrown by `work` is thrown
// here.
void Compute(const std::function<void()>& work);

// Runs `work` on a coroutine of the background loop (one thread of its own) and returns at
// once, for work an answer must not wait for (its result is not part of the answer); its waits
// suspend like a request's. While 4,096 are pending, and after EndBackground, the caller runs
// `work` itself. An exception thrown by `work` is logged in one line and dropped:
//   "background work failed: smtp: connect to mail.example:25: Connection refused"
void Detach(std::function<void()> work);

// Ends the background loop: waits until the work pending there is done, at most until
// `deadline`. True when it all ended (the loop's thread is gone); false when work was still
// pending at the deadline (the caller ends the process). Work pending when the process ends
// without this call is given 10 s and then abandoned where it waits.
bool EndBackground(Deadline deadline);

// Pauses for `d`: a coroutine suspends on a timer, any other caller sleeps.
void Sleep(std::chrono::milliseconds d);

// Marks a stretch that must not suspend (a lock's scope, a one-time initialisation): in builds
// with assertions a wait inside it ends the process with a line naming `what`, a text that
// lives as long as the program. One-time initialisations of function-local statics and
// std::call_once are marked so without it. Nothing is checked in other builds.
//   std::lock_guard lock(mu);
//   fiber::NoSuspend held("the translation cache's lock");
class NoSuspend {
 public:
  explicit NoSuspend(const char* what) noexcept;
  ~NoSuspend();
  NoSuspend(const NoSuspend&) = delete;
  NoSuspend& operator=(const NoSuspend&) = delete;

 private:
  int* count_;
  const char* outer_;
};

enum class Ready { Read, Write };

// A descriptor (owned by someone else) whose readiness a caller waits for. A coroutine waits
// on its own thread's context, where the descriptor is registered at its first wait and stays
// registered until the watch goes. Other callers wait with poll().
// A coroutine's wait costs no system call and reports readiness that arises after the
// caller last found the descriptor not ready; so a coroutine waits only right after a read or
// write of the descriptor would have blocked, with no other wait in between (as a client
// library's non-blocking interface asks for a wait). The first wait after registering also
// reports readiness present already.
// The rule: a watch goes before its descriptor is closed, once, on the thread whose context
// holds its registration (or after that context has stopped); so before the descriptor's owner
// moves to a coroutine of another thread it drops the watch on the old one. Removing a
// registration of a number already closed would remove whichever descriptor has the number
// now, say a client connection accepted meanwhile, from its context for good. Builds with
// assertions abort with a message when a watch meets its descriptor closed or replaced, or goes
// on another thread.
class Watch {
 public:
  explicit Watch(int fd);
  ~Watch();  // stops watching (see the rule above); the descriptor stays open
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // True when ready, false when `deadline` passed first.
  bool Wait(Ready what, Deadline deadline = Deadline::Never());

  struct Impl;

 private:
  int fd_;
  std::unique_ptr<Impl> impl_;
};

// Waits for `fd` once (registered for this wait only, so readiness present already counts).
bool WaitFd(int fd, Ready what, Deadline deadline = Deadline::Never());

// The report limit in force (zero when reports are off).
std::chrono::milliseconds BlockReportLimit();

}  // namespace fiber
