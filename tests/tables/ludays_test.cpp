#include "tables/ludays.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "framework/diaglog.h"

namespace {

struct Calendar {
  int method;
  std::vector<int> days;
  std::vector<double> values;  // every list, scaled per list so that lists differ
  std::vector<double> altDep;  // empty: no shift
  bool keyed;                  // finite altitudes of valid shifts find a value
};

LanduseRecord MakeRecord(const Calendar& calendar) {
  LanduseRecord record(calendar.method + 10);
  record.SetMethod(calendar.method);
  record.SetJulDays(calendar.days);
  double scale = 1.0;
  for (auto set : {&LanduseRecord::SetAlbedo, &LanduseRecord::SetLAI, &LanduseRecord::SetZ0, &LanduseRecord::SetVCF,
                   &LanduseRecord::SetRootDepth, &LanduseRecord::SetSRStemDiameter, &LanduseRecord::SetSRResidCovrg}) {
    std::vector<double> values = calendar.values;
    for (double& v : values) v *= scale;
    (record.*set)(values);
    scale *= 1.7;
  }
  record.SetAltDep(calendar.altDep.empty() ? std::vector<double>(calendar.days.size(), 0.0) : calendar.altDep);
  if (calendar.method == 3 || calendar.method == 4 || calendar.method == 6) record.SetStartFixPoint(2);
  record.SetStartVegetationPeriodForBalance(2);
  record.SetStopVegetationPeriodForBalance(static_cast<int>(calendar.days.size()));
  return record;
}

// Every day form a cell loop asks.
constexpr LanduseDayValues::DayForm kForms[] = {
    &LanduseRecord::AlbedoAtDay,         &LanduseRecord::LAIAtDay,           &LanduseRecord::Z0AtDay,
    &LanduseRecord::VCFAtDay,            &LanduseRecord::RootDepthAtDay,     &LanduseRecord::SRStemDiameterAtDay,
    &LanduseRecord::SRResidCovrgAtDay,   &LanduseRecord::VegetationStartAtDay, &LanduseRecord::VegetationStopAtDay,
};

std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Altitudes on both sides of the key boundaries of a gradient of 0.025 m^-1
// (every 40 m from 400 m), at the last keys of 0.5 m^-1 with fix points 2,
// 100 and 365 (397 and 933.9 m shift them to 366 and 366, one step on to
// 367), far away, and not finite.
std::vector<double> Altitudes() {
  std::vector<double> altitudes = {-430.0, 0.0, 399.9, 400.0, 1000.0, 3000.5, 8848.0, 1e7, -1e7, 1e300, -1e300,
                                   396.0, 397.0, 933.9, 934.0,
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::nan("")};
  for (double boundary : {-3600.0, -40.0, 0.0, 360.0, 440.0, 480.0, 2400.0, 4400.0, 10400.0}) {
    altitudes.push_back(boundary);
    altitudes.push_back(std::nextafter(boundary, -1e9));
    altitudes.push_back(std::nextafter(boundary, 1e9));
  }
  return altitudes;
}

class LanduseDayValuesTest : public ::testing::Test {
 protected:
  DiagnosticsLog log{"ludays_diag.xml", 4};
};

// The looked-up value is the entry's own query bit for bit, on every day and
// for every day form; where the query fails (a shift out of the year) or
// depends on the cell, there is none, so the cell asks and reports itself.
TEST_F(LanduseDayValuesTest, FoundValuesAreTheEntrysOwnQueries) {
  const std::vector<Calendar> calendars = {
      {2, {90, 150, 240, 300}, {0.2, 0.9, 0.7, 0.3}, {0.025, 0.025, -0.025, -0.025}, true},
      {2, {30, 90, 150, 210, 270, 330}, {1, 5, 9, 8, 4, 2}, {0.02, 0.02, 0.0, -0.0, -0.02, -0.02}, true},
      {0, {60, 150, 240}, {1, 2, 3}, {}, true},
      {1, {-1, 200, 366}, {3, 1, 2}, {}, true},
      // Fix points near the year's ends: most altitudes move one out of it.
      {2, {2, 100, 365}, {1, 2, 3}, {0.5, 0.5, -0.5}, true},
      {2, {60, 367}, {1, 2}, {}, false},
      {2, {60, 150, 240}, {1, 2, 3}, {0.025, 0.02, 0.025}, false},
      {2, {60, 150, 240}, {1, 2, 3}, {0.025, std::nan(""), 0.025}, false},
      {3, {60, -1, 30, 300}, {1, 2, 3, 4}, {}, false},
      {5, {60, 150, 240}, {1, 2, 3}, {}, false},
  };
  std::vector<LanduseRecord> table(1, LanduseRecord(static_cast<int>(calendars.size())));
  for (const Calendar& calendar : calendars) table.push_back(MakeRecord(calendar));
  const std::vector<double> altitudes = Altitudes();
  // Where the entry's shifted fix points leave the year, each query fails
  // (after its message, kept off the console here).
  std::vector<std::vector<char>> fails(table.size(), std::vector<char>(altitudes.size(), 0));
  std::ostringstream messages;
  std::streambuf* const console = std::cout.rdbuf(messages.rdbuf());
  for (std::size_t e = 1; e < table.size(); ++e)
    for (std::size_t a = 0; a < altitudes.size(); ++a) try {
        table[e].AltitudeShift(log, -1, altitudes[a]);
      } catch (int) {
        fails[e][a] = 1;
      }
  std::cout.rdbuf(console);

  LanduseDayValues values;
  for (std::size_t f = 0; f < std::size(kForms); ++f)
    for (int day = 1; day <= 366; ++day) {
      values.Evaluate(log, table, kForms[f], day);
      for (std::size_t e = 1; e < table.size(); ++e) {
        const LanduseRecord& entry = table[e];
        const Calendar& calendar = calendars[e - 1];
        for (std::size_t a = 0; a < altitudes.size(); ++a) {
          const double altitude = altitudes[a];
          const double* found = values.Find(static_cast<int>(e), altitude);
          if (!calendar.keyed || fails[e][a] != 0) {
            ASSERT_EQ(found, nullptr) << "entry " << e << ", altitude " << altitude;
            continue;
          }
          ASSERT_NE(found, nullptr) << "entry " << e << ", altitude " << altitude;
          ASSERT_EQ(Bits(*found), Bits((entry.*kForms[f])(log, day, 1, 2, 3, altitude)))
              << "form " << f << ", entry " << e << ", day " << day << ", altitude " << altitude;
        }
      }
    }
}

// The values follow the day, the form and the table they were made for.
TEST_F(LanduseDayValuesTest, FollowsTheDayTheFormAndTheTable) {
  std::vector<LanduseRecord> table(1, LanduseRecord(1));
  table.push_back(MakeRecord({2, {100, 200}, {1, 3}, {0.025, 0.025}, true}));
  std::vector<LanduseRecord> other = table;
  other[1].SetAlbedo(std::vector<double>{5, 7});
  struct Case {
    const std::vector<LanduseRecord>* table;
    LanduseDayValues::DayForm form;
    int day;
  } cases[] = {{&table, &LanduseRecord::AlbedoAtDay, 150}, {&table, &LanduseRecord::AlbedoAtDay, 151},
               {&table, &LanduseRecord::LAIAtDay, 151},    {&other, &LanduseRecord::LAIAtDay, 151},
               {&other, &LanduseRecord::AlbedoAtDay, 151}, {&table, &LanduseRecord::AlbedoAtDay, 150}};
  LanduseDayValues values;
  for (const Case& c : cases) {
    values.Evaluate(log, *c.table, c.form, c.day);
    const LanduseRecord& entry = (*c.table)[1];
    for (double altitude : {400.0, 900.0})
      EXPECT_EQ(*values.Find(1, altitude), (entry.*c.form)(log, c.day, 1, 1, 1, altitude))
          << "day " << c.day << ", altitude " << altitude;
  }
  EXPECT_EQ(values.Find(0, 400.0), nullptr) << "entry 0 holds the count";
  EXPECT_EQ(values.Find(2, 400.0), nullptr) << "past the table";
}

// A date past the year, or no table, leaves every cell to its own query.
TEST_F(LanduseDayValuesTest, NoValuesForADatePastTheYearOrNoTable) {
  std::vector<LanduseRecord> table(1, LanduseRecord(1));
  table.push_back(MakeRecord({2, {100, 200}, {1, 3}, {}, true}));
  LanduseDayValues values;
  values.EvaluateOnDate(log, table.data(), &LanduseRecord::AlbedoAtDay, 15, 4, 2001);
  ASSERT_NE(values.Find(1, 400.0), nullptr);
  EXPECT_EQ(*values.Find(1, 400.0), table[1].AlbedoAtDate(log, 15, 4, 2001, 1, 400.0, 1, 1));
  values.EvaluateOnDate(log, table.data(), &LanduseRecord::AlbedoAtDay, 33, 12, 2001);
  EXPECT_EQ(values.Find(1, 400.0), nullptr);
  values.EvaluateOnDate(log, table.data(), &LanduseRecord::AlbedoAtDay, 15, 4, 2001);
  values.EvaluateOnDate(log, nullptr, &LanduseRecord::AlbedoAtDay, 15, 4, 2001);
  EXPECT_EQ(values.Find(1, 400.0), nullptr);
}

}  // namespace
