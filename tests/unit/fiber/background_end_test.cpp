// The end of the background loop (a program of its own: the loop ends once per process). It
// waits for pending work until its deadline and says whether all of it ended; work detached
// after the end runs on its caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/fiber/event.hpp"
#include "platform/fiber/fiber.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Background, EndsWithinItsDeadlineOnlyOnceThePendingWorkIsDone) {
  fiber::Event release;
  std::atomic<bool> finished{false};
  fiber::Detach([&] {
    release.Wait();  // a relay that has not answered yet
    fiber::Sleep(20ms);
    finished = true;
  });

  const auto start = Clock::now();
  EXPECT_FALSE(fiber::EndBackground(fiber::Deadline::After(300ms)));
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_FALSE(finished);

  release.Set();
  EXPECT_TRUE(fiber::EndBackground(fiber::Deadline::After(30s)));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(fiber::EndBackground(fiber::Deadline::After(0s))) << "ended is ended";

  std::thread::id ran_on;
  fiber::Detach([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
