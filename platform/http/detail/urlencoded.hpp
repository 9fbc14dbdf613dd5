#pragma once
// Percent-decoding and the key=value&... form shared by queries and form bodies.
#include <string>
#include <string_view>

namespace http::detail {

// Decodes `in` into `out`; '+' becomes a blank when `plus_as_space`. False (and `out`
// unspecified) when `in` holds a malformed escape.
bool PctDecode(std::string_view in, bool plus_as_space, std::string& out);

// Calls f(raw_key, raw_value) for every non-empty '&'-separated item of `s`; an item
// without '=' has an empty value.
template <class F>
void ForEachRawPair(std::string_view s, F&& f) {
  while (!s.empty()) {
    size_t amp = s.find('&');
    std::string_view item = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      f(item, std::string_view());
    } else {
      f(item.substr(0, eq), item.substr(eq + 1));
    }
  }
}

}  // namespace http::detail
