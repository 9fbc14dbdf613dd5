// Google's answers on arbitrary bytes: the user-info decoder and the token-answer reader must
// fail cleanly, never crash. And one property of the form encoder: whatever the state, the
// authorization address parses and gives the state back unchanged.
#include <boost/url/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/view/google_user_info.hpp"
#include "platform/oauth/oauth2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)view::DecodeGoogleUserInfo(input);

  oauth::HttpResponse res;
  res.status = size > 0 && data[0] % 2 == 0 ? 200 : 400;
  res.body = std::string(input);
  if (auto tok = oauth::ParseTokenResponse(res); tok && tok->AccessToken.empty()) std::abort();

  oauth::Config cfg;
  cfg.ClientID = "client";
  cfg.Scopes = {"a b", "c"};
  cfg.endpoint.AuthURL = "https://accounts.example/auth";
  const std::string url = cfg.AuthCodeURL(input, {{"access_type", "online"}});
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) std::abort();
  auto it = parsed->params().find("state");
  if (it == parsed->params().end() || (*it).value != input) std::abort();
  return 0;
}
