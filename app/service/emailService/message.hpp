#pragma once
// The bytes of one mail: five headers, an empty line, the HTML body.
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/config/config.hpp"
#include "platform/errors/errors.hpp"

namespace emailService {

// Header name -> value. Unordered: nothing depends on the order of the header lines.
using Headers = std::unordered_map<std::string, std::string>;

// From "Name <address>", To, Subject, MIME-Version, Content-Type (HTML in UTF-8).
Headers mailHeaders(const config::EmailConfig& cfg, std::string_view to, std::string_view subject);

// "Name: value\r\n" per header, "\r\n", then the body byte for byte. Header values are not
// encoded (raw UTF-8); one holding CR or LF would start a header of its own, so it fails.
errors::Result<std::string> composeMessage(const Headers& headers, std::string_view body);

}  // namespace emailService
