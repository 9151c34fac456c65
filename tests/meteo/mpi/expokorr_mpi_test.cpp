// The radiation correction does not depend on the division: its grids,
// gathered on process 0, equal bit for bit those of one undivided object over
// the same domain, the terrain shadow cast on process 0 included.
#include <gtest/gtest.h>

#include "../radiation_run.h"
#include "framework/exchange.h"

namespace {

TEST(RadiationCorrectionDivision, GatheredGridsEqualTheUndividedOnes) {
  const int processes = exchange::Size();
  const SectionValues values{.method = "2", .splits = "4"};
  // A ridge across column 7 shades the west in the morning and the east in
  // the evening, across the rows of every process.
  Corrected divided(values, NoonGeometry, EastRidge, {}, processes);
  Corrected whole(values, NoonGeometry, EastRidge, {}, 1);
  ASSERT_EQ(divided.code, 0) << divided.console.Text();
  ASSERT_EQ(whole.code, 0);
  int shaded = 0;
  for (int hour : {7, 8, 13, 19}) {
    SCOPED_TRACE(hour);
    for (Corrected* run : {&divided, &whole}) {
      run->Fill("temperature", 4.0 + hour);
      run->Step(hour);
    }
    for (const char* name : {"radiation_correction", "Ieff_max", "corr_temperature", "Shadow"}) {
      SCOPED_TRACE(name);
      divided.pool->HoldWholeOnRoot(divided.pool->FindGrid(name));
      if (exchange::Rank() != 0) continue;
      double** gathered = divided.Grid(name);
      double** expected = whole.Grid(name);
      for (int r = 1; r <= whole.pool->Rows(); ++r)
        for (int c = 1; c <= whole.pool->Columns(); ++c) {
          if (!whole.pool->InBasin(r, c)) continue;
          EXPECT_EQ(gathered[r][c], expected[r][c]) << r << "," << c;
          if (name[0] == 'S' && expected[r][c] == 1.0) ++shaded;
        }
    }
  }
  if (exchange::Rank() == 0) { EXPECT_GT(shaded, 10); }
}

}  // namespace
