// One hourly step of the snow model over a 300 x 300 domain (a nodata border,
// two zones), through the model's public step on 1, 2, 4 and 8 threads: the
// degree-day method, the temperature-wind method and the energy balance;
// the degree-day step also with the step's end (zone statistics, outputs).
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "model_bench.h"
#include "snow/snow_fixture.h"

namespace {

using modelbench::kSide;
using Grid = schneemodellklasse::SnowGridId;

constexpr int kDegreeDay = 1;
constexpr int kTemperatureWind = 3;
constexpr int kEnergyBalance = 5;

// Temperatures about 0 degrees with snow on the ground: some cells melt,
// some accumulate, some get rain on snow.
void Step(benchmark::State& state, int method, bool withEnd = false) {
  modelbench::UseThreads(state);
  const snowtest::Shape shape{kSide, kSide};
  snowtest::WriteSection(snowtest::DefaultRows(method));
  snowtest::SnowRun run({}, shape);
  const std::map<std::string, snowtest::SnowDomain::CellValue> inputs = {
      {"precipitation", [](int r, int c) { return 0.1 * ((r + 2 * c) % 11); }},
      {"temperature", [](int r, int c) { return -3.0 + 0.5 * ((3 * r + c) % 13); }},
      {"temperature_night", [](int r, int c) { return -5.0 + 0.5 * ((3 * r + c) % 13); }},
      {"wind_speed", [](int r, int) { return 1.0 + (r % 5); }},
      {"air_humidity", [](int, int) { return 0.7; }},
      {"AspectCorrectedGlobalRadiation", [](int r, int) { return 50.0 + r % 100; }}};
  for (const auto& [name, value] : inputs)
    run.domain.AddGrid(name + ".asc", name,
                       [&shape, &value](int r, int c) { return shape.InDomain(r, c) ? value(r, c) : snowtest::kNodata; });
  run.domain.SetLanduseAlbedo(0.25);
  snowtest::SnowProbe* model = run.Build();
  if (model == nullptr || run.error != 0) {
    state.SkipWithError(("snow model not built: " + run.log.Console()).c_str());
    return;
  }
  model->BindSnowInputs(0);
  for (int r = 1; r <= kSide; ++r)
    for (int c = 1; c <= kSide; ++c)
      if (shape.InDomain(r, c)) model->grids_[Grid::kSolidStorage].rows[r][c] = 20.0 + (r + c) % 17;
  for (auto _ : state) {
    model->SnowTimestep(0, 12, 10, 3, 2001);
    if (withEnd) model->SnowEndOfStep(0, 12, 10, 3, 2001);
  }
  modelbench::CountCells(state, (kSide - 2) * (kSide - 2));
}

void BM_DegreeDay(benchmark::State& state) { Step(state, kDegreeDay); }
void BM_DegreeDayWithStepEnd(benchmark::State& state) { Step(state, kDegreeDay, true); }
void BM_TemperatureWind(benchmark::State& state) { Step(state, kTemperatureWind); }
void BM_EnergyBalance(benchmark::State& state) { Step(state, kEnergyBalance); }
BENCHMARK(BM_DegreeDay)->Apply(modelbench::ThreadCounts);
BENCHMARK(BM_DegreeDayWithStepEnd)->Apply(modelbench::ThreadCounts);
BENCHMARK(BM_TemperatureWind)->Apply(modelbench::ThreadCounts);
BENCHMARK(BM_EnergyBalance)->Apply(modelbench::ThreadCounts);

}  // namespace

int main(int argc, char** argv) { return modelbench::RunInScratchDirectory(argc, argv); }
