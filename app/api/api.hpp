#pragma once
// The API's OpenAPI 3.0.3 document, built into the program.
#include <string_view>

namespace api {

extern const std::string_view ApenapiJson;

}  // namespace api
