/*
 * Appends the HTML fragments of the mails to the caller's string, the larger ones built from the
 * smaller: linkBlock uses button and paragraph, and paragraph uses t.
 */
#include "app/templ/emails/parts.hpp"

#include "app/utils/i18n/i18n.hpp"
#include "platform/html/html.hpp"

namespace emails {

void t(std::string& out, uint64_t langID, std::string_view key) {
  html::Escape(out, i18n::T___(langID, key));
}

void paragraph(std::string& out, uint64_t langID, std::string_view key) {
  out += "<p>";
  t(out, langID, key);
  out += "</p>";
}

void button(std::string& out, std::string_view url, std::string_view label) {
  out += "<div style=\"text-align: center;\"><a href=\"";
  html::Escape(out, html::SafeURL(url));
  out += "\" class=\"button\">";
  html::Escape(out, label);
  out += "</a></div>";
}

void linkBlock(std::string& out, uint64_t langID, std::string_view url, std::string_view buttonKey) {
  // The translation is passed unescaped because button escapes its label; going through t would
  // escape it twice and show entities to the reader.
  button(out, url, i18n::T___(langID, buttonKey));
  paragraph(out, langID, "email.email_or_copy");
  out += "<div class=\"link-container\">";
  html::Escape(out, url);
  out += "</div>";
}

void frame(std::string& out, std::string_view heading, const std::function<void(std::string&)>& body,
           std::string_view footer) {
  out += "<div class=\"container\"><div class=\"email-wrapper\"><div class=\"email-header\"><h1>";
  html::Escape(out, heading);
  out += "</h1></div><div class=\"email-body\">";
  // What `body` writes is taken as finished markup: it must escape its own values and close the
  // tags it opens.
  body(out);
  out += "</div><div class=\"email-footer\"><p>&copy; Kelvo Manager. ";
  html::Escape(out, footer);
  out += "</p></div></div></div>";
}

}  // namespace emails
