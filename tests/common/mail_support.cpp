// Mail captured by scripts/smtp_server.py: one file per message in KELVO_TEST_MAILDIR,
// "from: ADDR\n", one "to: ADDR\n" per recipient, an empty line, then the raw DATA.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/support.hpp"

namespace testsupport {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Where the header block of `raw` ends and the body begins.
std::pair<size_t, size_t> headerEnd(const std::string& raw) {
  if (size_t p = raw.find("\r\n\r\n"); p != std::string::npos) return {p, p + 4};
  if (size_t p = raw.find("\n\n"); p != std::string::npos) return {p, p + 2};
  return {raw.size(), raw.size()};
}

struct Stored {
  Mail mail;
  std::vector<std::string> recipients;
};

Stored readStored(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string content = ss.str();
  Stored s;
  size_t pos = 0;
  for (;;) {
    const size_t nl = content.find('\n', pos);
    if (nl == std::string::npos) throw std::runtime_error("malformed mail file " + file.string());
    const std::string line = content.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) break;
    if (line.starts_with("from: ")) s.mail.from = line.substr(6);
    if (line.starts_with("to: ")) s.recipients.push_back(line.substr(4));
  }
  s.mail.raw = content.substr(pos);
  return s;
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
      if (inWanted) value += line;
      continue;
    }
    inWanted = false;
    const size_t colon = line.find(':');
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

// Oldest first.
std::vector<Mail> MailsFor(std::string_view to) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(RequireEnv("KELVO_TEST_MAILDIR"))) {
    if (e.path().extension() == ".mail") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());  // names start with the arrival time in nanoseconds
  std::vector<Mail> out;
  for (const auto& f : files) {
    Stored s = readStored(f);
    if (std::find(s.recipients.begin(), s.recipients.end(), to) == s.recipients.end()) continue;
    s.mail.to = std::string(to);
    out.push_back(std::move(s.mail));
  }
  return out;
}

std::optional<Mail> WaitForMail(std::string_view to, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto mails = MailsFor(to);
    if (!mails.empty()) return std::move(mails.back());
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace testsupport
