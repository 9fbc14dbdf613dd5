/*
 * Spreads counter updates over blocks of atomics, one block chosen per thread, and adds the blocks
 * up again on reading. The histograms lie over one such counter array, each series taking a run of
 * bucket slots followed by its sum. All access is relaxed, so a read during updates may catch some
 * of them and not others.
 */
#include "platform/metrics/metrics.hpp"

#include <algorithm>

namespace metrics {
namespace {
constexpr size_t kLine = 64 / sizeof(std::atomic<uint64_t>);  // counters per cache line
std::atomic<size_t> next_block{0};
}  // namespace

// With 8 counters to a line, n = 10 rounds up to 16 and gives a stride of 24.
Counters::Counters(size_t n)
    : n_(n),
      stride_((n + kLine - 1) / kLine * kLine + kLine),  // a spare line between blocks
      slots_(new std::atomic<uint64_t>[kBlocks * stride_]) {
  for (size_t i = 0; i < kBlocks * stride_; ++i) slots_[i].store(0, std::memory_order_relaxed);
}

size_t Counters::Block() {
  thread_local const size_t block = next_block.fetch_add(1, std::memory_order_relaxed) % kBlocks;
  return block;
}

uint64_t Counters::Sum(size_t i) const {
  uint64_t s = 0;
  for (size_t b = 0; b < kBlocks; ++b) s += slots_[b * stride_ + i].load(std::memory_order_relaxed);
  return s;
}

Histograms::Histograms(size_t series, std::vector<double> bounds)
    : bounds_(std::move(bounds)), per_series_(bounds_.size() + 2), c_(series * per_series_) {
  for (double b : bounds_) bounds_ns_.push_back(static_cast<int64_t>(b * 1e9));
}

void Histograms::Observe(size_t series, std::chrono::nanoseconds v) {
  const int64_t ns = std::max<int64_t>(0, v.count());
  // The first bound not below ns: a value equal to a bound lands in that bound's bucket, one above
  // every bound in the +Inf slot.
  size_t bucket = std::lower_bound(bounds_ns_.begin(), bounds_ns_.end(), ns) - bounds_ns_.begin();
  size_t base = series * per_series_;
  c_.Add(base + bucket);
  c_.Add(base + per_series_ - 1, static_cast<uint64_t>(ns));
}

Histograms::Snapshot Histograms::Read(size_t series) const {
  Snapshot s;
  size_t base = series * per_series_;
  uint64_t total = 0;
  for (size_t b = 0; b + 1 < per_series_; ++b) {
    total += c_.Sum(base + b);
    s.cumulative.push_back(total);
  }
  s.sum = static_cast<double>(c_.Sum(base + per_series_ - 1)) / 1e9;
  return s;
}

}  // namespace metrics
