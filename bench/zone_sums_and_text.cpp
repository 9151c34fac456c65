// The per-cell output work every process model does each step: zone sums
// from the threads' cell loops, and "%g" text of grid rows. Rows look like
// a model grid's: nodata outside the basin, runs of zeros (a dry or dark
// step) and varying values inside.
//
// Run: build/bench/bench_zone_sums_and_text

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/asciigrid.h"
#include "framework/diaglog.h"
#include "framework/zonestat.h"

namespace {

constexpr int kColumns = 1000;
constexpr int kRows = 100;

// A row of a basin grid: a third nodata, a third zeros, a third varying.
std::vector<double> BasinRow(int r) {
  std::vector<double> row(kColumns + 1);
  for (int c = 1; c <= kColumns; ++c) {
    if (c <= kColumns / 6 || c > kColumns - kColumns / 6)
      row[static_cast<std::size_t>(c)] = -9999.0;
    else if ((c / 50 + r) % 2 == 0)
      row[static_cast<std::size_t>(c)] = 0.0;
    else
      row[static_cast<std::size_t>(c)] = std::sin(0.37 * c + r) * 12.5 + 0.001 * c;
  }
  return row;
}

template <typename PutValue>
void FormatRows(benchmark::State& state, PutValue put) {
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < kRows; ++r) rows.push_back(BasinRow(r));
  std::vector<char> text(static_cast<std::size_t>(kColumns) * (BlockTextWriter::kMaxValueChars + 1) + 1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::vector<double>& row : rows) {
      char* p = text.data();
      RepeatingFormatG repeating;
      for (int c = 1; c <= kColumns; ++c) {
        if (c > 1) *p++ = '\t';
        p += put(repeating, row[static_cast<std::size_t>(c)], p);
      }
      *p++ = '\n';
      bytes += static_cast<std::size_t>(p - text.data());
    }
    benchmark::DoNotOptimize(text.data());
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}

// Each value formatted on its own.
void BM_GridRowText_EachValue(benchmark::State& state) {
  FormatRows(state, [](RepeatingFormatG&, double v, char* out) { return BlockTextWriter::FormatG(v, out); });
}
BENCHMARK(BM_GridRowText_EachValue)->Unit(benchmark::kMillisecond);

// A value with the bits of the one before takes its text again.
void BM_GridRowText_Repeating(benchmark::State& state) {
  FormatRows(state, [](RepeatingFormatG& repeating, double v, char* out) { return repeating.Put(v, out); });
}
BENCHMARK(BM_GridRowText_Repeating)->Unit(benchmark::kMillisecond);

DiagnosticsLog& Log() {
  static DiagnosticsLog log("", 0);
  return log;
}

// A step of one zone table on one thread: 10 zones in blocks of columns,
// every cell weighed with its relative area as the models' tables are.
void BM_ZoneSums_OnThread(benchmark::State& state) {
  constexpr int kZones = 10;
  std::vector<ZoneRecord> records(kZones + 1, ZoneRecord{});
  for (int z = 0; z <= kZones; ++z) {
    records[static_cast<std::size_t>(z)].code = z;
    records[static_cast<std::size_t>(z)].relativeArea = 1.0 / kZones;
  }
  ZoneRecord* zones = records.data();
  std::vector<double> areaCells(static_cast<std::size_t>(kRows + 1) * (kColumns + 1), 1.0);
  std::vector<double*> areaRows(kRows + 1);
  for (int r = 0; r <= kRows; ++r) areaRows[static_cast<std::size_t>(r)] = &areaCells[static_cast<std::size_t>(r) * (kColumns + 1)];
  std::int32_t failure = 0;
  const std::int32_t list[] = {0};
  zonalstatistic table(failure, Log(), nullptr, 0, areaRows.data(), kRows, kColumns, zones, kZones, 1001, 3,
                       "bench_zone_sums.txt", "", 0, list, false);
  std::vector<std::vector<double>> rows;
  for (int r = 0; r <= kRows; ++r) rows.push_back(BasinRow(r));
  for (auto _ : state) {
    table.ResetZones();
    table.PrepareThreadSums();
    const int thread = omp_get_thread_num();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        table.AddValueOnThread(thread, r, c, 1 + (c - 1) * kZones / kColumns, rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)], 1.0);
    table.MergeThreadSums();
    benchmark::DoNotOptimize(zones[1].valueSum);
  }
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
BENCHMARK(BM_ZoneSums_OnThread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
