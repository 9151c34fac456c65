// The radiation correction built over the pool fixture: the section, the
// sun through the sub-steps, the correction on slopes, the shadow, the
// corrected and the night temperature.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "close_fault.h"
#include "meteo/expokorr_cell.h"
#include "radiation_run.h"
#include "thread_counts.h"

namespace {

using testing::HasSubstr;

TEST(RadiationCorrection, NoonRatiosMatchTheIncidenceOnTheSlope) {
  // Duffie and Beckman, ch. 1: cos i = cos b cos z + sin b sin z cos(A - a).
  // At noon A = 180 deg and z = phi - delta = 47 - 23.3991 = 23.6009 deg
  // (declination -23.4 cos((172 + 10) / 58.0916) deg), so a 20 deg slope
  // has cos(z -+ 20 deg) / cos z facing south / north and cos 20 deg facing
  // east.
  Corrected run({.method = "3"});
  ASSERT_EQ(run.code, 0) << run.console.Text();
  EXPECT_THAT(run.console.Text(), HasSubstr("file expokorr, compiled at "));
  run.Step(13);
  const struct {
    Cell cell;
    double ratio;
  } cases[] = {{kFlat, 1.0}, {kSouth, 1.0891}, {kNorth, 0.7903}, {kEast, 0.9397}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cell.c);
    EXPECT_NEAR(run.At("radiation_correction", k.cell), k.ratio, 0.002);
  }
  // B = 1367 * 0.86^(0.9 / cos z) = 1178.79 Wh/m2 in the hour, B cos z on
  // the flat cell.
  EXPECT_NEAR(run.At("Ieff_max", kFlat), 1080.19, 0.05);
  EXPECT_NEAR(run.At("Ieff_max", kSouth), 1080.19 * 1.0891, 0.5);
  EXPECT_EQ(run.Grid("radiation_correction"), run.model->GetRadiationCorrectionGrid());
  // Outside the model area nodata stays.
  EXPECT_EQ(run.At("radiation_correction", {6, 3}), -9999.0);
  EXPECT_EQ(run.At("Ieff_max", {1, 1}), -9999.0);
}

TEST(RadiationCorrection, DarkStepGivesNoRadiationAndTheUncorrectedTemperature) {
  Corrected run({.method = "2", .splits = "4"});
  ASSERT_EQ(run.code, 0) << run.console.Text();
  run.Fill("temperature", 12.5);
  run.Step(1);  // 00:00 to 01:00
  for (Cell cell : {kFlat, kSouth, kSteepEast}) {
    EXPECT_EQ(run.At("radiation_correction", cell), 0.0);
    EXPECT_EQ(run.At("Ieff_max", cell), 0.0);
    EXPECT_EQ(run.At("corr_temperature", cell), 12.5);
  }
  EXPECT_EQ(run.At("corr_temperature", {1, 1}), -9999.0);
}

TEST(RadiationCorrection, StepWithoutDateHasNoSun) {
  // A run without meteorological input steps once with a zero date.
  Corrected run({.method = "2", .splits = "4"}, NoonGeometry, EastRidge);
  ASSERT_EQ(run.code, 0);
  run.model->CalcRadiationCorrection(0, 0, 0, 0, 0);
  EXPECT_EQ(run.At("radiation_correction", kSouth), 0.0);
  EXPECT_EQ(run.At("Shadow", kSouth), 0.0);
  EXPECT_EQ(run.At("corr_temperature", kSouth), 10.0);
}

TEST(RadiationCorrection, OvercastCellsTakeTheHorizontalValueAndSlopesFacingAwayNothing) {
  Corrected run({.method = "3"}, NoonGeometry, [](Corrected& c) { c.pool->AddGrid("sunshine_duration", 0.05); });
  ASSERT_EQ(run.code, 0);
  run.Step(13);
  for (Cell cell : {kFlat, kSouth, kNorth, kEast}) EXPECT_DOUBLE_EQ(run.At("radiation_correction", cell), 1.0);
  // cos i = cos 80 cos z - sin 80 sin z < 0: the sun is behind the slope.
  EXPECT_EQ(run.At("radiation_correction", kSteepNorth), 0.0);

  // Above 0.1 the exposure counts again.
  run.Fill("sunshine_duration", 0.1);
  run.Step(13);
  EXPECT_NEAR(run.At("radiation_correction", kSouth), 1.0891, 0.002);
}

TEST(RadiationCorrection, CorrectionIsCappedAtFiveTimesTheHorizontal) {
  // 05:00 to 06:00 clock, 4:30 to 5:30 solar time: the sun stands 7.4 deg
  // high in the east-north-east; an 85 deg slope facing east gets
  // cos i = 0.89 > 5 cos z = 0.64.
  Corrected run({.method = "3"});
  ASSERT_EQ(run.code, 0);
  run.Step(6);
  EXPECT_NEAR(run.At("radiation_correction", kSteepEast), 5.0, 1e-12);
  EXPECT_NEAR(run.At("radiation_correction", kFlat), 1.0, 1e-12);
  // A gentle south slope has the sun behind it this early.
  EXPECT_EQ(run.At("radiation_correction", kSouth), 0.0);
}

TEST(RadiationCorrection, CorrectedTemperatureKernel) {
  // T + f k ln r above a ratio of 0.2, T - f k ln 5 at or below it, T
  // without any sun on the horizontal.
  const struct {
    double sunshine, correction, flatSum, expected;
  } cases[] = {
      {0.5, 1.5, 100.0, 10.0 + 0.4055},  {0.5, 0.2, 100.0, 10.0 - 1.6094}, {0.5, 0.05, 100.0, 10.0 - 1.6094},
      {0.5, 0.0, 0.0, 10.0},             {0.25, 0.5, 100.0, 10.0 - 0.3466}, {1.0, 5.0, 100.0, 10.0 + 3.2189},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.correction);
    EXPECT_NEAR(CorrectedTemperature(10.0, k.sunshine, 2.0, k.correction, k.flatSum), k.expected, 1e-4);
  }
}

TEST(RadiationCorrection, CorrectedTemperatureUsesTheSunshineOrOneHalf) {
  for (const bool sunshineGrid : {false, true}) {
    SCOPED_TRACE(sunshineGrid);
    Corrected run({.method = "4", .scaling = "2"}, NoonGeometry, [&](Corrected& c) {
      if (sunshineGrid) c.pool->AddGrid("sunshine_duration", 0.3);
    });
    ASSERT_EQ(run.code, 0);
    run.Fill("temperature", 10.0);
    run.Step(13);
    const double f = sunshineGrid ? 0.3 : 0.5;
    for (Cell cell : {kFlat, kSouth, kNorth}) {
      const double r = run.At("radiation_correction", cell);
      EXPECT_NEAR(run.At("corr_temperature", cell), 10.0 + f * 2.0 * std::log(r), 1e-12);
    }
    // The north slope at 0.79: T + 0.5 * 2 * ln 0.7903 = T - 0.2353.
    if (!sunshineGrid) { EXPECT_NEAR(run.At("corr_temperature", kNorth), 10.0 - 0.2353, 0.003); }
    EXPECT_EQ(run.At("temperature", kNorth), 10.0);  // the input stays
    EXPECT_EQ(run.At("Shadow", kNorth), 0.0);
  }
}

TEST(RadiationCorrection, EveryNthStepComputesAndTheKeptRatioCorrectsTheCurrentTemperature) {
  Corrected everyThird({.method = "2", .interval = "3", .splits = "2"});
  Corrected everyStep({.method = "2", .interval = "1", .splits = "2"});
  ASSERT_EQ(everyThird.code, 0);
  ASSERT_EQ(everyStep.code, 0);
  double kept = 0.0;
  for (int step = 1; step <= 7; ++step) {
    SCOPED_TRACE(step);
    const int hour = 8 + step;
    const double temperature = 5.0 + step;
    everyThird.Fill("temperature", temperature);
    everyStep.Fill("temperature", temperature);
    everyThird.Step(hour);
    everyStep.Step(hour);
    const double now = everyStep.At("radiation_correction", kSouth);
    const double ratio = everyThird.At("radiation_correction", kSouth);
    const bool computes = step == 1 || step == 4 || step == 7;
    if (computes) {
      EXPECT_EQ(ratio, now);
      kept = ratio;
    } else {
      EXPECT_EQ(ratio, kept);
      EXPECT_NE(ratio, now);  // the sun has moved
    }
    EXPECT_NEAR(everyThird.At("corr_temperature", kSouth), temperature + 0.5 * 2.0 * std::log(kept), 1e-12);
    // A daily step downstream raises the corrected temperature in place;
    // that must not carry over into the next step.
    everyThird.Set("corr_temperature", kSouth, everyThird.At("corr_temperature", kSouth) + 3.0);
  }
}

TEST(RadiationCorrection, ShadowOnlyWithMethodsOneAndTwoAndWithoutResponseUnits) {
  const struct {
    const char* method;
    bool responseUnits;
    bool shaded;
    int keptMethod;
  } cases[] = {{"1", false, true, 1}, {"2", false, true, 2}, {"7", false, true, 2}, {"0", false, true, 2},
               {"3", false, false, 3}, {"4", false, false, 4}, {"1", true, false, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + (k.responseUnits ? " with response units" : ""));
    meteokit::PoolOptions options;
    options.responseUnits = k.responseUnits;
    Corrected run({.method = k.method}, NoonGeometry, EastRidge, options);
    ASSERT_EQ(run.code, 0) << run.console.Text();
    EXPECT_EQ(run.model->method(), k.keptMethod);
    EXPECT_EQ(run.pool->FindGrid("corr_temperature") != 0, k.keptMethod == 2 || k.keptMethod == 4);
    run.Step(7);
    EXPECT_EQ(run.At("Shadow", kSouth), k.shaded ? 1.0 : 0.0);
    EXPECT_EQ(run.At("Shadow", {4, 8}), 0.0);  // east of the ridge
    if (k.shaded)
      EXPECT_EQ(run.At("radiation_correction", kSouth), 0.0);
    else
      EXPECT_GT(run.At("radiation_correction", kSouth), 0.0);
  }
}

TEST(RadiationCorrection, NightTemperatureIsRefreshedOnDailyStepsEvenWithTheModuleOff) {
  for (const char* moduleSwitch : {"0", "1"}) {
    SCOPED_TRACE(moduleSwitch);
    Corrected run({.moduleSwitch = moduleSwitch, .step = "1440", .method = "2"});
    ASSERT_EQ(run.code, 0) << run.console.Text();
    const int slot = run.pool->FindGrid("temperature_night");
    ASSERT_NE(slot, 0);
    EXPECT_EQ(*run.pool->Slot(slot).fileName, "$$temperature_night$$");
    for (int day = 1; day <= 2; ++day) {
      run.Fill("temperature", 3.0 * day);
      run.Step(24, day);
      EXPECT_EQ(run.At("temperature_night", kSouth), 3.0 * day);
    }
    EXPECT_EQ(run.At("temperature_night", {6, 1}), -9999.0);
    EXPECT_EQ(run.pool->FindGrid("radiation_correction") != 0, moduleSwitch[0] == '1');
  }
  Corrected hourly({.method = "2"});
  EXPECT_EQ(hourly.pool->FindGrid("temperature_night"), 0);  // the temperature itself serves
}

TEST(RadiationCorrection, GridIsHandedOnOnlyWithSwitchOne) {
  for (const char* moduleSwitch : {"0", "1", "2"}) {
    SCOPED_TRACE(moduleSwitch);
    Corrected run({.moduleSwitch = moduleSwitch});
    ASSERT_EQ(run.code, 0);
    EXPECT_EQ(run.model->GetRadiationCorrectionGrid() != nullptr, moduleSwitch[0] == '1');
    EXPECT_EQ(run.pool->FindGrid("radiation_correction") != 0, moduleSwitch[0] != '0');
  }
}

TEST(RadiationCorrection, SameGridsWithOneAndFourThreads) {
  auto grids = WithOneAndFourThreads([] {
    Corrected run({.method = "2", .splits = "6"}, NoonGeometry, EastRidge);
    std::vector<double> values;
    for (int hour : {7, 8, 16}) {
      run.Step(hour);
      for (const char* name : {"radiation_correction", "Ieff_max", "corr_temperature", "Shadow"})
        for (int r = 1; r <= run.pool->Rows(); ++r)
          for (int c = 1; c <= run.pool->Columns(); ++c) values.push_back(run.Grid(name)[r][c]);
    }
    return values;
  });
  EXPECT_EQ(grids[0], grids[1]);
}

TEST(RadiationCorrection, SectionErrors) {
  const struct {
    SectionValues values;
    int code;
    const char* message;
  } cases[] = {
      {{.scaling = "warm"}, 17, "error in control file, scaling factor for Tkorr for ; radiation_correction"},
      {{.splits = "0"}, 17,
       "error in control file, number of splittings for radiation_correction must be at least 1"},
      {{.splits = "-2"}, 17,
       "error in control file, number of splittings for radiation_correction must be at least 1"},
      {{.interval = "0"}, 17,
       "error in control file, number if timesteps for radiation_correction must be at least 1"},
      // No more sub-steps than seconds in the step: 3600 in an hour.
      {{.splits = "1000000000"}, 17,
       ", [radiation_correction], number of splittings: 1000000000 is outside 1 to 3600"},
      {{.splits = "3601"}, 17, ", [radiation_correction], number of splittings: 3601 is outside 1 to 3600"},
      {{.step = "1440", .splits = "86401"}, 17,
       ", [radiation_correction], number of splittings: 86401 is outside 1 to 86400"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    Corrected run(k.values);
    EXPECT_EQ(run.code, k.code);
    EXPECT_THAT(run.console.Text(), HasSubstr(k.message));
  }
}

TEST(RadiationCorrection, MissingSlopeGridIs33) {
  Corrected run({}, NoonGeometry, [](Corrected& c) {
    // The aspect is the fixture's last grid before the temperature.
    c.pool->ReleaseGrid(c.pool->FindGrid("temperature"));
    c.pool->ReleaseGrid(c.pool->FindGrid("slope_aspect"));
  });
  EXPECT_EQ(run.code, 33);
  EXPECT_THAT(run.console.Text(), HasSubstr("slope_aspect"));
}

TEST(RadiationCorrection, FullPoolIs12) {
  // No slot left, and one slot left: the correction takes it and the shadow
  // finds none.
  const struct {
    int free;
    const char* message;
  } cases[] = {{0, "no free grid left1000"}, {1, "no free grid in memory,(max. 1000)!"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.free);
    Corrected run({}, NoonGeometry, [&](Corrected& c) {
      while (FirstFreeGridSlot(c.pool->GridPoolArray()) <= kGridPoolLastSlot - k.free) c.pool->AddGrid("filler", 0.0);
    });
    EXPECT_EQ(run.code, 12);
    EXPECT_THAT(run.console.Text(), HasSubstr(k.message));
  }
}

TEST(RadiationCorrection, ControlFileThatCannotBeClosedIs11) {
  Corrected run({}, NoonGeometry,
                [](Corrected&) { closefault_fail_next_read_close(meteokit::PoolFixture::kControlFile); });
  closefault_fail_next_read_close(nullptr);
  EXPECT_EQ(run.code, 11);
  EXPECT_THAT(run.console.Text(), HasSubstr("error closing control file pool.ctl"));
}

}  // namespace
