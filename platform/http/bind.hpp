#pragma once
// Body binding: the request body, decoded by its content type, as field name -> text.
// JSON ("application/json"): a top-level object; each member read must be a string
// (null counts as ""). Form data ("application/x-www-form-urlencoded", "multipart/form-data"):
// one entry per field, a repeated field keeps its last value. Anything else fails.
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace http {

using Fields = std::map<std::string, std::string>;

// When `only` is empty every member is read (and must be text); otherwise only the named
// members are read and checked, the rest ignored whatever their kind. Named members match
// keys without regard to letter case (an exact match preferred: "Email" reads "email"), and
// are returned under the name given in `only`. Failures carry internal texts ("bind: ...").
errors::Result<Fields> BindFields(const Ctx& c, std::span<const std::string_view> only = {});

// The same from raw parts (used by the fuzz targets and by BindFields).
errors::Result<Fields> BindBody(std::string_view content_type_header, std::string_view body,
                                std::span<const std::string_view> only = {});

}  // namespace http
