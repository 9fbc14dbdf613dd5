#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fiber/await.hpp"
#include "platform/fiber/registration.hpp"
#include "platform/log/log.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace fiber {
namespace asio = boost::asio;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackSize = 1 << 20;  // instrumented frames are several times larger
#else
constexpr size_t kStackSize = 256 << 10;
#endif
constexpr size_t kCachedStacks =
    64;  // per thread (touched pages stay resident); more in flight are mapped and unmapped

std::chrono::milliseconds ReadLimit() {
  if (const char* v = std::getenv("KELVO_BLOCK_REPORT_MS"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
#ifdef NDEBUG
  return std::chrono::milliseconds(0);
#else
  return std::chrono::milliseconds(5);
#endif
}

// The calling thread's total time spent runnable but waiting for a CPU, in nanoseconds (the
// second figure of /proc/thread-self/schedstat); 0 where the kernel does not tell.
int64_t QueuedNs() {
  thread_local struct File {
    int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    ~File() {
      if (fd >= 0) ::close(fd);
    }
  } file;
  const int fd = file.fd;
  if (fd < 0) return 0;
  char buf[96];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  buf[n] = '\0';
  char* p = std::strchr(buf, ' ');
  return p ? std::strtoll(p + 1, nullptr, 10) : 0;
}

// Thread-local stack cache; unmapped when the thread ends.
struct StackCache {
  std::vector<void*> free;  // each the lowest address of a mapping (guard page first)
  ~StackCache() {
    for (void* p : free) ::munmap(p, kStackSize);
  }
};
thread_local StackCache stacks;

bool PollFd(int fd, Ready what, Deadline deadline) {
  pollfd p{fd, static_cast<short>(what == Ready::Read ? POLLIN : POLLOUT), 0};
  for (;;) {
    int r = ::poll(&p, 1, deadline.PollMs());
    if (r >= 0) return r > 0;
    if (errno != EINTR) return true;  // let the caller's next read or write report the error
  }
}

// Waits on `r` (registered with the current coroutine's context) for `what`, at most until
// `deadline`.
bool WaitOn(detail::Registration& r, Ready what, Deadline deadline) {
  if (deadline.IsNever()) {
    r.Wait(what);
    return true;  // an error shows in the caller's next read or write
  }
  asio::steady_timer timer(*Context(), deadline.When());
  bool timer_done = false, timed_out = false;
  timer.async_wait([&](const boost::system::error_code& ec) {
    timer_done = true;
    if (!ec) {
      timed_out = true;
      r.Cancel();
    }
  });
  const bool ready = r.Wait(what);
  timer.cancel();
  // The timer's handler refers to this frame: let it run before the frame goes.
  while (!timer_done) Await([&](asio::yield_context& y) { asio::post(y); });
  return ready || !timed_out;
}

}  // namespace

namespace detail {

Frame*& Current() {
  thread_local Frame* current = nullptr;
  return current;
}

void BeginStretch(Frame& f) {
  f.since = std::chrono::steady_clock::now();
  if (BlockReportLimit().count() != 0) f.queued_ns = QueuedNs();
}

// A stretch counts without the time its thread waited for a CPU (a busy machine pre-empts any
// thread): what remains is time it computed or slept in a blocking call.
void EndStretch(Frame& f) {
  const std::chrono::milliseconds limit = BlockReportLimit();
  if (limit.count() == 0) return;
  auto wall = std::chrono::steady_clock::now() - f.since;
  if (wall < limit) return;
  auto held = wall - std::chrono::nanoseconds(std::max<int64_t>(0, QueuedNs() - f.queued_ns));
  if (held < limit) return;
  // The label holds the request's path: Log escapes it.
  logging::Log("blocked network thread: {} ms without a wait in {}",
               std::chrono::duration_cast<std::chrono::milliseconds>(held).count(),
               f.label.empty() ? std::string_view("a request") : std::string_view(f.label));
}

boost::context::stack_context StackAllocator::allocate() {
  void* base = nullptr;
  if (!stacks.free.empty()) {
    base = stacks.free.back();
    stacks.free.pop_back();
  } else {
    base =
        ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    ::mprotect(base, static_cast<size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE);  // overflow faults
  }
  boost::context::stack_context sc;
  sc.size = kStackSize;
  sc.sp = static_cast<char*>(base) + kStackSize;
  return sc;
}

void StackAllocator::deallocate(boost::context::stack_context& sc) noexcept {
  void* base = static_cast<char*>(sc.sp) - sc.size;
#if defined(__SANITIZE_ADDRESS__)
  size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(base) + page, sc.size - page);
#endif
  if (stacks.free.size() < kCachedStacks) {
    stacks.free.push_back(base);
  } else {
    ::munmap(base, sc.size);
  }
}

}  // namespace detail

namespace {

struct EndCallbacks {
  std::mutex mu;
  uint64_t next_key = 1;
  std::map<uint64_t, std::map<uint64_t, std::function<void()>>> by_loop;  // loop id -> key -> callback
};
EndCallbacks& Ends() {
  static EndCallbacks* e = new EndCallbacks();  // outlives every static pool that unregisters
  return *e;
}
std::atomic<uint64_t> next_loop{1};

}  // namespace

Loop::Loop(asio::io_context& ctx) : io(ctx), id(next_loop.fetch_add(1)) {}

Loop::~Loop() {
  std::map<uint64_t, std::function<void()>> fns;
  {
    EndCallbacks& e = Ends();
    std::lock_guard lk(e.mu);
    if (auto it = e.by_loop.find(id); it != e.by_loop.end()) {
      fns = std::move(it->second);
      e.by_loop.erase(it);
    }
  }
  for (auto& [key, fn] : fns) fn();
}

uint64_t AtLoopEnd(uint64_t loop, std::function<void()> fn) {
  EndCallbacks& e = Ends();
  std::lock_guard lk(e.mu);
  uint64_t key = e.next_key++;
  e.by_loop[loop].emplace(key, std::move(fn));
  return key;
}

void ForgetAtLoopEnd(uint64_t loop, uint64_t key) {
  EndCallbacks& e = Ends();
  std::lock_guard lk(e.mu);
  if (auto it = e.by_loop.find(loop); it != e.by_loop.end()) it->second.erase(key);
}

bool Active() { return detail::Current() != nullptr; }

uint64_t LoopId() {
  detail::Frame* f = detail::Current();
  return f ? f->loop : 0;
}

void SetLabel(std::string label) {
  if (detail::Frame* f = detail::Current()) f->label = std::move(label);
}

void Sleep(std::chrono::milliseconds d) {
  asio::io_context* io = Context();
  if (io == nullptr) {
    std::this_thread::sleep_for(d);
    return;
  }
  asio::steady_timer t(*io, d);
  boost::system::error_code ec;
  Await([&](asio::yield_context& y) { t.async_wait(y[ec]); });
}

std::chrono::milliseconds BlockReportLimit() {
  static const std::chrono::milliseconds limit = ReadLimit();
  return limit;
}

struct Watch::Impl {
  asio::io_context* io = nullptr;
  detail::Registration reg;
#ifndef NDEBUG
  // Where the registration was made, and what the descriptor was then.
  std::thread::id owner;
  dev_t dev = 0;
  ino_t ino = 0;
#endif

  // Asserts the rule of fiber.hpp before the registration of `fd` is used or removed.
  void Check([[maybe_unused]] int fd, [[maybe_unused]] std::string_view step) const {
#ifndef NDEBUG
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino) {
      detail::Broken(fmt::format("descriptor {} was closed or replaced before its watch {}", fd, step));
    }
    if (std::this_thread::get_id() != owner && !io->stopped()) {
      detail::Broken(
          fmt::format("the watch of descriptor {} {} on a thread other than its context's", fd, step));
    }
#endif
  }

  bool Register(asio::io_context& ctx, int fd) {
    if (!reg.Open(ctx, fd)) return false;
    io = &ctx;
#ifndef NDEBUG
    struct stat st {};
    ::fstat(fd, &st);
    owner = std::this_thread::get_id();
    dev = st.st_dev;
    ino = st.st_ino;
#endif
    return true;
  }

  void Forget(int fd) {
    if (reg.IsOpen()) {
      Check(fd, "was removed");
      reg.Close();
    }
    io = nullptr;
  }
};

Watch::Watch(int fd) : fd_(fd), impl_(std::make_unique<Impl>()) {}

Watch::~Watch() { impl_->Forget(fd_); }

bool Watch::Wait(Ready what, Deadline deadline) {
  asio::io_context* io = Context();
  if (io == nullptr) {
    impl_->Forget(fd_);  // a context left behind may no longer run
    return PollFd(fd_, what, deadline);
  }
  if (impl_->io == io) {
    impl_->Check(fd_, "was waited on");
  } else {
    impl_->Forget(fd_);
    if (!impl_->Register(*io, fd_)) return PollFd(fd_, what, deadline);
  }
  return WaitOn(impl_->reg, what, deadline);
}

bool WaitFd(int fd, Ready what, Deadline deadline) {
  Watch w(fd);
  return w.Wait(what, deadline);
}

}  // namespace fiber
