// Cookie header and query string parsing through http::Ctx: the input up to the first line
// break is the Cookie header, the rest the request target (path and query).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace {

http::App& TheApp() {
  static http::App* app = new http::App();
  return *app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  http::Request req;
  req.method = "GET";
  if (nl == std::string_view::npos) {
    req.target = "/?" + std::string(in);
  } else {
    req.headers.Add("Cookie", std::string(in.substr(0, nl)));
    req.target = std::string(in.substr(nl + 1));
    if (req.target.empty() || req.target[0] != '/') req.target.insert(0, "/");
  }
  http::Ctx c(TheApp(), std::move(req));
  size_t n = c.Path().size();
  for (std::string_view key : {"lang_id", "productID", "code", "state", "", "a b", "%"}) {
    n += c.Query(key).size() + c.Query(key, "def").size();
    n += c.Cookie(key).size();
  }
  for (std::string_view name : {"access_token", "refresh_token", "oauth_state"}) n += c.Cookie(name).size();
  return n == SIZE_MAX ? 1 : 0;
}
