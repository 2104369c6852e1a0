// Token checks per second on one core (every protected request pays one), and the time of one
// password hash at the service's cost (every login and registration pays one).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "internal/infrastructure/security/password/bcrypt.hpp"

namespace {

using quorrel::security::JWTServiceImpl;

// The token is made once, outside the timed loop, so the figure covers ValidateToken alone. Its
// length goes into the label because longer tokens mean more bytes to check.
void BM_ValidateToken(benchmark::State& state) {
  JWTServiceImpl service("a-realistic-secret-of-thirty-two-bytes!");
  auto token = service.GenerateToken(123456, "some.user.name");
  if (!token.ok()) {
    state.SkipWithError("GenerateToken failed");
    return;
  }
  state.SetLabel(std::to_string(token->size()) + "-byte token");
  for (auto _ : state) {
    auto claims = service.ValidateToken(*token);
    // A refused token ends the run, since timing a refusal would pass off a different path as the
    // cost of an accepted request.
    if (!claims.ok()) {
      state.SkipWithError("token refused");
      return;
    }
    benchmark::DoNotOptimize(claims);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidateToken);

void BM_GenerateToken(benchmark::State& state) {
  JWTServiceImpl service("a-realistic-secret-of-thirty-two-bytes!");
  for (auto _ : state) {
    auto token = service.GenerateToken(123456, "some.user.name");
    benchmark::DoNotOptimize(token);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateToken);

void BM_BcryptHash(benchmark::State& state) {
  const int cost = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto hash = quorrel::security::BcryptHash("correct horse battery staple", cost);
    if (!hash.ok()) {
      state.SkipWithError("BcryptHash failed");
      return;
    }
    benchmark::DoNotOptimize(hash);
  }
}
// Arg hands the cost to the function as state.range(0). The iteration count is fixed at 3 because
// one hash is slow by design, and letting the library search for a count would repeat it far more
// often.
BENCHMARK(BM_BcryptHash)
    ->Arg(quorrel::security::kBcryptDefaultCost)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
