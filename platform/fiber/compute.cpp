// The compute pool: CPU-heavy steps (password hashing) run here, so a network thread never
// computes for long and keeps answering its other connections meanwhile. And the background
// threads of Detach.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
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
constexpr size_t kDetachThreads = 4;

// Joined (not stopped) when the process ends, so pending work is done rather than dropped.
struct Background {
  asio::thread_pool pool{kDetachThreads};
  std::atomic<size_t> pending{0};
  ~Background() { pool.join(); }
};

Background& Detached() {
  static Background background;
  return background;
}

}  // namespace

void Detach(std::function<void()> work) {
  Background& bg = Detached();
  if (bg.pending.fetch_add(1, std::memory_order_relaxed) >= kDetachedMax) {
    bg.pending.fetch_sub(1, std::memory_order_relaxed);
    try {
      work();
    } catch (...) {
    }
    return;
  }
  asio::post(bg.pool, [&bg, work = std::move(work)] {
    try {
      work();
    } catch (...) {
    }
    bg.pending.fetch_sub(1, std::memory_order_relaxed);
  });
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
