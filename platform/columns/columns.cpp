/*
 * Builds the comma-separated pieces of SQL text, quoted column names and parameter marks, that the
 * statement templates in the header put together.
 */
#include "platform/columns/columns.hpp"

namespace columns::detail {

// Names id and owner with the suffix " = ?" give "`id` = ?, `owner` = ?"; no names give an empty
// text.
std::string Join(std::span<const std::string_view> names, std::string_view suffix) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out.append("`").append(names[i]).append("`").append(suffix);
  }
  return out;
}

std::string Placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

}  // namespace columns::detail
