// Fresh state of a soil column. Oracle: the van Genuchten closed form for
// the Carsel & Parrish (1988) loam (theta_r 0.078, theta_s 0.43, alpha
// 3.6 1/m, n 1.56), exact at the nodes of the retention tables; the layers
// are chosen so that the layer centres lie at node suctions.

#include "unsatzone/soilcolumn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "loam.h"
#include "tables/soilrecord.h"

namespace {

// Marks a missing value in the ice wedge tests: a layer without wedge ice, a grid cell without
// wedge depths, or a cell without a zone.
constexpr double kNodata = -9999.0;

using unsattest::Loam;
using unsattest::LoamContent;

// Nine layers whose centres 1..5 lie 1.2, 0.8, 0.6, 0.4 and 0.2 m above the
// centre of layer 6.
const std::vector<double> kNineLayers = {0.6, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2};

// The expected counts fit the layer count divided by the level, brought to a whole number of at
// least 1: 9 / 2 = 4.5 gives 5 and 9 / 100 gives 1. Levels of 1 or less, and NaN, give all nine
// layers.
TEST(SoilColumn, InitialLevelGivesTheGroundwaterLayerCount) {
  const struct {
    double level;
    int expected;
  } cases[] = {{2.0, 5}, {3.0, 3}, {100.0, 1}, {1.0, 9}, {0.5, 9}, {0.0, 9}, {-3.0, 9}, {NAN, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(soilcolumn::InitialGroundwaterLayers(9, c.level), c.expected);
  }
}

TEST(SoilColumn, FreshProfileIsInHydrostaticEquilibrium) {
  const SoilRecord soil = Loam(kNineLayers);
  std::vector<double> geodetic(10), theta(10), heads(10);
  soilcolumn::GeodeticHeights(soil, 1000.0, geodetic.data());
  EXPECT_NEAR(geodetic[9], 1000.0 - 2.2, 1e-12);
  // The count is 5, and it numbers the layers above the table: layers 1 to 5 get equilibrium
  // contents, while 6 to 9 are saturated.
  const int n = soilcolumn::InitialGroundwaterLayers(9, 2.0);
  soilcolumn::EquilibriumContents(soil, n, geodetic.data(), theta.data());
  // Entry 0 is a filler so that the index equals the layer number.
  const double suctions[] = {0.0, 1.2, 0.8, 0.6, 0.4, 0.2};
  EXPECT_NEAR(theta[2], 0.260767, 1e-6);
  EXPECT_NEAR(theta[1], 0.227806, 1e-6);
  for (int k = 1; k <= 5; ++k) EXPECT_NEAR(theta[k], LoamContent(suctions[k]), 1e-9) << "layer " << k;
  for (int k = 6; k <= 9; ++k) EXPECT_EQ(theta[k], 0.43) << "layer " << k;
  EXPECT_EQ(theta[0], 0.43);

  // The heads are derived from the contents, so the contents must be filled first. In equilibrium,
  // height minus suction is the same in each layer above the table: layer 1 has its centre at
  // 999.7 m, and 999.7 - 1.2 = 998.5 m, the centre of layer 6.
  soilcolumn::HydraulicHeads(soil, geodetic.data(), theta.data(), heads.data());
  const double centre6 = geodetic[6] + 0.1;
  EXPECT_EQ(heads[0], 1000.0);
  for (int k = 1; k <= 5; ++k) EXPECT_NEAR(heads[k], centre6, 1e-9) << "layer " << k;
}

TEST(SoilColumn, TableAtTheBottomRefersToTheColumnBottom) {
  // Centres 1.2, 0.8, 0.4 and 0.1 m above the column bottom.
  const SoilRecord soil = Loam({0.4, 0.4, 0.4, 0.2});
  std::vector<double> geodetic(5), theta(5), heads(5);
  soilcolumn::GeodeticHeights(soil, 10.0, geodetic.data());
  for (double level : {1.0, 0.0, -2.0}) {
    SCOPED_TRACE(level);
    const int n = soilcolumn::InitialGroundwaterLayers(4, level);
    // With all four layers above the table there is no layer 5 whose centre could serve as
    // reference, so suctions count from the lower boundary of layer 4.
    ASSERT_EQ(n, 4);
    soilcolumn::EquilibriumContents(soil, n, geodetic.data(), theta.data());
    soilcolumn::HydraulicHeads(soil, geodetic.data(), theta.data(), heads.data());
    EXPECT_NEAR(theta[3], LoamContent(0.4), 1e-9);
    EXPECT_NEAR(theta[1], LoamContent(1.2), 1e-9);
    EXPECT_NEAR(theta[2], LoamContent(0.8), 1e-9);
    for (int k = 1; k <= 4; ++k) EXPECT_NEAR(heads[k], geodetic[4], 1e-9) << "layer " << k;
  }
}

// The result is the number of layers whose lower boundary lies strictly above the distance, which
// is negative downward. For -0.5 these are the boundaries at -0.2 and -0.4, hence 2; a distance
// exactly on a boundary, such as -0.2, does not count that layer.
TEST(SoilColumn, GroundwaterLayersFromADistance) {
  const SoilRecord soil = Loam({0.2, 0.2, 0.2, 0.2});
  std::vector<double> geodetic(5);
  soilcolumn::GeodeticHeights(soil, 0.0, geodetic.data());
  const struct {
    double distance;
    int expected;
  } cases[] = {{0.0, 0}, {-0.2, 0}, {-0.5, 2}, {-0.8, 3}, {-0.81, 4}, {-5.0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_EQ(soilcolumn::GroundwaterLayersAtDistance(geodetic.data(), 4, c.distance), c.expected);
  }
}

TEST(SoilColumn, GroundwaterScanFindsTheSaturatedRunAtTheBottom) {
  const SoilRecord soil = Loam({0.2, 0.2, 0.2, 0.2, 0.2, 0.2});
  std::vector<double> geodetic(7);
  soilcolumn::GeodeticHeights(soil, 100.0, geodetic.data());
  const struct {
    const char* name;
    std::vector<double> theta;  // layers 0..6
    bool keepDistance;
    int level;
    // The distance runs from the surface to the top of the level's layer, so level 4 gives -0.6.
    // The content is that of the layer above the level, here layer 3. Without a saturated bottom
    // layer the level is 0, the distance is the column bottom at -1.2, and the content is 0.2
    // rather than the bottom layer's 0.3.
    double distance, thetaAtLevel;
  } cases[] = {
      {"saturated from layer 4", {0.43, 0.2, 0.25, 0.3, 0.43, 0.43, 0.43}, false, 4, -0.6, 0.3},
      {"no saturated layer", {0.43, 0.2, 0.2, 0.2, 0.2, 0.2, 0.3}, false, 0, -1.2, 0.2},
      {"a saturated layer above an unsaturated one",
       {0.43, 0.2, 0.43, 0.3, 0.43, 0.43, 0.43}, false, 4, -0.6, 0.3},
      {"distance kept", {0.43, 0.2, 0.25, 0.3, 0.43, 0.43, 0.43}, true, 4, -0.35, 0.3},
      {"saturated to the surface", {0.43, 0.43, 0.43, 0.43, 0.43, 0.43, 0.43}, false, 1, 0.0, 0.43},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const soilcolumn::GroundwaterTable table =
        soilcolumn::ScanGroundwater(soil, geodetic.data(), c.theta.data(), c.keepDistance, -0.35);
    EXPECT_EQ(table.level, c.level);
    EXPECT_NEAR(table.distance, c.distance, 1e-12);
    EXPECT_EQ(table.thetaAtLevel, c.thetaAtLevel);
  }
}

TEST(SoilColumn, DrainageLevelAndSlope) {
  const SoilRecord soil = Loam({0.2, 0.2, 0.2});
  std::vector<double> geodetic(4);
  soilcolumn::GeodeticHeights(soil, 5.0, geodetic.data());
  const struct {
    double depth;
    // A depth inside a layer gives that layer, so 0.45 gives 3. Boundaries have a small tolerance:
    // 0.01 still counts as the surface and 0.61 as the bottom at 0.6, while 0.62 is below the
    // column and gives -1.
    int expected;
  } cases[] = {{0.0, 0}, {0.01, 0}, {0.2, 1}, {0.45, 3}, {0.61, 3}, {0.62, -1}, {50.0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    EXPECT_EQ(soilcolumn::DrainageLevel(geodetic.data(), 3, c.depth), c.expected);
  }
  EXPECT_NEAR(soilcolumn::SlopeRadians(30.0), 0.5235987755, 1e-10);
}

TEST(SoilColumn, IceWedgeDoublesTheLayersItReaches) {
  const SoilRecord soil = Loam({0.1, 0.1, 0.1, 0.1, 0.1, 0.1});
  std::vector<double> geodetic(7), theta(7, 0.3), excess(7, 0.0);
  soilcolumn::GeodeticHeights(soil, 10.0, geodetic.data());
  soilcolumn::ApplyIceWedge(soil, {0.2, 0.5}, kNodata, excess.data(), geodetic.data(), theta.data());
  EXPECT_EQ(excess[1], kNodata);
  EXPECT_EQ(excess[2], kNodata);
  EXPECT_NEAR(geodetic[2], 9.8, 1e-12);
  // The added 0.1 m of ice is 91.8 mm of water, at 918 kg/m3.
  EXPECT_NEAR(excess[3], 91.8, 1e-9);
  EXPECT_NEAR(geodetic[3], 9.6, 1e-12);
  // The ice water and the pore water of the original 0.1 m at saturation, not at the former 0.3,
  // are spread over the doubled 0.2 m: 0.1348 / 0.2 = 0.674, above the saturated content.
  EXPECT_NEAR(theta[3], (0.0918 + 0.1 * 0.43) / 0.2, 1e-12);
  for (int k = 4; k <= 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(excess[k], kNodata);
    // These layers keep their thickness but sit 0.1 m lower, because layer 3 grew.
    EXPECT_NEAR(geodetic[k], geodetic[k - 1] - 0.1, 1e-12);
    EXPECT_EQ(theta[k], 0.3);
  }
  EXPECT_EQ(theta[2], 0.3);
}

TEST(SoilColumn, IceWedgeOfANeighbour) {
  // 3 x 3 grid, rows and columns from 1; the centre has no wedge depths.
  std::vector<std::vector<double>> z(4, std::vector<double>(4, 1.0)), u(4, std::vector<double>(4, kNodata)),
      w(4, std::vector<double>(4, kNodata));
  std::vector<double*> zr, ur, wr;
  // Row 0 is included so that the pointers keep the 1-based row numbers. They point into the
  // vectors, so later changes to the grids are seen by find.
  for (int r = 0; r < 4; ++r) {
    zr.push_back(z[r].data());
    ur.push_back(u[r].data());
    wr.push_back(w[r].data());
  }
  const auto find = [&](int r, int c) {
    return soilcolumn::FindIceWedge(zr.data(), ur.data(), wr.data(), kNodata, 3, 3, r, c);
  };
  EXPECT_FALSE(find(2, 2).has_value());
  // Left and down have wedges; up has one but no zone; left comes first.
  u[2][1] = 0.3, w[2][1] = 0.8;
  u[3][2] = 0.1, w[3][2] = 0.4;
  u[1][2] = 0.05, w[1][2] = 0.2, z[1][2] = kNodata;
  auto wedge = find(2, 2);
  ASSERT_TRUE(wedge.has_value());
  EXPECT_EQ(wedge->upper, 0.3);
  // A wedge taken from a neighbour has its limit halved, from 0.8 to 0.4.
  EXPECT_EQ(wedge->limit, 0.4);
  // The cell's own depths come first and keep their full limit.
  u[2][2] = 0.2, w[2][2] = 0.6;
  wedge = find(2, 2);
  ASSERT_TRUE(wedge.has_value());
  EXPECT_EQ(wedge->limit, 0.6);
  // A corner cell looks only inside the grid.
  wedge = find(3, 3);
  ASSERT_TRUE(wedge.has_value());
  // The left neighbour (3, 2) also has a wedge, with upper depth 0.1, so this checks that the
  // upper-left cell is taken before it.
  EXPECT_EQ(wedge->upper, 0.2);  // upper-left
}

}  // namespace
