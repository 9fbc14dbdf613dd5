#pragma once
// HTTP/1 framing shared by the server's connections and the fuzz target; free of Beast.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.hpp"

namespace http::detail {

// Appends the status line and header block for `res`. Content-Length is the body's length,
// except for HEAD, where Serve left the GET length in the header.
void AppendResponseHead(std::string& out, const Response& res, bool head_request, bool keep_alive,
                        bool http10);

// True when the response asks for the connection to be closed after it.
bool WantsClose(const Response& res);

struct WireRequests {
  std::vector<Request> requests;         // complete requests, in order
  std::optional<errors::Error> refusal;  // the status error the connection would answer with
};
// Parses the requests in `data` as one connection would; an incomplete tail is ignored.
WireRequests ParseRequests(std::string_view data, const AppConfig& cfg);

}  // namespace http::detail
