// The end of the snow step: member cells of the hydrologic response units,
// slides and deposition, the zone statistics, the glacier runoff through the
// linear storages, the yearly glacier evaluation and the grid outputs.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "snow_fixture.h"
#include "support/tools.h"

namespace {

using snowtest::InDomain;
using snowtest::kColumns;
using snowtest::kNodata;
using snowtest::kRows;
using S = schneemodellklasse;
using G = schneemodellklasse::GlacierGridId;
using CellValue = std::function<double(int, int)>;

class EndProbe : public snowtest::SnowProbe {
 public:
  using SnowProbe::SnowProbe;
  using schneemodellklasse::minToIntEndHours_;
  using schneemodellklasse::MoveSnowOfChangedShare;
  using schneemodellklasse::relCellArea_;
  using schneemodellklasse::responseUnitGrid_;
  using schneemodellklasse::writeAsciiGrids_;
  std::function<void()> beforeBalance;
  void BeforeGlacierAreaBalance() override {
    if (beforeBalance) beforeBalance();
  }
};

CellValue Everywhere(double v) {
  return [v](int r, int c) { return InDomain(r, c) ? v : kNodata; };
}

// Replaces the row whose text starts with the statistics file name.
void SetRow(std::vector<std::string>& rows, const std::string& start, const std::string& text) {
  for (std::string& row : rows)
    if (row.rfind(start, 0) == 0) {
      row = text;
      return;
    }
  ADD_FAILURE() << "no row " << start;
}

struct EndSetup {
  int method = 8;
  int glacierMethod = 0;  // 0: no glaciers
  std::vector<std::string> rows;
  std::vector<std::string> iceFirn;
  std::string step = "60";
  std::map<std::string, CellValue> grids;
  // Land-use table: code and albedo of entries 1, 2, ...
  std::vector<std::pair<int, double>> landuse = {{1, 0.2}};
  // Changes the fixture's grids before the model is built.
  std::function<void(snowtest::SnowDomain&)> prepare;

  EndSetup(int snowMethod, int glacier) : method(snowMethod), glacierMethod(glacier), rows(snowtest::DefaultRows(snowMethod)) {
    grids["precipitation"] = Everywhere(0.0);
    grids["temperature"] = Everywhere(-2.0);
    grids["temperature_night"] = Everywhere(-4.0);
    grids["wind_speed"] = Everywhere(2.0);
    grids["air_humidity"] = Everywhere(0.7);
    grids["AspectCorrectedGlobalRadiation"] = Everywhere(50.0);
    if (glacier == 0) return;
    if (glacier == 2 || glacier == 12 || glacier == 13) grids["global_radiation"] = Everywhere(100.0);
    iceFirn = snowtest::IceFirnRows(glacier);
    if (glacier > 10) iceFirn.back() = "1000 0.25";
    // Glacier on the two cells of row 3 in subbasin 1.
    const CellValue fraction = [](int r, int c) { return InDomain(r, c) ? (r == 3 && c <= 3 ? 1.0 : 0.0) : kNodata; };
    if (glacier > 10) {
      grids["GlacierizedCells"] = fraction;
      grids["GlacierCodes"] = [](int r, int c) { return r == 3 && c >= 2 && c <= 3 ? 7.0 : kNodata; };
    } else {
      grids["ice_firn"] = fraction;
    }
  }
};

struct EndRun {
  explicit EndRun(const EndSetup& setup, const std::vector<std::string>& regions = {}) : run(regions) {
    const std::string tail = setup.glacierMethod != 0 ? snowtest::Section("[ice_firn]", setup.iceFirn) : "";
    snowtest::WriteSection(setup.rows, tail, "1", setup.step);
    for (const auto& [name, value] : setup.grids) run.domain.AddGrid(name + ".asc", name, value);
    run.domain.SetLanduseTable(setup.landuse);
    if (setup.prepare) setup.prepare(run.domain);
    model = run.Build<EndProbe>();
    if (model != nullptr && run.error == 0) model->BindSnowInputs(0);
  }
  double** Out(S::SnowGridId id) { return model->grids_[id].rows; }
  double** Glacier(G id) { return model->glacierGrids_[id].rows; }
  double** In(const std::string& name) { return run.domain.Grid(name); }
  void End(int hour = 12, int day = 10, int month = 6) { model->SnowEndOfStep(0, hour, day, month, 2001); }
  // Sets a cover's total, with a tenth of it liquid.
  void SetCover(double** total, double** liquid, double** solid, int r, int c, double value) {
    total[r][c] = value;
    liquid[r][c] = 0.1 * value;
    solid[r][c] = value - liquid[r][c];
  }

  snowtest::SnowRun run;
  EndProbe* model = nullptr;
};

// One column (column 2, rows 2 to 4) of zone 1 at 300, 200 and 100 m whose
// snow slides down only, on 45 degree slopes.
EndSetup Column(double slideMassFraction) {
  EndSetup setup(8, 0);
  SetRow(setup.rows, "0.01  slideMassFrac", std::to_string(slideMassFraction));
  setup.prepare = [](snowtest::SnowDomain& d) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        const bool inside = c == 2 && r >= 2 && r <= 4;
        for (const char* name : {"zone_grid", "zonegrid_soilmodel"}) d.Grid(name)[r][c] = inside ? 1.0 : kNodata;
        d.Grid("elevation_model")[r][c] = inside ? 100.0 * (5 - r) : kNodata;
        d.Grid("slope_angle")[r][c] = inside ? 45.0 : kNodata;
        for (int k = 1; k <= 4; ++k) d.Grid("slidefraction" + std::to_string(k))[r][c] = k == 4 && inside ? 1.0 : 0.0;
      }
  };
  return setup;
}

TEST(SnowRedistribution, SlidesDownTheColumnAndDepositsUpToTheLimit) {
  EndRun t(Column(0.5));
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  double** total = t.Out(S::kTotalStorage);
  t.SetCover(total, t.Out(S::kLiquidStorage), t.Out(S::kSolidStorage), 2, 2, 100.0);
  t.End();
  // The limit of a 45 degree cell: 1 - 45/55.
  const double limit = 1.0 - 45.0 / 55.0;
  const double expected[][4] = {
      // input, deposition, mobile, total
      {50.0, 0.0, 0.0, 50.0},
      {0.0, limit, 0.0, limit},
      {0.0, limit, 50.0 - 2.0 * limit, 50.0 - limit},
  };
  for (int r = 2; r <= 4; ++r) {
    const double* e = expected[r - 2];
    EXPECT_NEAR(t.Out(S::kInputMass)[r][2], e[0], 1e-12) << r;
    EXPECT_NEAR(t.Out(S::kDeposition)[r][2], e[1], 1e-12) << r;
    EXPECT_NEAR(t.Out(S::kMobileMass)[r][2], e[2], 1e-12) << r;
    EXPECT_NEAR(total[r][2], e[3], 1e-12) << r;
    // The pack keeps its liquid share; deposition on bare ground is solid.
    EXPECT_NEAR(t.Out(S::kLiquidStorage)[r][2], r == 2 ? 5.0 : 0.0, 1e-12) << r;
    EXPECT_NEAR(t.Out(S::kSolidStorage)[r][2] + t.Out(S::kLiquidStorage)[r][2], e[3], 1e-12) << r;
  }
  EXPECT_NEAR(0.181818, limit, 1e-6);
  EXPECT_NEAR(t.Out(S::kMobileMass)[4][2], 49.636364, 1e-6);
  // Cells outside the domain stay nodata.
  EXPECT_EQ(t.Out(S::kInputMass)[2][3], kNodata);
}

TEST(SnowRedistribution, EdgeCasesOfSlidesAndDeposition) {
  struct Case {
    const char* what;
    std::function<void(EndRun&)> prepare;
    double input[3], total[3];
  };
  const double limit = 1.0 - 45.0 / 55.0;
  const std::vector<Case> cases = {
      {"a flat middle cell starts no slide but passes snow on",
       [](EndRun& t) {
         t.In("slope_angle")[3][2] = 10.0;
         t.SetCover(t.Out(S::kTotalStorage), t.Out(S::kLiquidStorage), t.Out(S::kSolidStorage), 3, 2, 80.0);
       },
       {50.0, 0.0, 0.0},
       {50.0, 80.0 + limit, 50.0 - limit}},
      {"a top cell without a valid neighbour keeps its moving snow",
       [](EndRun& t) { t.In("slidefraction4")[2][2] = 0.0; }, {50.0, 0.0, 0.0}, {100.0, 0.0, 0.0}},
      {"a limit of 0 passes everything on", [](EndRun& t) { t.model->grids_[S::kMaxDeposition].rows[3][2] = 0.0; },
       {50.0, 0.0, 0.0}, {50.0, 0.0, 50.0}},
  };
  for (const Case& c : cases) {
    EndRun t(Column(0.5));
    ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
    t.SetCover(t.Out(S::kTotalStorage), t.Out(S::kLiquidStorage), t.Out(S::kSolidStorage), 2, 2, 100.0);
    c.prepare(t);
    t.End();
    for (int r = 2; r <= 4; ++r) {
      EXPECT_NEAR(t.Out(S::kInputMass)[r][2], c.input[r - 2], 1e-12) << c.what << " row " << r;
      EXPECT_NEAR(t.Out(S::kTotalStorage)[r][2], c.total[r - 2], 1e-12) << c.what << " row " << r;
    }
  }
}

TEST(SnowRedistribution, MethodFiveMovesNoSnow) {
  EndSetup setup = Column(0.5);
  setup.method = 5;
  setup.rows = snowtest::DefaultRows(5);
  EndRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  EXPECT_EQ(t.run.domain.Slot("input_mass"), 0);
  EXPECT_EQ(t.model->statistics_[S::kDepositionTable].table, nullptr);
  t.SetCover(t.Out(S::kTotalStorage), t.Out(S::kLiquidStorage), t.Out(S::kSolidStorage), 2, 2, 100.0);
  t.End();
  EXPECT_EQ(t.Out(S::kTotalStorage)[2][2], 100.0);
  EXPECT_EQ(t.Out(S::kTotalStorage)[3][2], 0.0);
}

// Random zones, slopes, slide fractions, elevations and snow; glacier
// fractions 0, 0.5 and 1 where the glacier method has them.
EndSetup RandomBasin(unsigned seed, int glacierMethod) {
  EndSetup setup(8, glacierMethod);
  SetRow(setup.rows, "0.01  slideMassFrac", "0.3");
  auto values = std::make_shared<std::map<std::string, std::vector<double>>>();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const char* name : {"zone", "slope", "elevation", "fraction", "s1", "s2", "s3", "s4"}) {
    std::vector<double>& v = (*values)[name];
    for (int i = 0; i < kRows * kColumns; ++i) v.push_back(unit(random));
  }
  auto at = [values](const char* name, int r, int c) { return values->at(name)[(r - 1) * kColumns + (c - 1)]; };
  auto fraction = [at](int r, int c) {
    const double u = at("fraction", r, c);
    return u < 0.4 ? 0.0 : (u < 0.7 ? 0.5 : 1.0);
  };
  if (glacierMethod > 10) {
    setup.grids["GlacierizedCells"] = [=](int r, int c) { return InDomain(r, c) ? fraction(r, c) : kNodata; };
    // One glacier per subbasin (columns 2-3 and 4-5).
    setup.grids["GlacierCodes"] = [=](int r, int c) {
      return InDomain(r, c) && fraction(r, c) > 0.0 ? (c <= 3 ? 7.0 : 8.0) : kNodata;
    };
  } else if (glacierMethod > 0) {
    setup.grids["ice_firn"] = [=](int r, int c) { return InDomain(r, c) ? fraction(r, c) : kNodata; };
  }
  setup.prepare = [at](snowtest::SnowDomain& d) {
    for (int r = 2; r < kRows; ++r)
      for (int c = 2; c < kColumns; ++c) {
        d.Grid("zone_grid")[r][c] = at("zone", r, c) < 0.5 ? 1.0 : 2.0;
        d.Grid("elevation_model")[r][c] = 1000.0 + 500.0 * at("elevation", r, c);
        d.Grid("slope_angle")[r][c] = 60.0 * at("slope", r, c);
        for (int k = 1; k <= 4; ++k)
          d.Grid("slidefraction" + std::to_string(k))[r][c] = at(("s" + std::to_string(k)).c_str(), r, c);
      }
  };
  return setup;
}

TEST(SnowRedistribution, ConservesTheSnowOfEachZone) {
  struct Case {
    int glacierMethod;
    bool glacierPart;  // the glacierized parts hold snow of their own
  };
  for (const Case k : {Case{11, true}, Case{13, true}, Case{1, false}, Case{0, false}}) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      EndRun t(RandomBasin(seed, k.glacierMethod));
      ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
      std::mt19937 random(100 + seed);
      std::uniform_real_distribution<double> amount(0.0, 200.0);
      for (int r = 2; r < kRows; ++r)
        for (int c = 2; c < kColumns; ++c) {
          t.SetCover(t.Out(S::kTotalStorage), t.Out(S::kLiquidStorage), t.Out(S::kSolidStorage), r, c, amount(random));
          if (k.glacierPart)
            t.SetCover(t.Glacier(G::kTotalOnGlacier), t.Glacier(G::kLiquidOnGlacier), t.Glacier(G::kSolidOnGlacier), r,
                       c, amount(random));
        }
      auto zoneSums = [&] {
        std::map<double, double> sums;
        for (int r = 2; r < kRows; ++r)
          for (int c = 2; c < kColumns; ++c) {
            const double g = k.glacierPart ? std::clamp(t.In("GlacierizedCells")[r][c], 0.0, 1.0) : 0.0;
            const double onGlacier = k.glacierPart ? t.Glacier(G::kTotalOnGlacier)[r][c] : 0.0;
            sums[t.In("zone_grid")[r][c]] += (1.0 - g) * t.Out(S::kTotalStorage)[r][c] + g * onGlacier;
          }
        return sums;
      };
      const std::map<double, double> before = zoneSums();
      t.End();
      const std::map<double, double> after = zoneSums();
      double moved = 0.0;
      for (int r = 2; r < kRows; ++r)
        for (int c = 2; c < kColumns; ++c) moved += t.Out(S::kInputMass)[r][c];
      EXPECT_GT(moved, 0.0) << "seed " << seed;
      for (const auto& [zone, sum] : before)
        EXPECT_NEAR(after.at(zone), sum, 1e-9 * sum) << "glacier method " << k.glacierMethod << " seed " << seed
                                                     << " zone " << zone;
    }
  }
}

// Units of the hydrologic response units: one per column, the master in row 3.
struct UnitGrids {
  explicit UnitGrids(EndRun& t) {
    t.run.domain.AddGrid("hru.asc", "HydrologicResponseUnits", [](int r, int c) { return InDomain(r, c) ? c : kNodata; });
    t.run.domain.AddGrid("hrumaster.asc", "MasterHydrologicResponseUnits",
                         [](int r, int c) { return InDomain(r, c) && r == 3 ? 1.0 : kNodata; });
    t.model->responseUnitSwitch_ = 1;
    t.model->responseUnitGrid_ = t.In("HydrologicResponseUnits");
    t.model->masterResponseUnitGrid_ = t.In("MasterHydrologicResponseUnits");
  }
};

TEST(SnowResponseUnits, MemberCellsTakeEveryGridOfTheirMaster) {
  std::vector<std::vector<double>> results;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    EndSetup setup(6, 11);
    // Whole units of glacier: column 2.
    setup.grids["GlacierizedCells"] = [](int r, int c) { return InDomain(r, c) ? (c == 2 ? 1.0 : 0.0) : kNodata; };
    setup.grids["GlacierCodes"] = [](int r, int c) { return InDomain(r, c) && c == 2 ? 7.0 : kNodata; };
    EndRun t(setup);
    ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
    UnitGrids units(t);
    std::vector<double**> grids;
    for (S::SnowGridId id : {S::kTotalStorage, S::kSolidStorage, S::kLiquidStorage, S::kSnowDays, S::kSnowAge,
                             S::kSnowFraction, S::kRainFraction, S::kSnowcoverOutflow, S::kMeltFromSnowcover,
                             S::kSnowTemperature, S::kSurfaceTemperature, S::kInputMass, S::kMobileMass,
                             S::kDeposition})
      grids.push_back(t.Out(id));
    grids.push_back(t.In("albedo"));
    for (G id : {G::kMeltFromFirn, G::kMeltFromIce, G::kFirnTotal, G::kMassBalance, G::kOldMassBalance,
                 G::kSolidOnGlacier, G::kLiquidOnGlacier, G::kTotalOnGlacier, G::kSnowMeltOnGlacier,
                 G::kSurfTempOnGlacier, G::kSnowTempOnGlacier, G::kEvaporationOnGlacier})
      grids.push_back(t.Glacier(id));
    for (std::size_t i = 0; i < grids.size(); ++i)
      for (int r = 2; r < kRows; ++r)
        for (int c = 2; c < kColumns; ++c) grids[i][r][c] = 250.0 + 10.0 * r + c + 0.01 * static_cast<double>(i);
    for (int r = 2; r < kRows; ++r)
      for (int c = 2; c < kColumns; ++c)
        for (int k = 0; k <= t.model->firnLevels_; ++k) t.model->firnStack_[r][c][k] = 100.0 * r + c + k;
    t.End();
    std::vector<double> values;
    for (std::size_t i = 0; i < grids.size(); ++i)
      for (int r = 2; r < kRows; ++r)
        for (int c = 2; c < kColumns; ++c) {
          EXPECT_EQ(grids[i][r][c], grids[i][3][c]) << "grid " << i << " row " << r << " column " << c;
          values.push_back(grids[i][r][c]);
        }
    for (int r = 2; r < kRows; ++r)
      for (int c = 2; c < kColumns; ++c)
        for (int k = 0; k <= t.model->firnLevels_; ++k) {
          EXPECT_EQ(t.model->firnStack_[r][c][k], 300.0 + c + k) << r << " " << c << " " << k;
          values.push_back(t.model->firnStack_[r][c][k]);
        }
    // Masters keep their own state.
    EXPECT_EQ(t.Out(S::kSnowAge)[3][4], 250.0 + 30.0 + 4 + 0.04);
    results.push_back(values);
  }
  omp_set_num_threads(1);
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
}

TEST(SnowResponseUnits, AUnitOutsideTheTableEndsTheStepWith1030) {
  EndRun t(EndSetup(1, 0));
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  UnitGrids units(t);
  t.In("HydrologicResponseUnits")[4][5] = 99.0;
  int thrown = 0;
  try {
    t.End();
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, 1030);
  bool fatal = false;
  for (const auto& entry : t.run.log.Entries())
    fatal = fatal || (entry.level == 0 &&
                      entry.description.find("the cell at row 4, column 5 belongs to the hydrologic response unit 99") !=
                          std::string::npos);
  EXPECT_TRUE(fatal) << t.run.log.Console();
}

TEST(SnowResponseUnits, AUnitWhoseMasterThisProcessDoesNotHoldLeavesItsMembers) {
  EndRun t(EndSetup(1, 0));
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  UnitGrids units(t);
  // Unit 2's master lies elsewhere; units 3 to 5 have theirs here.
  t.In("MasterHydrologicResponseUnits")[3][2] = kNodata;
  double** age = t.Out(S::kSnowAge);
  for (int r = 2; r < kRows; ++r)
    for (int c = 2; c < kColumns; ++c) age[r][c] = 10.0 * r + c;
  t.End();
  EXPECT_EQ(age[2][2], 22.0);
  EXPECT_EQ(age[4][2], 42.0);
  EXPECT_EQ(age[2][3], 33.0);
}

// The last line of a statistics table, split at its tabs.
std::vector<std::string> LastLine(const std::string& file) {
  std::istringstream text(testsupport::ReadFile(file));
  std::string line, last;
  while (std::getline(text, line))
    if (!line.empty()) last = line;
  std::vector<std::string> fields;
  std::istringstream split(last);
  std::string field;
  while (std::getline(split, field, '\t')) fields.push_back(field);
  return fields;
}

TEST(SnowStatistics, ZoneMeansOfTheStep) {
  EndSetup setup(5, 11);
  SetRow(setup.rows, "total.sta", "total.sta 2001");
  SetRow(setup.rows, "outflow.sta", "outflow.sta 2001");
  SetRow(setup.rows, "snowtemp.sta", "snowtemp.sta 2001");
  SetRow(setup.iceFirn, "snowglac.sta", "snowglac.sta 2001");
  // Zone 2 is the one cell (3, 4), half glacierized.
  setup.grids["GlacierizedCells"] = [](int r, int c) { return InDomain(r, c) ? (r == 3 && c == 4 ? 0.5 : 0.0) : kNodata; };
  setup.grids["GlacierCodes"] = [](int r, int c) { return r == 3 && c == 4 ? 7.0 : kNodata; };
  setup.prepare = [](snowtest::SnowDomain& d) {
    for (int r = 2; r < kRows; ++r)
      for (int c = 4; c <= 5; ++c)
        if (r != 3 || c != 4) d.Grid("zone_grid")[r][c] = kNodata;
  };
  EndRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  // The step starts the tables' sums; its results are then replaced.
  t.model->SnowTimestep(0, 12, 10, 6, 2001);
  for (int r = 2; r < kRows; ++r)
    for (int c = 2; c <= 3; ++c) {
      // Zone 1: packs of 1, 2, ..., 6 mm with 0.123456 mm outflow each.
      t.SetCover(t.Out(S::kTotalStorage), t.Out(S::kLiquidStorage), t.Out(S::kSolidStorage), r, c,
                 2.0 * (r - 2) + c - 1);
      t.Out(S::kSnowcoverOutflow)[r][c] = 0.123456;
      t.Out(S::kSnowTemperature)[r][c] = r == 2 ? 270.0 + c : kNodata;
    }
  t.SetCover(t.Out(S::kTotalStorage), t.Out(S::kLiquidStorage), t.Out(S::kSolidStorage), 3, 4, 100.0);
  t.Out(S::kSnowTemperature)[3][4] = kNodata;
  t.End(12, 10, 6);
  t.model->FlushStatistics();
  // Year, month, day, hour, then zones 1 and 2 and the total.
  const std::vector<std::string> total = LastLine("total.sta");
  ASSERT_GE(total.size(), 6u) << testsupport::ReadFile("total.sta");
  EXPECT_EQ(std::vector<std::string>(total.begin(), total.begin() + 6),
            (std::vector<std::string>{"2001", " 6", "10", "12", "3.500", "100.000"}));
  EXPECT_EQ(LastLine("outflow.sta").at(4), "0.1235");
  // Only the cells with a temperature: 272 and 273 K; zone 2 has none.
  EXPECT_EQ(LastLine("snowtemp.sta").at(4), "272.500");
  EXPECT_EQ(LastLine("snowtemp.sta").at(5), "0.000");
  // Half of the 100 mm cell lies outside the glacier.
  EXPECT_EQ(LastLine("snowglac.sta").at(5), "50.000") << testsupport::ReadFile("snowglac.sta");
}

// Each table takes its own grid: each grid holds a value of its own in every cell,
// so a table fed from another grid shows in its zone mean.
TEST(SnowStatistics, EachTableTakesItsOwnGrid) {
  const struct {
    const char* file;
    S::SnowGridId grid;
    double value;
  } cases[] = {
      {"outflow.sta", S::kSnowcoverOutflow, 1.25}, {"melt.sta", S::kMeltFromSnowcover, 2.5},
      {"days.sta", S::kSnowDays, 3.75},            {"age.sta", S::kSnowAge, 5.0},
      {"snow.sta", S::kSnowFraction, 6.25},        {"rain.sta", S::kRainFraction, 7.5},
  };
  EndSetup setup(5, 11);
  for (const auto& c : cases) SetRow(setup.rows, c.file, std::string(c.file) + " 2001");
  EndRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  t.model->SnowTimestep(0, 12, 10, 6, 2001);
  for (const auto& c : cases)
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col <= kColumns; ++col)
        if (InDomain(r, col)) t.Out(c.grid)[r][col] = c.value;
  t.End(12, 10, 6);
  t.model->FlushStatistics();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> line = LastLine(c.file);
    ASSERT_GE(line.size(), 5u) << testsupport::ReadFile(c.file);
    EXPECT_NEAR(std::stod(line[4]), c.value, 1e-9);
  }
}

// A daily dynamic glacier model whose subbasin 1 (columns 2 and 3) is glacier
// wholly; subbasin 2 has none.
EndSetup DailyGlacier() {
  EndSetup setup(1, 11);
  setup.step = "1440";
  setup.iceFirn[10] = "24    kice_els";
  for (int row : {13, 14, 15}) setup.iceFirn[static_cast<std::size_t>(row)] = "0";
  setup.grids["GlacierizedCells"] = [](int r, int c) { return InDomain(r, c) ? (c <= 3 ? 1.0 : 0.0) : kNodata; };
  setup.grids["GlacierCodes"] = [](int r, int c) { return InDomain(r, c) && c <= 3 ? 7.0 : kNodata; };
  return setup;
}

TEST(GlacierRunoff, IceMeltFillsTheLinearStorageAsTheAnalyticReservoir) {
  EndRun t(DailyGlacier());
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  snowtest::FakeQg qg(0, 2);
  t.model->SetQgArrays(qg.data());
  qg.data()[0][2] = 77.0;
  const double expected[] = {10.0 * (1.0 - std::exp(-1.0)), 10.0 * (1.0 - std::exp(-2.0))};
  for (double e : expected) {
    for (int r = 2; r < kRows; ++r)
      for (int c = 2; c <= 3; ++c) t.Glacier(G::kMeltFromIce)[r][c] = 10.0;
    t.End(0, 10, 6);
    EXPECT_NEAR(t.model->qIceSlr_[1], e, 1e-12);
    EXPECT_NEAR(qg.data()[0][1], e, 1e-12);
  }
  EXPECT_NEAR(t.model->qIceSlr_[1], 8.64665, 1e-5);
  // A subbasin without glacier keeps what the soil wrote.
  EXPECT_EQ(qg.data()[0][2], 77.0);
}

// The glacier's budget books its linear storages as the water balance
// needs them: every step, per subbasin, the content changes by the melt
// that entered less the outflow that left, at full precision, from the
// start values of the section on; the part of the melt that left the
// glacier's snow cover is its own column; a subbasin without glacier holds
// nothing.
TEST(GlacierRunoff, TheBudgetsStorageChangesByMeltLessOutflow) {
  std::remove("glacier_budget.txt");
  EndSetup setup = DailyGlacier();
  setup.iceFirn[13] = "0.5   initial Qice_els";
  EndRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  snowtest::FakeQg qg(0, 2);
  t.model->SetQgArrays(qg.data());
  const double melts[] = {10.0, 0.0, 3.0}, snow[] = {0.0, 0.0, 1.5};
  for (std::size_t step = 0; step < 3; ++step) {
    for (int r = 2; r < kRows; ++r)
      for (int c = 2; c <= 3; ++c) {
        t.Glacier(G::kMeltFromIce)[r][c] = melts[step];
        t.Glacier(G::kSnowMeltOnGlacier)[r][c] = snow[step];
      }
    t.End(0, 10 + static_cast<int>(step), 6);
  }
  std::istringstream text(testsupport::ReadFile("glacier_budget.txt"));
  std::string head, legend, line;
  std::getline(text, head);
  std::getline(text, legend);
  EXPECT_NE(head.find("\t1_melt[mm]\t1_snow[mm]\t1_storage[mm]\t1_outflow[mm]\t2_melt[mm]"), std::string::npos)
      << head;
  // The columns of the evaluation's firn follow every other column.
  EXPECT_NE(head.find("\t2_outflow[mm]\t1_firn[mm]\t2_firn[mm]"), std::string::npos) << head;
  // The daily step keeps e = exp(-24 / 24) of the outflow; the subbasin is
  // glacier wholly, so its storage starts with the ice storage's 0.5 mm.
  const double e = std::exp(-1.0);
  double before = 0.5 * e / (1.0 - e);
  std::vector<std::vector<double>> rows;
  while (std::getline(text, line)) {
    std::istringstream fields(line);
    std::vector<double> values;
    for (double v; fields >> v;) values.push_back(v);
    rows.push_back(values);
  }
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t step = 0; step < rows.size(); ++step) {
    SCOPED_TRACE(step);
    const std::vector<double>& v = rows[step];
    ASSERT_EQ(v.size(), 5u + 8u + 2u);
    const double melt = v[5], storage = v[7], outflow = v[8];
    EXPECT_NEAR(melt, melts[step] + snow[step], 1e-12);
    EXPECT_NEAR(v[6], snow[step], 1e-12);
    EXPECT_NEAR(storage - before, melt - outflow, 1e-12);
    before = storage;
    EXPECT_EQ(v[9] + v[10] + v[11] + v[12], 0.0);
    // No evaluation in these steps.
    EXPECT_EQ(v[13], 0.0);
    EXPECT_EQ(v[14], 0.0);
  }
  EXPECT_NEAR(rows[2][8], qg.data()[0][1], 1e-12);
}

TEST(GlacierRunoff, TheStepsOnOneAndOnFourThreadsGiveTheSameBits) {
  // Glacier shares and melts that differ from cell to cell, over two steps:
  // the linear storages, the mass balances and the tables' lines must not
  // depend on the threads that summed the cells.
  const auto share = [](int r, int c) { return InDomain(r, c) ? 0.1 * ((3 * r + c) % 11) : kNodata; };
  const auto run = [&](int threads) {
    omp_set_num_threads(threads);
    EndSetup setup = DailyGlacier();
    setup.grids["GlacierizedCells"] = share;
    // One glacier per subbasin (columns 2 and 3, and the others).
    setup.grids["GlacierCodes"] = [&](int r, int c) { return share(r, c) > 0.0 ? (c <= 3 ? 7.0 : 8.0) : kNodata; };
    SetRow(setup.rows, "total.sta", "total.sta 2001");
    SetRow(setup.iceFirn, "snowglac.sta", "snowglac.sta 2001");
    EndRun t(setup);
    EXPECT_EQ(t.run.error, 0) << t.run.log.Console();
    snowtest::FakeQg qg(0, 2);
    t.model->SetQgArrays(qg.data());
    std::vector<double> bits;
    for (int step = 1; step <= 2; ++step) {
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) {
          t.SetCover(t.Out(S::kTotalStorage), t.Out(S::kLiquidStorage), t.Out(S::kSolidStorage), r, c,
                     1.0 / (r + c + step));
          t.Glacier(G::kMeltFromIce)[r][c] = 0.7 / (r * c + step);
          t.Glacier(G::kMeltFromFirn)[r][c] = 0.3 / (r + 2 * c + step);
        }
      t.End(0, 10 + step, 6);
      bits.insert(bits.end(), {t.model->qIceSlr_[1], t.model->qFirnSlr_[1], t.model->qSnowSlr_[1], qg.data()[0][1]});
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) bits.push_back(t.Glacier(G::kMassBalance)[r][c]);
    }
    t.model->FlushStatistics();
    return std::pair{bits, testsupport::ReadFile("total.sta") + testsupport::ReadFile("snowglac.sta")};
  };
  const int threadsBefore = omp_get_max_threads();
  const auto one = run(1);
  const auto four = run(4);
  omp_set_num_threads(threadsBefore);
  ASSERT_EQ(one.first.size(), four.first.size());
  for (std::size_t i = 0; i < one.first.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.first[i]), std::bit_cast<std::uint64_t>(four.first[i])) << i;
  EXPECT_GT(one.first[0], 0.0);
  EXPECT_FALSE(one.second.empty());
  EXPECT_EQ(one.second, four.second);
}

TEST(GlacierRunoff, ASubbasinWithoutWeightedAreaGivesNoRunoffInsteadOfNaN) {
  struct Case {
    const char* what;
    std::function<void(EndSetup&)> change;
    std::function<void(EndRun&)> prepare;
  };
  const std::vector<Case> cases = {
      {"relative cell areas of 0", [](EndSetup&) {},
       [](EndRun& t) {
         t.run.domain.AddGrid("relarea.asc", "RelCellArea", Everywhere(0.0));
         t.model->relCellArea_ = t.In("RelCellArea");
       }},
      {"no cell in the zone grid",
       [](EndSetup& s) {
         s.prepare = [](snowtest::SnowDomain& d) {
           for (int r = 2; r < kRows; ++r)
             for (int c = 2; c <= 3; ++c) d.Grid("zone_grid")[r][c] = kNodata;
         };
       },
       [](EndRun&) {}},
  };
  for (const Case& c : cases) {
    EndSetup setup = DailyGlacier();
    c.change(setup);
    EndRun t(setup);
    ASSERT_EQ(t.run.error, 0) << c.what << t.run.log.Console();
    c.prepare(t);
    snowtest::FakeQg qg(0, 2);
    t.model->SetQgArrays(qg.data());
    for (int r = 2; r < kRows; ++r)
      for (int cc = 2; cc <= 3; ++cc) t.Glacier(G::kMeltFromIce)[r][cc] = 10.0;
    t.End(0, 10, 6);
    EXPECT_EQ(qg.data()[0][1], 0.0) << c.what;
    EXPECT_EQ(t.model->qIceSlr_[1], 0.0) << c.what;
    EXPECT_FALSE(std::isnan(t.model->qFirnSlr_[1])) << c.what;
  }
}

// An hourly dynamic glacier model evaluated at the end of 15 September.
struct EvaluationRun : EndRun {
  EvaluationRun() : EndRun(Setup()) {
    if (model != nullptr) model->minToIntEndHours_ = 1.0;
  }
  static EndSetup Setup() {
    EndSetup setup(1, 11);
    // Row 3: a whole glacier cell (2), a quarter (3) and a glacier-free cell (4).
    setup.grids["GlacierizedCells"] = [](int r, int c) {
      if (!InDomain(r, c)) return kNodata;
      return r == 3 && c == 2 ? 1.0 : (r == 3 && c == 3 ? 0.25 : 0.0);
    };
    setup.grids["GlacierCodes"] = [](int r, int c) { return r == 3 && c >= 2 && c <= 3 ? 7.0 : kNodata; };
    return setup;
  }
  void SetPack(int r, int c, double total) {
    SetCover(Out(S::kTotalStorage), Out(S::kLiquidStorage), Out(S::kSolidStorage), r, c, total);
  }
};

TEST(GlacierEvaluation, RunsOnTheStepThatEndsTheEvaluationDay) {
  for (int hour : {22, 23}) {
    EvaluationRun t;
    ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
    double* firn = t.model->firnStack_[3][2];
    firn[1] = 10.0;
    firn[2] = 20.0;
    firn[3] = 30.0;
    t.Glacier(G::kTotalOnGlacier)[3][2] = 5.0;
    t.End(hour, 15, 9);
    if (hour == 22) {
      EXPECT_EQ(firn[1], 10.0);
      continue;
    }
    // One year older: the snow on the glacier becomes the youngest firn.
    EXPECT_EQ(firn[1], 5.0);
    EXPECT_EQ(firn[2], 10.0);
    EXPECT_EQ(firn[3], 20.0);
    EXPECT_EQ(firn[0], 35.0);
    EXPECT_EQ(t.Glacier(G::kFirnTotal)[3][2], 35.0);
    EXPECT_EQ(t.Glacier(G::kTotalOnGlacier)[3][2], 0.0);
  }
}

TEST(GlacierEvaluation, SnowBecomesGlacierAndNewGlaciersStartBalanced) {
  EvaluationRun t;
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  t.SetPack(3, 2, 300.0);
  t.SetPack(3, 3, 1500.0);
  t.SetPack(3, 4, 1200.0);
  t.Glacier(G::kMassBalance)[3][3] = 40.0;
  bool looked = false;
  t.model->beforeBalance = [&] {
    looked = true;
    // A whole glacier cell loses the pack outside the glacier.
    EXPECT_EQ(t.Out(S::kTotalStorage)[3][2], 0.0);
    EXPECT_EQ(t.Out(S::kSolidStorage)[3][2], 0.0);
    // A quarter glacier: 500 mm move, three times as deep on the glacier,
    // which the new firn takes.
    EXPECT_EQ(t.Out(S::kTotalStorage)[3][3], 1000.0);
    EXPECT_NEAR(t.Out(S::kLiquidStorage)[3][3], 100.0, 1e-12);
    EXPECT_NEAR(t.model->firnStack_[3][3][1], 1500.0, 1e-9);
    EXPECT_EQ(t.Glacier(G::kMassBalance)[3][3], 540.0);
    // A new glacier cell: a quarter of the cell, its 1200 mm as firn of
    // 1200 + 200 * 3 mm, and both balances equal to it.
    EXPECT_EQ(t.In("GlacierizedCells")[3][4], 0.25);
    EXPECT_EQ(t.In("GlacierCodes")[3][4], -1.0);
    EXPECT_EQ(t.Glacier(G::kFractionOld)[3][4], 0.25);
    EXPECT_EQ(t.Out(S::kTotalStorage)[3][4], 1000.0);
    EXPECT_NEAR(t.Glacier(G::kFirnTotal)[3][4], 1800.0, 1e-9);
    EXPECT_EQ(t.Glacier(G::kMassBalance)[3][4], t.Glacier(G::kOldMassBalance)[3][4]);
    EXPECT_NEAR(t.Glacier(G::kMassBalance)[3][4], 1800.0, 1e-9);
  };
  t.End(23, 15, 9);
  EXPECT_TRUE(looked);
  // The cell is a glacier cell with a code of its own after the evaluation.
  EXPECT_GT(t.In("GlacierizedCells")[3][4], 0.0);
  EXPECT_GT(t.In("GlacierCodes")[3][4], 0.0);
}

// The evaluation's new shares move the snow of the share that changes side
// into the cover of its new side: the glacier of cell (3, 2) shrinks from
// the whole cell to 0.6, that of (3, 3) grows from 0.25 to 0.5, (3, 4)
// becomes glacier wholly. Each cover keeps its depth where its share only
// lost area; the cell keeps its snow, solid and liquid.
TEST(GlacierEvaluation, TheShareThatChangesSideTakesItsSnowCoverAlong) {
  EvaluationRun t;
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  double** const fraction = t.In("GlacierizedCells");
  fraction[3][4] = 0.0;
  const auto glacierCover = [&](int c, double value) {
    t.SetCover(t.Glacier(G::kTotalOnGlacier), t.Glacier(G::kLiquidOnGlacier), t.Glacier(G::kSolidOnGlacier), 3, c,
               value);
  };
  // Column, the snow model's pack, the glaciers' cover.
  for (auto [c, pack, cover] : {std::tuple{2, 0.0, 50.0}, std::tuple{3, 400.0, 80.0}, std::tuple{4, 120.0, 0.0}}) {
    t.SetPack(3, c, pack);
    glacierCover(c, cover);
  }
  const int first = t.model->firstOwnRow_, last = t.model->lastOwnRow_;
  std::vector<double> before;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= kColumns; ++c) before.push_back(fraction[r][c]);
  const auto cellSnow = [&](int c, S::SnowGridId free, G glacier) {
    return (1.0 - fraction[3][c]) * t.Out(free)[3][c] + fraction[3][c] * t.Glacier(glacier)[3][c];
  };
  const std::pair<S::SnowGridId, G> kinds[] = {{S::kTotalStorage, G::kTotalOnGlacier},
                                               {S::kSolidStorage, G::kSolidOnGlacier},
                                               {S::kLiquidStorage, G::kLiquidOnGlacier}};
  std::vector<double> snow;
  for (int c = 2; c <= 4; ++c)
    for (const auto& [free, glacier] : kinds) snow.push_back(cellSnow(c, free, glacier));
  fraction[3][2] = 0.6;
  fraction[3][3] = 0.5;
  fraction[3][4] = 1.0;
  t.model->MoveSnowOfChangedShare(before);
  std::size_t k = 0;
  for (int c = 2; c <= 4; ++c)
    for (const auto& [free, glacier] : kinds) EXPECT_NEAR(cellSnow(c, free, glacier), snow[k++], 1e-12) << c;
  EXPECT_NEAR(t.Out(S::kTotalStorage)[3][2], 50.0, 1e-12);
  EXPECT_NEAR(t.Glacier(G::kTotalOnGlacier)[3][2], 50.0, 1e-12);
  EXPECT_NEAR(t.Out(S::kTotalStorage)[3][3], 400.0, 1e-12);
  EXPECT_NEAR(t.Glacier(G::kTotalOnGlacier)[3][3], (0.25 * 80.0 + 0.25 * 400.0) / 0.5, 1e-12);
  EXPECT_NEAR(t.Glacier(G::kLiquidOnGlacier)[3][3], 0.1 * (0.25 * 80.0 + 0.25 * 400.0) / 0.5, 1e-12);
  EXPECT_EQ(t.Out(S::kTotalStorage)[3][4], 0.0);
  EXPECT_NEAR(t.Glacier(G::kTotalOnGlacier)[3][4], 120.0, 1e-12);
}

// The evaluation turns the glaciers' snow into firn, which leaves the snow
// of the balance: the budget line of the evaluation's step books it per
// subbasin, in mm over the subbasin, at the glaciers' shares. The pack
// outside a whole glacier has no area and books nothing.
TEST(GlacierEvaluation, TheSnowThatTurnsIntoFirnIsInTheBudget) {
  std::remove("glacier_budget.txt");
  EvaluationRun t;
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  snowtest::FakeQg qg(0, 2);
  t.model->SetQgArrays(qg.data());
  const auto glacierCover = [&](int c, double value) {
    t.SetCover(t.Glacier(G::kTotalOnGlacier), t.Glacier(G::kLiquidOnGlacier), t.Glacier(G::kSolidOnGlacier), 3, c,
               value);
  };
  for (auto [c, pack, cover] : {std::tuple{2, 300.0, 5.0}, std::tuple{3, 300.0, 40.0}}) {
    t.SetPack(3, c, pack);
    glacierCover(c, cover);
  }
  t.End(22, 15, 9);
  t.End(23, 15, 9);
  EXPECT_EQ(t.Glacier(G::kTotalOnGlacier)[3][3], 0.0);
  double cells = 0.0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) cells += t.In("zonegrid_soilmodel")[r][c] == 1.0 ? 1.0 : 0.0;
  std::istringstream text(testsupport::ReadFile("glacier_budget.txt"));
  std::string line;
  std::vector<std::vector<double>> rows;
  for (int k = 0; std::getline(text, line); ++k) {
    if (k < 2) continue;
    std::istringstream fields(line);
    std::vector<double> values;
    for (double v; fields >> v;) values.push_back(v);
    rows.push_back(values);
  }
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[1].size(), 5u + 8u + 2u);
  EXPECT_EQ(rows[0][13], 0.0);
  EXPECT_NEAR(rows[1][13], (1.0 * 5.0 + 0.25 * 40.0) / cells, 1e-12);
  EXPECT_EQ(rows[1][14], 0.0);
}

TEST(GlacierEvaluation, AFirstGlacierFlagsItsSubbasinSoThatItsMeltIsRouted) {
  EvaluationRun t;
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  snowtest::FakeQg qg(0, 2);
  t.model->SetQgArrays(qg.data());
  qg.data()[0][2] = 77.0;
  ASSERT_FALSE(t.model->subbasinGlacierShare_[2].hasGlacier);
  t.SetPack(3, 4, 1200.0);
  t.End(23, 15, 9);
  EXPECT_TRUE(t.model->subbasinGlacierShare_[2].hasGlacier);
  EXPECT_GT(t.model->subbasinGlacierShare_[2].glacierSum, 0.0);
  EXPECT_TRUE(t.model->subbasinGlacierShare_[1].hasGlacier);
  t.Glacier(G::kMeltFromIce)[3][4] = 10.0;
  t.End(0, 16, 9);
  EXPECT_GT(qg.data()[0][2], 0.0);
  EXPECT_NE(qg.data()[0][2], 77.0);
}

TEST(GlacierEvaluation, GlacierGridsGoneFromThePoolEndTheEvaluationWith33) {
  for (const char* name : {"GlacierizedCells", "GlacierCodes"}) {
    EvaluationRun t;
    ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
    t.run.domain.Entry(t.run.domain.Slot(name)).shortName = std::string("gone");
    int thrown = 0;
    try {
      t.End(23, 15, 9);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, 33) << name;
    EXPECT_TRUE(t.run.log.ConsoleHas(std::string(name) + " not found in memory")) << t.run.log.Console();
  }
}

TEST(SnowStep, BareCellsTakeTheAlbedoOfTheirLandUseEntry) {
  // The land-use grid holds entry numbers of the table, not codes: entry 2
  // is the land use of code 1.
  EndSetup setup(1, 0);
  setup.landuse = {{7, 0.3}, {1, 0.6}};
  setup.prepare = [](snowtest::SnowDomain& d) {
    for (int r = 2; r < kRows; ++r)
      for (int c = 2; c < kColumns; ++c) d.Grid("landuse1")[r][c] = c <= 3 ? 1.0 : 2.0;
  };
  EndRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  t.model->SnowTimestep(0, 12, 10, 6, 2001);
  EXPECT_DOUBLE_EQ(t.In("albedo")[3][2], 0.3);
  EXPECT_DOUBLE_EQ(t.In("albedo")[3][5], 0.6);
}

TEST(SnowOutputs, WrittenGridsAreReadableWithNodataOutsideTheDomain) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdalinfo");
  EndSetup setup = Column(0.5);
  SetRow(setup.rows, "deposition.asc", "deposition_out.asc");
  std::vector<std::string>& rows = setup.rows;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    if (rows[i] == "deposition_out.asc") rows[i + 1] = "1";
  EndRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  t.model->writeAsciiGrids_ = true;
  t.SetCover(t.Out(S::kTotalStorage), t.Out(S::kLiquidStorage), t.Out(S::kSolidStorage), 2, 2, 100.0);
  t.End();
  ASSERT_TRUE(testsupport::FileExists("deposition_out.asc"));
  EXPECT_EQ(testsupport::RunCommand("gdalinfo -stats deposition_out.asc > gdalinfo.txt 2>&1"), 0);
  const std::string info = testsupport::ReadFile("gdalinfo.txt");
  EXPECT_NE(info.find("NoData Value=-9999"), std::string::npos) << info;
  EXPECT_NE(info.find("Size is 6, 5"), std::string::npos) << info;
  // Two cells hold the limit of deposition, the top cell none.
  const double limit = 1.0 - 45.0 / 55.0;
  std::ostringstream maximum;
  maximum << "STATISTICS_MAXIMUM=" << std::setprecision(6) << limit;
  EXPECT_NE(info.find("STATISTICS_MINIMUM=0"), std::string::npos) << info;
  EXPECT_NE(info.find(maximum.str().substr(0, 26)), std::string::npos) << info;
}

}  // namespace
