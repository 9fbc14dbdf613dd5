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
// The status error answering a read failure; nullopt when the peer merely went away.
std::optional<errors::Error> Refusal(const boost::beast::error_code& ec);

}  // namespace http::detail
