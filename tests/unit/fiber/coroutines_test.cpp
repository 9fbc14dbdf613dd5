// Request coroutines: a coroutine started from a coroutine (inline, on the same loop) and
// background work started from background work leave the starter a coroutine that still
// suspends; a plain handler afterwards sees none; waits suspend and let the loop's other work
// run; Compute rethrows; deadlines bound waits on and off a coroutine; background work that
// throws is logged. The rules of fiber.hpp are enforced in builds with assertions: a wait
// inside a one-time initialisation (the dummy login hash built on first use hung a network
// thread for good that way), a NoSuspend scope or an unwinding stack ends the process with a
// message, and so does Await off a coroutine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fiber/await.hpp"
#include "platform/fiber/fiber.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Steps = std::vector<std::string>;

// One loop that the calling thread runs until its coroutines are done.
struct OneLoop {
  boost::asio::io_context io;
  fiber::Loop loop{io};
  std::exception_ptr failure;

  void Spawn(std::function<void()> fn) {
    fiber::Spawn(loop, std::move(fn), [this](std::exception_ptr e) {
      if (e && !failure) failure = e;
    });
  }
  void Run() {
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
  }
};

// Runs `fn` on a coroutine of a loop of its own, to its end.
void OnCoroutine(std::function<void()> fn) {
  OneLoop l;
  l.Spawn(std::move(fn));
  l.Run();
}

TEST(Coroutines, ACoroutineStartedInlineGivesItsStarterBackWhenItSuspends) {
  OneLoop l;
  Steps steps;
  bool starter_active = false;
  uint64_t starter_loop = 0;
  l.Spawn([&] {
    l.Spawn([&] {  // same loop, same thread: starts inside this call
      steps.push_back("inner starts");
      fiber::Sleep(50ms);
      steps.push_back("inner ends");
    });
    starter_active = fiber::Active();
    starter_loop = fiber::LoopId();
    steps.push_back("outer goes on");
    fiber::Sleep(150ms);  // suspends, so the inner one ends meanwhile
    steps.push_back("outer ends");
  });
  l.Run();
  bool plain_handler_on_coroutine = true;
  boost::asio::post(l.io, [&] { plain_handler_on_coroutine = fiber::Active(); });
  l.Run();

  EXPECT_EQ(steps, (Steps{"inner starts", "outer goes on", "inner ends", "outer ends"}));
  EXPECT_TRUE(starter_active);
  EXPECT_EQ(starter_loop, l.loop.id);
  EXPECT_FALSE(plain_handler_on_coroutine) << "no frame may outlive its coroutine";
  EXPECT_FALSE(fiber::Active());
}

TEST(Coroutines, BackgroundWorkStartedFromBackgroundWorkLeavesTheOuterOneACoroutine) {
  std::mutex mu;  // the steps are written on the background thread, read here afterwards
  Steps steps;
  auto step = [&](std::string s) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(s));
  };
  bool outer_active = false;
  std::promise<void> done;
  fiber::Detach([&] {
    fiber::Detach([&] {
      step("inner starts");
      fiber::Sleep(50ms);
      step("inner ends");
    });
    outer_active = fiber::Active();
    step("outer goes on");
    fiber::Sleep(150ms);
    step("outer ends");
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(outer_active);
  std::lock_guard lock(mu);
  EXPECT_EQ(steps, (Steps{"inner starts", "outer goes on", "inner ends", "outer ends"}));
}

TEST(Coroutines, ASleepLetsTheLoopsOtherWorkRun) {
  OneLoop l;
  Steps steps;
  Clock::duration slept{};
  l.Spawn([&] {
    steps.push_back("sleeper sleeps");
    const auto start = Clock::now();
    fiber::Sleep(100ms);
    slept = Clock::now() - start;
    steps.push_back("sleeper wakes");
  });
  l.Spawn([&] { steps.push_back("other coroutine"); });
  boost::asio::post(l.io, [&] { steps.push_back("plain handler"); });
  l.Run();
  EXPECT_EQ(steps, (Steps{"sleeper sleeps", "other coroutine", "plain handler", "sleeper wakes"}));
  EXPECT_GE(slept, 100ms);
}

TEST(Coroutines, ComputeRunsOnThePoolAndRethrowsThere) {
  // On a coroutine the work runs on a pool thread while the loop runs on; elsewhere on the caller.
  OneLoop l;
  Steps steps;
  std::thread::id worked_on;
  std::string caught;
  l.Spawn([&] {
    try {
      fiber::Compute([&] {
        worked_on = std::this_thread::get_id();
        std::this_thread::sleep_for(100ms);
        throw std::runtime_error("hash failed");
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    steps.push_back("computed");
  });
  l.Spawn([&] { steps.push_back("other coroutine"); });
  l.Run();
  EXPECT_EQ(caught, "hash failed");
  EXPECT_NE(worked_on, std::this_thread::get_id());
  EXPECT_EQ(steps, (Steps{"other coroutine", "computed"}));

  std::thread::id off_coroutine;
  EXPECT_THROW(fiber::Compute([&] {
                 off_coroutine = std::this_thread::get_id();
                 throw std::logic_error("off");
               }),
               std::logic_error);
  EXPECT_EQ(off_coroutine, std::this_thread::get_id());
}

TEST(Coroutines, ComputeWhileAnExceptionUnwindsOrIsHandledStaysOnTheCaller) {
  std::thread::id in_destructor, in_handler, coroutine_thread;
  OnCoroutine([&] {
    coroutine_thread = std::this_thread::get_id();
    struct Frees {
      std::thread::id& ran_on;
      ~Frees() {
        fiber::Compute([&] { ran_on = std::this_thread::get_id(); });
      }
    };
    try {
      Frees f{in_destructor};
      throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
      fiber::Compute([&] { in_handler = std::this_thread::get_id(); });
    }
  });
  EXPECT_EQ(in_destructor, coroutine_thread);
  EXPECT_EQ(in_handler, coroutine_thread);
}

TEST(Coroutines, BackgroundWorkThatThrowsIsLoggedInOneLine) {
  testing::internal::CaptureStderr();
  std::promise<void> after;
  fiber::Detach([] { throw std::runtime_error("relay refused the sender"); });
  fiber::Detach([&] { after.set_value(); });  // the loop runs its work in order
  const bool ran = after.get_future().wait_for(30s) == std::future_status::ready;
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran);
  EXPECT_NE(err.find("background work failed: relay refused the sender\n"), std::string::npos) << err;
}

TEST(Deadlines, Forms) {
  using fiber::Deadline;
  EXPECT_TRUE(Deadline().IsNever());
  EXPECT_EQ(Deadline::Never().PollMs(), -1);
  EXPECT_FALSE(Deadline::Never().Passed());
  EXPECT_EQ(Deadline::Never().When(), Clock::time_point::max());
  // Settings: zero or less is no limit; After counts from now whatever the sign.
  EXPECT_TRUE(Deadline::Limit(0s).IsNever());
  EXPECT_TRUE(Deadline::Limit(-5s).IsNever());
  EXPECT_TRUE(Deadline::After(0s).Passed());
  EXPECT_TRUE(Deadline::After(-5s).Passed());
  EXPECT_EQ(Deadline::After(-5s).PollMs(), 0);
  EXPECT_TRUE(Deadline::After(std::chrono::nanoseconds::max()).IsNever()) << "no overflow";
  const Deadline hour = Deadline::Limit(1h);
  EXPECT_FALSE(hour.Passed());
  EXPECT_GT(hour.PollMs(), 3'590'000);
  EXPECT_LE(hour.PollMs(), 3'600'000);
  EXPECT_GE(Deadline::After(1us).PollMs(), 0);
  EXPECT_LE(Deadline::After(1us).PollMs(), 1) << "rounded up, never down to a busy wait";
  const Deadline soon = Deadline::After(1s);
  EXPECT_EQ(Earliest(soon, hour), soon);
  EXPECT_EQ(Earliest(hour, soon), soon);
  EXPECT_EQ(Earliest(Deadline::Never(), soon), soon);
  EXPECT_TRUE(Earliest(Deadline::Never(), Deadline::Never()).IsNever());
}

// A pipe: the read end is ready once a byte was written.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void Write() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
};

TEST(Deadlines, BoundAWaitOnAndOffACoroutine) {
  struct Case {
    const char* name;
    bool data;
    fiber::Deadline (*deadline)();
    bool ready;
    Clock::duration at_least;
  };
  const Case cases[] = {
      {"nothing to read by the deadline", false, [] { return fiber::Deadline::After(80ms); }, false, 80ms},
      {"ready before the deadline", true, [] { return fiber::Deadline::After(10s); }, true, 0ms},
      {"ready, no deadline", true, [] { return fiber::Deadline::Never(); }, true, 0ms},
      {"deadline passed already", false, [] { return fiber::Deadline::After(0ms); }, false, 0ms},
  };
  for (const bool on_coroutine : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (on_coroutine ? " (on a coroutine)" : " (off a coroutine)"));
      Pipe p;
      if (c.data) p.Write();
      bool ready = !c.ready;
      const auto start = Clock::now();
      auto wait = [&] {
        fiber::Watch w(p.fds[0]);
        ready = w.Wait(fiber::Ready::Read, c.deadline());
      };
      if (on_coroutine) {
        OnCoroutine(wait);
      } else {
        wait();
      }
      const auto took = Clock::now() - start;
      EXPECT_EQ(ready, c.ready);
      EXPECT_GE(took, c.at_least);
      EXPECT_LT(took, 10s);
    }
  }
}

TEST(Deadlines, AWaitWithADeadlineLetsOtherCoroutinesRun) {
  OneLoop l;
  Pipe p;
  Steps steps;
  l.Spawn([&] {
    fiber::Watch w(p.fds[0]);
    steps.push_back(w.Wait(fiber::Ready::Read, fiber::Deadline::After(10s)) ? "ready" : "timed out");
  });
  l.Spawn([&] {
    steps.push_back("writer");
    p.Write();
  });
  l.Run();
  EXPECT_EQ(steps, (Steps{"writer", "ready"}));
}

// ---- the rules, checked in builds with assertions

#ifdef NDEBUG
#define RULES_CHECKED() GTEST_SKIP() << "the coroutine rules are checked in builds with assertions only"
#else
#define RULES_CHECKED() GTEST_FLAG_SET(death_test_style, "threadsafe")
#endif

// The value built on first use by the request that needs it, as the dummy login hash was.
int LazilyMadeOnACoroutine() {
  static const int made = [] {
    fiber::Sleep(1ms);  // stands for the hash's run on the compute pool
    return 42;
  }();
  return made;
}

void WaitInsideCallOnce() {
  static std::once_flag once;
  std::call_once(once, [] { fiber::Sleep(1ms); });
}

void WaitInsideNoSuspend() {
  std::mutex mu;
  std::lock_guard lock(mu);
  fiber::NoSuspend held("the test's lock");
  fiber::Sleep(1ms);
}

void WaitWhileUnwinding() {
  struct Waits {
    ~Waits() { fiber::Sleep(1ms); }
  };
  try {
    Waits w;
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
}

void WaitInACatchHandler() {
  try {
    throw std::runtime_error("handled");
  } catch (const std::runtime_error&) {
    fiber::Sleep(1ms);
  }
}

TEST(CoroutineRulesDeathTest, AWaitOffACoroutineEndsTheProcessNamingWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fiber::Await([](boost::asio::yield_context&) {}), "fiber: a wait that needs a coroutine");
}

TEST(CoroutineRulesDeathTest, AWaitWhereNoneMayBeEndsTheProcessNamingWhy) {
  RULES_CHECKED();
  EXPECT_DEATH(OnCoroutine([] { (void)LazilyMadeOnACoroutine(); }),
               "fiber: a coroutine suspended inside the initialisation of a function-local static");
  EXPECT_DEATH(OnCoroutine(WaitInsideCallOnce),
               "fiber: a coroutine suspended inside a std::call_once callable");
  EXPECT_DEATH(OnCoroutine(WaitInsideNoSuspend), "fiber: a coroutine suspended inside the test's lock");
  EXPECT_DEATH(OnCoroutine(WaitWhileUnwinding), "fiber: a coroutine suspended while an exception unwinds");
  EXPECT_DEATH(OnCoroutine(WaitInACatchHandler), "fiber: a coroutine suspended .* inside a catch handler");
}

TEST(CoroutineRules, OneTimeInitialisationsWithoutAWaitAndScopesEndedBeforeOnePass) {
  int seen = 0;
  OnCoroutine([&] {
    static const int made = [] { return 7; }();
    static std::once_flag once;
    std::call_once(once, [&] { seen += made; });
    { fiber::NoSuspend held("a scope that ends before the wait"); }
    fiber::Sleep(1ms);
    seen += 1;
  });
  EXPECT_EQ(seen, 8);
}

// The same shape done right: the value is made before any request, so two requests of one
// thread that both suspend while using it are both answered.
TEST(CoroutineRules, AValueMadeAtStartServesCoroutinesThatSuspendMeanwhile) {
  const int made = [] {
    fiber::Sleep(1ms);  // off a coroutine: blocks, as start-up may
    return 42;
  }();
  OneLoop l;
  int answered = 0;
  for (int i = 0; i < 2; ++i) {
    l.Spawn([&] {
      fiber::Compute([] { std::this_thread::sleep_for(20ms); });
      answered += made == 42;
    });
  }
  l.Run();
  EXPECT_EQ(answered, 2);
}

}  // namespace
