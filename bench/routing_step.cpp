// One hourly step of the routing over a 300 x 300 domain with a lake of 400
// cells, through the model's public step on 1, 2, 4 and 8 threads: the
// precipitation on the lake cells, a subbasin's runoff, the lake's reservoir
// and a channel.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "abfluss_fixture.h"
#include "model_bench.h"

namespace {

using modelbench::kSide;

constexpr double kNodata = -9999.0;
constexpr int kLakeSide = 20;  // cells, in the domain's middle

// A pool grid over rows and columns 1.., filled with one value.
struct Grid {
  explicit Grid(double value)
      : cells(static_cast<std::size_t>((kSide + 1) * (kSide + 1)), value), rows(kSide + 1, nullptr) {
    for (int r = 1; r <= kSide; ++r) rows[static_cast<std::size_t>(r)] = cells.data() + r * (kSide + 1);
  }
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;
  double** data() { return rows.data(); }
  std::vector<double> cells;
  std::vector<double*> rows;
};

bool InLake(int r, int c) {
  const int first = (kSide - kLakeSide) / 2 + 1;
  return r >= first && r < first + kLakeSide && c >= first && c < first + kLakeSide;
}

// The routing fixture on the large domain: the lake's grids in the pool and
// the subbasins' runoff (mm per step).
class LakeRouting : public RoutingModelTest {
 public:
  LakeRouting() : runoff_(kZones + 1, 0.5), runoffRows_{runoff_.data()} {
    settings_.nrows = kSide;
    settings_.ncols = kSide;
    settings_.lastOwnRow = kSide;
    settings_.nodata = kNodata;
    settings_.cellsize = 100.0;
    ranges_.assign(kSide + 1, ColumnRange{1, kSide});
    settings_.rowColumnRange = ranges_.data();
    const std::map<std::string, double> fill = {
        {"lake_codes", kNodata},          {"max_ponding_storage", 2000.0}, {"ponding_storage", 0.0},
        {"zonegrid_soilmodel", 1.0},      {"[elevation_model]", 100.0},    {"real_transpiration0", 0.0},
        {"precipitation", 0.0}};
    for (const auto& [name, value] : fill) grids_.try_emplace(name, value);
    for (int r = 1; r <= kSide; ++r)
      for (int c = 1; c <= kSide; ++c) {
        grids_.at("lake_codes").data()[r][c] = InLake(r, c) ? 1.0 : kNodata;
        grids_.at("ponding_storage").data()[r][c] = InLake(r, c) ? 500.0 : 0.0;
        grids_.at("precipitation").data()[r][c] = 0.1 * ((r + c) % 7);
      }
    int slot = 0;
    for (auto& [name, grid] : grids_) {
      GridPoolEntry& entry = pool_.Entries()[++slot];
      entry.data = grid.data();
      entry.fileName = name;
      entry.shortName = name;
      entry.firstRow = 1;
      entry.lastRow = kSide;
    }
  }
  void TestBody() override {}

  // Null when the model was not built; the reason is in console_.
  std::unique_ptr<RoutingModelProbe> Build() {
    RoutingSection section;
    section.observed = "observed_none.txt";
    section.descriptions = std::string("TG 1 (AE=25, AT=1)\nSP 1 (file = sp1.txt V0 = 0 C0 = 0 )\nOL 2 (") +
                           kChannelValues + ")\n";
    section.after += "\n[lake_model]\n1 flow control parameter\n2 a\n3 b\n4 c\n2 readgrids for lakes\n"
                     "\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 1\n\n";
    std::int32_t error = -1;
    auto model = RoutingModelTest::Build(section, error);
    if (error != 0) return nullptr;
    model->SetRoutingInput(runoffRows_.data());
    ::testing::internal::CaptureStdout();
    model->InitRoutingNetwork();
    model->InitLakeCells(0);
    console_ += ::testing::internal::GetCapturedStdout();
    return model;
  }
  std::string Console() const { return console_; }

 private:
  std::vector<ColumnRange> ranges_;
  std::map<std::string, Grid> grids_;
  std::vector<double> runoff_;
  std::vector<double*> runoffRows_;
};

void BM_RoutingWithLake(benchmark::State& state) {
  modelbench::UseThreads(state);
  LakeRouting routing;
  auto model = routing.Build();
  if (!model) {
    state.SkipWithError(("routing not built: " + routing.Console()).c_str());
    return;
  }
  // Hours of January, from 01:00 on the 1st.
  int hour = 0;
  for (auto _ : state) {
    ++hour;
    model->RouteTimestep(0, hour % 24, 1 + (hour / 24) % 31, 1, 1999);
  }
  modelbench::CountCells(state, kSide * kSide);
  state.counters["lake_cells"] = model->GetLakeCount();
  routing.Release(model);
}
BENCHMARK(BM_RoutingWithLake)->Apply(modelbench::ThreadCounts);

}  // namespace

int main(int argc, char** argv) { return modelbench::RunInScratchDirectory(argc, argv); }
