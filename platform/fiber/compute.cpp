// The compute pool: CPU-heavy steps (password hashing) run here, so a network thread never
// computes for long and keeps answering its other connections meanwhile. And the background
// loop of Detach.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <thread>

#include "platform/fiber/await.hpp"

namespace fiber {
namespace asio = boost::asio;

namespace {

asio::thread_pool& Pool() {
  static asio::thread_pool pool(std::max(1u, std::thread::hardware_concurrency()));
  return pool;
}

constexpr size_t kDetachedMax = 4096;
constexpr auto kExitGrace = std::chrono::seconds(10);

// Work that must not delay an answer: coroutines of one background loop with a thread of its
// own, so their waits suspend as a request's do and a silent peer holds only the work that
// waits for it. Work pending at a normal exit is finished first, for at most kExitGrace.
struct Background {
  asio::io_context io{1};
  Loop loop{io};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::atomic<size_t> pending{0};
  std::thread runner{[this] { io.run(); }};
  ~Background() {
    work.reset();
    auto until = std::chrono::steady_clock::now() + kExitGrace;
    while (pending.load() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    io.stop();
    runner.join();
  }
};

Background& Detached() {
  static Background background;
  return background;
}

// Compute threads yield the CPU to the network threads: answering stays prompt while every
// core hashes passwords.
void LowerPriority() {
  thread_local bool lowered = (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10), true);
  (void)lowered;
}

}  // namespace

void Detach(std::function<void()> work) {
  Background& bg = Detached();
  if (bg.pending.fetch_add(1) >= kDetachedMax) {
    bg.pending.fetch_sub(1);
    try {
      work();
    } catch (...) {
    }
    return;
  }
  Spawn(
      bg.loop,
      [&bg, work = std::move(work)] {
        try {
          work();
        } catch (...) {
        }
        bg.pending.fetch_sub(1);
      },
      asio::detached);
}

void Compute(const std::function<void()>& work) {
  if (!Active()) {
    work();
    return;
  }
  std::exception_ptr failure;
  Await([&](asio::yield_context& yield) {
    return asio::async_initiate<asio::yield_context, void()>(
        [&](auto handler) {
          // Keeps the coroutine's context running until the result is back, even when it
          // has nothing else to do (a server stopping with this request in flight).
          auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
          asio::post(Pool(), [&, handler = std::move(handler), guard = std::move(guard)]() mutable {
            LowerPriority();
            try {
              work();
            } catch (...) {
              failure = std::current_exception();
            }
            auto ex = guard.get_executor();
            asio::post(ex, std::move(handler));
          });
        },
        yield);
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace fiber
