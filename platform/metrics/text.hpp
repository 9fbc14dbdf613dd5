#pragma once
// The Prometheus text exposition format (version 0.0.4): a family's HELP and TYPE lines, then
// its samples, e.g.
//   # HELP kelvo_mails_total Mails handed to the relay, by outcome.
//   # TYPE kelvo_mails_total counter
//   kelvo_mails_total{outcome="sent"} 3
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "platform/metrics/metrics.hpp"

namespace metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

class Text {
 public:
  // Starts a family; `type` is counter, gauge or histogram.
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, Labels labels, double value);
  void Sample(std::string_view name, Labels labels, uint64_t value);
  void Sample(std::string_view name, Labels labels, int64_t value);
  // The _bucket, _sum and _count samples of one histogram series.
  void Histogram(std::string_view name, Labels labels, const Histograms& h, size_t series);
  const std::string& Str() const { return out_; }

 private:
  void Head(std::string_view name, std::string_view suffix, Labels labels, std::string_view le = {});
  std::string out_;
};

}  // namespace metrics
