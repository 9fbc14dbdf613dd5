// Which coroutine's frame is current, and the checks of the coroutine rules (fiber.hpp) at
// each suspension. Builds with assertions also mark every one-time initialisation: the C++
// run time's guard of function-local statics and the once-routine behind std::call_once are
// wrapped here, so a wait inside either ends the process with a message instead of hanging
// the thread the first time two coroutines of it meet there.
#include <exception>
#include <string_view>

#include "platform/fiber/await.hpp"
#include "platform/log/log.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#ifndef NDEBUG
#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#endif

namespace fiber {

void detail::Broken(std::string_view what) {
  logging::Log("fiber: {}", what);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();
#endif
  std::abort();
}

namespace {

using detail::Broken;

#ifndef NDEBUG
// Scopes held off any coroutine (start-up, other threads): counted so that they balance.
thread_local int held_off_coroutine = 0;
thread_local const char* held_off_coroutine_what = nullptr;

struct Held {
  int* count;
  const char** what;
};
Held HeldHere() {
  if (detail::Frame* f = detail::Current()) return {&f->held, &f->held_what};
  return {&held_off_coroutine, &held_off_coroutine_what};
}
#endif

}  // namespace

namespace detail {

bool ExceptionInFlight() { return std::uncaught_exceptions() > 0 || std::current_exception() != nullptr; }

Frame& Suspending() {
  Frame* f = Current();
  if (f == nullptr) {
    Broken(
        "a wait that needs a coroutine (fiber::Await) was called off one; only code on a "
        "request or background coroutine may await, other callers use the waits of fiber.hpp");
  }
#ifndef NDEBUG
  if (f->held > 0) {
    logging::Log("fiber: a coroutine suspended inside {}{}", f->held_what,
                 f->label.empty() ? std::string() : " (in " + f->label + ")");
    Broken(
        "a one-time initialisation or a lock must not span a wait: another coroutine of the "
        "same thread that needs it would block the thread, and the suspended one with it, for good");
  }
  if (ExceptionInFlight()) {
    Broken(
        "a coroutine suspended while an exception unwinds its stack (a destructor that waits) or "
        "inside a catch handler; the thread's record of exceptions in flight and being handled is "
        "shared by all of its coroutines");
  }
#endif
  EndStretch(*f);
  Current() = f->resumed_from;
  return *f;
}

void Resumed(Frame& f) {
  f.resumed_from = Current();
  Current() = &f;
  BeginStretch(f);
}

void Leaving(Frame& f) {
  EndStretch(f);
  Current() = f.resumed_from;
}

}  // namespace detail

NoSuspend::NoSuspend(const char* what) noexcept : count_(nullptr), outer_(nullptr) {
#ifndef NDEBUG
  Held h = HeldHere();
  count_ = h.count;
  outer_ = *h.what;
  ++*h.count;
  *h.what = what;
#else
  (void)what;
#endif
}

NoSuspend::~NoSuspend() {
#ifndef NDEBUG
  --*count_;
  // The scope counted on a frame's count restores that frame's text.
  if (count_ == &held_off_coroutine) {
    held_off_coroutine_what = outer_;
  } else if (detail::Frame* f = detail::Current(); f != nullptr && count_ == &f->held) {
    f->held_what = outer_;
  }
#endif
}

}  // namespace fiber

#ifndef NDEBUG
// The run time's own functions, found behind these wrappers on first use. No function-local
// static here: its guard would come back to these very functions.
namespace {

using GuardAcquire = int (*)(__cxxabiv1::__guard*);
using GuardEnd = void (*)(__cxxabiv1::__guard*);
using Once = int (*)(pthread_once_t*, void (*)());

template <class F>
F Next(std::atomic<F>& slot, const char* name) {
  F f = slot.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
    if (f == nullptr) std::abort();  // the C++ run time and libc always have them
    slot.store(f, std::memory_order_release);
  }
  return f;
}

std::atomic<GuardAcquire> guard_acquire{nullptr};
std::atomic<GuardEnd> guard_release{nullptr};
std::atomic<GuardEnd> guard_abort{nullptr};
std::atomic<Once> once{nullptr};

constexpr const char* kStatic = "the initialisation of a function-local static";
constexpr const char* kCallOnce = "a std::call_once callable";

void Hold(const char* what) {
  fiber::Held h = fiber::HeldHere();
  if ((*h.count)++ == 0) *h.what = what;
}
void Unhold() { --*fiber::HeldHere().count; }

}  // namespace

namespace __cxxabiv1 {

// 1: the caller initialises the static now (and then calls release, or abort on an exception).
extern "C" int __cxa_guard_acquire(__guard* g) {
  const int first = Next(guard_acquire, "__cxa_guard_acquire")(g);
  if (first != 0) Hold(kStatic);
  return first;
}

extern "C" void __cxa_guard_release(__guard* g) noexcept {
  Unhold();
  Next(guard_release, "__cxa_guard_release")(g);
}

extern "C" void __cxa_guard_abort(__guard* g) noexcept {
  Unhold();
  Next(guard_abort, "__cxa_guard_abort")(g);
}

}  // namespace __cxxabiv1

// std::call_once runs its callable inside this routine.
extern "C" int pthread_once(pthread_once_t* control, void (*routine)()) {
  Hold(kCallOnce);
  struct Release {
    ~Release() { Unhold(); }
  } release;
  return Next(once, "pthread_once")(control, routine);
}
#endif
