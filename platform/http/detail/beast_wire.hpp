#pragma once
// Private to platform/http's sources: the Beast parser and its conversion to Request.
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>

#include "platform/http/http.hpp"

namespace http::detail {

using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

void ConfigureParser(Parser& p, const AppConfig& cfg);
// The complete message, body moved out.
Request TakeRequest(Parser& p, const std::string& remote_ip);
// What has been parsed of a message that failed (for the error handler's context).
Request PartialRequest(Parser& p, const std::string& remote_ip);
// The status error answering a read failure of `p`; nullopt when the peer merely went away.
// A header over the limit gets 414 when its request line alone is (nothing parsed yet), else 431.
std::optional<errors::Error> Refusal(const boost::beast::error_code& ec, const Parser& p);
// The 400 for a parsed header whose framing the connection cannot trust: a Transfer-Encoding
// whose last coding is not chunked (the body's end would be unknown), or an HTTP/1.1 request
// without exactly one Host field. The connection answers it and closes, reading nothing more.
std::optional<errors::Error> FramingRefusal(const Parser& p);

}  // namespace http::detail
