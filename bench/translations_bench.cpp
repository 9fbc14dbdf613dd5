// T_ / T___ on a hit, with a catalogue of realistic size, from one and from many threads
// (lookups share the published snapshot; a reload never blocks them).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/utils/i18n/i18n.hpp"
#include "platform/http/http.hpp"

namespace {

void Load() {
  // The initializer of a static local runs once: when eight benchmark threads arrive together, one
  // loads and the others wait for it.
  static bool loaded = [] {
    std::vector<i18n::Row> rows;
    for (uint64_t lang : {1, 2}) {
      // Each language gets 20 x 500 generated rows plus the two below, 20,004 rows in all.
      for (int c = 0; c < 20; ++c) {
        for (int k = 0; k < 500; ++k) {
          rows.push_back({lang, "Backend", "component" + std::to_string(c), "key_" + std::to_string(k),
                          "A translated text of ordinary length " + std::to_string(k)});
        }
      }
      rows.push_back({lang, "Backend", "error", "err_invalid_body", "Invalid request body"});
      rows.push_back({lang, "Backend", "be", "message_ok", "OK"});
    }
    return bool(i18n::TransStore().LoadTranslations(rows));
  }();
  // Without the catalogue the hit benchmarks would time misses.
  if (!loaded) std::abort();
}

void BM_T_Hit(benchmark::State& state) {
  Load();
  // The threads share one app, but each builds its own context.
  static http::App app;
  http::Ctx c(app, http::Request{"GET", "/", {}, "", "127.0.0.1"});
  c.SetLangID(2);
  for (auto _ : state) benchmark::DoNotOptimize(i18n::T_(c, "error.err_invalid_body"));
}
BENCHMARK(BM_T_Hit)->Threads(1)->Threads(8)->UseRealTime();

void BM_T___HitShortText(benchmark::State& state) {
  Load();
  // The key carries no component; its row was loaded under "be".
  for (auto _ : state) benchmark::DoNotOptimize(i18n::T___(1, "message_ok"));
}
BENCHMARK(BM_T___HitShortText)->Threads(1)->Threads(8)->UseRealTime();

void BM_T_Miss(benchmark::State& state) {
  Load();
  // Component "error" exists in the catalogue, but this key was not loaded.
  for (auto _ : state) benchmark::DoNotOptimize(i18n::T___(1, "error.err_not_there"));
}
BENCHMARK(BM_T_Miss);

}  // namespace
