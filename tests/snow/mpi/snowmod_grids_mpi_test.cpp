// The snow model's grids on 1, 2 and 3 processes: every grid is held over
// the rows the process holds, and the redistribution grids exist on process
// 0 only, so the slots of later grids differ between processes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../snow_fixture.h"

namespace {

using snowtest::kColumns;
using snowtest::kNodata;

// Highest process at the top, process 0 at the bottom.
std::vector<std::string> Regions(int processCount) {
  if (processCount >= 3) return {". . . . . .", ". 2 2 2 2 .", ". 1 1 1 1 .", ". 0 0 0 0 .", ". . . . . ."};
  if (processCount == 2) return {". . . . . .", ". 1 1 1 1 .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". . . . . ."};
  return {". . . . . .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". . . . . ."};
}

TEST(SnowGridsMpi, RedistributionGridsLiveOnProcessZeroAndEveryGridOnTheHeldRows) {
  snowtest::WriteSection(snowtest::DefaultRows(6));
  snowtest::SnowRun run(Regions(exchange::Size()));
  run.Build();
  ASSERT_EQ(run.error, 0) << run.log.Console();
  const bool root = exchange::Rank() == 0;
  for (const char* name : {"max_deposition", "elev_order_row", "elev_order_col"})
    EXPECT_EQ(run.domain.Slot(name) != 0, root) << name;
  // The snow moves across the division on process 0: the model's grids are
  // whole there, own rows and halo elsewhere.
  const auto [first, last] = root ? std::pair{1, snowtest::kRows} : run.domain.HeldRows();
  for (const char* name : {"snowstorage_solid", "snow_age", "snowtemp", "EnergyBalance", "deposition",
                           "melt_from_snowcover"}) {
    const int slot = run.domain.Slot(name);
    ASSERT_NE(slot, 0) << name;
    const GridPoolEntry& entry = run.domain.Entry(slot);
    EXPECT_EQ(entry.firstRow, first) << name;
    EXPECT_EQ(entry.lastRow, last) << name;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= kColumns; ++c)
        if (std::string(name) == "snowstorage_solid") {
          EXPECT_EQ(entry.data[r][c], snowtest::InDomain(r, c) ? 0.0 : kNodata) << r << "/" << c;
        }
  }
  // Three grids fewer before it on the other processes.
  const int slot = run.domain.Slot("input_mass");
  std::int64_t slots[2] = {root ? slot : 0, root ? 0 : slot};
  exchange::ReduceToRoot(slots, 2, exchange::Reduction::kMax);
  if (root && exchange::Size() > 1) { EXPECT_EQ(slots[1], slots[0] - 3); }
}

}  // namespace
