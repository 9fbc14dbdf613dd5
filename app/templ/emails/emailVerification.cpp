/*
 * Builds the mail that asks a user to verify an address, with layout::Base for the document, frame
 * for the card and the inner lambda for the body.
 */
#include "app/templ/emails/emails.hpp"
#include "app/templ/emails/parts.hpp"
#include "app/templ/layout/base.hpp"
#include "app/utils/i18n/i18n.hpp"

namespace emails {

void EmailVerificationWrapper(std::string& out, const view::EmailLayout<view::EmailVerificationData>& data) {
  const uint64_t lang = data.LangID;
  const std::string& url = data.Data.VerificationURL;
  // Looked up once and kept, because the same text becomes both the document title and the card's
  // heading.
  const std::string title = i18n::T___(lang, "email.email_verification_title");
  layout::Base(out, title, [&](std::string& o) {
    frame(
        o, title,
        [&](std::string& b) {
          paragraph(b, lang, "email.email_greeting");
          paragraph(b, lang, "email.email_verification_message1");
          linkBlock(b, lang, url, "email.email_verify_button");
          b += "<p><strong>";
          t(b, lang, "email.email_verification_note");
          b += "</strong></p>";
          paragraph(b, lang, "email.email_ignore");
        },
        i18n::T___(lang, "email.email_footer"));
  });
}

}  // namespace emails
