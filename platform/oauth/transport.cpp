#include "platform/oauth/transport.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace oauth {

const errors::Error ErrBodyTooLarge = errors::New("response body too large");

namespace {

// curl_global_init is not safe to race with other curl calls; a function-local static
// runs it exactly once, before the first transfer.
void globalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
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

bool safeHeaderText(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos;
}

}  // namespace

errors::Result<HttpResponse> Send(const HttpRequest& req, const TransportOptions& opts) {
  globalInit();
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

  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opts.maxBody));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.c_str());
  }

  const CURLcode rc = curl_easy_perform(e);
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
