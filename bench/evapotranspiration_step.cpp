// One hourly step of the evapotranspiration and of the interception over a
// 300 x 300 basin, through the models' public step on 1, 2, 4 and 8 threads:
// the potential rates (Penman-Monteith and Hamon), the real rates' step with
// the soil and snow stand-ins of the test kit, and the interception store.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "evaporation/intercep_fixture.h"
#include "model_bench.h"
#include "support/meteokit/fakes.h"

namespace {

using modelbench::kSide;

constexpr int kPenmanMonteith = 1;
constexpr int kHamon = 2;
constexpr int kBucketInterception = 1;

meteokit::PoolOptions Square() {
  meteokit::PoolOptions options;
  options.rows = kSide;
  options.columns = kSide;
  return options;
}

// A midday step in June; the outcome of a failed build is a skipped benchmark.
void PotentialRates(benchmark::State& state, int method) {
  modelbench::UseThreads(state);
  ettest::EtRun run(ettest::Section(ettest::DefaultRows(method), "60"), {}, Square());
  run.Build();
  if (run.error != 0) {
    state.SkipWithError(("evapotranspiration not built: " + run.Console()).c_str());
    return;
  }
  for (auto _ : state) run.model->CalcPotentialET(0, 12, 15, 6, 2020);
  modelbench::CountCells(state, kSide * kSide);
}

void BM_PotentialPenmanMonteith(benchmark::State& state) { PotentialRates(state, kPenmanMonteith); }
void BM_PotentialHamon(benchmark::State& state) { PotentialRates(state, kHamon); }
BENCHMARK(BM_PotentialPenmanMonteith)->Apply(modelbench::ThreadCounts);
BENCHMARK(BM_PotentialHamon)->Apply(modelbench::ThreadCounts);

// Snow evaporation, then the begin, one sub-step and the end of the real
// rates; the soil stand-in's own sub-step is left out of the timing.
void BM_RealRatesStep(benchmark::State& state) {
  modelbench::UseThreads(state);
  ettest::EtRun run(ettest::Section(ettest::DefaultRows(kHamon), "60"), ettest::Inputs{1, {}, {"interception_evaporation0"}},
                    Square());
  run.Fill("interception_evaporation0", 0.1);
  DiagnosticsLog log("", 4);
  std::int32_t error = -1;
  meteokit::FakeSnowOptions snowOptions;
  snowOptions.startValue = 1.0;
  meteokit::FakeSnowModel snow(error, log, run.Settings(), snowOptions);
  meteokit::FakeUnsatZone unsat(error, log, run.Settings());
  run.Build();
  if (error != 0 || run.error != 0) {
    state.SkipWithError(("evapotranspiration not built: " + run.Console()).c_str());
    return;
  }
  run.model->SetSolidSnowStorageGrid(snow.GetSolidSnowStorageGrid());
  run.model->SetSnowMethod(snow.GetSnowMethod());
  run.model->CalcPotentialET(0, 12, 15, 6, 2020);
  run.model->BeginRealETStep(0, 12, 15, 6, 2020, 0);
  unsat.UnsatSubStep(0, 12, 15, 6, 2020, 1);
  for (auto _ : state) {
    run.model->CalcSnowEvaporation(0, 12, 15, 6, 2020);
    run.model->BeginRealETStep(0, 12, 15, 6, 2020, 0);
    run.model->RealETSubStep(0, 12, 15, 6, 2020, 1);
    run.model->EndRealETStep(0, 12, 15, 6, 2020, 0);
  }
  modelbench::CountCells(state, kSide * kSide);
  run.model->Release();
  run.model.reset();
  unsat.Release();
  snow.Release();
}
BENCHMARK(BM_RealRatesStep)->Apply(modelbench::ThreadCounts);

// The interception store of one land-use layer, filled by rain.
void BM_InterceptionStep(benchmark::State& state) {
  modelbench::UseThreads(state);
  ictest::IcRun run(ictest::Section(ictest::DefaultRows(kBucketInterception)),
                    ictest::InterceptionInputs(kBucketInterception, 1), Square());
  run.Et().Fill("precipitation", 0.5);
  run.Et().Fill("potential_InterceptionEvap1", 0.1);
  run.Build();
  if (run.error != 0) {
    state.SkipWithError(("interception not built: " + run.Et().Console()).c_str());
    return;
  }
  for (auto _ : state) run.model->CalcInterception(0, 12, 10, 6, 2021);
  modelbench::CountCells(state, kSide * kSide);
}
BENCHMARK(BM_InterceptionStep)->Apply(modelbench::ThreadCounts);

}  // namespace

int main(int argc, char** argv) { return modelbench::RunInScratchDirectory(argc, argv); }
