// Reservoir operation: the rule section, the outflow in sub-steps from the
// table or the hydraulic connection, and the water balance of a step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <numeric>
#include <set>

#include "speicher_fixture.h"

namespace {

// A modus-8 abstraction whose rule asks for a fixed rate and counts its
// evaluations.
class FixedRateAbstraction : public AL_class {
 public:
  explicit FixedRateAbstraction(double rate) : rate_(rate) { modus = kInternWithRuleFromReservoir; }
  double EvaluateReservoirAblaufRule(double***, const ModelDate&, double) override {
    ++calls;
    return rate_;
  }
  int calls = 0;

 private:
  double rate_;
};

// Offsets of the accounts (m3, then mm and m3/s).
constexpr std::size_t kQin = 0, kQout = 3, kETR = 12, kPREC = 15, kDV = 18, kAbstr = 21, kErr = 24, kAssim = 30;
constexpr double kHour = 3600.0;

ModelDate Date(int year, int month, int day, int hour) { return ModelDate{0, hour, day, month, year}; }

}  // namespace

class SpeicherBalanceTest : public SpeicherTest {
 public:
  // A reservoir of entry (number 1 unless given) with the rule section
  // body, set up as the routing does it.
  std::unique_ptr<SP_class> Operated(const std::string& entry, const std::string& rules, int lakeSwitch = 0,
                                     int tracerCount = 0, int number = 1) {
    auto reservoir = Reservoir(tracerCount, lakeSwitch, 60.0, tracers_);
    DescriptionStream description(entry);
    reservoir->ReadSpeicherParams(number, description);
    reservoir->BuildLakeTable();
    reservoir->SetLakeFromVolume(reservoir->Content()[0]);
    ReadRules(*reservoir, "[abstraction_rule_reservoir_" + std::to_string(number) + "]\n" + rules);
    reservoir->RegisterLake(registry_);
    return reservoir;
  }
  void ReadRules(SP_class& reservoir, const std::string& text) {
    testsupport::WriteFile("rules.ctl", "[other]\n1\n" + text);
    std::FILE* file = std::fopen("rules.ctl", "r");
    ASSERT_NE(file, nullptr);
    try {
      reservoir.ReadSpeicherRules(file);
    } catch (...) {
      std::fclose(file);
      throw;
    }
    std::fclose(file);
  }
  // The outflow of one balance, no abstractions.
  double Balance(SP_class& reservoir, const ModelDate& date, double inflow = 0.0, double minToIntEnd = 0.0) {
    return reservoir.SpeicherBalance(nullptr, none_, date, inflow, 60.0, minToIntEnd);
  }
  void Step(SP_class& reservoir, const ModelDate& date, const std::vector<double>& inflow) {
    reservoir.SpeicherTimestep(nullptr, nullptr, inflow.data(), none_, 60.0, 0.0, 0.0, date);
  }

 protected:
  TracerDescriptor tracers_[10];
  LakeRegistry registry_;
  std::vector<std::unique_ptr<AL_class>> none_;
};

TEST_F(SpeicherBalanceTest, BucketRisesByTheWaterItKeeps) {
  auto bucket = Operated(" file = b.txt V0 = 1e5 A0 = 1e6 W0 = 10 C0 = 0", "2\n0 4\n1e12 4\n");
  Step(*bucket, Date(2021, 6, 5, 12), {10.0});
  EXPECT_NEAR(bucket->Level(), 10.0216, 1e-12);
  EXPECT_NEAR(bucket->Content()[0], 1e5 + 21600.0, 1e-9);
  EXPECT_NEAR(bucket->outflow, 4.0, 1e-12);
  const auto& a = bucket->StepAccounts();
  const double expected[][3] = {{36000, 36, 10}, {14400, 14.4, 4}, {21600, 21.6, 6}, {0, 0, 0}};
  const std::size_t at[] = {kQin, kQout, kDV, kErr};
  for (int k = 0; k < 4; ++k)
    for (int u = 0; u < 3; ++u) EXPECT_NEAR(a[at[k] + u], expected[k][u], 1e-9) << "account at " << at[k] + u;
}

// The lake of the bowl (a centre 98 m, eight cells 100 m, top 103 m) drains
// through Q = V / 36000 s while the soil model, between the steps, lays
// rain, evaporation and groundwater exchange on its wet cells.
TEST_F(SpeicherBalanceTest, LakeBalanceClosesEveryStepAndKeepsOneFlatSurface) {
  Lake(3, 2, 4, 2, 4, 100.0, 103.0);
  Lake(3, 3, 3, 3, 3, 98.0, 103.0);
  auto lake = Operated(" file = l.txt V0 = 155000 C0 = 0", "2\n0 0\n3.6e8 1e4\n", 1, 0, 3);
  EXPECT_NEAR(lake->Level(), 101.5, 1e-9);
  for (int i = 2; i <= 4; ++i)
    for (int j = 2; j <= 4; ++j) {
      precipitation_[i][j] = 2.0 + 0.1 * i;
      transpiration_[i][j] = 0.5;
      downExt_[i][j] = j == 3 ? 0.0 : 1e-8 * (i - 3);
      baseflow_[i][j] = 2e-8;
    }
  for (int step = 1; step <= 48; ++step) {
    double applied = 0.0;  // m3
    for (int i = 2; i <= 4; ++i)
      for (int j = 2; j <= 4; ++j) {
        if (!(ponding_[i][j] > 0.0)) continue;
        const double exchange = downExt_[i][j] != 0.0 ? downExt_[i][j] : -baseflow_[i][j];
        const double mm = precipitation_[i][j] - transpiration_[i][j] + kHour * exchange * 1000.0;
        ponding_[i][j] += mm;
        applied += mm / 1000.0 * 1e4;
      }
    const double before = lake->Content()[0];
    Step(*lake, Date(2021, 6, 1 + step / 24, step % 24), {3.0});
    const auto& a = lake->StepAccounts();
    const double volume = lake->Content()[0];
    EXPECT_LE(std::fabs(a[kErr]), 1e-9 * volume) << "step " << step;
    EXPECT_NEAR(a[kPREC] - a[kETR] + a[9], applied, 1e-9 * volume) << "step " << step;
    EXPECT_NEAR(volume, before + applied + a[kQin] - a[kQout], 1e-9 * volume) << "step " << step;
    EXPECT_GT(a[kPREC], 0.0);
    int wet = 0;
    for (int i = 2; i <= 4; ++i)
      for (int j = 2; j <= 4; ++j) {
        ASSERT_GT(ponding_[i][j], 0.0) << "step " << step;
        EXPECT_NEAR(elevation_[i][j] + ponding_[i][j] / 1000.0, lake->Level(), 1e-9) << "step " << step;
        ++wet;
      }
    EXPECT_EQ(lake->Area(), wet * 1e4);
  }
}

// Cells of nine bottoms off the table's 0.01-m levels: the lake wets and
// dries cells inside the table's intervals. Between the steps the soil model
// rains on every lake cell, lets its ponds seep into the soil (drying
// shallow ones), covers transpiration from them and gives one the runoff of
// a sealed surface; it books these ways out. Every change of the volume is
// in the accounts, and the water on the cells is the volume.
TEST_F(SpeicherBalanceTest, LakeBooksThePondsWaysOutWhileCellsWetAndDry) {
  pondWays_ = true;
  for (int i = 2; i <= 4; ++i)
    for (int j = 2; j <= 4; ++j) Lake(3, i, i, j, j, 100.0 + 0.0137 * (3 * (i - 2) + (j - 2)), 103.0);
  auto lake = Operated(" file = l.txt V0 = 3000 C0 = 0", "2\n0 0\n3.6e8 1e4\n", 1, 0, 3);
  const auto wetCells = [&] {
    int wet = 0;
    for (int i = 2; i <= 4; ++i)
      for (int j = 2; j <= 4; ++j) wet += ponding_[i][j] > 0.0;
    return wet;
  };
  const auto onCells = [&] {
    double m3 = 0.0;
    for (int i = 2; i <= 4; ++i)
      for (int j = 2; j <= 4; ++j) m3 += std::max(ponding_[i][j], 0.0) / 1000.0 * 1e4;
    return m3;
  };
  std::set<int> wetCounts = {wetCells()};
  for (int step = 1; step <= 24; ++step) {
    const double inflow = step <= 12 ? 0.1 : 0.01;  // m3/s: the lake grows, then shrinks
    double seeped = 0.0;                           // m3
    for (int i = 2; i <= 4; ++i)
      for (int j = 2; j <= 4; ++j) {
        precipitation_[i][j] = 1.5;
        double& pond = ponding_[i][j];
        pond += 1.5;
        pondOverflow_[i][j] = i == 3 && j == 3 ? -0.7 : 0.0;  // sealed-soil runoff in
        pond -= pondOverflow_[i][j];
        pondTranspiration_[i][j] = std::min(pond, 0.4);
        pond -= pondTranspiration_[i][j];
        pondSeepage_[i][j] = std::min(pond, 6.0);
        pond -= pondSeepage_[i][j];
        if (pond > 0.0 || lake->Level() > elevation_[i][j]) seeped += pondSeepage_[i][j] / 1000.0 * 1e4;
      }
    Step(*lake, Date(2021, 6, 1 + step / 24, step % 24), {inflow});
    const auto& a = lake->StepAccounts();
    const double volume = lake->Content()[0];
    EXPECT_LE(std::fabs(a[kErr]), 1e-9 * volume) << "step " << step;
    EXPECT_NEAR(a[9], -seeped, 1e-9 * volume) << "step " << step;
    EXPECT_NEAR(onCells(), volume, 1e-9 * volume) << "step " << step;
    wetCounts.insert(wetCells());
  }
  EXPECT_GE(wetCounts.size(), 4u);  // cells came and went
}

// A flat lake of nine cells at 100 m with glaciers on three: half of one
// cell, a quarter of another, all of a third. The soil model keeps its ponds
// on the unglaciated shares, which hold the lake; the glacier takes the rain
// of the rest. A cell under a whole glacier has no soil and stays whole lake.
// The table, the water on the cells and the accounts are over the shares.
TEST_F(SpeicherBalanceTest, PartlyGlaciatedLakeCellsHoldTheLakeOnTheirUnglaciatedShare) {
  pondWays_ = true;
  glaciers_ = true;
  Lake(3, 2, 4, 2, 4, 100.0, 103.0);
  glacier_[2][2] = 0.5;
  glacier_[2][3] = 0.25;
  glacier_[4][4] = 1.0;
  glacier_[3][3] = -9999.0;  // nodata: no glacier
  double shares = 8.25;      // cells the lake lies on
  double shrunkPond = 0.0;   // mm on the cell whose glacier shrinks
  auto lake = Operated(" file = l.txt V0 = 165000 C0 = 0", "2\n0 0\n3.6e8 1e4\n", 1, 0, 3);
  const auto tableHolds = [&](double cells) {
    for (std::size_t e = 0; e + 1 < lake->Levels().size(); ++e)
      ASSERT_NEAR(lake->Volumes()[e], cells * 1e4 * (lake->Levels()[e] - 100.0), 1e-6) << "entry " << e;
  };
  tableHolds(shares);
  EXPECT_NEAR(lake->Level(), 102.0, 1e-9);
  EXPECT_NEAR(ponding_[2][2], 2000.0, 1e-6);
  const auto onShares = [&] {
    double m3 = 0.0;
    for (int i = 2; i <= 4; ++i)
      for (int j = 2; j <= 4; ++j) {
        const double g = glacier_[i][j];
        m3 += ponding_[i][j] / 1000.0 * 1e4 * (g > 0.0 && g < 1.0 ? 1.0 - g : 1.0);
      }
    return m3;
  };
  for (int step = 1; step <= 12; ++step) {
    if (step == 7) {
      // The glacier shrinks over one cell: the lake follows it.
      glacier_[2][2] = 0.2;
      shares = 8.55;
      shrunkPond = ponding_[2][2];
    }
    const double before = onShares();
    double rain = 0.0, evaporated = 0.0;  // m3 on the lake's shares
    for (int i = 2; i <= 4; ++i)
      for (int j = 2; j <= 4; ++j) {
        const double g = glacier_[i][j];
        const double area = 1e4 * (g > 0.0 && g < 1.0 ? 1.0 - g : 1.0);
        precipitation_[i][j] = 2.0;
        pondTranspiration_[i][j] = 0.3;
        ponding_[i][j] += 2.0 - 0.3;
        rain += 2.0 / 1000.0 * area;
        evaporated += 0.3 / 1000.0 * area;
      }
    Step(*lake, Date(2021, 6, 1, step), {0.5});
    const auto& a = lake->StepAccounts();
    const double volume = lake->Content()[0];
    EXPECT_NEAR(a[kPREC], rain, 1e-9 * volume) << "step " << step;
    EXPECT_NEAR(a[kETR], evaporated, 1e-9 * volume) << "step " << step;
    EXPECT_NEAR(lake->Area(), shares * 1e4, 1e-6) << "step " << step;
    EXPECT_NEAR(onShares(), volume, 1e-9 * volume) << "step " << step;
    EXPECT_NEAR(volume, before + rain - evaporated + a[kQin] - a[kQout], 1e-9 * volume) << "step " << step;
    // The glacier's change moves water on or off the lake that no account
    // holds: the step's error shows it.
    const double moved = step == 7 ? 0.3 * 1e4 * shrunkPond / 1000.0 : 0.0;
    EXPECT_NEAR(a[kErr], moved, 1e-9 * volume) << "step " << step;
  }
  tableHolds(shares);
}

// An observed level replaces the bowl lake's volume between two steps, as
// the data assimilation does it, while the soil model rains on the lake:
// the step books the replaced water as Assim, its dV is the change from the
// last row's volume, and Err stays at round-off. The next step books none.
TEST_F(SpeicherBalanceTest, AssimilatedVolumeIsBookedAndTheLakeBalanceCloses) {
  Lake(3, 2, 4, 2, 4, 100.0, 103.0);
  Lake(3, 3, 3, 3, 3, 98.0, 103.0);
  auto lake = Operated(" file = l.txt V0 = 155000 C0 = 0", "2\n0 0\n3.6e8 1e4\n", 1, 0, 3);
  for (int i = 2; i <= 4; ++i)
    for (int j = 2; j <= 4; ++j) precipitation_[i][j] = 2.0;
  const auto rain = [&] {
    double applied = 0.0;
    for (int i = 2; i <= 4; ++i)
      for (int j = 2; j <= 4; ++j)
        if (ponding_[i][j] > 0.0) {
          ponding_[i][j] += 2.0;
          applied += 2.0 / 1000.0 * 1e4;
        }
    return applied;
  };
  struct Case {
    double level;  // observed, m; below the bowl's rim (100 m) only the centre is wet
    int wet;
  };
  int step = 0;
  for (const Case& c : {Case{99.5, 1}, Case{102.25, 9}}) {
    const double before = lake->Content()[0];
    const double observed = lake->LevelToVolume(c.level);
    lake->SetLakeFromVolume(observed);
    lake->SetAssimilatedLevel(c.level, observed);
    const double applied = rain();
    Step(*lake, Date(2021, 6, 1, ++step), {3.0});
    const auto& a = lake->StepAccounts();
    const double volume = lake->Content()[0];
    EXPECT_NEAR(a[kAssim], observed - before, 1e-9 * before) << "level " << c.level;
    EXPECT_NEAR(a[kPREC], applied, 1e-9 * before);
    EXPECT_NEAR(a[kDV], volume - before, 1e-9 * before) << "level " << c.level;
    EXPECT_LE(std::fabs(a[kErr]), 1e-9 * before) << "level " << c.level;
    EXPECT_NEAR(a[kAssim + 2], a[kAssim] / kHour, 1e-12 * before);
    EXPECT_EQ(lake->Area(), c.wet * 1e4);

    rain();
    Step(*lake, Date(2021, 6, 1, ++step), {3.0});
    EXPECT_EQ(lake->StepAccounts()[kAssim], 0.0);
    EXPECT_LE(std::fabs(lake->StepAccounts()[kErr]), 1e-9 * before);
  }
}

// A bucket has no level table: the observation empties it (its volume of
// the level is 0) and sets its level. The step books the water as Assim,
// and only its flows move the level on.
TEST_F(SpeicherBalanceTest, AssimilatedBucketBooksTheWaterAndMovesByItsFlows) {
  auto bucket = Operated(" file = b.txt V0 = 1e5 A0 = 1e6 W0 = 10 C0 = 0", "2\n0 4\n1e12 4\n");
  bucket->SetAssimilatedLevel(12.0, bucket->LevelToVolume(12.0));
  Step(*bucket, Date(2021, 6, 5, 12), {10.0});
  const auto& a = bucket->StepAccounts();
  EXPECT_NEAR(a[kAssim], -1e5, 1e-9);
  EXPECT_NEAR(a[kDV], 21600.0 - 1e5, 1e-9);
  EXPECT_NEAR(bucket->Content()[0], 21600.0, 1e-9);
  EXPECT_NEAR(bucket->Level(), 12.0216, 1e-12);
}

TEST_F(SpeicherBalanceTest, ColumnsWeighByDayOfYear) {
  // Column 1 for day 1, column 2 for day 182: on day 91 (1 April) 91/181 and 90/181.
  auto bucket = Operated(" file = b.txt V0 = 5e5 C0 = 0", "3 1 182\n0 1810 0\n1e6 1810 0\n2e6 1810 0\n");
  ASSERT_EQ(bucket->Rules().tables, 2);
  EXPECT_NEAR(Balance(*bucket, Date(0, 4, 1, 12)), 1810.0 * 91.0 / 181.0, 1e-9);
  EXPECT_NEAR(Balance(*bucket, Date(0, 1, 1, 12)), 1810.0, 1e-9);
  // One number alone: one column all year.
  auto single = Operated(" file = b.txt V0 = 5e5 C0 = 0", "4\n0 3\n1e6 3\n2e6 3\n3e6 3\n");
  EXPECT_EQ(single->Rules().tables, 1);
  EXPECT_NEAR(Balance(*single, Date(0, 9, 30, 12)), 3.0, 1e-9);
}

TEST_F(SpeicherBalanceTest, RuleActivityCapsAndKeys) {
  const std::string table = "2\n0 10\n1e6 10\n";
  struct Case {
    const char* keys;
    ModelDate date;
    double outflow;
  };
  // 7 June 2021 is a Monday.
  const Case cases[] = {
      {"WeekDays = 12345\n", Date(2021, 6, 7, 12), 0.0},
      {"WeekDays = -1\n", Date(2021, 6, 7, 12), 10.0},
      {"", Date(2021, 6, 6, 3), 10.0},
      {"WeekDays = 1234567\nstart_hour = 22\nstop_hour = 6\n", Date(2021, 6, 7, 23), 10.0},
      {"WeekDays = 1234567\nstart_hour = 22\nstop_hour = 6\n", Date(2021, 6, 7, 3), 10.0},
      {"WeekDays = 1234567\nstart_hour = 22\nstop_hour = 6\n", Date(2021, 6, 7, 12), 0.0},
      {"WeekDays = 1234567\nstart_hour = 8\nstop_hour = 16\n", Date(2021, 6, 7, 16), 10.0},
      {"WeekDays = 1234567\nstart_hour = 8\nstop_hour = 16\n", Date(2021, 6, 7, 17), 0.0},
      {"TargetCap = 0\n", Date(2021, 6, 7, 12), 10.0},
      {"TargetCap = 5\n", Date(2021, 6, 7, 12), 5.0},
      {"WeekDays = -1\n", Date(2021, 0, 7, 12), 0.0},  // no month: rules inactive
  };
  for (const Case& c : cases) {
    auto bucket = Operated(" file = b.txt V0 = 5e5 C0 = 0", table + c.keys + "\n[next]\n");
    EXPECT_NEAR(Balance(*bucket, c.date), c.outflow, 1e-9) << c.keys << " hour " << c.date.hour;
  }
  // Keys all above the volume: nothing.
  auto high = Operated(" file = b.txt V0 = 5e5 C0 = 0", "2\n1e6 10\n2e6 10\n");
  EXPECT_NEAR(Balance(*high, Date(2021, 6, 7, 12)), 0.0, 1e-9);
}

// The weekday is that of the date shifted back by min_to_int_end, as GNU
// date gives it.
TEST_F(SpeicherBalanceTest, WeekdayComesFromTheShiftedDate) {
  std::FILE* pipe = popen("date -u -d 2021-06-06 +%u", "r");
  ASSERT_NE(pipe, nullptr);
  int weekday = 0;
  ASSERT_EQ(std::fscanf(pipe, "%d", &weekday), 1);
  pclose(pipe);
  auto bucket = Operated(" file = b.txt V0 = 5e5 C0 = 0",
                         "2\n0 10\n1e6 10\nWeekDays = " + std::to_string(weekday) + "\nstart_hour = 0\nstop_hour = 23\n");
  EXPECT_NEAR(Balance(*bucket, Date(2021, 6, 6, 12)), 10.0, 1e-9);
  EXPECT_NEAR(Balance(*bucket, Date(2021, 6, 7, 0)), 0.0, 1e-9);
  EXPECT_NEAR(Balance(*bucket, Date(2021, 6, 7, 0), 0.0, 1.0), 10.0, 1e-9);
}

// "-1" means every day in any column, and the columns after it keep their
// own values.
TEST_F(SpeicherBalanceTest, EveryDayMarkInAnEarlierColumn) {
  auto bucket = Operated(" file = b.txt V0 = 5e5 C0 = 0", "2 1 365\n0 10 20\n1e6 10 20\nWeekDays = -1 12345\n");
  ASSERT_EQ(bucket->Rules().weekDays.size(), 3u);
  EXPECT_EQ(bucket->Rules().weekDays[1], -1);
  EXPECT_EQ(bucket->Rules().weekDays[2], 12345);
  EXPECT_NEAR(Balance(*bucket, Date(2021, 1, 1, 12)), 10.0, 1e-9);  // a Friday, column 1 alone
  EXPECT_NEAR(Balance(*bucket, Date(2021, 6, 6, 12)), 0.0, 1e-9);   // a Sunday, column 2 decides
}

TEST_F(SpeicherBalanceTest, VolumeAboveTheTopKeySpills) {
  // A bucket passes its inflow on, whatever its rules say.
  auto bucket = Operated(" file = b.txt V0 = 3e6 C0 = 0", "2\n0 10\n1e6 10\nWeekDays = 12345\n");
  EXPECT_NEAR(Balance(*bucket, Date(0, 6, 7, 12), 2.5), 2.5, 1e-9);
  // The spill follows the sub-step's volume, not the running average: the
  // inflow fills the bucket above the top key within the step.
  auto filling = Operated(" file = b.txt V0 = 9.9e5 A0 = 1e6 C0 = 0 UseRunningAvg = 3", "2\n0 10\n1e6 10\n");
  const double q = Balance(*filling, Date(2021, 6, 7, 12), 100.0);
  EXPECT_GT(q, 90.0);
  EXPECT_LT(q, 100.0);
  // A one-row table keeps its value above its key; a lake takes the larger
  // of it and the inflow only 0.5 m above the level table's entry N.
  Lake(1, 2, 4, 2, 4, 100.0, 103.0);
  auto lake = Operated(" file = l.txt V0 = 2000 C0 = 0", "1\n1000 7\n", 1);
  EXPECT_NEAR(Balance(*lake, Date(0, 6, 7, 12), 1.0), 7.0, 1e-9);
  auto full = Operated(" file = l.txt V0 = 324000 C0 = 0", "1\n1000 7\n", 1);  // 103.6 m
  EXPECT_NEAR(Balance(*full, Date(0, 6, 7, 12), 20.0), 20.0, 1e-9);
}

// A lake of one cell 0.02 m deep has a level table of two entries, fewer
// than the rule table's rows: the threshold is its last entry.
TEST_F(SpeicherBalanceTest, SpillThresholdOfASmallLakeStaysInItsTable) {
  Lake(1, 2, 2, 2, 2, 100.0, 100.02);
  const std::string table = "5\n0 0\n1 1\n2 2\n3 3\n4 4\n";
  auto low = Operated(" file = l.txt V0 = 3000 C0 = 0", table, 1);  // 100.3 m
  ASSERT_LE(low->Levels().size(), 5u);
  EXPECT_NEAR(Balance(*low, Date(0, 6, 7, 12), 5000.0), 3000.0, 1e-9);
  auto high = Operated(" file = l.txt V0 = 10000 C0 = 0", table, 1);  // 101 m
  EXPECT_NEAR(Balance(*high, Date(0, 6, 7, 12), 20000.0), 20000.0, 1e-9);
}

TEST_F(SpeicherBalanceTest, FlowIndexedTableGivesTheFlowOfTheVolume) {
  // Volume 2e5 m3 for 10 m3/s, 4e5 for 30: 3e5 lies half way.
  auto bucket = Operated(" file = b.txt V0 = 3e5 C0 = 0", "3\n0 0\n10 2e5\n30 4e5\nTableIndex = Flow\n");
  EXPECT_TRUE(bucket->Rules().flowIndexed);
  EXPECT_NEAR(Balance(*bucket, Date(0, 6, 7, 12)), 20.0, 1e-9);
}

TEST_F(SpeicherBalanceTest, SectionWithoutRulesReleasesNothingAndSaysSo) {
  auto bucket = Operated(" file = b.txt V0 = 3e5 C0 = 0", "0\nnothing here\n");
  EXPECT_TRUE(Logged("reservoir 1 of subbasin 4: [abstraction_rule_reservoir_1] holds neither"));
  EXPECT_NEAR(Balance(*bucket, Date(2021, 6, 7, 12), 3.0), 0.0, 1e-9);
}

TEST_F(SpeicherBalanceTest, BadRuleSectionsEndTheRun) {
  struct Case {
    std::string rules;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"3 x1\n0 1\n1 2\n2 3\n", 17, "[abstraction_rule_reservoir_1]: the header line must hold numbers only"},
      {"3\n0 1\n1 2\n", 17, "[abstraction_rule_reservoir_1]: the table ends before its 3 rows"},
      {"0\nHydraulicConnection {\nTargetReservoir = 2;\nChannelWidth = 5;\n}\n", 29,
       "reading HydraulicConnection parameters for SP 1: some values could not be read\n"},
      {"0\nHydraulicConnection {\nTargetReservoir = 2; ChannelWidth = 5; ChannelBottom = 1; ChannelLength = 9;"
       " RoughnessCoeff = 30;\n",
       29, "reading HydraulicConnection parameters for SP 1: some values could not be read\n"},
      // The row count only sizes the table: grown row by row, two billion
      // rows end at the first missing one.
      {"2000000000\n0 1\n1 2\n", 17, "[abstraction_rule_reservoir_1]: the table ends before its 2000000000 rows"},
      {"0\nHydraulicConnection {\nTargetReservoir = 2; ChannelWidth = 5; ChannelBottom = 1; ChannelLength = 0;"
       " RoughnessCoeff = 30; }\n",
       29, "[abstraction_rule_reservoir_1], HydraulicConnection of SP 1, ChannelLength: 0 is outside 0 (excluded)"},
      {"0\nHydraulicConnection {\nTargetReservoir = 2; ChannelWidth = -5; ChannelBottom = 1; ChannelLength = 9;"
       " RoughnessCoeff = 30; }\n",
       29, "HydraulicConnection of SP 1, ChannelWidth: -5 is outside 0 to inf"},
  };
  for (const Case& c : cases) {
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    EXPECT_EQ(ThrownCode([&] { Operated(" file = b.txt V0 = 1 C0 = 0", c.rules); }), c.code) << c.rules;
    EXPECT_TRUE(Logged(c.message)) << c.rules;
  }
  log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
  auto reservoir = Reservoir(0, 0);
  DescriptionStream description(" file = b.txt V0 = 1 C0 = 0");
  reservoir->ReadSpeicherParams(6, description);
  EXPECT_EQ(ThrownCode([&] { ReadRules(*reservoir, "2\n0 1\n"); }), 34);
  EXPECT_TRUE(Logged("section [abstraction_rule_reservoir_6] not found in control file"));
}

TEST_F(SpeicherBalanceTest, LastTableLineWithoutLineFeedIsRead) {
  auto bucket = Operated(" file = b.txt V0 = 5e5 C0 = 0", "2\n0 0\n1e6 10");
  EXPECT_NEAR(Balance(*bucket, Date(0, 6, 7, 12)), 5.0, 1e-12);
}

TEST_F(SpeicherBalanceTest, SubStepsFollowTheirLength) {
  struct Case {
    const char* dTmin;
    int subSteps;
  };
  const Case cases[] = {{"60", 60}, {"7", 514}, {"7200", 0}};
  for (const Case& c : cases) {
    auto bucket = Operated(std::string(" file = b.txt V0 = 5e5 C0 = 0 dTmin = ") + c.dTmin, "2\n0 10\n1e6 10\n");
    std::vector<std::unique_ptr<AL_class>> abstractions;
    abstractions.push_back(std::make_unique<FixedRateAbstraction>(0.0));
    const double q = bucket->SpeicherBalance(nullptr, abstractions, Date(2021, 6, 7, 12), 0.0, 60.0, 0.0);
    EXPECT_EQ(static_cast<FixedRateAbstraction&>(*abstractions[0]).calls, c.subSteps) << c.dTmin;
    EXPECT_NEAR(q, c.subSteps > 0 ? 10.0 : 0.0, 1e-9) << c.dTmin;
  }
}

// With UseRunningAvg 24 and hourly steps the table reads the mean volume of
// the last 24 balances.
TEST_F(SpeicherBalanceTest, RunningAverageOverTheLast24Calls) {
  auto bucket = Operated(" file = b.txt V0 = 1e6 A0 = 1e6 C0 = 0 UseRunningAvg = 24", "2\n0 0\n1e9 25000\n");
  std::deque<double> seen;
  for (int step = 1; step <= 30; ++step) {
    seen.push_back(bucket->Content()[0]);
    if (seen.size() > 24) seen.pop_front();
    Step(*bucket, Date(2021, 6, 1 + step / 24, step % 24), {step % 2 == 0 ? 30.0 : 20.0});
    const double mean = std::accumulate(seen.begin(), seen.end(), 0.0) / static_cast<double>(seen.size());
    EXPECT_NEAR(bucket->outflow, mean / 40000.0, 1e-9) << "step " << step;
  }
  EXPECT_EQ(bucket->RunningAverageEntries(), 24u);
}

TEST(ConnectionFlow, FollowsManningStricklerOnTheLevels) {
  const HydraulicConnection c{true, 2, 5.0, 100.0, 1000.0, 30.0};
  // b 5 m, depth 2 m: A 10 m2, R 10/9 m, S 0.001.
  const double manning = 30.0 * 10.0 * std::pow(10.0 / 9.0, 2.0 / 3.0) * std::sqrt(0.001);
  EXPECT_NEAR(ConnectionFlow(c, 102.0, 101.0), 10.18, 0.005);
  EXPECT_NEAR(ConnectionFlow(c, 102.0, 101.0), manning, 1e-12);
  EXPECT_EQ(ConnectionFlow(c, 101.0, 101.0), 0.0);
  EXPECT_NEAR(ConnectionFlow(c, 99.0, 102.0), -30.0 * 10.0 * std::pow(10.0 / 9.0, 2.0 / 3.0) * std::sqrt(0.002), 1e-12);
  EXPECT_NEAR(ConnectionFlow(c, 101.0, 102.0), -30.0 * 10.0 * std::pow(10.0 / 9.0, 2.0 / 3.0) * std::sqrt(0.001), 1e-12);
  EXPECT_EQ(ConnectionFlow(c, 99.0, 98.0), 0.0);
}

TEST_F(SpeicherBalanceTest, ConnectedLakeFollowsItsTargetAndStopsAtTheChannelBottom) {
  const std::string rules =
      "0\nHydraulicConnection {\n TargetReservoir = 2;\n ChannelWidth = 5;\n ChannelBottom = 100;\n"
      " ChannelLength = 1000; RoughnessCoeff = 30\n}\n";
  double targetLevel = 101.0, rate = 0.0, area = 0.0;
  registry_[2] = LakeRegistryEntry{&targetLevel, &rate, &area};
  // A large lake hardly moves in an hour: about the flow of its two levels.
  auto lake = Operated(" file = b.txt V0 = 1e9 A0 = 1e10 W0 = 102 C0 = 0", rules);
  EXPECT_TRUE(lake->Connection().on);
  EXPECT_NO_THROW(lake->CheckConnectionTarget());
  EXPECT_NEAR(Balance(*lake, Date(2021, 6, 7, 12)), ConnectionFlow(lake->Connection(), 102.0, 101.0), 1e-3);
  HydraulicConnectionTable table(3, 0);
  lake->RegisterConnection(table);
  EXPECT_EQ(table, (HydraulicConnectionTable{0, 0, 0, 0, 1}));
  // 0.01 m above the bottom on 1 m2, the target below it: the first
  // sub-step would take more, yet only the 0.01 m3 above the bottom leave.
  targetLevel = 99.0;
  auto small = Operated(" file = b.txt V0 = 1e5 A0 = 1 W0 = 100.01 C0 = 0", rules);
  ASSERT_GT(ConnectionFlow(small->Connection(), 100.01, 99.0) * 60.0, 0.01);
  EXPECT_NEAR(Balance(*small, Date(2021, 6, 7, 12)) * kHour, 0.01, 1e-12);
  // A number already in the registry keeps its entry.
  auto second = Operated(" file = c.txt V0 = 1 A0 = 1 W0 = 50 C0 = 0", "2\n0 0\n1 0\n", 0, 0, 2);
  EXPECT_EQ(registry_[2].level, &targetLevel);
  // The target lake must exist.
  registry_.erase(2);
  EXPECT_EQ(ThrownCode([&] { small->CheckConnectionTarget(); }), 29);
  EXPECT_TRUE(Logged("TargetReservoir 2"));
}

TEST_F(SpeicherBalanceTest, WarmUpKeepsTheVolumeAndLimitsTheOutflow) {
  auto bucket = Operated(" file = b.txt V0 = 1000 A0 = 100 W0 = 5 C0 = 0", "2\n0 10\n1e6 10\n");
  Step(*bucket, Date(0, 6, 7, 12), {3.0});
  EXPECT_EQ(bucket->Content()[0], 1000.0);
  EXPECT_EQ(bucket->Level(), 5.0);
  EXPECT_DOUBLE_EQ(bucket->outflow, 1000.0 / kHour);
}

TEST_F(SpeicherBalanceTest, DecayingTracersFallByDecayAndDilution) {
  tracers_[1].radioactive = tracers_[2].radioactive = 1;
  tracers_[1].half_time = 1.0;  // days
  tracers_[2].half_time = 2.0;
  auto bucket = Operated(" file = b.txt V0 = 1000 C0 = 4 8", "2\n0 0\n1e9 0\n", 0, 2);
  Step(*bucket, Date(2021, 6, 7, 12), {1.0, 0.0, 0.0});
  // An hour of decay, then 1000 m3 mixed with 3600 m3 of clean water.
  EXPECT_NEAR(bucket->Content()[1], 4.0 * std::pow(2.0, -1.0 / 24.0) * 1000.0 / 4600.0, 1e-10);
  EXPECT_NEAR(bucket->Content()[2], 8.0 * std::pow(2.0, -1.0 / 48.0) * 1000.0 / 4600.0, 1e-10);
  EXPECT_NEAR(bucket->Content()[0], 4600.0, 1e-9);
}

// A table Q = V / K makes the bucket a linear reservoir: under a constant
// inflow I its volume follows I K + (V0 - I K) exp(-t / K).
TEST_F(SpeicherBalanceTest, LinearReservoirFollowsItsExponentialSolution) {
  const double K = 40000.0, I = 5.0, V0 = 1e6;
  auto bucket = Operated(" file = b.txt V0 = 1e6 A0 = 1e6 C0 = 0", "2\n0 0\n1e9 25000\n");
  for (int step = 1; step <= 48; ++step) {
    Step(*bucket, Date(2021, 6, 1 + step / 24, step % 24), {I});
    const double t = step * kHour;
    const double exact = I * K + (V0 - I * K) * std::exp(-t / K);
    EXPECT_NEAR(bucket->Content()[0], exact, 60.0 / K * (V0 - I * K)) << "step " << step;
  }
  // Above the top key the bucket passes its inflow on.
  auto full = Operated(" file = b.txt V0 = 2e9 A0 = 1e6 C0 = 0", "2\n0 0\n1e9 25000\n");
  Step(*full, Date(2021, 6, 1, 1), {I});
  EXPECT_NEAR(full->outflow, I, 1e-12);
  EXPECT_NEAR(full->Content()[0], 2e9, 1e-5);
}

// An abstraction asking for more than the reservoir holds and receives
// takes what there is, and the outflow and the volume stay at or above 0.
TEST_F(SpeicherBalanceTest, GreedyAbstractionTakesNoMoreThanTheWaterOfTheStep) {
  for (const double wanted : {1.0, 0.2}) {
    auto bucket = Operated(" file = b.txt V0 = 1000 A0 = 100 C0 = 0", "2\n0 0.05\n1e9 0.05\n");
    std::vector<std::unique_ptr<AL_class>> abstractions;
    abstractions.push_back(std::make_unique<AL_class>());
    abstractions.push_back(std::make_unique<FixedRateAbstraction>(wanted));
    bucket->SpeicherTimestep(nullptr, nullptr, std::vector<double>{0.1}.data(), abstractions, 60.0, 0.0, 0.0,
                             Date(2021, 6, 7, 12));
    const double rate = abstractions[1]->value;
    const auto& a = bucket->StepAccounts();
    EXPECT_GE(rate, 0.0) << wanted;
    EXPECT_LE(rate * kHour, 1360.0 + 1e-9) << wanted;
    EXPECT_GE(bucket->outflow, 0.0) << wanted;
    EXPECT_GE(bucket->Content()[0], 0.0) << wanted;
    EXPECT_NEAR(a[kAbstr], rate * kHour, 1e-9) << wanted;
    EXPECT_NEAR(bucket->Content()[0], 1000.0 + 360.0 - a[kAbstr] - a[kQout], 1e-9) << wanted;
  }
}

// A lake filling from its target through the connection: the greedy
// abstraction takes no more than the lake held and received, and gives none
// back.
TEST_F(SpeicherBalanceTest, GreedyAbstractionOfAConnectedLakeTakesNoMoreThanArrives) {
  double targetLevel = 102.0, rate = 0.0, area = 0.0;
  registry_[2] = LakeRegistryEntry{&targetLevel, &rate, &area};
  auto lake = Operated(" file = b.txt V0 = 1000 A0 = 1e6 W0 = 100.5 C0 = 0",
                       "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 5; ChannelBottom = 100;\n"
                       " ChannelLength = 1000; RoughnessCoeff = 30; }\n");
  std::vector<std::unique_ptr<AL_class>> abstractions;
  abstractions.push_back(std::make_unique<FixedRateAbstraction>(50.0));
  lake->SpeicherTimestep(nullptr, nullptr, std::vector<double>{0.0}.data(), abstractions, 60.0, 0.0, 0.0,
                         Date(2021, 6, 7, 12));
  const double arriving = -lake->outflow * kHour;
  ASSERT_GT(arriving, 1000.0);
  const auto& a = lake->StepAccounts();
  EXPECT_GE(lake->Content()[0], 0.0);
  EXPECT_LE(a[kAbstr], 1000.0 + arriving + 1e-6);
  EXPECT_NEAR(abstractions[0]->value * kHour, a[kAbstr], 1e-9);
  EXPECT_NEAR(lake->Content()[0], 1000.0 + arriving - a[kAbstr], 1e-6);
}
