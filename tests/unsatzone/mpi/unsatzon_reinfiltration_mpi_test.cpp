// River-link cells on 1, 2 and 3 processes: a link whose cells lie on
// several processes is computed in link order by the process that holds it,
// and every own cell ends the sub-step as in the undivided domain.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "../river_fixture.h"

namespace {

using unsattest::RiverRun;

// Process 0 at the bottom; with three processes row 2 is split at column 6.
std::vector<std::string> Regions(int processCount) {
  const std::string border = ". . . . . . . . . .";
  if (processCount >= 3) return {border, ". 2 2 2 2 1 1 1 1 .", ". 0 0 0 0 0 0 0 0 .", border};
  if (processCount == 2) return {border, ". 1 1 1 1 1 1 1 1 .", ". 0 0 0 0 0 0 0 0 .", border};
  return {border, ". 0 0 0 0 0 0 0 0 .", ". 0 0 0 0 0 0 0 0 .", border};
}

int Owner(const std::vector<std::string>& regions, int r, int c) {
  return regions[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(2 * (c - 1))] - '0';
}

// The link, highest cell first, crosses every strip boundary: (2, 6),
// (3, 5), (2, 5). Its cells would each take three quarters of the river.
constexpr std::array<std::array<int, 2>, 3> kLinkCells{{{2, 6}, {3, 5}, {2, 5}}};
constexpr double kDischarge = 0.2;

void SetUpAndRun(RiverRun& run, int holder, const std::vector<std::string>& regions, bool divided) {
  const int self = exchange::Rank();
  std::vector<std::array<int, 3>> link;
  for (const auto& [r, c] : kLinkCells) {
    const int owner = divided ? Owner(regions, r, c) : self;
    if (owner == self) {
      run.SetDryColumn(r, c, 10.0);
      run.River(r, c, 0.3, 5.0, 4.5e-5);
    }
    link.push_back({r, c, owner});
  }
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 9; ++c)
      if (!divided || Owner(regions, r, c) == self) run.input[r][c] = 0.5 * c;
  run.Link(1, divided ? holder : self, link);
  unsattest::UnsatProbe& m = run.Model();
  const std::int32_t P = m.prepareMPIReinfiltration();
  // Only the holder has ghost cells.
  EXPECT_EQ(P, !divided || self == holder ? m.PackedCellLength() : 0);
  m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
  run.Record().flowm3s = run.Record().soil_offer = kDischarge;
  run.Record().speed = 1.0;
  m.UnsatSubStep(0, 12, 1, 6, 2001, 1);
}

// Held by process 0 or by process 1 (which leaves process 0 without ghost
// cells): the own cells equal the undivided domain's bit for bit, the
// processes' re-infiltration adds up to the undivided one, and no marker
// of the set-up is left in a member.
TEST(ReinfiltrationMpi, LinkAcrossProcessesMatchesTheUndividedDomain) {
  const std::vector<std::string> regions = Regions(exchange::Size());
  const int self = exchange::Rank();
  for (const int holder : {0, std::min(1, exchange::Size() - 1)}) {
    SCOPED_TRACE(testing::Message() << "held by " << holder << " of " << exchange::Size());
    RiverRun divided("2", 5, 0.2, regions);
    RiverRun whole("2", 5, 0.2);
    SetUpAndRun(divided, holder, regions, true);
    SetUpAndRun(whole, holder, regions, false);

    // The river was short: the link's cells took all it carried, and the
    // last in link order, the first in row order, nothing.
    EXPECT_GT(whole.Result("river_infiltration", 2, 6), 0.0);
    EXPECT_EQ(whole.Result("river_infiltration", 2, 5), 0.0);
    EXPECT_NEAR(whole.Model().reinfiltrationSums_[1].Value(), kDischarge, 1e-9);

    const char* const names[] = {"theta", "hydraulic_heads", "q_down", "groundwater_level", "groundwater_distance",
                                 "baseflow", "directflow", "interflow", "groundwater_recharge", "Percolation",
                                 "river_infiltration", "river_exfiltration", "total_infiltration",
                                 "real_transpiration1"};
    for (int r = 2; r <= 3; ++r)
      for (int c = 2; c <= 9; ++c) {
        if (Owner(regions, r, c) == self) unsattest::ExpectSameCell(divided.domain, whole.domain, names, r, c);
      }
    double total = divided.Model().reinfiltrationSums_[1].Value();
    exchange::ReduceToAll(&total, 1, exchange::Reduction::kSum);
    EXPECT_EQ(total, whole.Model().reinfiltrationSums_[1].Value());

    const unsattest::UnsatProbe& m = *divided.model;
    const auto [first, last] = m.HeldRows();
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= unsattest::kColumns; ++c) {
        for (double** grid : m.cellState_.grids) {
          EXPECT_NE(grid[r][c], -987654321.0);
          EXPECT_NE(grid[r][c], 123456789.0);
        }
        for (const auto& [stack, levels] : m.cellState_.stacks)
          for (int k = 0; k < levels; ++k) {
            EXPECT_NE(stack[r][c][k], -987654321.0);
            EXPECT_NE(stack[r][c][k], 123456789.0);
          }
      }
  }
}

}  // namespace
