#pragma once
// application/x-www-form-urlencoded text as browsers and OAuth servers expect it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oauth {

using Values = std::vector<std::pair<std::string, std::string>>;

// Escapes everything but A-Z a-z 0-9 - _ . ~, a blank as '+', other bytes as %XX (upper case).
std::string QueryEscape(std::string_view s);

// "k=v&k2=v2" with the keys in byte order (stable: values of one key keep their order).
std::string EncodeForm(Values values);

}  // namespace oauth
