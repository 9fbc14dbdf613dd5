#include "platform/oauth/transport.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/fiber/fiber.hpp"

namespace oauth {

const errors::Error ErrBodyTooLarge = errors::New("response body too large");
const errors::Error ErrHeaderTooLarge = errors::New("response header too large");

namespace {

// curl_global_init is not safe to race with other curl calls; a function-local static
// runs it exactly once, before the first transfer.
void globalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// curl looks names up on a short-lived thread per lookup. One cache of lookups shared by every
// exchange (curl keeps an entry 60 s) makes that one thread per host a minute, however many
// sign-ins run, instead of one per exchange.
std::array<std::mutex, CURL_LOCK_DATA_LAST>& shareLocks() {
  static std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  return locks;
}
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks()[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks()[data].unlock(); }
CURLSH* sharedLookups() {
  static CURLSH* share = [] {
    CURLSH* sh = curl_share_init();
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return sh;
  }();
  return share;
}

// Runs one of curl's steps on the compute pool. The TLS library keeps state per thread (its
// error queue, random generators) that it frees only when the thread ends; pool threads
// outlive the library's own clean-up at exit, so the state is let go after each step.
template <class F>
void offload(F&& step) {
  fiber::Compute([&] {
    step();
    OPENSSL_thread_stop();
  });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string body;
  size_t limit = 0;
  bool overflow = false;
  size_t headerBytes = 0, headerLines = 0;  // so far, over every answer (interim ones too)
  size_t headerByteLimit = 0, headerLineLimit = 0;
  bool headerOverflow = false;
};

size_t writeBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (sink->body.size() + len > sink->limit) {
    sink->overflow = true;
    return 0;  // makes curl abort the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, len);
  return len;
}

// Called once per header line (status lines and the empty line that ends a header included).
size_t readHeader(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  sink->headerBytes += len;
  ++sink->headerLines;
  if (sink->headerBytes > sink->headerByteLimit || sink->headerLines > sink->headerLineLimit) {
    sink->headerOverflow = true;
    return 0;  // aborts the transfer, as for the body
  }
  return len;
}

// Runs transfers on curl's multi interface. curl names the sockets it waits for (socket
// callback) and when it wants to be called back anyway (timer callback); the sockets sit in a
// private epoll set, and one wait on that set through fiber::WaitFd covers all of them: a
// request coroutine is suspended meanwhile, any other caller waits in poll().
// curl's own steps run on the compute pool: a TLS connection parses the whole trust store
// (about 170 ms for the system's bundle) and frees it again at the end.
class Driver {
 public:
  Driver() : ep_(epoll_create1(EPOLL_CLOEXEC)), multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }
  ~Driver() {
    offload([this] { curl_multi_cleanup(multi_); });
    if (ep_ >= 0) ::close(ep_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  bool Usable() const { return ep_ >= 0 && multi_ != nullptr; }

  // Runs the transfer `e` to its end: its result, or the text of a failure of the multi interface.
  errors::Result<CURLcode> Run(CURL* e) {
    if (CURLMcode mc = curl_multi_add_handle(multi_, e); mc != CURLM_OK) return errors::Fail(multiError(mc));
    struct Detach {
      CURLM* m;
      CURL* e;
      ~Detach() {
        offload([this] { curl_multi_remove_handle(m, e); });
      }
    } detach{multi_, e};

    int running = 1;
    if (CURLMcode mc = act(CURL_SOCKET_TIMEOUT, 0, running); mc != CURLM_OK)
      return errors::Fail(multiError(mc));
    while (running > 0) {
      if (!deadline_.Passed()) fiber::WaitFd(ep_, fiber::Ready::Read, deadline_);
      epoll_event ready[8];
      const int n = epoll_wait(ep_, ready, 8, 0);
      for (int i = 0; i < n && running > 0; ++i) {
        int mask = 0;
        if (ready[i].events & EPOLLIN) mask |= CURL_CSELECT_IN;
        if (ready[i].events & EPOLLOUT) mask |= CURL_CSELECT_OUT;
        if (ready[i].events & (EPOLLERR | EPOLLHUP)) mask |= CURL_CSELECT_ERR;
        if (CURLMcode mc = act(ready[i].data.fd, mask, running); mc != CURLM_OK)
          return errors::Fail(multiError(mc));
      }
      if (running > 0 && deadline_.Passed()) {
        deadline_ = fiber::Deadline::Never();  // curl's timer fires once; curl sets the next one itself
        if (CURLMcode mc = act(CURL_SOCKET_TIMEOUT, 0, running); mc != CURLM_OK)
          return errors::Fail(multiError(mc));
      }
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == e) return m->data.result;
    }
    return errors::Fail(errors::New("transfer ended without a result"));
  }

 private:
  static errors::Error multiError(CURLMcode mc) { return errors::New(curl_multi_strerror(mc)); }

  // A socket that curl closed in between may still stand in a batch of events; curl answers
  // such a one with CURLM_BAD_SOCKET, which is no failure of the transfer.
  CURLMcode act(curl_socket_t s, int mask, int& running) {
    CURLMcode mc = CURLM_OK;
    offload([&] { mc = curl_multi_socket_action(multi_, s, mask, &running); });
    return mc == CURLM_BAD_SOCKET ? CURLM_OK : mc;
  }

  static int onSocket(CURL*, curl_socket_t s, int what, void* self, void*) {
    const int ep = static_cast<Driver*>(self)->ep_;
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(ep, EPOLL_CTL_DEL, s, nullptr);  // curl says so before it closes the socket
      return 0;
    }
    epoll_event ev{};
    ev.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    ev.data.fd = s;
    if (epoll_ctl(ep, EPOLL_CTL_MOD, s, &ev) != 0 && errno == ENOENT) epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev);
    return 0;
  }

  static int onTimer(CURLM*, long ms, void* self) {
    static_cast<Driver*>(self)->deadline_ =
        ms < 0 ? fiber::Deadline::Never() : fiber::Deadline::After(std::chrono::milliseconds(ms));
    return 0;
  }

  int ep_;
  CURLM* multi_;
  fiber::Deadline deadline_;  // when curl wants to be called back, if at all
};

bool safeHeaderText(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

}  // namespace

errors::Result<HttpResponse> Send(const HttpRequest& req, const TransportOptions& opts) {
  offload(globalInit);  // the first call sets up the TLS library
  const std::string what = req.method + " \"" + req.url + "\"";
  if (req.method != "GET" && req.method != "POST")
    return errors::Fail(errors::New(what + ": unsupported method"));

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : req.headers) {
    if (name.empty() || !safeHeaderText(name) || name.find(':') != std::string::npos) {
      return errors::Fail(errors::New(what + ": invalid header field name"));
    }
    if (!safeHeaderText(value)) {
      return errors::Fail(errors::New(what + ": invalid header field value for \"" + name + "\""));
    }
    curl_slist* head = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (head == nullptr) return errors::Fail(errors::New(what + ": out of memory"));
    if (!headers) headers.reset(head);  // the head stays the same after the first append
  }

  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return errors::Fail(errors::New(what + ": cannot create a transfer"));
  CURL* e = h.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Sink sink;
  sink.limit = opts.maxBody;
  sink.headerByteLimit = opts.maxHeaderBytes;
  sink.headerLineLimit = opts.maxHeaderLines;

  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, sharedLookups());
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connectTimeout.count()));
  // curl keeps this deadline through the timer it asks the loop below for.
  if (opts.timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.timeout.count()));
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opts.maxBody));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.c_str());
  }

  Driver driver;
  if (!driver.Usable()) return errors::Fail(errors::New(what + ": cannot create a transfer"));
  auto ran = driver.Run(e);
  if (!ran) return errors::Fail(errors::Wrap(what, ran.error()));
  const CURLcode rc = *ran;
  if (sink.headerOverflow) return errors::Fail(errors::Wrap(what, ErrHeaderTooLarge));
  if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED)
    return errors::Fail(errors::Wrap(what, ErrBodyTooLarge));
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return errors::Fail(errors::New(what + ": " + detail));
  }

  HttpResponse res;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &res.status);
  res.body = std::move(sink.body);
  return res;
}

}  // namespace oauth
