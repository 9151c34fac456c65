// The irrigation: the amount of a cell by its rule, the limits of the rivers
// and reservoirs per subbasin, and one step of the model on a row of cells.
// Numbers are worked out by hand from the formulas in the comments.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/apphooks.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/submodel_probe.h"
#include "routing/irrigat.h"
#include "routing/irrigat_rules.h"
#include "support/test_support.h"
#include "unsatzone/riverflow.h"

namespace {

using irrigation::Entry;

// 1 soil moisture from surface water, 2 ETR/ETP from surface water, 3 a
// schedule, 4 soil moisture from groundwater, 5 method 0, 6 an unknown
// method, 7 an unknown origin.
std::vector<IrrigationEntry> RuleTable() {
  std::vector<IrrigationEntry> table(8);
  table[0].code = 7;
  auto rule = [&](int k, int method, int origin) {
    table[k].code = 100 + k;
    table[k].method = method;
    table[k].origin = origin;
  };
  rule(1, 3, 2);
  rule(2, 4, 2);
  table[2].minEtrEtp = 0.6;
  rule(3, 1, 2);
  table[3].dateCount = 2;
  table[3].month = {0, 5, 5};
  table[3].day = {0, 10, 11};
  table[3].amount = {0.0, 12.0, 6.0};  // mm per day
  rule(4, 3, 1);
  rule(5, 0, 2);
  rule(6, 7, 2);
  rule(7, 3, 3);
  return table;
}

// Root zone 0.5 m at 0.20, thresholds 0.25 and 0.35: the deficit to SBHIGH
// is (0.35 - 0.20) * 0.5 m * 1000 = 75 mm, 75 / 24 = 3.125 mm per hour.
irrigation::CellState Cell(double code, double previous, double sb1 = 0.20, double ratio = 1.0,
                           double maxPumping = 1000.0) {
  return {code, previous, sb1, 0.25, 0.35, ratio, 0.5, maxPumping};
}

TEST(IrrigationCellRule, AmountsByMethodOriginAndStep) {
  const std::vector<IrrigationEntry> table = RuleTable();
  const struct {
    const char* what;
    irrigation::CellState cell;
    double dt;
    int month, day;
    double amount;
    Entry entry;
  } cases[] = {
      {"code 0", Cell(0, 5.0), 1440, 5, 10, 0.0, Entry::kBothZero},
      {"code above the table", Cell(8, 5.0), 1440, 5, 10, 0.0, Entry::kBothZero},
      {"nodata code", Cell(-9999, 5.0), 1440, 5, 10, 0.0, Entry::kBothZero},
      {"method 0", Cell(5, 5.0), 1440, 5, 10, 0.0, Entry::kBothZero},
      {"moisture, daily, starts below SBLOW", Cell(1, 0.0), 1440, 5, 1, 75.0, Entry::kSurface},
      {"moisture, daily, still below SBLOW: same again", Cell(1, 75.0, 0.24), 1440, 5, 2, 75.0, Entry::kSurface},
      {"moisture, daily, back above SBLOW", Cell(1, 75.0, 0.26), 1440, 5, 3, 0.0, Entry::kSurface},
      {"moisture, hourly, starts", Cell(1, 0.0), 60, 5, 1, 3.125, Entry::kSurface},
      {"moisture, hourly, goes on above SBLOW", Cell(1, 3.125, 0.30), 60, 5, 1, 3.125, Entry::kSurface},
      {"moisture, hourly, stops at SBHIGH", Cell(1, 3.125, 0.35), 60, 5, 1, 0.0, Entry::kSurface},
      {"ratio below min(ETR/ETP)", Cell(2, 0.0, 0.20, 0.5), 1440, 5, 1, 75.0, Entry::kSurface},
      {"ratio at min(ETR/ETP), daily", Cell(2, 75.0, 0.20, 0.6), 1440, 5, 2, 0.0, Entry::kSurface},
      {"ratio above, hourly, below SBHIGH", Cell(2, 3.0, 0.30, 0.7), 60, 5, 1, 3.0, Entry::kSurface},
      // A root zone above SBHIGH takes no water out of the rain.
      {"ratio below, root zone above SBHIGH", Cell(2, 0.0, 0.40, 0.5), 1440, 5, 1, 0.0, Entry::kSurface},
      {"ratio below, SBHIGH without a value", {2, 0.0, 0.20, 0.25, -9999.0, 0.5, 0.5, 1000.0}, 1440, 5, 1, 0.0,
       Entry::kSurface},
      {"schedule, the day", Cell(3, 0.0), 1440, 5, 10, 12.0, Entry::kSurface},
      {"schedule, the next entry", Cell(3, 12.0), 1440, 5, 11, 6.0, Entry::kSurface},
      {"schedule, hourly share of the day", Cell(3, 0.0), 60, 5, 10, 0.5, Entry::kSurface},
      {"schedule, no entry that day", Cell(3, 4.0), 1440, 5, 12, 0.0, Entry::kSurface},
      {"schedule, same day another month", Cell(3, 4.0), 1440, 6, 10, 0.0, Entry::kSurface},
      {"groundwater above Max_Pumping", Cell(4, 0.0, 0.20, 1.0, 20.0), 1440, 5, 1, 20.0, Entry::kGroundwater},
      {"groundwater below Max_Pumping", Cell(4, 0.0, 0.20, 1.0, 80.0), 1440, 5, 1, 75.0, Entry::kGroundwater},
      {"unknown method keeps the amount", Cell(6, 4.2), 1440, 5, 1, 4.2, Entry::kSurface},
      {"unknown origin enters no table", Cell(7, 0.0), 1440, 5, 1, 75.0, Entry::kNeither},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const irrigation::CellAmount result = irrigation::AmountOfCell(table, c.cell, c.dt, c.month, c.day);
    EXPECT_DOUBLE_EQ(result.amount, c.amount);
    EXPECT_EQ(result.entry, c.entry);
  }
}

// Four subbasins of 25 km2 (relative area 0.25 of 100 km2), hourly. 1 and 2
// flow into 3, 3 into 4.
struct Network {
  static constexpr int n = 4;
  std::vector<double> demand = std::vector<double>(n + 1, 0.0);
  std::vector<double> valueSum = std::vector<double>(n + 1, 0.0);
  std::vector<double> area = {0.0, 25.0, 25.0, 25.0, 25.0};
  std::vector<double> relative = {0.0, 0.25, 0.25, 0.25, 0.25};
  std::vector<double> maxirrig = std::vector<double>(n + 1, 0.0);
  std::vector<double> fromReservoirs = std::vector<double>(n + 1, 0.0);
  std::vector<std::int32_t> tributaries = {1, 2, 3, 0, 0, 0, 0, 0, 0};
  std::vector<std::int32_t> downstream = {0, 3, 3, 4, 0};
  std::vector<std::int32_t> element = {0, 1, 2, 3, 4};  // every subbasin routes
  std::vector<riverflow_table> riverflow = std::vector<riverflow_table>(n + 1);
  std::vector<double> share = std::vector<double>(n + 1, 0.0);
  std::vector<double> factor = std::vector<double>(n + 1, 0.0);

  Network() {
    for (int l = 1; l <= n; ++l) {
      riverflow[l].area_km2 = 25.0;
      riverflow[l].flowm3s = 50.0;
      riverflow[l].routing_description = 1;
    }
  }
  void Demand(int l, double mm) {
    demand[l] = mm;
    valueSum[l] = 2.0 * mm;  // two cells
  }
  irrigation::Limits Apply() {
    irrigation::Subbasins s;
    s.n = n;
    s.dt = 60.0;
    s.demand = demand;
    s.valueSum = valueSum;
    s.areaKm2 = area;
    s.relativeArea = relative;
    s.maxirrig = maxirrig;
    s.maxirrigFromReservoirs = fromReservoirs;
    s.tributaries = tributaries.data();
    s.tributaryEntries = static_cast<std::int32_t>(tributaries.size());
    s.downstream = downstream.data();
    s.element = element.data();
    s.riverflow = riverflow.data();
    return irrigation::ApplyLimits(s, share, factor);
  }
};

// 1 mm over 25 km2 in an hour: 1e-3 m * 25e6 m2 / 3600 s.
constexpr double kOneMmRate = 25000.0 / 3600.0;

TEST(IrrigationLimits, NoRiverAndNoReservoirWaterStopsSurfaceWater) {
  Network net;
  net.Demand(3, 2.0);
  const irrigation::Limits limits = net.Apply();
  EXPECT_TRUE(limits.active);
  EXPECT_DOUBLE_EQ(net.factor[3], 0.0);
  EXPECT_DOUBLE_EQ(net.factor[1], 1.0);  // no demand, no limit
  EXPECT_DOUBLE_EQ(net.riverflow[3].flowm3s, 50.0);  // nothing taken
}

// Subbasin 3 needs 2 mm, its river gives 1 mm: u = 1 mm leaves its discharge
// and that of 4 below it, once although two tributaries flow into 3; 4's
// river water drops by u * 0.25 / 0.25; the amounts of 3 are halved.
TEST(IrrigationLimits, RiverWaterForHalfTheDemandIsTakenOnceAndHalvesTheAmounts) {
  Network net;
  net.Demand(3, 2.0);
  net.maxirrig = {0.0, 5.0, 5.0, 1.0, 10.0};
  net.riverflow[2].routing_description = 0;  // an unrouted record stays as it is
  const irrigation::Limits limits = net.Apply();
  EXPECT_TRUE(limits.active);
  EXPECT_NEAR(net.riverflow[3].flowm3s, 50.0 - kOneMmRate, 1e-9);
  // mm per step = m3/s / km2 * dt * 0.06
  EXPECT_NEAR(net.riverflow[3].flow_mm[0], (50.0 - kOneMmRate) / 25.0 * 60.0 * 0.06, 1e-9);
  EXPECT_NEAR(net.riverflow[4].flowm3s, 50.0 - kOneMmRate, 1e-9);
  EXPECT_DOUBLE_EQ(net.riverflow[2].flowm3s, 50.0);
  EXPECT_DOUBLE_EQ(net.riverflow[1].flowm3s, 50.0);
  // 4's own ratio (no demand) is 1; its lowered river water 9 is not kept.
  EXPECT_DOUBLE_EQ(net.maxirrig[3], 0.5);
  EXPECT_DOUBLE_EQ(net.factor[3], 0.5);
  EXPECT_DOUBLE_EQ(net.factor[4], 1.0);
}

TEST(IrrigationLimits, DownstreamRiverWaterIsLoweredByTheRelativeAreas) {
  Network net;
  net.Demand(3, 2.0);
  net.relative[4] = 0.5;
  net.maxirrig = {0.0, 5.0, 5.0, 1.0, 10.0};
  net.Demand(4, 20.0);  // keeps 4's lowered river water visible in its ratio
  net.Apply();
  // 10 - 1 * 0.25 / 0.5 = 9.5 mm against 4's need of 20 mm.
  EXPECT_DOUBLE_EQ(net.maxirrig[4], 9.5 / 20.0);
}

// Tributaries 1 and 2 without an element take their river water from the
// channels into 3 before 3's outlet, which was offered the same water: 1
// takes 2 of its 5 mm (0.25 / 0.25), 2 its whole 3 mm over twice the area,
// so 3 keeps 10 - 2 - 3 * 2 = 2 mm, half its need of 4 mm. 1 and 2 keep
// their amounts whole, 2's being just the water offered.
TEST(IrrigationLimits, TributariesWithoutElementTakeFirstFromTheOutletsWater) {
  Network net;
  net.element = {0, 0, 0, 3, 4};
  net.relative[2] = 0.5;
  net.Demand(1, 2.0);
  net.Demand(2, 3.0);
  net.Demand(3, 4.0);
  net.maxirrig = {0.0, 5.0, 3.0, 10.0, 10.0};
  EXPECT_TRUE(net.Apply().active);
  EXPECT_DOUBLE_EQ(net.factor[1], 1.0);
  EXPECT_DOUBLE_EQ(net.factor[2], 1.0);
  EXPECT_DOUBLE_EQ(net.factor[3], 0.5);
  // 3's own withdrawal of 2 mm leaves its river and 4's below it.
  EXPECT_NEAR(net.riverflow[3].flowm3s, 50.0 - 2.0 * kOneMmRate, 1e-9);
  // Asking more than offered, a tributary still takes no more than that.
  Network dry;
  dry.element = {0, 0, 0, 3, 4};
  dry.Demand(1, 9.0);
  dry.Demand(3, 4.0);
  dry.maxirrig = {0.0, 5.0, 0.0, 6.0, 10.0};
  dry.Apply();
  EXPECT_DOUBLE_EQ(dry.factor[1], 5.0 / 9.0);
  EXPECT_DOUBLE_EQ(dry.factor[3], 1.0 / 4.0);
}

// The reservoir gives 1.5 of 2 mm: R = 1.5, the river 0.5 of its 1 mm; with
// F = 1.5, G = 1: K = 1, a = 0.6, b = 0.4, factor 1 * 0.4 + 0.6 * 1 = 1.
TEST(IrrigationLimits, ReservoirShareIsTakenFirstAndHandedBack) {
  Network net;
  net.Demand(3, 2.0);
  net.maxirrig = {0.0, 5.0, 5.0, 1.0, 10.0};
  net.fromReservoirs[3] = 1.5;
  net.fromReservoirs[4] = 3.0;  // more than the (absent) demand: R = 0
  const irrigation::Limits limits = net.Apply();
  EXPECT_TRUE(limits.active);  // D(3) exceeds what the reservoirs give
  EXPECT_NEAR(net.riverflow[3].flowm3s, 50.0 - 0.5 * kOneMmRate, 1e-9);
  EXPECT_DOUBLE_EQ(net.factor[3], 1.0);
  EXPECT_DOUBLE_EQ(net.fromReservoirs[3], 1.5);
  EXPECT_DOUBLE_EQ(net.fromReservoirs[4], 0.0);
}

// Surface water beyond what the reservoirs give counts as a limit, but with
// river water to spare the amounts stay whole.
TEST(IrrigationLimits, EnoughRiverWaterKeepsTheAmounts) {
  Network net;
  net.Demand(3, 2.0);
  net.maxirrig = {0.0, 5.0, 5.0, 4.0, 10.0};
  EXPECT_TRUE(net.Apply().active);
  EXPECT_DOUBLE_EQ(net.factor[3], 1.0);
  EXPECT_NEAR(net.riverflow[3].flowm3s, 50.0 - 2.0 * kOneMmRate, 1e-9);
}

TEST(IrrigationLimits, NoSurfaceDemandIsNoLimit) {
  Network net;
  net.maxirrig = {0.0, 5.0, 5.0, 4.0, 10.0};
  EXPECT_FALSE(net.Apply().active);
  EXPECT_DOUBLE_EQ(net.riverflow[3].flowm3s, 50.0);
}

TEST(IrrigationLimits, ADischargeBelowZeroEndsAtZero) {
  Network net;
  net.Demand(3, 2.0);
  net.maxirrig = {0.0, 5.0, 5.0, 4.0, 10.0};
  net.riverflow[3].flowm3s = 5.0;  // less than the 13.9 m3/s taken
  net.Apply();
  EXPECT_EQ(net.riverflow[3].flowm3s, 0.0);
  EXPECT_EQ(net.riverflow[3].flow_mm[0], 0.0);
}

// One row of four cells: subbasin 1 (cells 1, 2) and 2 (cells 3, 4) of
// 2 km2 each. Cell 1 and 3 irrigate from surface water, cell 2 from
// groundwater, cell 4 has no rule. Daily steps, 75 mm deficit everywhere.
class IrrigationStep : public ::testing::Test {
 protected:
  static constexpr int kColumns = 4;

  IrrigationStep() {
    pool_.Allocate();
    registry_.Allocate();
    rules_.resize(3);
    rules_[0].code = 2;
    rules_[1].method = 3;
    rules_[1].origin = 2;
    rules_[2].method = 3;
    rules_[2].origin = 1;
    records_[0].relativeArea = 4.0;  // km2
    for (int z = 1; z <= 2; ++z) {
      records_[z].code = z;
      records_[z].relativeArea = 0.5;
    }
    Add("zonegrid_soilmodel", [](int c) { return c <= 2 ? 1.0 : 2.0; });
    Add("precipitation", [](int) { return 1.0; });
    Add("irrigation_codes", [](int c) { return c == 1 || c == 3 ? 1.0 : c == 2 ? 2.0 : 0.0; });
    Add("Max_Pumping", [](int) { return 100.0; });
    Add("irrigation_amounts", [](int) { return 0.0; });
    Add("SB_1_grid", [](int) { return 0.20; });
    Add("SBLOW_grid", [](int) { return 0.25; });
    Add("SBHIGH_grid", [](int) { return 0.35; });
    Add("ETR2ETP", [](int) { return 1.0; });
    Add("root_depth1", [](int) { return 0.5; });
  }

  void Add(const std::string& name, const std::function<double(int)>& value) {
    grids_.push_back(std::make_unique<testdecomp::TestGrid>(1, kColumns, 1, 1, -9999.0));
    for (int c = 1; c <= kColumns; ++c) (*grids_.back())[1][c] = value(c);
    const int slot = FirstFreeGridSlot(pool_.Entries());
    GridPoolEntry& entry = pool_.Entries()[slot];
    entry.fileName = name + ".asc";
    entry.shortName = name;
    entry.data = grids_.back()->data();
    entry.firstRow = 1;
    entry.lastRow = 1;
  }
  double** Grid(const std::string& name) {
    for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
      if (pool_.Entries()[slot].shortName == name) return pool_.Entries()[slot].data;
    return nullptr;
  }

  std::unique_ptr<irrigationclass> Build(std::int32_t& error, const std::string& tables,
                                         bool routingOnly = false, bool responseUnits = false) {
    testsupport::WriteFile("run.ctl.intern", "[output_interval]\n1\n\n[irrigation]\n1 switch\n1440 step\n" + tables);
    SubmodelSettings s = TestSubmodelSettings();
    s.nrows = 1;
    s.ncols = kColumns;
    s.lastOwnRow = 1;
    s.gridPool = pool_.Handle();
    s.irrigationTable = withTable_ ? rules_.data() : nullptr;
    s.routingOnly = routingOnly;
    s.objectSettings.responseUnitSwitch = responseUnits ? 1 : 0;
    s.objectSettings.controlFileName = "run.ctl.intern";
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    error = -1;
    ::testing::internal::CaptureStdout();
    auto model = std::make_unique<irrigationclass>(error, *log_, registry_.Entries(), registry_.Capacity(),
                                                   "irrigation", ZoneTableView{records_, index_, 2, 2}, s);
    ::testing::internal::GetCapturedStdout();
    return model;
  }
  void Wire(irrigationclass& model) {
    model.SetRiverflowTable(riverflow_);
    model.SetMaxIrrigationArrays(maxirrigRows_, reservoirRows_);
    model.SetRoutingTargetArray(targetRows_);
    model.SetAbfrelArray(abfrelRows_);
  }
  void Release(std::unique_ptr<irrigationclass>& model) {
    ::testing::internal::CaptureStdout();
    model->FlushStatistics();
    model->Release();
    model.reset();
    log_.reset();
    ::testing::internal::GetCapturedStdout();
  }

  GridPool pool_;
  StatisticsRegistry registry_;
  bool withTable_ = true;
  std::vector<IrrigationEntry> rules_;
  ZoneRecord records_[3];
  std::int32_t index_[3] = {0, 1, 2};
  std::vector<std::unique_ptr<testdecomp::TestGrid>> grids_;
  std::unique_ptr<DiagnosticsLog> log_;
  // The routing's structures: subbasin 1's river gives half its 37.5 mm.
  double maxirrig_[3] = {0.0, 18.75, 100.0};
  double fromReservoirs_[3] = {0.0, 0.0, 0.0};
  double* maxirrigRows_[1] = {maxirrig_};
  double* reservoirRows_[1] = {fromReservoirs_};
  std::int32_t tributaries_[5] = {0, 0, 0, 0, 0};
  std::int32_t downstream_[3] = {0, 0, 0};
  std::int32_t elements_[3] = {0, 1, 2};
  std::int32_t* targetRows_[3] = {tributaries_, downstream_, elements_};
  double relative_[3] = {4.0, 0.5, 0.5};
  double ones_[3] = {1.0, 1.0, 1.0};
  double* abfrelRows_[2] = {relative_, ones_};
  riverflow_table riverflow_[3];
};

// Subbasin 1: the surface-water mean is (75 + 0) / 2 = 37.5 mm, the river
// gives 18.75: both of its cells are halved, the groundwater cell too, but
// only the surface-water cell goes back into the table the routing reads.
TEST_F(IrrigationStep, LimitedSubbasinIsHalvedAndPrecipitationCarriesTheWater) {
  std::int32_t error = 0;
  // The surface-water table writes no file: the routing still needs its sums.
  auto model = Build(error, "gw.txt 2001\nsw.txt 0\n");
  ASSERT_EQ(error, 0);
  Wire(*model);
  model->CalcIrrigation(0, 0, 1, 5, 2001);

  double** amounts = Grid("irrigation_amounts");
  double** precipitation = Grid("precipitation");
  const double expected[] = {0.0, 37.5, 37.5, 75.0, 0.0};
  for (int c = 1; c <= kColumns; ++c) {
    SCOPED_TRACE(c);
    EXPECT_DOUBLE_EQ(amounts[1][c], expected[c]);
    EXPECT_DOUBLE_EQ(precipitation[1][c], 1.0 + expected[c]);
  }
  const ZoneRecord* surface = model->GetZoneTable();
  ASSERT_NE(surface, nullptr);
  EXPECT_DOUBLE_EQ(surface[1].valueSum, 37.5);
  EXPECT_DOUBLE_EQ(surface[1].factorWeightedSum, 2.0);
  EXPECT_DOUBLE_EQ(surface[2].valueSum, 75.0);
  EXPECT_DOUBLE_EQ(maxirrig_[1], 0.5);  // the supply ratio
  EXPECT_DOUBLE_EQ(maxirrig_[2], 1.0);

  // The next day, still dry: a running irrigation keeps its amount.
  maxirrig_[2] = 100.0;
  model->CalcIrrigation(0, 0, 2, 5, 2001);
  EXPECT_DOUBLE_EQ(amounts[1][3], 75.0);
  Release(model);

  const std::string table = testsupport::ReadFile("gw.txt");
  EXPECT_NE(table.find("irrigation water amount from groundwater [mm]"), std::string::npos) << table;
  // The groundwater table keeps what the cell received before the scaling:
  // (0 + 75) / 2 in subbasin 1, with the nine decimals that a run's balance
  // sums over its steps.
  EXPECT_NE(table.find("\t37.500000000\t"), std::string::npos) << table;
}

// Routing-only runs and runs on response units irrigate nothing, whatever
// the switch says; the routing's missing structures then do not matter.
TEST_F(IrrigationStep, RoutingOnlyAndResponseUnitRunsAreOff) {
  for (const bool routingOnly : {true, false}) {
    SCOPED_TRACE(routingOnly);
    std::int32_t error = -1;
    auto model = Build(error, "gw.txt 2001\nsw.txt 2001\n", routingOnly, !routingOnly);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(model->IsModuleActive(), 0);
    EXPECT_EQ(model->GetZoneTable(), nullptr);
    model->SetMaxIrrigationArrays(nullptr, nullptr);
    model->CalcIrrigation(0, 0, 1, 5, 2001);
    EXPECT_DOUBLE_EQ(Grid("precipitation")[1][1], 1.0);
    Release(model);
  }
}

TEST_F(IrrigationStep, SurfaceWaterTableHeader) {
  std::int32_t error = 0;
  auto model = Build(error, "gw.txt 0\nsw.txt 2001\n");
  ASSERT_EQ(error, 0);
  Release(model);
  EXPECT_NE(testsupport::ReadFile("sw.txt").find("irrigation water amount from  surface water [mm]"),
            std::string::npos);
}

TEST_F(IrrigationStep, MissingGridIsCode33NamingIt) {
  pool_.Entries()[FirstFreeGridSlot(pool_.Entries()) - 2].shortName = "ETR2ETP_moved";
  std::int32_t error = 0;
  auto model = Build(error, "gw.txt 0\nsw.txt 0\n");
  EXPECT_EQ(error, 33);
  model.reset();
  log_.reset();
  EXPECT_NE(testsupport::ReadFile("diag.xml").find("ETR2ETP not found in memory"), std::string::npos);
}

// Process 0 changes "precipitation" on every cell and scatters it: a grid
// that holds only some rows there ends the set-up.
// The codes are static and never gathered: process 0 reads them whole.
TEST_F(IrrigationStep, CodesNotWholeOnProcessZeroIsCode33) {
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
    if (pool_.Entries()[slot].shortName == "irrigation_codes") pool_.Entries()[slot].lastRow = 0;
  std::int32_t error = 0;
  auto model = Build(error, "gw.txt 0\nsw.txt 0\n");
  EXPECT_EQ(error, 33);
  model.reset();
  log_.reset();
  EXPECT_NE(testsupport::ReadFile("diag.xml").find("irrigation_codes does not hold every row on process 0"),
            std::string::npos);
}

TEST_F(IrrigationStep, SwitchedOnWithoutIrrigationTableIsCode17) {
  withTable_ = false;
  std::int32_t error = 0;
  auto model = Build(error, "gw.txt 0\nsw.txt 0\n");
  EXPECT_EQ(error, 17);
  model.reset();
  log_.reset();
  EXPECT_NE(testsupport::ReadFile("diag.xml").find("no irrigation table was read"), std::string::npos);
}

TEST_F(IrrigationStep, MissingTableLineIsCode17) {
  std::int32_t error = 0;
  auto model = Build(error, "gw.txt 0\n");
  EXPECT_EQ(error, 17);
}

}  // namespace
