// Mail captured by scripts/smtp_server.py: per message NAME.eml (the DATA as received) and
// NAME.json beside it (the envelope: "from", "to" as a list).
#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/support.hpp"

namespace testsupport {
namespace {

// Reads the mails that the test SMTP server stored on disk and hands them to the tests as Mail
// values. MailsIn loads a directory in order of file name through readStored, MailsFor narrows
// that to one envelope recipient, and WaitForMail polls MailsFor until a message is there or time
// runs out. Nothing is cached, so each poll reads the whole directory again. Header and Body split
// the raw text at the point headerEnd finds, and SmtpEnv supplies the settings that point a server
// at this SMTP peer.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Where the header block of `raw` ends and the body begins.
std::pair<size_t, size_t> headerEnd(const std::string& raw) {
  // Gives the end of the headers and the start of the body, e.g. {4, 8} for "A: b\r\n\r\nhi". Bare
  // line feeds are tried second.
  if (size_t p = raw.find("\r\n\r\n"); p != std::string::npos) return {p, p + 4};
  if (size_t p = raw.find("\n\n"); p != std::string::npos) return {p, p + 2};
  // Without an empty line the whole text is header and Body() is "".
  return {raw.size(), raw.size()};
}

Mail readStored(const std::filesystem::path& eml) {
  Mail mail;
  mail.raw = ReadFile(eml);
  std::filesystem::path envelope = eml;
  envelope.replace_extension(".json");
  const std::string text = ReadFile(envelope);
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(text, ec);
  // ReadFile yields "" for an unreadable file, which is no valid JSON, so a missing envelope also
  // ends here.
  if (ec || !v.is_object())
    throw std::runtime_error("malformed mail envelope " + envelope.string() + ": " + text);
  const auto& o = v.as_object();
  if (const auto* from = o.if_contains("from"); from && from->is_string())
    mail.from = from->as_string().c_str();
  if (const auto* to = o.if_contains("to"); to && to->is_array()) {
    for (const auto& r : to->as_array()) {
      if (r.is_string()) mail.recipients.emplace_back(r.as_string().c_str());
    }
  }
  return mail;
}

}  // namespace

std::string Mail::Header(std::string_view name) const {
  const std::string head = raw.substr(0, headerEnd(raw).first);
  std::string value;
  bool inWanted = false, found = false;
  std::istringstream lines(head);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {  // folded continuation
      // The continuation keeps its leading blank or tab, so "a" folded with " b" reads "a b".
      if (inWanted) value += line;
      continue;
    }
    inWanted = false;
    const size_t colon = line.find(':');
    // Once `found` is set, later headers of the same name are skipped, so the first one wins.
    if (found || colon == std::string::npos || !equalsIgnoreCase(line.substr(0, colon), name)) continue;
    value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    inWanted = found = true;
  }
  return value;
}

std::string Mail::Body() const { return raw.substr(headerEnd(raw).second); }

std::map<std::string, std::string> SmtpEnv() {
  return {
      {"EMAIL_ENABLED", "true"},
      {"EMAIL_SMTP_HOST", "localhost"},
      {"EMAIL_SMTP_PORT", RequireEnv("KELVO_TEST_SMTP_PORT")},
      {"EMAIL_SMTP_USER", RequireEnv("KELVO_TEST_SMTP_USER")},
      {"EMAIL_SMTP_PASSWORD", RequireEnv("KELVO_TEST_SMTP_PASSWORD")},
      {"EMAIL_FROM", "noreply@kelvo.test"},
      {"EMAIL_FROM_NAME", "Kelvo Manager"},
      {"EMAIL_ADMIN", "admin@kelvo.test"},
      {"SSL_CERT_FILE", RequireEnv("KELVO_TEST_SMTP_CA")},
  };
}

std::vector<Mail> MailsIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".eml") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());  // names start with the arrival time in nanoseconds
  std::vector<Mail> out;
  for (const auto& f : files) out.push_back(readStored(f));
  return out;
}

std::vector<Mail> MailsFor(std::string_view to) {
  std::vector<Mail> out;
  for (auto& m : MailsIn(RequireEnv("KELVO_TEST_MAILDIR"))) {
    // Matches the envelope, not the To header, and compares exactly, including case.
    if (std::find(m.recipients.begin(), m.recipients.end(), to) == m.recipients.end()) continue;
    m.to = std::string(to);
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<Mail> WaitForMail(std::string_view to, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto mails = MailsFor(to);
    // The last one is the newest because MailsIn sorts. A message that came before the call counts
    // too.
    if (!mails.empty()) return std::move(mails.back());
    // Checked after the lookup, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace testsupport
