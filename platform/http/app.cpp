// The application: the table's owner and the place where a request becomes a response.
#include "platform/http/detail/route.hpp"

namespace http {

Result detail::DefaultErrorHandler(Ctx& c, const errors::Error& err) {
  c.Status(err.Status() != 0 ? err.Status() : 500).SendString(err.Text());
  return {};
}

namespace {

// Runs the error handler; when it fails too (or throws), a bare 500 answers.
void Answer(App& app, Ctx& c, const errors::Error& err) {
  Result r;
  try {
    r = app.GetErrorHandler()(c, err);
  } catch (...) {
    r = errors::Fail(errors::New("error handler failed"));
  }
  if (!r) c.Status(500).SendString("Internal Server Error");
}

}  // namespace

Response App::Serve(Request req) {
  const auto start = observer_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  if (observer_) observer_->Begin();
  Ctx c(*this, std::move(req));
  if (c.req_.body.size() > cfg_.body_limit) {
    Answer(*this, c, StatusError(413, "Request Entity Too Large"));
  } else {
    // Without a recovery stage an escaping exception still must not take the server down.
    Result r;
    try {
      r = c.Next();
    } catch (...) {
      r = errors::Fail(detail::UnexpectedFailure(c));
    }
    if (!r) Answer(*this, c, r.error());
  }
  Response& res = c.res_;
  if (c.req_.method == "HEAD") {
    if (!res.body.empty() || !res.headers.Has("Content-Length")) {
      res.headers.Set("Content-Length", std::to_string(res.body.size()));
    }
    res.body.clear();
  }
  if (observer_) observer_->End(c, std::chrono::steady_clock::now() - start);
  return std::move(res);
}

Response App::ServeError(Request req, const errors::Error& err) {
  Ctx c(*this, std::move(req));
  Answer(*this, c, err);
  return std::move(c.res_);
}

}  // namespace http
