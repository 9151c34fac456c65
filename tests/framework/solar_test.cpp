#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "submodel_probe.h"

namespace {

constexpr double kTolerance = 1e-4;
constexpr double kPi = 3.141592653;  // the value the solar slots use

// A sub-model at latitude 0 on its reference meridian. With the sun kept on
// the equator and the equation of time at 0, sunrise is at 6 and sunset at
// 18 exactly, and at 12 the sun stands in the zenith.
class EquatorSun : public ProbeSubmodel {
 public:
  using ProbeSubmodel::ProbeSubmodel;
  double SolarDeclination(std::int64_t d, std::int32_t m) override {
    return realSun ? ProbeSubmodel::SolarDeclination(d, m) : declination;
  }
  double EquationOfTime(std::int64_t d, std::int32_t m) override {
    return realSun ? ProbeSubmodel::EquationOfTime(d, m) : equationOfTime;
  }
  bool realSun = false;
  double declination = 0.0;
  double equationOfTime = 0.0;
};

class Solar : public ::testing::Test {
 protected:
  void SetUp() override {
    SubmodelSettings settings = TestSubmodelSettings();
    settings.longitude = 13.0;
    settings.referenceMeridian = 13.0;
    ::testing::internal::CaptureStdout();
    sun = std::make_unique<EquatorSun>(log, "snow_model", WriteSnowControlFile("1", "60"), settings, true);
    ::testing::internal::GetCapturedStdout();
  }
  // The current step: end hour, step length and shift to the step end.
  void Step(std::int64_t hour, double stepMinutes, double minToIntEnd = 0.0, std::int64_t day = 1,
            std::int64_t month = 1) {
    sun->currentDate_ = {0, hour, day, month, 2000};
    sun->timeStep_ = stepMinutes;
    sun->minToIntEndMinutes_ = minToIntEnd;
    sun->minToIntEndHours_ = minToIntEnd / 60.0;
  }
  DiagnosticsLog log{"", 4};
  std::unique_ptr<EquatorSun> sun;
};

TEST_F(Solar, DeclinationMatchesWorkedValuesAndCooper1969) {
  sun->realSun = true;
  // Worked values: -23.4 cos((N + 10) / 58.09155423) for N = 1 and 172.
  EXPECT_NEAR(sun->SolarDeclination(1, 1), -22.98174, kTolerance);
  EXPECT_NEAR(sun->SolarDeclination(21, 6), 23.39913, kTolerance);
  // February has 28 days also in leap years: 1 March is day 60.
  EXPECT_DOUBLE_EQ(sun->SolarDeclination(1, 3), -23.4 * std::cos(70.0 / 58.09155423));
  // Cooper (1969): 23.45 sin(360 (284 + N) / 365 degrees), within about 1 degree.
  const int days[][2] = {{1, 1}, {15, 2}, {21, 3}, {10, 5}, {21, 6}, {4, 8}, {23, 9}, {30, 10}, {21, 12}};
  const int lengths[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (const auto& date : days) {
    int n = date[0];
    for (int m = 1; m < date[1]; ++m) n += lengths[m];
    const double cooper = 23.45 * std::sin(2.0 * M_PI * (284 + n) / 365.0);
    EXPECT_NEAR(sun->SolarDeclination(date[0], date[1]), cooper, 1.1) << date[0] << "." << date[1];
  }
  EXPECT_TRUE(std::isnan(sun->SolarDeclination(1, 13)));
}

TEST_F(Solar, EquationOfTimeInterpolatesTheMonthlyTable) {
  sun->realSun = true;
  EXPECT_NEAR(sun->EquationOfTime(1, 2), -13.6 / 60, 1e-12);
  EXPECT_NEAR(sun->EquationOfTime(16, 12), 0.071398, 1e-6);
  // The usual almanac value of early November: +16.4 minutes.
  EXPECT_NEAR(sun->EquationOfTime(1, 11) * 60, 16.4, 1e-9);
  EXPECT_NEAR(sun->EquationOfTime(31, 12) * 60, (1.0 / 31) * 11.3 + (30.0 / 31) * -3.2, 1e-9);
}

TEST_F(Solar, ZenithSunHasAzimuthPiBeforeAndAfterNoon) {
  double azimuth = 0, elevation = 0;
  sun->SunAzimuthElevation(1, 1, azimuth, elevation, 0.0, 13.0, 12.0);
  EXPECT_EQ(azimuth, 3.14159265359);
  EXPECT_NEAR(elevation, kPi / 2, 1e-12);
  EXPECT_NEAR(sun->SunElevation(1, 1, 0.0, 13.0, 12.0), 90.0, 1e-9);
  // At midnight the sun is 90 degrees below the horizon, given as positive.
  EXPECT_NEAR(sun->SunElevation(1, 1, 0.0, 13.0, 0.0), 90.0, 1e-6);
  // Mid-morning on the equator at equinox: due east, 45 degrees up.
  sun->SunAzimuthElevation(1, 1, azimuth, elevation, 0.0, 13.0, 9.0);
  EXPECT_NEAR(azimuth, kPi / 2, 1e-6);
  EXPECT_NEAR(elevation, kPi / 4, 1e-6);
  sun->SunAzimuthElevation(1, 1, azimuth, elevation, 0.0, 13.0, 15.0);
  EXPECT_NEAR(azimuth, 3 * kPi / 2, 1e-6);
  EXPECT_NEAR(sun->SunElevation(1, 1, 0.0, 13.0, 15.0), 45.0, 1e-6);
}

TEST_F(Solar, SunOverheadAtLatitudeOfDeclinationGivesNoNaN) {
  // At latitude = declination = 0.2 degrees the sine of the elevation rounds
  // to 1 + 2.2e-16 at noon (found by scanning latitudes in steps of 0.05).
  sun->declination = 0.2;
  EXPECT_NEAR(sun->SunElevation(1, 1, 0.2, 13.0, 12.0), 90.0, 1e-6);
  double azimuth = 0, elevation = 0;
  sun->SunAzimuthElevation(1, 1, azimuth, elevation, 0.2, 13.0, 12.0);
  EXPECT_NEAR(elevation, kPi / 2, 1e-6);
  EXPECT_EQ(azimuth, 3.14159265359);
}

TEST_F(Solar, CosIncidenceOnSlope) {
  const double zenith = 0.7, slope = 0.3;
  EXPECT_DOUBLE_EQ(sun->CosIncidenceOnSlope(1.0, 0.0, 2.0, zenith), std::cos(zenith));
  EXPECT_DOUBLE_EQ(sun->CosIncidenceOnSlope(1.0, slope, 2.0, 0.0), std::cos(slope));
  // Sun straight down the slope's normal: incidence 0.
  EXPECT_NEAR(sun->CosIncidenceOnSlope(kPi, slope, kPi, slope), 1.0, 1e-12);
  // Behind a steep slope the cosine is negative, not clamped.
  EXPECT_LT(sun->CosIncidenceOnSlope(0.0, 1.2, kPi, 1.2), 0.0);
}

TEST_F(Solar, SunriseAndSunsetFollowTheHourAngleAndTheClockShift) {
  double rise = 0, set = 0;
  sun->SunriseSunset(1, 1, rise, set, 0.0, 13.0);
  EXPECT_EQ(rise, 6.0);
  EXPECT_EQ(set, 18.0);
  // 15 degrees east of the clock's meridian the sun rises an hour earlier;
  // an equation of time of +0.25 h moves both by a quarter hour earlier.
  sun->equationOfTime = 0.25;
  sun->SunriseSunset(1, 1, rise, set, 0.0, 28.0);
  EXPECT_NEAR(rise, 4.75, 1e-12);
  EXPECT_NEAR(set, 16.75, 1e-12);
  // Independent form: cos w0 = -tan(phi) tan(delta), sunrise = 12 - w0/15 degrees.
  sun->realSun = true;
  for (double latitude : {-35.0, 10.0, 52.5}) {
    SCOPED_TRACE(latitude);
    const double delta = sun->SolarDeclination(21, 6) * M_PI / 180;
    const double w0 = std::acos(-std::tan(latitude * M_PI / 180) * std::tan(delta)) * 180 / M_PI;
    const double e = sun->EquationOfTime(21, 6);
    sun->SunriseSunset(21, 6, rise, set, latitude, 13.0);
    EXPECT_NEAR(rise, 12 - w0 / 15 - e, kTolerance);
    EXPECT_NEAR(set, 12 + w0 / 15 - e, kTolerance);
  }
  // Latitude 80: no sunrise in June or December.
  for (int month : {6, 12}) {
    sun->SunriseSunset(21, month, rise, set, 80.0, 13.0);
    EXPECT_EQ(rise, 24.0);
    EXPECT_EQ(set, 0.0);
  }
}

TEST_F(Solar, DaylightShareOfTheStep) {
  const struct {
    const char* what;
    std::int64_t hour;
    double step, minToIntEnd;
    double before, after, day, night;
    int flag;
  } cases[] = {
      {"daily step to hour 24", 24, 1440, 0, 6, 6, 0.5, 0.5, 0},
      {"two-day step", 24, 2880, 0, 6, 6, 0.5, 0.5, 0},
      {"hourly step ending 12", 12, 60, 0, 0, 0, 1, 0, 0},
      {"hourly step ending 3", 3, 60, 0, 0, 1, 0, 1, 1},
      {"hourly step 6 to 7", 7, 60, 0, 0, 0, 1, 0, 0},
      {"step across sunrise", 6, 60, 57.6, 0.04, 0, 0.96, 0.04, 0},
      {"night share 0.96 snaps to 1", 18, 60, 57.6, 0, 0.96, 0, 1, 1},
      {"quarter hour after sunset", 18, 15, 15, 0, 0.25, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Step(c.hour, c.step, c.minToIntEnd);
    EXPECT_EQ(sun->DaylightShareOfStep(), c.flag);
    EXPECT_NEAR(sun->DarkTimeBeforeSunrise(), c.before, 1e-9);
    EXPECT_NEAR(sun->DarkTimeAfterSunset(), c.after, 1e-9);
    EXPECT_NEAR(sun->DayShare(), c.day, 1e-9);
    EXPECT_NEAR(sun->NightShare(), c.night, 1e-9);
    EXPECT_EQ(sun->NightFlag(), c.flag);
    EXPECT_EQ(sun->Sunrise(), 6.0);
    EXPECT_EQ(sun->Sunset(), 18.0);
  }
}

TEST_F(Solar, PolarNightIsDarkAndPolarDayIsLight) {
  sun->realSun = true;
  sun->latitude_ = 80.0;
  const struct {
    int month;
    double step;
    double after, day, night;
    int flag;
  } cases[] = {
      {12, 60, 1, 0, 1, 1},     {12, 1440, 24, 0, 1, 1},  // polar night
      {6, 60, 0, 1, 0, 0},      {6, 1440, 0, 1, 0, 0},    // polar day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.month) + " step " + std::to_string(c.step));
    Step(c.step == 1440 ? 24 : 12, c.step, 0.0, 21, c.month);
    EXPECT_EQ(sun->DaylightShareOfStep(), c.flag);
    EXPECT_EQ(sun->DayShare(), c.day);
    EXPECT_EQ(sun->NightShare(), c.night);
    EXPECT_EQ(sun->DarkTimeBeforeSunrise(), 0.0);
    EXPECT_EQ(sun->DarkTimeAfterSunset(), c.after);
    EXPECT_EQ(sun->Sunrise(), 0.0);  // 24 and 0, wrapped
    EXPECT_EQ(sun->Sunset(), 0.0);
  }
  // The same in the south: December is the polar day there.
  sun->latitude_ = -80.0;
  Step(12, 60, 0.0, 21, 12);
  EXPECT_EQ(sun->DaylightShareOfStep(), 0);
  EXPECT_EQ(sun->DayShare(), 1.0);
}

}  // namespace
