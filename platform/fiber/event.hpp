#pragma once
// A one-time event: waiters suspend (a coroutine) or block (any other caller) until Set().
// Every waiter wakes, whenever it started waiting, and Set() is final.
#include <atomic>

namespace fiber {

class Event {
 public:
  Event();  // throws std::system_error when no descriptor is left
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Wait();

 private:
  int fd_;  // an eventfd that stays readable once written
  std::atomic<bool> set_{false};
};

}  // namespace fiber
