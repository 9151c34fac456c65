// Day forms of the land-use record, as the daily parameter update calls them
// once per cell, layer and parameter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "framework/diaglog.h"
#include "tables/landuse.h"
#include "tables/ludays.h"

namespace {

// Six fix days with one value and one altitude factor each; the lists must stay equally long.
// Albedo and leaf area index share the same values.
LanduseRecord MakeCalendar() {
  LanduseRecord record(1);
  record.SetMethod(2);
  record.SetJulDays(std::vector<int>{30, 90, 150, 210, 270, 330});
  const std::vector<double> values{0.1, 0.5, 0.9, 0.8, 0.4, 0.2};
  record.SetAlbedo(values);
  record.SetLAI(values);
  record.SetAltDep(std::vector<double>{0.02, 0.02, 0.01, -0.01, -0.02, -0.02});
  return record;
}

void BM_AlbedoAtDay(benchmark::State& state) {
  DiagnosticsLog log("bench_landuse_diag.xml", 0);
  const LanduseRecord record = MakeCalendar();
  int day = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(record.AlbedoAtDay(log, day, 1, 1, 1, 250.0 + day));
    // Runs through days 1 to 366 and back to 1. The altitude argument changes along with the day,
    // from 251 to 616, so successive calls differ in both.
    day = day % 366 + 1;
  }
}
BENCHMARK(BM_AlbedoAtDay);

void BM_LAIAtDate(benchmark::State& state) {
  DiagnosticsLog log("bench_landuse_diag.xml", 0);
  const LanduseRecord record = MakeCalendar();
  int day = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(record.LAIAtDate(log, day, 7, 2001, 1, 900.0, 1, 1));
    // The month is fixed to July, so wrapping after 31 keeps the date valid.
    day = day % 31 + 1;
  }
}
BENCHMARK(BM_LAIAtDate);

// The example basin's grassland: four fix points moving 1 day per 40 m, on
// 1 June, over altitudes of 0 to 3000 m as a cell loop meets them.
std::vector<LanduseRecord> MakeShiftedTable() {
  // Entry 0 only fills its place, so that the record under test sits at index 1, where both
  // benchmarks look it up. The reference stays valid because nothing is appended after it.
  std::vector<LanduseRecord> table(1, LanduseRecord(1));
  LanduseRecord& record = table.emplace_back(4);
  record.SetMethod(2);
  record.SetJulDays(std::vector<int>{90, 150, 240, 300});
  record.SetSRResidCovrg(std::vector<double>{0.1, 0.4, 0.3, 0.1});
  record.SetAltDep(std::vector<double>{0.025, 0.025, -0.025, -0.025});
  return table;
}

std::vector<double> CellAltitudes() {
  std::vector<double> altitudes(10000);
  // 7919 shares no factor with 10000, so each multiple of 0.3 from 0 to 2999.7 occurs exactly
  // once, in scattered order: 0, 2375.7, 1751.4 and so on.
  for (std::size_t i = 0; i < altitudes.size(); ++i) altitudes[i] = 0.3 * static_cast<double>((i * 7919) % 10000);
  return altitudes;
}

void BM_ResidueCoverPerCell(benchmark::State& state) {
  DiagnosticsLog log("bench_landuse_diag.xml", 0);
  const std::vector<LanduseRecord> table = MakeShiftedTable();
  const std::vector<double> altitudes = CellAltitudes();
  for (auto _ : state)
    for (std::size_t i = 0; i < altitudes.size(); ++i)
      benchmark::DoNotOptimize(table[1].SRResidCovrgAtDate(log, 1, 6, 2020, 1, altitudes[i], 1, 1));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(altitudes.size()));
}
BENCHMARK(BM_ResidueCoverPerCell);

// The same cells looking up the day's values by altitude key, the day's
// evaluation included once per pass.
void BM_ResidueCoverByKey(benchmark::State& state) {
  DiagnosticsLog log("bench_landuse_diag.xml", 0);
  const std::vector<LanduseRecord> table = MakeShiftedTable();
  const std::vector<double> altitudes = CellAltitudes();
  LanduseDayValues values;
  for (auto _ : state) {
    // Cleared and evaluated inside the timed loop, so each pass pays for one day's evaluation,
    // spread over 10,000 lookups.
    values.Clear();
    values.EvaluateOnDate(log, table.data(), &LanduseRecord::SRResidCovrgAtDay, 1, 6, 2020);
    for (std::size_t i = 0; i < altitudes.size(); ++i) {
      // Null means that no value is held for this altitude. The cell is then evaluated directly,
      // with the same call as in the per-cell benchmark.
      const double* value = values.Find(1, altitudes[i]);
      benchmark::DoNotOptimize(value != nullptr
                                   ? *value
                                   : table[1].SRResidCovrgAtDate(log, 1, 6, 2020, 1, altitudes[i], 1, 1));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(altitudes.size()));
}
BENCHMARK(BM_ResidueCoverByKey);

}  // namespace

BENCHMARK_MAIN();
