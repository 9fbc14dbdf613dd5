/*
 * Runs two fibers on one io_context, driven by the calling thread alone, to show whether the
 * second can finish while the first is still held. A separate thread waits until the second is
 * done or the limit has passed, then calls release so that the first can end. Standard error is
 * captured while the loop runs, so the blocking reports printed during it come back with the
 * result. The mutex guards done and released, which the loop thread and the releasing thread
 * share.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/support.hpp"
#include "platform/fiber/await.hpp"

namespace testsupport {

namespace {

// Standard error goes to a temporary file while an instance lives.
class StderrCapture {
 public:
  StderrCapture() : file_(tmpfile()) {
    fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    Restore();
    fclose(file_);
  }
  std::string Text() {
    Restore();
    std::string out;
    rewind(file_);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  // Runs from both Text and the destructor; saved_ is -1 after the first run, so the second does
  // nothing. The flush comes before dup2, or buffered text would land on the real standard error.
  void Restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  FILE* file_;
  int saved_ = -1;
};

}  // namespace

OneThreadRun RunOnOneThread(const std::function<void()>& held, const std::function<void()>& answered,
                            const std::function<void()>& release, std::chrono::milliseconds limit) {
  setenv("KELVO_BLOCK_REPORT_MS", "5", 1);
  if (fiber::BlockReportLimit() != std::chrono::milliseconds(5)) {
    throw std::runtime_error("blocking reports were set before this run; run it in a program of its own");
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, released = false;
  OneThreadRun run;
  std::exception_ptr failure;
  // Keeps the first failure for later. Throwing out of io.run() would unwind past the still
  // joinable releaser, and destroying a joinable std::thread ends the program.
  auto rethrow = [&](std::exception_ptr e) {
    if (e && !failure) failure = e;
  };

  boost::asio::io_context io;
  fiber::Loop loop(io);
  fiber::Spawn(
      loop,
      [&] {
        fiber::SetLabel("GET /held");
        held();
      },
      rethrow);
  fiber::Spawn(
      loop,
      [&] {
        fiber::SetLabel("GET /answered");
        answered();
        std::lock_guard lock(mu);
        done = true;
        // Read under the lock in which the other thread sets released, so this is false exactly
        // when the limit ran out before this fiber got here.
        run.answeredFirst = !released;
        cv.notify_all();
      },
      rethrow);
  std::thread releaser([&] {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return done; });
    released = true;
    // release() is foreign code and runs without the lock, so the answered fiber can still take it
    // to finish.
    lock.unlock();
    release();
  });
  {
    StderrCapture capture;
    io.run();
    run.stderrText = capture.Text();
  }
  releaser.join();
  if (failure) std::rethrow_exception(failure);
  return run;
}

}  // namespace testsupport
