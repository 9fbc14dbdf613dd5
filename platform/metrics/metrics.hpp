#pragma once
// Counters, gauges and fixed-bucket histograms cheap enough for the request road: an update is
// one relaxed atomic add on a block of the calling thread's own, so threads never contend on a
// cache line; a reader sums the blocks.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace metrics {

// A fixed number of counters, kept per thread. Values wrap as unsigned; a gauge that goes
// up and down reads its sum back as signed.
class Counters {
 public:
  explicit Counters(size_t n);
  void Add(size_t i, uint64_t v = 1) {
    slots_[Block() * stride_ + i].fetch_add(v, std::memory_order_relaxed);
  }
  void Sub(size_t i, uint64_t v = 1) {
    slots_[Block() * stride_ + i].fetch_sub(v, std::memory_order_relaxed);
  }
  uint64_t Sum(size_t i) const;
  size_t Size() const { return n_; }

 private:
  static constexpr size_t kBlocks = 32;  // threads beyond this share blocks (still exact)
  static size_t Block();
  size_t n_, stride_;
  std::unique_ptr<std::atomic<uint64_t>[]> slots_;
};

// One counter or gauge updated now and then (mails, reloads): a plain atomic.
class Counter {
 public:
  void Inc(uint64_t v = 1) { v_.fetch_add(v, std::memory_order_relaxed); }
  void Set(uint64_t v) { v_.store(v, std::memory_order_relaxed); }
  uint64_t Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> v_{0};
};

// `series` histograms sharing one set of upper bounds (in seconds, ascending); each keeps a
// count per bucket, the sum of the observed values and their count.
class Histograms {
 public:
  Histograms(size_t series, std::vector<double> bounds);
  void Observe(size_t series, std::chrono::nanoseconds v);
  struct Snapshot {
    std::vector<uint64_t> cumulative;  // one per bound, then +Inf (= count)
    double sum = 0;                    // seconds
  };
  Snapshot Read(size_t series) const;
  const std::vector<double>& Bounds() const { return bounds_; }

 private:
  std::vector<double> bounds_;
  std::vector<int64_t> bounds_ns_;
  size_t per_series_;  // buckets incl. +Inf, then the sum in nanoseconds
  Counters c_;
};

}  // namespace metrics
