// The XHTML fragment check on hostile shapes of 4 KiB to 4 MiB (the request body limit); the
// size where a shape's check passes 1 ms is where the service moves it to the compute pool.
// Bytes/s that stays level across the sizes shows linear time; shapes with many distinct
// names or attributes lose some speed per byte as expat's name tables grow. The reference is
// one plain pass over the same bytes (counting '<'), measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "platform/xml/xml.hpp"

namespace {

enum Shape { kNested, kNestedUnclosed, kSiblings, kDistinctNames, kAttributes, kText, kReferences };

std::string Make(Shape shape, size_t size) {
  std::string s;
  switch (shape) {
    case kNested:
    case kNestedUnclosed: {
      std::string open, close;
      while (open.size() + close.size() + 7 <= size) {
        open += "<d>";
        close += "</d>";
      }
      s = open + (shape == kNested ? close : close.substr(4));
      break;
    }
    case kSiblings:
      while (s.size() < size) s += "<p>x</p>";
      break;
    case kDistinctNames:  // every name is new to the parser's name tables
      for (size_t i = 0; s.size() < size; ++i) s += "<e" + std::to_string(i) + "/>";
      break;
    case kAttributes:
      s = "<p";
      for (size_t i = 0; s.size() < size; ++i) s += " a" + std::to_string(i) + "=\"v\"";
      s += "/>";
      break;
    case kText:
      s = "<p>" + std::string(size, 'x') + "</p>";
      break;
    case kReferences:
      s = "<p>";
      while (s.size() < size) s += "&amp;&#160;";
      s += "</p>";
      break;
  }
  return s;
}

void BM_IsWellFormedFragment(benchmark::State& state) {
  const std::string text = Make(static_cast<Shape>(state.range(0)), static_cast<size_t>(state.range(1)));
  const bool expected = state.range(0) != kNestedUnclosed;
  for (auto _ : state) {
    if (xml::IsWellFormedFragment(text) != expected) state.SkipWithError("wrong verdict");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IsWellFormedFragment)
    ->ArgsProduct({{kNested, kNestedUnclosed, kSiblings, kDistinctNames, kAttributes, kText, kReferences},
                   {4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20}})
    ->ArgNames({"shape", "bytes"})
    ->Unit(benchmark::kMillisecond);

void BM_ReferenceScan(benchmark::State& state) {
  const std::string text = Make(kNested, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '<'));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReferenceScan)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
