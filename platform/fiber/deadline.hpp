#pragma once
// The one form of a time limit for every wait: a point on the steady clock, or none. Waits take
// a Deadline rather than a duration, so a limit spread over several waits (an exchange with a
// relay, a graceful stop) is computed once and each wait gets what is left of it.
//   auto until = fiber::Deadline::Limit(cfg.SMTPTimeout);  // none when the setting is 0
//   if (!watch.Wait(fiber::Ready::Read, until)) ...       // false once `until` passed
#include <algorithm>
#include <chrono>

namespace fiber {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  constexpr Deadline() = default;  // none: waits last until what they wait for happens
  static constexpr Deadline Never() { return {}; }
  static constexpr Deadline At(Clock::time_point at) { return Deadline(at); }
  // `d` from now; zero or less has passed already.
  static Deadline After(std::chrono::nanoseconds d) {
    const auto now = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now);
    if (d >= room) return Never();
    return Deadline(now + std::chrono::duration_cast<Clock::duration>(d));
  }
  // A limit as the settings give it: `d` from now, none when zero or less (unset).
  static Deadline Limit(std::chrono::nanoseconds d) {
    return d > std::chrono::nanoseconds::zero() ? After(d) : Never();
  }

  constexpr bool IsNever() const { return at_ == Clock::time_point::max(); }
  // The point itself; Clock::time_point::max() for none (a timer armed with it never fires).
  constexpr Clock::time_point When() const { return at_; }
  bool Passed() const { return !IsNever() && Clock::now() >= at_; }
  // What is left, in whole milliseconds rounded up (0 once passed), or -1 for none: the form
  // of poll()'s and epoll_wait()'s timeout.
  int PollMs() const {
    if (IsNever()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
  }

  friend constexpr Deadline Earliest(Deadline a, Deadline b) { return Deadline(std::min(a.at_, b.at_)); }
  friend constexpr bool operator==(Deadline a, Deadline b) { return a.at_ == b.at_; }

 private:
  constexpr explicit Deadline(Clock::time_point at) : at_(at) {}
  Clock::time_point at_ = Clock::time_point::max();
};

}  // namespace fiber
