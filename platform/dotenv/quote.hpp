#pragma once
// The two ways Go quotes a value inside an error text.
#include <string>
#include <string_view>

namespace dotenv {

// strconv.Quote: printable UTF-8 kept, \n \t ... and \xNN / \uNNNN for the rest.
std::string QuoteGo(std::string_view s);
// The time package's quote: every byte outside printable ASCII as \xNN.
std::string QuoteTime(std::string_view s);

}  // namespace dotenv
