#pragma once
// Transactional HTML mail over SMTP. Every send returns a result that callers ignore.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/config/config.hpp"
#include "platform/errors/errors.hpp"

namespace emailService {

class EmailService {
 public:
  explicit EmailService(const config::EmailConfig& cfg) : config_(&cfg) {}
  errors::Result<> SendEmail(std::string_view to, std::string_view subject, std::string_view body) const;
  errors::Result<> SendVerificationEmail(std::string_view to, std::string_view token,
                                         std::string_view baseURL, std::string_view lang) const;
  errors::Result<> SendPasswordResetEmail(std::string_view to, std::string_view token,
                                          std::string_view baseURL, std::string_view lang) const;
  errors::Result<> SendNewUserAdminNotification(std::string_view userEmail, std::string_view userName,
                                                std::string_view baseURL) const;

 private:
  // The HTML bodies; rendering cannot fail.
  static std::string verificationEmailTemplate(std::string_view verificationURL, uint64_t langID);
  static std::string passwordResetEmailTemplate(std::string_view resetURL, uint64_t langID);
  static std::string newUserAdminNotificationTemplate(std::string_view userEmail, std::string_view userName,
                                                      std::string_view baseURL);

  const config::EmailConfig* config_;
};

inline EmailService NewEmailService(const config::EmailConfig& cfg) { return EmailService(cfg); }

// The id of the language with ISO code `isoCode` ("en" when empty); 1 when none is found.
uint64_t getLangID(std::string_view isoCode);

}  // namespace emailService
