// One bcrypt comparison at the cost the server uses: the price of every password login.
#include <benchmark/benchmark.h>

#include "platform/crypto/bcrypt.hpp"

namespace {

void BM_BcryptCompareCost10(benchmark::State& state) {
  const std::string hash = crypto::BcryptHash("BenchPassw0rd", crypto::kBcryptDefaultCost).value();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::BcryptCompare(hash, "BenchPassw0rd"));
}
BENCHMARK(BM_BcryptCompareCost10)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
