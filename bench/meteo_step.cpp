// One hourly step of a meteorological input over a 300 x 300 basin (100 m
// cells) from 25 stations, through the input's public step on 1, 2, 4 and 8
// threads: inverse distance weighting, and the regression on elevation.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "built_input.h"
#include "model_bench.h"
#include "support/meteokit/station_file.h"
#include "support/test_support.h"

namespace {

using modelbench::kSide;

constexpr int kStationsPerSide = 5;

// Stations on a regular 5 x 5 net over the domain, at altitudes from 300 to
// 780 m, with values falling with altitude; records for 1 June 2020.
void WriteStationFile() {
  meteokit::StationFileLayout layout;
  const double spacing = kSide * meteokit::PoolFixture::kCellsize / kStationsPerSide;
  for (int i = 0; i < kStationsPerSide; ++i)
    for (int j = 0; j < kStationsPerSide; ++j)
      layout.stations.push_back({meteokit::PoolFixture::kXll + (i + 0.5) * spacing,
                               meteokit::PoolFixture::kYll + (j + 0.5) * spacing, 300.0 + 20.0 * (i * 5 + j)});
  const int count = static_cast<int>(layout.stations.size());
  layout.records = meteokit::HourlyRecords(24, 2020, 6, 1, 1, count, [&](int k, int s) {
    return 20.0 - 0.0065 * layout.stations[static_cast<std::size_t>(s)].altitude + 0.1 * k;
  });
  testsupport::WriteFile("st.txt", meteokit::StationFileText(layout));
}

// The lines after the method's own: result grid, no output, a search
// radius that reaches several stations from every cell.
const std::string kCommonLines =
    "result.asc\n0\n1.0\nstat.txt 0\n9999\n2\n0.5\n12000\n0\n1\n-99\n-99\n99\n99\n0\n";

void Step(benchmark::State& state, const std::string& methodLines, bool regression) {
  modelbench::UseThreads(state);
  WriteStationFile();
  meteokit::PoolOptions options;
  options.rows = kSide;
  options.columns = kSide;
  Built b("[temperature]\n" + methodLines + kCommonLines, nullptr, options);
  if (b.code != 0 || !b.input) {
    state.SkipWithError(("input not built: " + b.console.Text()).c_str());
    return;
  }
  for (auto _ : state) {
    if (regression) b.input->RegressFromStations(0);
    b.input->Interpolate(0, 1, 1, 6, 2020);
  }
  modelbench::CountCells(state, kSide * kSide);
}

void BM_InverseDistance(benchmark::State& state) { Step(state, "1\nst.txt\nnone.rgr\n", false); }
void BM_ElevationRegression(benchmark::State& state) { Step(state, "10\nst.txt\n1000 2000 0 0 0\n", true); }
BENCHMARK(BM_InverseDistance)->Apply(modelbench::ThreadCounts);
BENCHMARK(BM_ElevationRegression)->Apply(modelbench::ThreadCounts);

}  // namespace

int main(int argc, char** argv) { return modelbench::RunInScratchDirectory(argc, argv); }
