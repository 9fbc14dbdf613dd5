/*
 * Builds the links and subjects of the service's mails and hands each message to SMTP. The senders
 * with a language turn it into an ISO code for the link and a numeric id for the texts, and every
 * sender ends in SendEmail, which checks that mail is enabled, composes the message and counts the
 * outcome of the delivery. Nothing here queues or retries.
 */
#include <string>

#include "app/metrics/events.hpp"
#include "app/service/emailService/emailService.hpp"
#include "app/service/emailService/message.hpp"
#include "app/service/langsService/service.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "platform/smtp/smtp.hpp"

namespace emailService {
namespace {

constexpr std::string_view kAdminNoticeSubject = "New User Registration - Repository Assignment Required";

// The result also becomes a path segment of the link, where an empty code would leave "//".
std::string codeOrEnglish(std::string_view lang) { return lang.empty() ? "en" : std::string(lang); }

// baseURL/code/<page>?token=<token>; the token is hexadecimal, so nothing needs escaping.
std::string frontEndLink(std::string_view baseURL, std::string_view code, std::string_view page,
                         std::string_view token) {
  // A base "B", code "de", page "verify-email" and token "ab12" give
  // "B/de/verify-email?token=ab12". The base must come without a trailing slash, since one is
  // added here.
  std::string link(baseURL);
  link += '/';
  link += code;
  link += '/';
  link += page;
  link += "?token=";
  link += token;
  return link;
}

}  // namespace

uint64_t getLangID(std::string_view isoCode) {
  // The language service takes an empty code as matching any language, so "en" is put in its place
  // first.
  const auto lang = langsService::LangSrv().GetLanguageByISOCode(codeOrEnglish(isoCode));
  // A failed lookup is treated like an unknown code: it costs the translation, not the mail.
  if (!lang || lang->ID == 0) return 1;
  return lang->ID;
}

errors::Result<> EmailService::SendEmail(std::string_view to, std::string_view subject,
                                         std::string_view body) const {
  const config::EmailConfig& cfg = *config_;
  // Being disabled is an error, not a silent success. This return and the one for a refused header
  // come before the counters, so MailsFailed counts only failures of SendMail.
  if (!cfg.Enabled) return errors::Fail(errors::New("email service is disabled"));
  auto msg = composeMessage(mailHeaders(cfg, to, subject), body);
  if (!msg) return errors::Fail(errors::Wrap("failed to send email", msg.error()));
  const smtp::PlainAuth auth{"", cfg.SMTPUser, cfg.SMTPPassword};
  // The envelope takes the bare sender address; the display name appears only in the From header.
  if (auto sent = smtp::SendMail(cfg.SMTPHost, cfg.SMTPPort, auth, cfg.FromEmail, to, *msg,
                                 {.timeout = cfg.SMTPTimeout});
      !sent) {
    appmetrics::Count().MailsFailed.Inc();
    return errors::Fail(errors::Wrap("failed to send email", sent.error()));
  }
  appmetrics::Count().MailsSent.Inc();
  return {};
}

errors::Result<> EmailService::SendVerificationEmail(std::string_view to, std::string_view token,
                                                     std::string_view baseURL, std::string_view lang) const {
  const std::string code = codeOrEnglish(lang);
  const std::string link = frontEndLink(baseURL, code, "verify-email", token);
  const uint64_t langID = getLangID(code);
  const std::string subject = i18n::T___(langID, "email.email_verification_subject");
  return SendEmail(to, subject, verificationEmailTemplate(link, langID));
}

errors::Result<> EmailService::SendPasswordResetEmail(std::string_view to, std::string_view token,
                                                      std::string_view baseURL, std::string_view lang) const {
  const std::string code = codeOrEnglish(lang);
  const std::string link = frontEndLink(baseURL, code, "reset-password", token);
  const uint64_t langID = getLangID(code);
  const std::string subject = i18n::T___(langID, "email.email_password_reset_subject");
  return SendEmail(to, subject, passwordResetEmailTemplate(link, langID));
}

errors::Result<> EmailService::SendNewUserAdminNotification(std::string_view userEmail,
                                                            std::string_view userName,
                                                            std::string_view baseURL) const {
  // Without an administrator's address there is nobody to tell, which counts as success even when
  // mail is disabled.
  if (config_->AdminEmail.empty()) return {};
  return SendEmail(config_->AdminEmail, kAdminNoticeSubject,
                   newUserAdminNotificationTemplate(userEmail, userName, baseURL));
}

}  // namespace emailService
