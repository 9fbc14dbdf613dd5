/*
 * Renders the HTML bodies of the mails: each function copies its views into owned strings, passes
 * them with a language id to a template and returns the text the template wrote into `out`.
 */
#include "app/service/emailService/emailService.hpp"
#include "app/templ/emails/emails.hpp"

namespace emailService {

// The administrator's notice is always rendered in language 2; only its title is translated.
constexpr uint64_t kAdminNoticeLangID = 2;

std::string EmailService::verificationEmailTemplate(std::string_view verificationURL, uint64_t langID) {
  std::string out;
  emails::EmailVerificationWrapper(out, {langID, {std::string(verificationURL)}});
  return out;
}

std::string EmailService::passwordResetEmailTemplate(std::string_view resetURL, uint64_t langID) {
  std::string out;
  emails::EmailPasswordResetWrapper(out, {langID, {std::string(resetURL)}});
  return out;
}

std::string EmailService::newUserAdminNotificationTemplate(std::string_view userEmail,
                                                           std::string_view userName,
                                                           std::string_view baseURL) {
  std::string out;
  // The template takes the name before the address, the reverse of this function's parameters; as
  // both are strings, a swap would still compile.
  emails::EmailAdminNotificationWrapper(
      out, {kAdminNoticeLangID, {std::string(userName), std::string(userEmail), std::string(baseURL)}});
  return out;
}

}  // namespace emailService
