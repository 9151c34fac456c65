// The dynamic phenology on 1, 2 and 3 processes: a run of daily steps over
// nearly two years leaves every process's own cells with exactly the states
// and parameters of a single-process run of the whole grid.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "control/lugrids_fixture.h"
#include "framework/decomposition_builder.h"
#include "framework/exchange.h"
#include "tables/phenology.h"

using testdecomp::Decomposition;

namespace {

// Builds two control objects in each process, one holding this process's share of the grid and one
// acting alone over the whole of it, and drives both through the same days. The fixture's
// constructor fills their grids and land-use table from formulas in row, column and day, so both
// start from the same input. Step writes the day's temperatures into both objects and then updates
// their land-use parameters. The test compares the states only at the end, so a difference on an
// early day shows if it lasts or leaves a trace.
constexpr double kNodata = testdecomp::kNodata;
// The longest day lists in the table, those of records 30 and 40, have four entries. The
// comparison runs over levels 0 to 4, five values per cell.
constexpr int kTableFixPoints = 4;

// The using-declarations make the inherited members public, so that the fixture can set the region
// grid and the test can read the leaf area index.
class PhenologyProbe : public lugridstest::LugridsProbe {
 public:
  using LugridsProbe::LugridsProbe;
  using defaultini::landuseGrids_;
  using defaultini::processRegionGrid_;
};

// The vectors days and lai must have the same length, and days must not be empty because its first
// element is read unchecked. A negative first day marks a record with a start fix point: {-1, 30,
// 250} sets it to 1, {60, 120, 200, 300} leaves it unset.
LanduseRecord Entry(int code, int method, const std::vector<int>& days, const std::vector<double>& lai,
                    const LanduseRecord::DynamicPhenologyParameters& p) {
  LanduseRecord e(code);
  e.SetMethod(method);
  e.SetJulDays(days);
  if (days[0] < 0) e.SetStartFixPoint(1);
  e.SetLAI(lai);
  e.SetRootDepth(std::vector<double>(days.size(), 0.5));
  e.SetPhenology(p);
  return e;
}

// One entry of each phenology method.
std::vector<LanduseRecord> PhenologyTable() {
  // Element 0 carries the number of records that follow, 4, as its code. The records sit at
  // positions 1 to 4, the same range as the values of the land-use grids, which never contain the
  // codes 10 to 40.
  std::vector<LanduseRecord> table(5);
  table[0].SetRecordCode(4);
  table[1] = Entry(10, 3, {-1, 30, 250}, {0.5, 4, 1},
                   {.FStar = 150, .JDReset_TStart = 300, .maxStartJDforDP1 = 366, .DP1_t1_dorm = 32,
                    .DP1_T_Bf = 5});
  table[2] = Entry(20, 4, {-1, 30, 250}, {0.5, 3, 1},
                   {.FStar = 150, .JDReset_TStart = 300, .maxStartJDforDP1 = 366, .DP1_t1_dorm = 32,
                    .DP1_T_Bf = 5, .DP2_t0_dorm = 274, .DP2_t1_dorm = 45, .DP2_T_Bc = 3, .DP2_T_Bf = 4,
                    .DP2_Par_a = 300, .DP2_Par_b = -0.004, .DP2_Offset_1 = -4, .DP2_Offset_2 = 12});
  table[3] = Entry(30, 5, {60, 120, 200, 300}, {0.5, 2, 5, 1}, {.DP1_T_Bf = 5});
  // One threshold per day of the record. Only the second and third fix points get a positive
  // forcing sum, 150 and 400; the outer two are given -1.
  table[3].SetForcingThreshold(std::vector<double>{-1, 150, 400, -1});
  table[4] = Entry(40, 6, {-1, 30, 280, 330}, {0.5, 5, 5, 0.5},
                   {.JDReset_TStart = 350, .maxStartJDforDP1 = 366, .DP4_t0_dorm = 274, .DP4_t1_dorm = 40,
                    .DP4_T0 = 2, .DP4_T1 = 4, .DP4_Par_a = 300, .DP4_Par_b = -30, .DP4_T_xylstop = 9,
                    .DP4_t_xs1 = 230, .DP4_SPSLF = 3});
  return table;
}

// Spreads the values 1 to 4 over the grid, differently in each layer: cell (2,3) gets 1 + 5 % 4 =
// 2 in layer 1 and 1 + 7 % 4 = 4 in layer 2. Cell (3,5) has no second layer, which brings a valid
// cell with a missing layer into the comparison.
double Landuse(const Decomposition& d, int layer, int r, int c) {
  if (!d.Valid(r, c) || (layer == 2 && r == 3 && c == 5)) return kNodata;
  return 1 + (layer == 1 ? r + c : 2 * r + c) % 4;
}

// A yearly sine around a mean that depends on the cell. Cell (2,5) has the mean 6 + 1 - 1.5 = 5.5,
// met on day 110, and swings between about -6.5 in winter and 17.5 near day 201, so it crosses the
// table's temperature thresholds in both directions.
double Temperature(int r, int c, int dayOfYear) {
  const double pi = std::atan2(0.0, -1.0);
  return 6 + 0.5 * r - 0.3 * c + 12 * std::sin(2 * pi * (dayOfYear - 110) / 365);
}

class PhenologyMpi : public ::testing::Test {
 protected:
  PhenologyMpi()
      : rank_(exchange::Rank()),
        d_(testdecomp::SevenByNineFixture(exchange::Size()), rank_, exchange::Size()),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    // 700 days of short parallel loops: threads of several processes
    // waiting on each other on a busy machine would dominate the run.
    omp_set_num_threads(1);
    pool_.Allocate();
    referencePool_.Allocate();
    std::int32_t status = -1;
    divided_ = std::make_unique<PhenologyProbe>(status, *log_, pool_.Handle());
    reference_ = std::make_unique<PhenologyProbe>(status, *log_, referencePool_.Handle());
    SetUp(*divided_, d_.firstRow(), d_.lastRow(), true);
    // Must come before SetUp, which already generates the parameter grids; the reference has to do
    // that as a single process too.
    reference_->ActAsSingleProcess();
    SetUp(*reference_, 1, d_.nrows(), false);
  }
  ~PhenologyMpi() override {
    for (auto* o : {&divided_, &reference_})
      if (*o) (*o)->Release();
    omp_set_num_threads(threads_);
  }

  // The land-use grid set-up of the divided run, or of the whole grid.
  void SetUp(PhenologyProbe& o, int first, int last, bool divided) {
    // Called from the constructor with arguments; it is not the gtest hook of the same name, which
    // takes none.
    o.SetDomain(d_.nrows(), d_.ncols(), 0, 0, 100);
    if (divided) {
      o.SetOwnRows(d_.ownRows().first, d_.ownRows().second);
      o.SetHaloLists(&d_.cellCounts(), &d_.haloSend(), &d_.haloReceive());
      o.SetColumnRanges(d_.rowColumnRange());
    } else {
      o.SetColumnRangesFromZone(1, d_.nrows(), [&](int r, int c) { return d_.Valid(r, c) ? 1.0 : kNodata; });
    }
    // Process 0 sees the whole zone, any other process only its own cells and their halo. The zone
    // grid alone is masked this way; the remaining grids are filled over all rows from first to
    // last.
    auto held = [&](int r, int c) { return !divided || rank_ == 0 || d_.Region(r, c) == rank_ || d_.IsHalo(r, c); };
    o.AddGrid(1, "zone.asc", "[zone_grid]", first, last,
              [&](int r, int c) { return d_.Valid(r, c) && held(r, c) ? 1.0 : kNodata; });
    o.AddGrid(2, "dem.asc", "[elevation_model]", first, last, [&](int r, int c) { return 300.0 + 20 * r + 7 * c; });
    if (divided) {
      o.processRegionGrid_ =
          o.AddGrid(3, "regions", "MPIRegions", first, last, [&](int r, int c) { return d_.regions()[r][c]; });
      o.AddGrid(4, "helper", "MPIHelper", first, last, [&](int r, int c) { return d_.descriptors()[r][c]; });
    }
    // The divided run has also filled positions 3 and 4, so the slot is looked up, and later code
    // finds the temperature grid by name.
    const int slot = FirstFreeGridSlot(o.GridPoolArray());
    double** layer1 = o.AddGrid(slot, "lu1.asc", "landuse1", first, last,
                                [&](int r, int c) { return Landuse(d_, 1, r, c); });
    double** layer2 = o.AddGrid(slot + 1, "lu2.asc", "landuse2", first, last,
                                [&](int r, int c) { return Landuse(d_, 2, r, c); });
    o.AddGrid(slot + 2, "albedo.asc", "albedo", first, last, [](int, int) { return 0.2; });
    o.AddGrid(slot + 3, "t.asc", "temperature", first, last, [](int, int) { return 0.0; });
    // Layers count from 1, so index 0 merely repeats the first layer.
    o.landuseLayerGrids_ = {layer1, layer1, layer2};
    o.landuseTableStore_ = PhenologyTable();
    // A raw pointer into the vector: resizing landuseTableStore_ afterwards would leave it
    // dangling.
    o.landuseTable_ = o.landuseTableStore_.data();
    o.startDate_ = {0, 0, 1, 1, 2001};
    o.minToIntEndHours_ = 24;  // every step closes its day
    o.generateMultiLayerParameterGrids(2);
  }

  // One daily step of both runs.
  void Step(const ModelDate& date, int dayOfYear) {
    for (PhenologyProbe* o : {divided_.get(), reference_.get()}) {
      // Until the phenology grids exist and have a temperature grid of their own, the values go
      // into the grid registered in the pool.
      double** temperature = o->phenologyGrids_ && o->phenologyGrids_->temperature
                                 ? o->phenologyGrids_->temperature
                                 : o->GridPoolArray()[o->FindGrid("temperature")].data;
      for (int r = 1; r <= d_.nrows(); ++r)
        if (temperature[r] != nullptr)
          for (int c = 1; c <= d_.ncols(); ++c) temperature[r][c] = Temperature(r, c, dayOfYear);
      o->UpdateLanduseParameterGrids(date, 1440);
    }
  }

  // Initialised before the constructor body lowers the thread count, so the destructor can restore
  // the earlier value for other tests in the same program.
  int threads_ = omp_get_max_threads();
  int rank_;
  Decomposition d_;
  std::unique_ptr<DiagnosticsLog> log_;
  // Declared before the probes, which are built on the pool handles, so the pools are destroyed
  // after them.
  GridPool pool_, referencePool_;
  std::unique_ptr<PhenologyProbe> divided_, reference_;
};

TEST_F(PhenologyMpi, EveryProcessCountComputesTheSingleProcessStates) {
  const int monthLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  ModelDate date{0, 0, 1, 1, 2001};
  // To 1 December 2002, before the last resets.
  for (int step = 0, t = 1; step < 700; ++step) {
    Step(date, t);
    if (++date.day > monthLengths[date.month - 1]) {
      date.day = 1;
      if (++date.month > 12) {
        date.month = 1;
        ++date.year;
      }
    }
    // Runs after the date has moved on, so the day of year restarts at 1 exactly on 1 January.
    t = date.day == 1 && date.month == 1 ? 1 : t + 1;
  }
  const PhenologyGridSet& a = *divided_->phenologyGrids_;
  const PhenologyGridSet& b = *reference_->phenologyGrids_;
  for (int r = 1; r <= d_.nrows(); ++r)
    for (int c = 1; c <= d_.ncols(); ++c) {
      // Halo cells and cells of other processes are skipped, on process 0 as well. The comparisons
      // below are exact, without a tolerance.
      if (!d_.Valid(r, c) || d_.Region(r, c) != rank_) continue;
      EXPECT_EQ(a.temperatureMovAvg7[r][c], b.temperatureMovAvg7[r][c]) << r << "," << c;
      EXPECT_EQ(a.startDayOfLeaveFall[r][c], b.startDayOfLeaveFall[r][c]) << r << "," << c;
      for (int k = 0; k <= 7; ++k) EXPECT_EQ(a.history[r][c][k], b.history[r][c][k]) << r << "," << c << " " << k;
      for (int l = 1; l <= 2; ++l) {
        const PhenologyLayerGrids& x = a.layers[static_cast<std::size_t>(l)];
        const PhenologyLayerGrids& y = b.layers[static_cast<std::size_t>(l)];
        SCOPED_TRACE("layer " + std::to_string(l) + " cell " + std::to_string(r) + "," + std::to_string(c));
        EXPECT_EQ(x.sumOfForcingUnits[r][c], y.sumOfForcingUnits[r][c]);
        EXPECT_EQ(x.phenoStart[r][c], y.phenoStart[r][c]);
        EXPECT_EQ(x.sumOfChillingUnits[r][c], y.sumOfChillingUnits[r][c]);
        EXPECT_EQ(x.fstarForcingThreshold[r][c], y.fstarForcingThreshold[r][c]);
        for (int k = 0; k <= kTableFixPoints; ++k)
          EXPECT_EQ(x.multipleStartTimes[r][c][k], y.multipleStartTimes[r][c][k]) << "level " << k;
        EXPECT_EQ(divided_->landuseGrids_->layers[l].leafAreaIndex[r][c],
                  reference_->landuseGrids_->layers[l].leafAreaIndex[r][c]);
      }
    }
  // The comparison means something: on the whole grid starts and leaf fall
  // were found and fix points reached by the forcing sum.
  int starts = 0, leafFalls = 0, forcingFixPoints = 0;
  // Counted on the reference, so each process makes the same check even if its own few cells show
  // no start or leaf fall.
  for (int r = 1; r <= d_.nrows(); ++r)
    for (int c = 1; c <= d_.ncols(); ++c) {
      if (!d_.Valid(r, c)) continue;
      if (b.startDayOfLeaveFall[r][c] > 0) ++leafFalls;
      for (int l = 1; l <= 2; ++l) {
        const PhenologyLayerGrids& y = b.layers[static_cast<std::size_t>(l)];
        if (y.phenoStart[r][c] > 0) ++starts;
        if (y.multipleStartTimes[r][c][0] > 0) ++forcingFixPoints;
      }
    }
  EXPECT_GT(starts, 0);
  EXPECT_GT(leafFalls, 0);
  EXPECT_GT(forcingFixPoints, 0);
}

}  // namespace
