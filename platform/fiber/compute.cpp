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
#include "platform/log/log.hpp"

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
// waits for it.
struct Background {
  asio::io_context io{1};
  Loop loop{io};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::atomic<size_t> pending{0};
  std::atomic<bool> ending{false};  // new work runs on its caller from now on
  std::thread runner{[this] { io.run(); }};

  // Lets the loop run out of work and waits for that until `deadline`; true when it did.
  bool End(Deadline deadline) {
    if (!ending.exchange(true)) asio::post(io, [this] { work.reset(); });
    while (pending.load() > 0 && !deadline.Passed()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pending.load() > 0) return false;
    if (runner.joinable()) runner.join();
    return true;
  }
};

// Made on first use and ended when the process ends. Work still pending then is abandoned
// where it waits: ending its coroutines would unwind their stacks, running destructors that
// wait, with no loop left to resume them.
struct Owner {
  Background* bg = new Background();
  ~Owner() {
    if (bg->End(Deadline::After(kExitGrace))) {
      delete bg;
      return;
    }
    bg->io.stop();
    bg->runner.join();
  }
};

Background& Detached() {
  static Owner owner;
  return *owner.bg;
}

// Runs `work`, logging what it throws; the unwinding of a coroutine that is being destroyed
// passes through.
void RunLogged(const std::function<void()>& work) {
  try {
    work();
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    logging::Log("background work failed: {}", e.what());
  } catch (...) {
    logging::Log("background work failed: an exception of an unknown type");
  }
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
  if (!bg.ending.load()) {
    if (bg.pending.fetch_add(1) < kDetachedMax) {
      Spawn(
          bg.loop,
          [&bg, work = std::move(work)] {
            struct Done {
              Background& bg;
              ~Done() { bg.pending.fetch_sub(1); }
            } done{bg};
            RunLogged(work);
          },
          asio::detached);
      return;
    }
    bg.pending.fetch_sub(1);
  }
  RunLogged(work);
}

bool EndBackground(Deadline deadline) { return Detached().End(deadline); }

void Compute(const std::function<void()>& work) {
  if (!Active() || detail::ExceptionInFlight()) {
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
