#include "platform/fiber/registration.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/error.hpp>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/fiber/await.hpp"

namespace fiber::detail {
namespace asio = boost::asio;

namespace {

// The poller whose queueing rules the wait below relies on: the epoll poller queues an
// operation that may be tried at once ("speculative") behind the descriptor's registration as
// it stands, without re-arming it (see Registration).
static_assert(std::is_same_v<asio::detail::reactor, asio::detail::epoll_reactor>,
              "waits without re-arming are written for the epoll poller");

// Set while this thread queues a wait: the poller's immediate try then finds the descriptor
// not ready (the caller just saw that), any later try, made on an event, finds it ready.
thread_local bool queueing = false;

template <class Handler>
class WaitOp final : public asio::detail::reactor_op {
 public:
  explicit WaitOp(Handler handler)
      : reactor_op(boost::system::error_code(), &Perform, &Complete), handler_(std::move(handler)) {}

 private:
  static status Perform(reactor_op*) { return queueing ? not_done : done; }

  // `owner` is null when the context is being destroyed: the handler goes without running.
  static void Complete(void* owner, asio::detail::operation* base, const boost::system::error_code&,
                       std::size_t) {
    std::unique_ptr<WaitOp> op(static_cast<WaitOp*>(base));
    Handler handler = std::move(op->handler_);
    const boost::system::error_code ec = op->ec_;
    op.reset();
    if (owner != nullptr) std::move(handler)(ec);
  }

  Handler handler_;
};

}  // namespace

bool Registration::Open(asio::io_context& io, int fd) {
  Close();
  auto& reactor = asio::use_service<asio::detail::reactor>(static_cast<asio::execution_context&>(io));
  reactor.init_task();
  if (reactor.register_descriptor(fd, data_) != 0) {
    reactor.cleanup_descriptor_data(data_);
    return false;
  }
  reactor_ = &reactor;
  fd_ = fd;
  return true;
}

void Registration::Close() {
  if (reactor_ == nullptr) return;
  reactor_->deregister_descriptor(fd_, data_, false);
  reactor_->cleanup_descriptor_data(data_);
  reactor_ = nullptr;
  fd_ = -1;
}

bool Registration::Wait(Ready what) {
  const int type = what == Ready::Read ? asio::detail::reactor::read_op : asio::detail::reactor::write_op;
  boost::system::error_code ec;
  Await([&](asio::yield_context& yield) {
    asio::yield_context token = yield[ec];
    asio::async_initiate<asio::yield_context, void(boost::system::error_code)>(
        [&](auto handler) {
          auto* op = new WaitOp<decltype(handler)>(std::move(handler));
          queueing = true;
          reactor_->start_op(type, fd_, data_, op, false, true);
          queueing = false;
        },
        token);
  });
  return ec != asio::error::operation_aborted;
}

void Registration::Cancel() {
  if (reactor_ != nullptr) reactor_->cancel_ops(fd_, data_);
}

}  // namespace fiber::detail
