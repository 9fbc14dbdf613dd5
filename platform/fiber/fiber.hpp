#pragma once
// Request coroutines. A request's road runs on a stackful coroutine on the network thread that
// read it; code on that road calls the waits below, which suspend the coroutine instead of
// blocking the thread, so one thread serves every connection of its context. The same calls
// made anywhere else (start-up, tests, tools) simply block, so callers keep one shape.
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
// coroutine is suspended meanwhile, any other caller runs `work` itself. An exception thrown
// by `work` is thrown here.
void Compute(const std::function<void()>& work);

// Runs `work` on a coroutine of the background loop (one thread of its own) and returns at
// once, for work an answer must not wait for (its result is not part of the answer); its waits
// suspend like a request's. While 4,096 are pending, the caller runs `work` itself. Work still
// pending when the process ends normally is finished first, for at most 10 s.
// An exception thrown by `work` is dropped.
void Detach(std::function<void()> work);

// Pauses for `d`: a coroutine suspends on a timer, any other caller sleeps.
void Sleep(std::chrono::milliseconds d);

enum class Ready { Read, Write };

// A descriptor (owned by someone else) whose readiness a caller waits for. A coroutine waits
// on its own thread's context; the descriptor is registered there once and again only when a
// coroutine of another context waits. Other callers wait with poll().
class Watch {
 public:
  explicit Watch(int fd);
  ~Watch();  // stops watching; the descriptor stays open
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  int Fd() const { return fd_; }
  // True when ready, false when `timeout` passed first (negative: no limit).
  bool Wait(Ready what, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

  struct Impl;

 private:
  int fd_;
  std::unique_ptr<Impl> impl_;
};

// Waits for `fd` once (registered for this wait only).
bool WaitFd(int fd, Ready what, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

// The report limit in force (zero when reports are off).
std::chrono::milliseconds BlockReportLimit();

}  // namespace fiber
