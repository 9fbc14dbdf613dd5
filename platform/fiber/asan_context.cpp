// Builds with ASan switch coroutine stacks through ucontext, whose per-thread record of the
// running context the packaged Boost.Context library does not provide; this is that record.
#include <boost/context/fiber.hpp>

namespace boost::context::detail {
namespace {

thread_local fiber_activation_record* current_record = nullptr;

// The thread's own context, made on first use and gone with the thread.
struct MainRecord {
  MainRecord() { current_record = new fiber_activation_record(); }
  ~MainRecord() { delete current_record; }
};

}  // namespace

fiber_activation_record*& fiber_activation_record::current() noexcept {
  thread_local MainRecord main_record;
  return current_record;
}

}  // namespace boost::context::detail
