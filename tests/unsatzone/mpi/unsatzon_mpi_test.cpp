// The unsaturated zone's construction on 1, 2 and 3 processes: every process
// reads the section itself, ranks the same subbasins and names its own
// storage state file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../unsat_fixture.h"

namespace {

// Highest process at the top, process 0 at the bottom.
std::vector<std::string> Regions(int processCount) {
  const std::string border = ". . . . . . . . . .";
  if (processCount >= 3) return {border, ". 2 2 2 2 1 1 1 1 .", ". 0 0 0 0 0 0 0 0 .", border};
  if (processCount == 2) return {border, ". 1 1 1 1 1 1 1 1 .", ". 0 0 0 0 0 0 0 0 .", border};
  return {border, ". 0 0 0 0 0 0 0 0 .", ". 0 0 0 0 0 0 0 0 .", border};
}

TEST(UnsatSectionMpi, EveryProcessNamesItsOwnStorageFileAndRanksTheSameSubbasins) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.table[0] = "3 8";
  section.Write();
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, Regions(exchange::Size()));
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.model->GetStorageFileName(), "state.txt_" + std::to_string(exchange::Rank()));
  const ZoneTableView& zones = run.model->GetSoilModelZones();
  ASSERT_EQ(zones.zoneCount, 8);
  EXPECT_EQ(zones.records[8].code, 8.0);
  EXPECT_EQ(run.model->subbasins_.kelsqd, (std::vector<double>{0, 60, 60, 60, 60, 60, 60, 60, 120}));
}

}  // namespace
