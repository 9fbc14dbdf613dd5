/*
 * Percent-decodes text through Boost.URL; a malformed escape such as "%4" returns false and leaves
 * the output string as it was.
 */
#include "platform/http/detail/urlencoded.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

namespace http::detail {

bool PctDecode(std::string_view in, bool plus_as_space, std::string& out) {
  auto pct = boost::urls::make_pct_string_view(in);
  if (!pct) return false;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plus_as_space;
  out = pct->decode(opts);
  return true;
}

}  // namespace http::detail
