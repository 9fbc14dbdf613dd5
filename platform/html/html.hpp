#pragma once
// Escaping for HTML written by hand: text and attribute values, and links placed in href.
#include <string>
#include <string_view>

namespace html {

// Appends `text` with & < > " ' replaced by &amp; &lt; &gt; &#34; &#39;.
void Escape(std::string& out, std::string_view text);
std::string Escape(std::string_view text);

// The address written in place of a link whose scheme is not allowed. It navigates nowhere.
inline constexpr std::string_view kInvalidURL = "about:invalid#unsafe-url";

// `url` itself when it has no scheme (no ":" or a "/" before the first ":") or its scheme is
// http, https, mailto, tel, ftp or ftps (any letter case); kInvalidURL otherwise.
// The result is not escaped: write it with Escape.
std::string_view SafeURL(std::string_view url);

}  // namespace html
