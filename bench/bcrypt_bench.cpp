// One bcrypt comparison at the cost the server uses: the price of every password login.
// On one thread (the time of one hash) and on one thread per CPU (the hashes per second the
// machine gives right now, other processes included).
#include <benchmark/benchmark.h>

#include "platform/crypto/bcrypt.hpp"

namespace {

void BM_BcryptCompareCost10(benchmark::State& state) {
  const std::string hash = crypto::BcryptHash("BenchPassw0rd", crypto::kBcryptDefaultCost).value();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::BcryptCompare(hash, "BenchPassw0rd"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BcryptCompareCost10)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BcryptCompareCost10)->Unit(benchmark::kMillisecond)->MinTime(2.0)->ThreadPerCpu()->UseRealTime();

}  // namespace
