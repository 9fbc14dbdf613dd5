// Binding a JSON request body of 4 KiB to 4 MiB (the request body limit): one long text member
// (a product description) and many short members. The size where binding passes 1 ms is where
// it moves to the compute pool. The reference is one plain pass over the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "platform/http/bind.hpp"

namespace {

enum Shape { kOneText, kManyMembers, kEscapes };

std::string Make(Shape shape, size_t size) {
  std::string s = "{";
  switch (shape) {
    case kOneText:
      s += "\"description\":\"<p>" + std::string(size, 'x') + "</p>\"";
      break;
    case kManyMembers:
      for (size_t i = 0; s.size() < size; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
      break;
    case kEscapes:
      s += "\"description\":\"";
      while (s.size() < size) s += "\\u00e9\\n\\\"";
      s += "\"";
      break;
  }
  return s + "}";
}

void BM_BindJSON(benchmark::State& state) {
  const std::string body = Make(static_cast<Shape>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    auto fields = http::BindBody("application/json", body);
    if (!fields) state.SkipWithError("refused");
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BindJSON)
    ->ArgsProduct({{kOneText, kManyMembers, kEscapes},
                   {4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20}})
    ->ArgNames({"shape", "bytes"})
    ->Unit(benchmark::kMillisecond);

void BM_ReferenceScan(benchmark::State& state) {
  const std::string body = Make(kOneText, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(std::count(body.begin(), body.end(), '"'));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReferenceScan)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
