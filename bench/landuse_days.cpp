// Day forms of the land-use record, as the daily parameter update calls them
// once per cell, layer and parameter.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/diaglog.h"
#include "tables/landuse.h"

namespace {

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
    day = day % 31 + 1;
  }
}
BENCHMARK(BM_LAIAtDate);

}  // namespace

BENCHMARK_MAIN();
