// The TOPMODEL root-zone rescaling of one cell: water S*A + W*V is kept
// when the capacity shrinks or grows within the volume beyond it; past that
// volume the empty space (1 - S)*A + (1 - W)*V is kept instead.
#include "tables/lugrids.h"

#include <gtest/gtest.h>

namespace {

struct RescaleCase {
  const char* name;
  double newAvailable;
  bool keepsWater;  // else keeps the empty volume
};

TEST(RootZoneRescaling, KeepsWaterOrEmptyVolumeByBranch) {
  const RootZoneState cell{100.0, 0.6, 30.0, 0.2, 0.4};
  const RescaleCase cases[] = {{"shrinks", 70.0, true}, {"grows within V", 120.0, true}, {"grows past V", 150.0, false}};
  for (const RescaleCase& k : cases) {
    SCOPED_TRACE(k.name);
    const RootZoneState out = RescaleRootZone(cell, k.newAvailable);
    EXPECT_DOUBLE_EQ(out.available, k.newAvailable);
    if (k.keepsWater)
      EXPECT_NEAR(out.storage * out.available + out.extraStorage * out.extraVolume, 0.6 * 100 + 0.2 * 30, 1e-12);
    else
      EXPECT_NEAR((1 - out.storage) * out.available + (1 - out.extraStorage) * out.extraVolume,
                  0.4 * 100 + 0.8 * 30, 1e-12);
    EXPECT_DOUBLE_EQ(out.deficit, (0.4 - 1) * 100 / k.newAvailable + 1);
  }
  // Hand-computed: A' = 70 moves 30 of S = 0.6 into V: W = (6 + 18) / 60.
  const RootZoneState shrunk = RescaleRootZone(cell, 70.0);
  EXPECT_DOUBLE_EQ(shrunk.extraVolume, 60.0);
  EXPECT_DOUBLE_EQ(shrunk.extraStorage, 0.4);
  EXPECT_DOUBLE_EQ(shrunk.storage, 0.6);
  // A' = 150 > A + V: V empties into the zone, W = 1.
  const RootZoneState grown = RescaleRootZone(cell, 150.0);
  EXPECT_EQ(grown.extraVolume, 0.0);
  EXPECT_EQ(grown.extraStorage, 1.0);
}

}  // namespace
