/*
 * Appends metric families and samples to one growing string in the order of the calls. Family has
 * to be called before the samples it describes, since nothing is reordered or checked here. Each
 * sample goes through Head for its name and labels, and the caller then adds the value and the
 * line feed; Histogram turns one series into its whole group of lines.
 */
#include "platform/metrics/text.hpp"

#include <charconv>
#include <cmath>

namespace metrics {
namespace {

// Label values escape backslash, double quote and line feed; HELP texts backslash and line feed.
void Escape(std::string& out, std::string_view s, bool quote) {
  // One pass over the input, so a backslash added by an escape is not escaped again.
  for (char ch : s) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '"' && quote) {
      out += "\\\"";
    } else {
      out += ch;
    }
  }
}

std::string Number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[32];
  // The buffer suffices: the shortest form of a double takes at most 24 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);  // the shortest text that reads back as v
  return std::string(buf, end);
}

}  // namespace

void Text::Family(std::string_view name, std::string_view type, std::string_view help) {
  out_.append("# HELP ").append(name).push_back(' ');
  Escape(out_, help, false);
  out_.append("\n# TYPE ").append(name).push_back(' ');
  out_.append(type).push_back('\n');
}

void Text::Head(std::string_view name, std::string_view suffix, Labels labels, std::string_view le) {
  out_.append(name).append(suffix);
  if (labels.size() == 0 && le.empty()) {
    out_.push_back(' ');
    return;
  }
  out_.push_back('{');
  bool first = true;
  for (const auto& [k, v] : labels) {
    if (!first) out_.push_back(',');
    first = false;
    out_.append(k).append("=\"");
    Escape(out_, v, true);
    out_.push_back('"');
  }
  if (!le.empty()) {
    if (!first) out_.push_back(',');
    out_.append("le=\"").append(le).push_back('"');
  }
  out_.append("} ");
}

void Text::Sample(std::string_view name, Labels labels, double value) {
  Head(name, "", labels);
  out_.append(Number(value)).push_back('\n');
}

void Text::Sample(std::string_view name, Labels labels, uint64_t value) {
  Head(name, "", labels);
  out_.append(std::to_string(value)).push_back('\n');
}

void Text::Sample(std::string_view name, Labels labels, int64_t value) {
  Head(name, "", labels);
  out_.append(std::to_string(value)).push_back('\n');
}

void Text::Histogram(std::string_view name, Labels labels, const Histograms& h, size_t series) {
  // One snapshot serves all the lines, so _count equals the +Inf bucket even while other threads
  // observe.
  Histograms::Snapshot s = h.Read(series);
  const auto& bounds = h.Bounds();
  for (size_t i = 0; i < s.cumulative.size(); ++i) {
    // cumulative has one entry more than bounds, and that last index gets +Inf.
    Head(name, "_bucket", labels, i < bounds.size() ? Number(bounds[i]) : "+Inf");
    out_.append(std::to_string(s.cumulative[i])).push_back('\n');
  }
  Head(name, "_sum", labels);
  out_.append(Number(s.sum)).push_back('\n');
  Head(name, "_count", labels);
  out_.append(std::to_string(s.cumulative.back())).push_back('\n');
}

}  // namespace metrics
