/*
 * Turns the fields of a mail into the one string given to SMTP: mailHeaders gathers the values,
 * and composeMessage checks and joins them.
 */
#include "app/service/emailService/message.hpp"

namespace emailService {

Headers mailHeaders(const config::EmailConfig& cfg, std::string_view to, std::string_view subject) {
  return {
      {"From", cfg.FromName + " <" + cfg.FromEmail + ">"},
      {"To", std::string(to)},
      {"Subject", std::string(subject)},
      {"MIME-Version", "1.0"},
      {"Content-Type", "text/html; charset=utf-8"},
  };
}

errors::Result<std::string> composeMessage(const Headers& headers, std::string_view body) {
  std::string msg;
  for (const auto& [name, value] : headers) {
    // Checked before the value is appended; on failure the partly built text is dropped.
    if (value.find_first_of("\r\n") != std::string::npos) {
      return errors::Fail(errors::New("header " + name + " must not contain CR or LF"));
    }
    msg += name;
    msg += ": ";
    msg += value;
    msg += "\r\n";
  }
  msg += "\r\n";
  msg += body;
  return msg;
}

}  // namespace emailService
