#pragma once
// Number and boolean text as Go's strconv reads it, with its error texts:
// `strconv.ParseInt: parsing "abc": invalid syntax`,
// `strconv.ParseInt: parsing "9223372036854775808": value out of range`,
// `strconv.ParseBool: parsing "yes": invalid syntax`. The causes are ErrSyntax / ErrRange.
#include <cstdint>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace dotenv {

extern const errors::Error ErrSyntax;  // "invalid syntax"
extern const errors::Error ErrRange;   // "value out of range"

// Decimal, optional '+' or '-', nothing else, within int64.
errors::Result<int64_t> ParseInt(std::string_view s);
// 1 t T TRUE true True / 0 f F FALSE false False.
errors::Result<bool> ParseBool(std::string_view s);

}  // namespace dotenv
