#pragma once
// The DATA encoding of a message (RFC 5321 section 4.5.2).
#include <string>
#include <string_view>

namespace smtp {

// `msg` with every line end sent as CRLF (a bare LF becomes CRLF), a dot doubled at the start
// of each line, a final line end added when missing, and the terminating ".\r\n".
std::string DataBlock(std::string_view msg);

}  // namespace smtp
