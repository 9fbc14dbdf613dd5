/*
 * Builds JSON text by appending to one string, with commas placed automatically. Every value and
 * key first calls Separate, which looks at a stack holding one flag per open container and at
 * whether a key was just written. Shared JSON is not copied in but noted with its offset, then
 * either handed over as pieces or merged by Flat. The caller keeps begin and end calls balanced
 * and writes a key before each object value.
 */
#include "platform/json/writer.hpp"

#include <charconv>
#include <ctime>

#include "platform/literal/literal.hpp"

namespace json {

// For {"a":1,"b":2}, the first key finds its flag true and clears it, the value 1 only consumes
// after_key_, and the second key finds the flag false and writes the comma. Outside any container
// no comma is written.
void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

Writer& Writer::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}
Writer& Writer::EndObject() {
  out_ += '}';
  // Needs a matching begin call, as popping an empty stack is undefined.
  first_.pop_back();
  return *this;
}
Writer& Writer::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}
Writer& Writer::EndArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}
Writer& Writer::Key(std::string_view k) {
  Separate();
  AppendQuoted(out_, k);
  out_ += ':';
  after_key_ = true;
  return *this;
}
Writer& Writer::String(std::string_view s) {
  Separate();
  AppendQuoted(out_, s);
  return *this;
}
Writer& Writer::Int(int64_t v) {
  Separate();
  // The longest int64_t takes 20 characters with its sign, so the conversion always fits and its
  // error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::Uint(uint64_t v) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
  return *this;
}
Writer& Writer::Null() {
  Separate();
  out_ += "null";
  return *this;
}
Writer& Writer::TimeValue(Time t) {
  Separate();
  out_ += '"';
  out_ += FormatTime(t);
  out_ += '"';
  return *this;
}
Writer& Writer::Raw(std::string_view json) {
  Separate();
  // Copied without checks or escaping, so the text must be one complete JSON value.
  out_ += json;
  return *this;
}

Writer& Writer::Share(std::shared_ptr<const std::string> json, std::shared_ptr<const std::string> digest) {
  Separate();
  // The offset is the text length at this moment, after any comma; since text is only appended, it
  // stays right. The pointer keeps the bytes alive and must not be null, because Flat dereferences
  // it.
  shared_.push_back(Splice{out_.size(), std::move(json), std::move(digest)});
  return *this;
}

std::string Writer::Take() { return TakeSpliced().Flat(); }

Spliced Writer::TakeSpliced() {
  Spliced out{std::move(out_), std::move(shared_)};
  // A moved-from string or vector has unspecified contents; clearing both lets the writer start
  // afresh.
  out_.clear();
  shared_.clear();
  return out;
}

std::string Spliced::Flat() && {
  if (shared.empty()) return std::move(text);
  size_t total = text.size();
  for (const Splice& s : shared) total += s.bytes->size();
  std::string out;
  out.reserve(total);
  size_t from = 0;
  for (const Splice& s : shared) {
    // Offsets ascend in the order of the Share calls. Text "[,]" with "1" at 1 and "2" at 2 gives
    // "[1,2]".
    out.append(text, from, s.at - from);
    out.append(*s.bytes);
    from = s.at;
  }
  out.append(text, from);
  return out;
}

namespace {
constexpr char kHex[] = "0123456789abcdef";

void AppendU(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 0xF];
  out += kHex[(cp >> 8) & 0xF];
  out += kHex[(cp >> 4) & 0xF];
  out += kHex[cp & 0xF];
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;  // start of the pending run of bytes copied unchanged
  size_t i = 0;
  auto flush = [&](size_t end) { out.append(s.data() + start, end - start); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // JSON does not require escaping <, > and &, but it keeps the text from closing a script
    // element when embedded in HTML.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          AppendU(out, c);
      }
      start = ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = literal::DecodeUtf8(s, i, cp);
    if (len == 0) {
      // Invalid UTF-8 costs one byte at a time: that byte becomes a replacement character and
      // decoding resumes at the next.
      flush(i);
      out += "\\ufffd";
      start = ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Valid in JSON strings, but line terminators in older JavaScript, where they would break a
      // literal.
      flush(i);
      AppendU(out, cp);
      start = i += len;
    } else {
      i += len;
    }
  }
  flush(i);
  out += '"';
}

std::string FormatTime(Time t) {
  using namespace std::chrono;
  // Rounding down keeps the fraction non-negative before 1970 as well: -0.25 s splits into -1 s
  // and 750000000 ns.
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    // Trailing zeros are trimmed, so ".250000000" becomes ".25"; a nonzero nanos guarantees a
    // digit that stops the loop.
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    // The sign is split off first so that the divisions work on a positive offset: -12600 seconds
    // gives "-03:30".
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += buf;
  }
  return out;
}

}  // namespace json
