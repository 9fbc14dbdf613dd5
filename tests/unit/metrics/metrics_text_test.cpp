// Counters summed over threads, histogram buckets at their bounds, and the text format's
// escaping and histogram lines.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/metrics/metrics.hpp"
#include "platform/metrics/text.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Counters, SumsTheAddsOfEveryThread) {
  metrics::Counters c(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 40; ++t) {  // more threads than blocks: some share one
    threads.emplace_back([&c] {
      for (int i = 0; i < 1000; ++i) c.Add(1);
      c.Add(2, 5);
      c.Sub(2, 2);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.Sum(0), 0u);
  EXPECT_EQ(c.Sum(1), 40000u);
  EXPECT_EQ(c.Sum(2), 120u);
}

TEST(Histograms, AValueOnABoundCountsInThatBucket) {
  metrics::Histograms h(2, {0.001, 0.01});
  h.Observe(1, 1ms);   // on the first bound
  h.Observe(1, 2ms);   // between
  h.Observe(1, 10s);   // beyond the last: +Inf only
  h.Observe(1, -1ms);  // a clock step back counts as zero
  auto s = h.Read(1);
  EXPECT_EQ(s.cumulative, (std::vector<uint64_t>{2, 3, 4}));
  EXPECT_DOUBLE_EQ(s.sum, 10.003);
  EXPECT_EQ(h.Read(0).cumulative, (std::vector<uint64_t>{0, 0, 0}));
}

TEST(Text, EscapesAndWritesHistogramLines) {
  metrics::Histograms h(1, {0.005, 1});
  h.Observe(0, 3ms);
  metrics::Text t;
  t.Family("x_seconds", "histogram", "Help with a \\ and a\nline feed.");
  t.Histogram("x_seconds", {{"route", "/a\"b\\c\nd"}}, h, 0);
  t.Sample("y", {}, uint64_t{7});
  t.Sample("z", {{"k", "v"}}, 0.25);
  EXPECT_EQ(t.Str(),
            "# HELP x_seconds Help with a \\\\ and a\\nline feed.\n"
            "# TYPE x_seconds histogram\n"
            "x_seconds_bucket{route=\"/a\\\"b\\\\c\\nd\",le=\"0.005\"} 1\n"
            "x_seconds_bucket{route=\"/a\\\"b\\\\c\\nd\",le=\"1\"} 1\n"
            "x_seconds_bucket{route=\"/a\\\"b\\\\c\\nd\",le=\"+Inf\"} 1\n"
            "x_seconds_sum{route=\"/a\\\"b\\\\c\\nd\"} 0.003\n"
            "x_seconds_count{route=\"/a\\\"b\\\\c\\nd\"} 1\n"
            "y 7\n"
            "z{k=\"v\"} 0.25\n");
}

}  // namespace
