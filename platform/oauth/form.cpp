/*
 * Percent-encodes names and values and joins them into a form string, which comes out the same for
 * any order of distinct keys because the pairs are sorted first.
 */
#include "platform/oauth/form.hpp"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace oauth {

std::string QueryEscape(std::string_view s) {
  boost::urls::encoding_opts opt;
  opt.space_as_plus = true;
  return boost::urls::encode(boost::urls::string_view(s.data(), s.size()), boost::urls::unreserved_chars,
                             opt);
}

std::string EncodeForm(Values values) {
  // Sorting happens before escaping, so the order follows the raw bytes.
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

}  // namespace oauth
