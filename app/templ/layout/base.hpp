#pragma once
// The document every mail shares: skeleton, head and style sheet.
#include <functional>
#include <string>
#include <string_view>

namespace layout {

// Appends "<!doctype html><html><head>…</head><body …>", what `content` writes, "</body></html>".
void Base(std::string& out, std::string_view title, const std::function<void(std::string&)>& content);

}  // namespace layout
