#include "platform/http/detail/http_date.hpp"
#include "platform/http/http.hpp"

namespace http {

// "name=value; max-age=N" (or "; expires=<HTTP date>" when there is no max-age), then
// "; domain=", "; path=", "; HttpOnly", "; secure", "; SameSite=Lax|Strict|None", each only
// when set, always in this order and spelling.
std::string FormatCookie(const Cookie& c) {
  std::string out;
  out.reserve(c.name.size() + c.value.size() + 96);
  out.append(c.name).append("=").append(c.value);
  if (c.max_age > 0) {
    out.append("; max-age=").append(std::to_string(c.max_age));
  } else if (c.expires) {
    out.append("; expires=");
    detail::AppendHttpDate(out, std::chrono::system_clock::to_time_t(*c.expires));
  }
  if (!c.domain.empty()) out.append("; domain=").append(c.domain);
  if (!c.path.empty()) out.append("; path=").append(c.path);
  if (c.http_only) out.append("; HttpOnly");
  // Browsers drop SameSite=None cookies that are not Secure.
  if (c.secure || c.same_site == SameSite::None) out.append("; secure");
  switch (c.same_site) {
    case SameSite::Lax:
      out.append("; SameSite=Lax");
      break;
    case SameSite::Strict:
      out.append("; SameSite=Strict");
      break;
    case SameSite::None:
      out.append("; SameSite=None");
      break;
    case SameSite::Unset:
      break;
  }
  return out;
}

}  // namespace http
