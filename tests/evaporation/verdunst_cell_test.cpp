// The per-cell kernels of the potential evapotranspiration against published
// formulas and hand-worked values.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "evaporation/verdunst_cell.h"

namespace {

// Hamon after Lu et al. (2005, JAWRA 41:621): PET = 0.1651 Ld (216.7 es /
// (T + 273.3)) KPEC, Ld the day length in units of 12 h, es in hPa. With
// es(20 deg C) = 23.38 hPa (FAO-56 Table 2.3: 2.338 kPa), Ld = 1 and KPEC
// 1.2: 0.1651 * 216.7 * 23.38 / 293.3 * 1.2 = 3.4224 mm per day.
TEST(EtKernels, HamonMatchesLuEtAl2005) {
  const double es = 6.1078 * std::exp(17.269 * 20.0 / (20.0 + 237.3));  // hPa
  EXPECT_NEAR(etcell::HamonRate(es, 1.2, 0.5, 20.0, 1440.0), 3.4224, 3.4224 * 1e-4);
  // An hourly step takes its share of the day.
  EXPECT_NEAR(etcell::HamonRate(es, 1.2, 0.5, 20.0, 60.0) * 24.0, etcell::HamonRate(es, 1.2, 0.5, 20.0, 1440.0), 1e-12);
}

// Haude with the WMO (CIMO Guide) Magnus coefficients 6.112/17.62/243.12:
// es(20) = 23.3278 hPa, times fh 0.22 and the deficit 0.5 is 2.5661 mm.
TEST(EtKernels, HaudeMatchesTheWmoMagnusFormAndIsLimitedTo7PerDay) {
  const double es = etcell::HaudeSaturationPressure(20.0);
  EXPECT_NEAR(etcell::HaudeRate(es, 0.22, 0.5, 1440.0), 2.5661, 2.5661 * 5e-4);
  // Over ice: Magnus over ice 6.112 exp(22.46 T / (272.62 + T)) gives 2.597 hPa at -10.
  EXPECT_NEAR(etcell::HaudeSaturationPressure(-10.0), 2.597, 2.597 * 2e-3);
  const struct {
    double e, es, deficit;
  } deficits[] = {{-1.0, 20.0, 1.0}, {5.0, 20.0, 0.75}, {20.0, 20.0, 0.0}, {25.0, 20.0, 0.0}};
  for (const auto& d : deficits) EXPECT_DOUBLE_EQ(etcell::HaudeDeficitFromVapourPressure(d.e, d.es), d.deficit);
  EXPECT_DOUBLE_EQ(etcell::HaudeRate(100.0, 0.5, 1.0, 1440.0), 7.0);
  EXPECT_DOUBLE_EQ(etcell::HaudeRate(100.0, 0.5, 1.0, 720.0), 3.5);
}

// Wendling as in DVWK-Merkblatt 238 (1996): ETp = (RG (1.1 - alpha) + 93 fk)
// (T + 22) / (150 (T + 123)) with RG in J/cm2; 5000 Wh/m2 = 1800 J/cm2 gives
// (1566 + 93) * 37 / 20700 = 2.96536 mm at 15 deg C.
TEST(EtKernels, WendlingMatchesDvwk238AndTurnsNegativeBelowMinus22) {
  EXPECT_NEAR(etcell::WendlingRate(5000.0, 0.23, 1.0, 15.0, 1440.0), 2.96536, 1e-5);
  EXPECT_LT(etcell::WendlingRate(5000.0, 0.23, 1.0, -25.0, 1440.0), 0.0);
}

TEST(EtKernels, CloudinessSunshineAndClearSkyRadiation) {
  EXPECT_NEAR(etcell::Cloudiness(1.0), 0.997 + 0.4473 - 1.4059, 1e-12);
  EXPECT_DOUBLE_EQ(etcell::Cloudiness(0.0), 0.997);
  EXPECT_DOUBLE_EQ(etcell::Cloudiness(1.0001), 0.0);
  EXPECT_DOUBLE_EQ(etcell::Cloudiness(0.1), 1.0);  // 0.997 + 0.04473 - 0.014059 is above 1

  const std::array<double, 4> cs = {0.072, -0.808, 1.749, -0.239};
  EXPECT_DOUBLE_EQ(etcell::SunshineFromRatio(cs, 0.2431, 0.2431), 0.0);
  EXPECT_NEAR(etcell::SunshineFromRatio(cs, 0.2431, 1.0), 0.774, 1e-12);
  EXPECT_DOUBLE_EQ(etcell::SunshineFromRatio({2.0, 0.0, 0.0, 0.0}, 0.0, 0.5), 1.0);

  // Sun in the zenith for one hour at sea level: tau * 1367 Wh/m2.
  const double cosZenith[] = {0.0, 1.0, 0.5};
  EXPECT_DOUBLE_EQ(etcell::ClearSkyRadiation(cosZenith, 1, 1.0, 0.75, 1013.0), 0.75 * 1367.0);
  // At 60 degrees the beam crosses twice the air mass: 0.5 * tau^2.
  EXPECT_NEAR(etcell::ClearSkyRadiation(cosZenith, 2, 1.0, 0.75, 1013.0), (0.75 + 0.5 * 0.5625) * 1367.0, 1e-9);
  EXPECT_NEAR(etcell::BarometricPressure(0.0, 15.0), 1013.0, 1e-12);
}

// Components of the combination equation against FAO Irrigation and
// Drainage Paper 56 (Allen et al. 1998): Delta(20 deg C) = 0.145 kPa/K
// (Table 2.4); lambda = 2.45 MJ/kg at 20 deg C; P(1800 m) = 81.8 kPa
// (Example 2). gamma = 1.6158 p/(2500.8 - 2.372 T) is cp p/(0.622 lambda)
// with cp = 1.005 J/g/K and lambda in J/g.
TEST(EtKernels, PenmanMonteithTermsAgreeWithFao56) {
  const double t = 20.0, p = 1013.0;
  const double gamma = 1.6158 * p / (2500.8 - 2.372 * t);
  EXPECT_NEAR(etcell::SlopeOverPsychrometric(t, p) * gamma, 1.45, 0.01);  // hPa/K
  EXPECT_NEAR(etcell::LatentHeat(t) * 3600.0 / 1e6, 2.45, 0.005);  // Wh/m2 per mm to MJ/kg
  EXPECT_NEAR(etcell::BarometricPressure(1800.0, 20.0), 818.0, 0.005 * 818.0);
}

// ra = 4.72 ln(20/z0)^2/(1 + 0.54 u) up to z0 = 2 m, 25/(1 + 0.54 u) above.
TEST(EtKernels, AerodynamicResistanceSwitchesFormAbove2m) {
  EXPECT_NEAR(etcell::AerodynamicResistance(0.1, 2.0), 63.702, 1e-3);
  EXPECT_NEAR(etcell::AerodynamicResistance(2.0, 2.0), 12.031, 1e-3);
  EXPECT_NEAR(etcell::AerodynamicResistance(2.5, 2.0), 12.019, 1e-3);
  // Without wind the denominator is 1.
  EXPECT_NEAR(etcell::AerodynamicResistance(2.5, 0.0), 25.0, 1e-12);
}

TEST(EtKernels, SurfaceResistanceByDayByNightAndWithoutLeaves) {
  const struct {
    bool day;
    double leafArea, cover, canopy, rs;
  } cases[] = {
      {true, 3.0, 1.0, 60.0, 60.0 / (1.0 - 0.216)},   // 76.531 s/m
      {false, 3.0, 1.0, 60.0, 1.0 / (4e-4 * 3.0)},    // 833.3 s/m
      {true, 3.0, 1.0, 0.0, 0.0},
      {false, 3.0, 1.0, -5.0, 0.0},
      {true, 0.0, 1.0, 60.0, 2500.0},
      {false, 3.0, 0.0, 60.0, 2500.0},
      {true, 0.0, 0.0, 0.0, 0.0},  // open water
  };
  for (const auto& c : cases)
    EXPECT_NEAR(etcell::SurfaceResistance(c.day, c.leafArea, c.cover, c.canopy), c.rs, 1e-9)
        << c.day << " " << c.leafArea << " " << c.cover << " " << c.canopy;
  EXPECT_NEAR(etcell::SurfaceResistance(true, 3.0, 1.0, 60.0), 76.531, 1e-3);
}

}  // namespace
