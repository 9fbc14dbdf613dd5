/*
 * Turns the text of a settings file into a map of names and values, and can copy them into the
 * process environment. Load calls Read, which takes in the whole file and hands it to Parse; a
 * one-use Parser then moves a single position forward through the text, counting lines as it goes.
 * The first line that does not fit ends the parse with an error, so Load sets either nothing or
 * works from a complete map.
 */
#include "platform/dotenv/dotenv.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace dotenv {
namespace {

// The carriage return counts as a blank, so files with CRLF line ends parse like others. The
// newline does not, because it ends an assignment.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.'; }

// Walks the content one assignment at a time.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  errors::Result<Vars> Run() {
    Vars vars;
    while (pos_ < s_.size()) {
      SkipBlanks();
      if (AtLineEnd()) {
        SkipLine();
        continue;
      }
      if (s_[pos_] == '#') {
        SkipLine();
        continue;
      }
      // Kept from the start of the assignment: a quoted value may move line_ on, and the error
      // should name the line where the assignment began.
      size_t line = line_;
      auto name = Name();
      if (!name) return Bad(line);
      SkipBlanks();
      if (pos_ >= s_.size() || s_[pos_] != '=') return Bad(line);
      ++pos_;
      SkipBlanks();
      auto value = Value();
      if (!value) return Bad(line);
      vars[std::move(*name)] = std::move(*value);
    }
    return vars;
  }

 private:
  errors::Failure Bad(size_t line) {
    return errors::Fail(errors::New("line " + std::to_string(line) + ": not a NAME=value assignment"));
  }
  bool AtLineEnd() const { return pos_ >= s_.size() || s_[pos_] == '\n'; }
  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }
  void SkipLine() {
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    // At the end of the content there is no newline to step over, so the count stays.
    if (pos_ < s_.size()) {
      ++pos_;
      ++line_;
    }
  }
  // After a value: only blanks and an optional comment may follow on the line.
  bool EndOfValue() {
    SkipBlanks();
    if (!AtLineEnd() && s_[pos_] != '#') return false;
    SkipLine();
    return true;
  }

  std::optional<std::string> Name() {
    std::string_view rest = s_.substr(pos_);
    // The word counts as a prefix only with a blank after it: "export A=1" names A, while
    // "export=1" and "exported=1" are ordinary names.
    if (rest.starts_with("export") && rest.size() > 6 && IsBlank(rest[6])) {
      pos_ += 6;
      SkipBlanks();
    }
    if (pos_ >= s_.size() || !IsNameStart(s_[pos_])) return std::nullopt;
    size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  std::optional<std::string> Value() {
    if (pos_ < s_.size() && (s_[pos_] == '\'' || s_[pos_] == '"')) {
      char q = s_[pos_++];
      std::string out;
      while (pos_ < s_.size() && s_[pos_] != q) {
        char c = s_[pos_++];
        // Newlines inside quotes never pass through SkipLine, so they are counted here to keep
        // later error lines right.
        if (c == '\n') ++line_;
        if (q == '"' && c == '\\' && pos_ < s_.size()) {
          char e = s_[pos_++];
          switch (e) {
            case 'n':
              out += '\n';
              break;
            case 'r':
              out += '\r';
              break;
            case 't':
              out += '\t';
              break;
            case '"':
              out += '"';
              break;
            case '\\':
              out += '\\';
              break;
            default:
              // An unknown escape keeps its backslash, so "\d" stays two characters. An escaped
              // newline is counted here, since the check above saw only the backslash.
              out += '\\';
              out += e;
              if (e == '\n') ++line_;
          }
          continue;
        }
        out += c;
      }
      // An unclosed quote has run through the rest of the content by now, taking later assignments
      // with it.
      if (pos_ >= s_.size()) return std::nullopt;  // no closing quote
      ++pos_;
      if (!EndOfValue()) return std::nullopt;
      return out;
    }
    size_t start = pos_;
    size_t end = pos_;  // one past the last non-blank character
    while (pos_ < s_.size() && s_[pos_] != '\n') {
      // A '#' needs a blank before it to start a comment: "a#b" is kept whole, "a #b" gives "a",
      // and "NAME=#x" gives "#x".
      if (s_[pos_] == '#' && pos_ > 0 && IsBlank(s_[pos_ - 1])) break;
      // Moves only on non-blank characters, so inner blanks stay and trailing ones go: "a b  # n"
      // gives "a b".
      if (!IsBlank(s_[pos_])) end = pos_ + 1;
      ++pos_;
    }
    std::string out(s_.substr(start, end - start));
    SkipLine();
    return out;
  }

  // A view, not a copy: the content must outlive the parser. Names and values are copied out as
  // strings.
  std::string_view s_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

}  // namespace

errors::Result<Vars> Parse(std::string_view content) { return Parser(content).Run(); }

errors::Result<Vars> Read(const std::string& path) {
  // The operation, the path and the operating system's reason with a lower-case first
  // letter: "open .env: no such file or directory".
  auto os_error = [&](std::string_view op) {
    std::string reason = std::strerror(errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return errors::Fail(errors::New(std::string(op) + " " + path + ": " + reason));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error("open");
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Built before the close, which may overwrite errno.
      auto err = os_error("read");
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto vars = Parse(content);
  if (!vars) return errors::Fail(errors::Wrap(path, vars.error()));
  return vars;
}

errors::Result<> Load(const std::string& path) {
  auto vars = Read(path);
  if (!vars) return errors::Fail(vars.error());
  // The last argument, 0, tells setenv to leave an existing variable alone, so the environment
  // wins over the file.
  for (const auto& [k, v] : *vars) ::setenv(k.c_str(), v.c_str(), 0);
  return {};
}

}  // namespace dotenv
