// The compute pool: CPU-heavy steps (password hashing) run here, so a network thread never
// computes for long and keeps answering its other connections meanwhile.
#include <boost/asio/executor_work_guard.hpp>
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

}  // namespace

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
