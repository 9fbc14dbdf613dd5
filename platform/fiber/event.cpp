/*
 * Pairs an atomic flag, which holds the state, with an eventfd that wakes the waiters.
 */
#include "platform/fiber/event.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fiber/fiber.hpp"

namespace fiber {

Event::Event() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event() { ::close(fd_); }

void Event::Set() {
  // Stored before the write, so a waiter woken by the descriptor finds the flag set.
  set_.store(true, std::memory_order_release);
  (void)::eventfd_write(fd_, 1);
}

void Event::Wait() {
  while (!set_.load(std::memory_order_acquire)) WaitFd(fd_, Ready::Read);
}

}  // namespace fiber
