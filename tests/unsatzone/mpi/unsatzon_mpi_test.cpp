// The unsaturated zone's construction on 1, 2 and 3 processes: every process
// reads the section itself, ranks the same subbasins and names its own
// storage state file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../unsat_fixture.h"
#include "../worker_fixture.h"
#include "support/test_support.h"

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

TEST(UnsatSectionMpi, FreshColumnStandsInEquilibriumInOwnCellsOnly) {
  // Loam layers of 0.2, 0.3 and 0.5 m; ini_gw_level 2 puts the table into
  // layer 3 (n = 2), whose centre lies 0.25 m above the column bottom.
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.head[6] = "2   ini_gw_level";
  section.Write();
  const std::vector<std::string> regions = Regions(exchange::Size());
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, regions);
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const unsattest::UnsatProbe& m = *run.model;
  double** const slope = run.domain.Grid("tangens_beta");
  ASSERT_NE(slope, nullptr);
  const auto [first, last] = m.HeldRows();
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= unsattest::kColumns; ++c) {
      SCOPED_TRACE(testing::Message() << "r " << r << " c " << c);
      const char owner = regions[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(2 * (c - 1))];
      const double* geodetic = m.geodeticHeads_[r][c];
      const double* theta = m.theta_[r][c];
      const double* heads = m.hydraulicHeads_[r][c];
      if (owner != '0' + exchange::Rank()) {
        for (int k = 1; k <= 3; ++k) {
          EXPECT_EQ(geodetic[k], unsattest::kNodata);
          EXPECT_EQ(theta[k], unsattest::kNodata);
        }
        EXPECT_EQ(m.groundwaterLevel_[r][c], unsattest::kNodata);
        EXPECT_EQ(slope[r][c], unsattest::kNodata);
        continue;
      }
      EXPECT_EQ(geodetic[0], 500.0);
      EXPECT_NEAR(geodetic[3], 499.0, 1e-12);
      EXPECT_NEAR(theta[1], unsattest::LoamContent(0.1 + 0.3 + 0.25), 1e-3);
      EXPECT_LT(theta[1], theta[2]);
      EXPECT_EQ(theta[3], 0.43);
      for (int k = 1; k <= 2; ++k) EXPECT_NEAR(heads[k], 499.25, 1e-9) << "layer " << k;
      EXPECT_EQ(m.groundwaterLevel_[r][c], 0.0);
      EXPECT_NEAR(m.groundwaterDistance_[r][c], -1.0, 1e-12);
      EXPECT_EQ(m.thetaAtGroundwater_[r][c], theta[1]);
      EXPECT_NEAR(slope[r][c], 0.5235987755, 1e-10);
    }
  }
}

TEST(UnsatSectionMpi, PondingCapacityTurnsIntoMillimetresOnEveryProcess) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.head[2] = "1   pond";
  section.Write();
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, Regions(exchange::Size()));
  run.domain.AddGrid("pond.asc", "max_ponding_storage",
                     [](int r, int c) { return unsattest::InDomain(r, c) ? 0.05 : unsattest::kNodata; });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  double** const capacity = run.domain.Grid("max_ponding_storage");
  ASSERT_NE(run.domain.Grid("ponding_storage"), nullptr);
  // Every own cell; the other cells a process holds are not its to use.
  const std::vector<std::string> regions = Regions(exchange::Size());
  const auto [first, last] = run.model->HeldRows();
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= unsattest::kColumns; ++c) {
      SCOPED_TRACE(testing::Message() << "r " << r << " c " << c);
      const char owner = regions[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(2 * (c - 1))];
      if (owner == '0' + exchange::Rank()) { EXPECT_EQ(capacity[r][c], 50.0); }
      if (!unsattest::InDomain(r, c)) { EXPECT_EQ(capacity[r][c], unsattest::kNodata); }
    }
  }
}

// The amounts of the irrigation and the base flow are held over the own
// rows and the halo on every process, process 0 included.
TEST(UnsatSectionMpi, IrrigationAmountsAreHeldInStripsOnEveryProcess) {
  unsattest::DefaultSection(2, 1, 8).Write();
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, Regions(exchange::Size()));
  run.domain.irrigationTable.assign(2, IrrigationEntry(1));
  run.domain.irrigationTable[0].code = 1;
  run.domain.AddGrid("irr.asc", "irrigation_codes",
                     [](int r, int c) { return unsattest::InDomain(r, c) ? 1.0 : unsattest::kNodata; });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  for (const char* name : {"irrigation_amounts", "baseflow"}) {
    SCOPED_TRACE(name);
    const GridPoolEntry* entry = run.domain.Entry(name);
    ASSERT_NE(entry, nullptr);
    const auto [first, last] = run.model->HeldRows();
    EXPECT_EQ(entry->firstRow, first);
    EXPECT_EQ(entry->lastRow, last);
    if (exchange::Size() > 1) { EXPECT_LT(last - first + 1, unsattest::kRows); }
    // Own cells 0, every other cell nodata.
    const std::vector<std::string> regions = Regions(exchange::Size());
    for (int r = entry->firstRow; r <= entry->lastRow; ++r)
      for (int c = 1; c <= unsattest::kColumns; ++c) {
        const char owner = regions[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(2 * (c - 1))];
        EXPECT_EQ(entry->data[r][c], owner == '0' + exchange::Rank() ? 0.0 : unsattest::kNodata)
            << "r " << r << " c " << c;
      }
  }
}

// The records as process 0 holds them after the routing step reach every
// process unchanged, bit for bit.
TEST(UnsatSubbasinRecordsMpi, BroadcastCarriesEveryFieldBitForBit) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.Write();
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, Regions(exchange::Size()));
  for (const char* name : {"aquifer_thickness_1", "gw_storage_coeff_1"})
    run.domain.AddGrid(name, name, [](int, int) { return 1.0; });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SetGroundwaterActive(true);
  std::vector<TracerDescriptor> none(1);
  ASSERT_EQ(run.InitTracers(none), 0) << run.Console();
  riverflow_table* const records = run.model->GetRiverflowTable();
  ASSERT_NE(records, nullptr);

  std::vector<riverflow_table> expected(9);
  for (int s = 1; s <= 8; ++s) {
    riverflow_table& e = expected[static_cast<std::size_t>(s)];
    for (int k = 0; k < 10; ++k) e.flow_mm[k] = s + k / 3.0;
    e.flowm3s = -0.0;
    e.speed = 4.9e-324 * s;  // subnormal
    e.area_km2 = 1e300 / s;
    e.reinfiltration = 1.0 / 7.0;
    e.reinfiltration_sum = -s;
    e.routing_description = s;
    e.routing_element = -s;
    e.soil_offer = 2.5 * s;
  }
  if (exchange::Rank() == 0) std::memcpy(records, expected.data(), sizeof(riverflow_table) * 9);
  run.model->BroadcastSubbasinRecords();
  EXPECT_EQ(std::memcmp(records, expected.data(), sizeof(riverflow_table) * 9), 0);
}

// The river water taken in the sub-steps ends the step on process 0 as the
// step's mean summed over the processes, whatever their number: here eight
// cells, one per subbasin column, each taking 0.5 + s / 4 m3/s in sub-step 1
// and twice that in sub-step 2, by the process that holds the cell.
TEST(UnsatSubbasinRecordsMpi, StepEndLeavesTheWholeBasinsReinfiltrationOnProcessZero) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.Write();
  const std::vector<std::string> regions = Regions(exchange::Size());
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, regions);
  for (const char* name : {"aquifer_thickness_1", "gw_storage_coeff_1"})
    run.domain.AddGrid(name, name, [](int, int) { return 1.0; });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SetGroundwaterActive(true);
  std::vector<TracerDescriptor> none(1);
  ASSERT_EQ(run.InitTracers(none), 0) << run.Console();
  run.model->SetSubStepCount(2);
  riverflow_table* const records = run.model->GetRiverflowTable();
  ASSERT_NE(records, nullptr);
  // Row 2 of the basin: subbasin s in column s + 1.
  const auto holder = [&](int s) { return regions[1][static_cast<std::size_t>(2 * s)] - '0'; };
  run.model->PrepareReinfiltrationSums();
  for (int j = 1; j <= 2; ++j) {
    // As the row worker books its cells: the record's running sum and the
    // step's exact sum.
    for (int s = 1; s <= 8; ++s)
      if (holder(s) == exchange::Rank()) {
        records[s].reinfiltration += j * (0.5 + s / 4.0);
        run.model->reinfiltrationSums_[static_cast<std::size_t>(s)] += j * (0.5 + s / 4.0);
      }
    run.model->AverageSubbasinRecords();
    for (int s = 0; s <= 8; ++s) EXPECT_EQ(records[s].reinfiltration, 0.0) << s;
  }
  run.model->ReduceSubbasinRecords();
  if (exchange::Rank() == 0) {
    for (int s = 1; s <= 8; ++s) EXPECT_EQ(records[s].reinfiltration, 1.5 * (0.5 + s / 4.0)) << s;
  }
  for (int s = 0; s <= 8; ++s) EXPECT_EQ(run.model->reinfiltrationSums_[static_cast<std::size_t>(s)].Value(), 0.0) << s;
}

// The routing's lake exchange gathers the lake cells of the tracer level
// grid into process 0's grid in place, once the grid is held whole there.
TEST(UnsatTracersMpi, LevelConcentrationTakesLakeCellsOfOtherProcessesOnProcessZero) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.tail = "[lake_model]\n0   lakes off in the soil\n";
  section.Write();
  const std::vector<std::string> regions = Regions(exchange::Size());
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, regions);
  run.domain.AddGrid("flux", "concflux_tracer_1_input", [](int, int) { return 0.0; });
  const int lakeRow = 2, lakeColumn = 4;
  const int lakeSlot = run.domain.AddGrid("lakes", "lake_codes", [&](int r, int c) {
    return r == lakeRow && c == lakeColumn ? 1.0 : unsattest::kNodata;
  });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  std::vector<TracerDescriptor> rows(2);
  rows[1].name = "Chloride";
  rows[1].gwini = 2.0;
  rows[1].evaporating = 1;
  ASSERT_EQ(run.InitTracers(rows), 0) << run.Console();

  const int owner = regions[lakeRow - 1][static_cast<std::size_t>(2 * (lakeColumn - 1))] - '0';
  GridPoolEntry* entry = run.domain.Entry("concstor_tracer_1_unsatzon_model");
  ASSERT_NE(entry, nullptr);
  if (exchange::Rank() == owner) entry->data[lakeRow][lakeColumn] = 7.5;
  std::vector<std::int64_t> counts(static_cast<std::size_t>(exchange::Size()), 0);
  counts[static_cast<std::size_t>(owner)] = 1;
  const int valueSlot = static_cast<int>(entry - run.domain.Pool());
  run.model->HoldWholeOnRoot(valueSlot);
  run.model->GatherRegionCells(valueSlot, lakeSlot, counts.data(), nullptr);
  if (exchange::Rank() == 0) {
    EXPECT_EQ(entry->data[lakeRow][lakeColumn], 7.5);
    EXPECT_EQ(entry->data[3][2], 2.0);
  }
}

// Every process takes its own cells of the state files; the cells of other
// processes stay nodata.
TEST(UnsatStoredStateMpi, EveryProcessReadsItsOwnCellsOfTheStateFiles) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.storage[0] = "1   read storage";
  section.Write();
  unsattest::WriteState(3);
  const std::vector<std::string> regions = Regions(exchange::Size());
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, regions);
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const unsattest::UnsatProbe& m = *run.model;
  const auto [first, last] = m.HeldRows();
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= unsattest::kColumns; ++c) {
      SCOPED_TRACE(testing::Message() << "r " << r << " c " << c);
      const char owner = regions[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(2 * (c - 1))];
      if (owner != '0' + exchange::Rank()) {
        EXPECT_EQ(m.theta_[r][c][1], unsattest::kNodata);
        continue;
      }
      EXPECT_DOUBLE_EQ(m.theta_[r][c][3], unsattest::Cell(r, c, 3));
      EXPECT_DOUBLE_EQ(m.baseflow_[r][c], unsattest::Cell(r, c, 0) + 1000 * unsattest::UnsatProbe::kBaseflowGrid);
    }
  }
}

// The run log's start-of-run lines do not depend on the division: the
// control point's soil water in its process's log, the means in process 0's.
TEST(UnsatStartOfRunMpi, RunLogLinesAreTheSameWhateverTheDivision) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.head[71] = "2 3   control point";
  section.Write();
  const std::vector<std::string> regions = Regions(exchange::Size());
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, regions);
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  // Every cell of the fresh domain holds the same column: 0.2, 0.3 and 0.5 m.
  const int owner = regions[1][4] - '0';
  exchange::Barrier();
  char expected[200];
  if (exchange::Rank() == owner) {
    const double* theta = run.model->theta_[2][3];
    const double water = theta[1] * 0.2 + theta[2] * 0.3 + theta[3] * 0.5;
    std::snprintf(expected, sizeof expected, "soil water content (for control point r=2 c=3) at model-start: %lf mm\n",
                  1000.0 * water);
    const std::string log = testsupport::ReadFile("modell_" + std::to_string(owner) + ".log");
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    if (owner != 0) exchange::Send(&water, 1, 0, 7);
  }
  if (exchange::Rank() == 0) {
    double water = 0.0;
    if (owner != 0) exchange::Receive(&water, 1, owner, 7);
    else water = run.model->theta_[2][3][1] * 0.2 + run.model->theta_[2][3][2] * 0.3 +
                 run.model->theta_[2][3][3] * 0.5;
    std::snprintf(expected, sizeof expected, "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                  water);
    const std::string log = testsupport::ReadFile("modell_0.log");
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_NE(log.find("partly or completely glacierized cells at model-start: 0.000000 m^3/m^2\n"),
              std::string::npos);
  }
}

// The cells of the flow-time zones, which the zone-1 sums of a step are
// divided by, add up over the processes to those of the whole basin: the
// cells whose travel time reaches the zone.
TEST(UnsatFlowTimeZonesMpi, ZoneCellsAddUpToTheWholeBasin) {
  auto section = unsattest::DefaultSection(2, 4, 7);
  section.Write();
  unsattest::UnsatRun run({4, 7}, Regions(exchange::Size()));
  // Steps of 60 minutes: 1 to 3 steps, every subbasin with cells in zone 1.
  const auto steps = [](int r, int c) { return 1 + (r + c) % 3; };
  run.domain.AddGrid("flow_times", "flow_times", [&](int r, int c) {
    return unsattest::InDomain(r, c) ? 3600.0 * steps(r, c) : unsattest::kNodata;
  });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  std::vector<TracerDescriptor> none(1);
  ASSERT_EQ(run.InitTracers(none), 0) << run.Console();
  unsattest::UnsatProbe& m = *run.model;
  // Subbasin 1 (code 4) holds the even columns.
  const auto cellsReaching = [&](int s, int k) {
    double cells = 0.0;
    for (int r = 1; r <= unsattest::kRows; ++r)
      for (int c = 1; c <= unsattest::kColumns; ++c)
        if (unsattest::InDomain(r, c) && (c % 2 == 0 ? 1 : 2) == s && k >= 1 && steps(r, c) >= k) cells += 1.0;
    return cells;
  };
  for (auto* all : {&m.zoneFztQd_, &m.zoneFztQi_}) {
    std::vector<double> sums;
    for (int s = 1; s <= 2; ++s)
      for (const ZoneRecord& zone : m.FlowTimeZones(*all, 0, s)) sums.insert(sums.end(), {zone.weightSum, zone.factorWeightedSum});
    exchange::ReduceToRoot(sums.data(), static_cast<int>(sums.size()), exchange::Reduction::kSum);
    if (exchange::Rank() != 0) continue;
    std::size_t next = 0;
    for (int s = 1; s <= 2; ++s) {
      const std::size_t zones = m.FlowTimeZones(*all, 0, s).size();
      ASSERT_EQ(zones, 4u);
      for (std::size_t k = 0; k < zones; ++k, next += 2) {
        SCOPED_TRACE(testing::Message() << (all == &m.zoneFztQd_ ? "QD" : "QI") << " subbasin " << s << " zone " << k);
        const double cells = cellsReaching(s, static_cast<int>(k));
        // The direct runoff's cold start keeps no cell count.
        EXPECT_EQ(sums[next], all == &m.zoneFztQd_ ? 0.0 : cells);
        EXPECT_EQ(sums[next + 1], cells);
      }
    }
  }
}

// A state of 1440-minute steps read into 60-minute steps: every process
// spreads its own stored water over the hours in proportion to the cells of
// the whole basin reaching them. Subbasin 4 has 4 cells of one hour's
// travel in row 3 and 4 of three hours in row 2, which the processes hold
// apart: zones 1, 2 and 3 take 1/2, 1/4 and 1/4.
TEST(UnsatFlowTimeZonesMpi, StoredWaterIsSpreadByTheWholeBasinsCells) {
  auto section = unsattest::DefaultSection(2, 4, 7);
  section.Write();
  unsattest::UnsatRun run({4, 7}, Regions(exchange::Size()));
  run.domain.AddGrid("flow_times", "flow_times", [](int r, int c) {
    return unsattest::InDomain(r, c) ? (r == 2 && c % 2 == 0 ? 3.0 : 1.0) * 3600.0 : unsattest::kNodata;
  });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  std::vector<TracerDescriptor> none(1);
  ASSERT_EQ(run.InitTracers(none), 0) << run.Console();
  const double stored = exchange::Rank() + 1.0;  // this process's QD water
  const auto subbasin = [&](int s, double qd) {
    const std::string sx = std::to_string(qd), sx2 = std::to_string(2.0 * qd);
    return std::to_string(s) + " 1 (zone and maxzeit)\n1 " + sx + " 1 0.5 1 (QD)\n1 " + sx2 +
           " 1 0.5 1 (QI)\n24 (QDd)\n48 (QIi)\n";
  };
  testsupport::WriteFile(run.model->GetStorageFileName(),
                         "[unsatzon_model_v2]\n2 (number of subasins)\n1440.000 (timestep in minutes)\n4\t7\t(code)\n"
                         "60 120 (kelsqd in min)\n180 240 (kelsqi in min)\n0.5 0.5 (drainage density)\n"
                         "0.25 0.25 (inverse)\n0.8 0.9 (max. baseflow)\n0.1 0.2 (snowmelt)\n0 (number of tracers)\n"
                         "0\n" + subbasin(1, stored) + subbasin(2, 0.0) + "\n");
  unsattest::UnsatProbe& m = *run.model;
  m.ReadUnsatStorage();
  ASSERT_EQ(run.error, 0) << run.Console();
  const double share[] = {0.0, 0.5, 0.25, 0.25};
  for (std::size_t k = 1; k <= 3; ++k) {
    EXPECT_DOUBLE_EQ(m.FlowTimeZones(m.zoneFztQd_, 0, 1)[k].valueSum, share[k] * stored) << k;
    EXPECT_DOUBLE_EQ(m.FlowTimeZones(m.zoneFztQi_, 0, 1)[k].valueSum, 2.0 * share[k] * stored) << k;
  }
}

}  // namespace

// The row worker on 1, 2 and 3 processes: every own cell ends a sub-step
// with the grids and stacks the undivided domain gives it, bit for bit.
TEST(UnsatRowWorkerMpi, OwnCellsMatchTheUndividedDomain) {
  const std::vector<std::string> regions = Regions(exchange::Size());
  const auto own = [&](int r, int c) {
    return regions[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(2 * (c - 1))] == '0' + exchange::Rank();
  };
  unsattest::WorkerRun divided(unsattest::Section(3), unsattest::UniformSoil(unsattest::kLoam, 6, 0.2),
                               unsattest::kRows, unsattest::kColumns, regions);
  unsattest::WorkerRun whole(unsattest::Section(3), unsattest::UniformSoil(unsattest::kLoam, 6, 0.2));
  for (unsattest::WorkerRun* run : {&divided, &whole})
    for (int r = 2; r <= 3; ++r)
      for (int c = 2; c <= 9; ++c) {
        if (run == &divided && !own(r, c)) continue;
        run->SetDryColumn(r, c, 0.3 * (r + c));
        run->input[r][c] = 3.0 * c - 4.0 * r;
        run->potentialTranspiration[r][c] = 0.05 * r;
      }
  for (int j = 1; j <= 2; ++j) {
    divided.SubStep(j);
    whole.SubStep(j);
  }
  const char* const names[] = {"theta", "hydraulic_heads", "q_down", "groundwater_level", "groundwater_distance",
                               "Theta_in_GWLEVEL", "baseflow", "SB_1_grid", "SB_2_grid", "ROOTgrid",
                               "MeanThetaInRootZone", "directflow", "interflow", "groundwater_recharge",
                               "Percolation", "Capillar_Uprise", "infiltration_excess", "total_infiltration",
                               "macropore_infiltration", "number_of_substeps", "real_transpiration1"};
  int compared = 0;
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 9; ++c) {
      if (!own(r, c)) continue;
      ++compared;
      unsattest::ExpectSameCell(divided.domain, whole.domain, names, r, c);
    }
  EXPECT_GT(compared, 0);
}

namespace {

// Lake cells on every process (row 3 is process 0's; row 2 that of 1 and 2
// with 3 processes): method 2 sinks each by its 0.8 m of ponding room, and
// process 0's elevation model holds every sunken cell afterwards.
TEST(UnsatLakesMpi, Method2SinksTheElevationOfEveryProcessesLakeCellsOnProcessZero) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.head[2] = "1   pond";
  section.tail = "[lake_model]\n1   lakes on\n2   method\n";
  section.Write();
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, Regions(exchange::Size()));
  run.domain.AddGrid("pondmax.asc", "max_ponding_storage", [&](int r, int c) {
    return run.domain.Inside(r, c) ? 0.8 : unsattest::kNodata;
  });
  const auto lake = [](int r, int c) { return (r == 2 && (c == 3 || c == 7)) || (r == 3 && c == 5); };
  run.domain.AddGrid("lakes.asc", "lake_codes", [&](int r, int c) { return lake(r, c) ? 1.0 : unsattest::kNodata; });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.model->lakeSwitch_, 1);
  const GridPoolEntry& elevation = run.domain.Pool()[2];
  ASSERT_EQ(*elevation.shortName, "elevation_model");
  if (exchange::Rank() == 0) {
    for (int r = 2; r <= 3; ++r)
      for (int c = 2; c <= 9; ++c) EXPECT_NEAR(elevation.data[r][c], lake(r, c) ? 499.2 : 500.0, 1e-12) << r << c;
  }
  const std::vector<std::string> regions = Regions(exchange::Size());
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 9; ++c) {
      if (regions[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(2 * (c - 1))] - '0' != exchange::Rank())
        continue;
      EXPECT_EQ(run.model->groundwaterLevel_[r][c] == 1.0, lake(r, c)) << r << c;
      if (lake(r, c)) { EXPECT_EQ(run.model->theta_[r][c][1], 0.43); }
    }
}

// Rows shared by two processes: each moves the table of its own cells only;
// the other process's cells of the row (no soil state here) keep their
// values, so that no result depends on the division.
TEST(UnsatExternalTableMpi, EveryProcessMovesTheTableOfItsOwnCellsOnly) {
  unsattest::DefaultSection(2, 1, 8).Write();
  unsattest::UnsatRun run({1, 2, 3, 4, 5, 6, 7, 8}, Regions(exchange::Size()));
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  unsattest::UnsatProbe& m = *run.model;
  double** external = run.domain.Grid("GWTableExtern");
  double** balance = run.domain.Grid("Balance");
  const auto [first, last] = m.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= unsattest::kColumns; ++c) {
      external[r][c] = 500.0 - 0.1;
      balance[r][c] = 7.0;
    }
  m.BindGroundwaterStorageCoeff(0.0);
  const std::vector<std::string> regions = Regions(exchange::Size());
  for (int r = m.firstOwnRow_; r <= m.lastOwnRow_; ++r)
    for (int c = 2; c <= 9; ++c) {
      if (r < 2 || r > 3) continue;
      const bool own = regions[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(2 * (c - 1))] - '0' ==
                       exchange::Rank();
      if (own) {
        // A fresh column's table lies 0.5 m deep: it rises by 0.4 m.
        EXPECT_GT(balance[r][c], 0.0) << r << c;
        EXPECT_NEAR(m.groundwaterDistance_[r][c], -0.1, 1e-12);
      } else {
        EXPECT_EQ(balance[r][c], 7.0) << r << c;
        EXPECT_EQ(m.theta_[r][c][1], unsattest::kNodata) << r << c;
      }
    }
}

// The last count numbers of a written ASCII grid or stack: its values in
// row, column (and level) order.
std::vector<double> TrailingValues(const std::string& path, std::size_t count) {
  std::istringstream in(testsupport::ReadFile(path));
  std::vector<double> values;
  for (std::string word; in >> word;) {
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') values.push_back(value);
  }
  if (values.size() < count) return {};
  return std::vector<double>(values.end() - static_cast<std::ptrdiff_t>(count), values.end());
}

// One day of the pre-SpinUp at -c deg C in column c: every process's cells
// reach the written freezing degree days and the permafrost profile (TTOP
// = -c / (years * 365) in layer 7 of 8 layers of 0.15 m), nodata outside.
TEST(UnsatPreSpinUpMpi, WrittenGridAndStackHoldTheCellsOfEveryProcess) {
  SoilRecord soil = unsattest::UniformSoil(unsattest::kLoam, 8, 0.15);
  for (auto* values : {&soil.DryDensity, &soil.DryHeatCapacity, &soil.DryThermalConduct})
    values->assign(static_cast<std::size_t>(soil.layers) + 1, -1.0);
  unsattest::UnsatSection section = unsattest::Section(3);
  section.tail = unsattest::HeatTransfer(11);
  unsattest::WorkerRun run(section, soil, unsattest::kRows, unsattest::kColumns, Regions(exchange::Size()));
  run.domain.writeAsciiGrids = true;
  run.Add("temperature", [&run](int r, int c) { return run.domain.Inside(r, c) ? -c : unsattest::kNodata; });
  run.domain.landuseTable[1].SetJulDays(std::vector<int>{1, 366});
  unsattest::UnsatProbe& m = run.Model();
  for (int hour = 1; hour <= 24; ++hour) m.AccumulatePreSpinUp(0, hour, 1, 1, 2001);
  m.FinishPreSpinUp();
  exchange::Barrier();
  if (exchange::Rank() == 0) {
    const int rows = unsattest::kRows, columns = unsattest::kColumns, levels = 8;
    const std::vector<double> fdd = TrailingValues("FreezingDegreeDays", rows * columns);
    const std::vector<double> stack =
        TrailingValues("Soil_Temperature_Stack", static_cast<std::size_t>(rows * columns * (levels + 1)));
    ASSERT_FALSE(fdd.empty()) << testsupport::ReadFile("FreezingDegreeDays");
    ASSERT_FALSE(stack.empty()) << testsupport::ReadFile("Soil_Temperature_Stack");
    const double years = 24.0 * 60.0 / 525960.0;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= columns; ++c) {
        const auto cell = static_cast<std::size_t>((r - 1) * columns + (c - 1));
        const double* T = &stack[cell * (levels + 1)];
        if (!run.domain.Inside(r, c)) {
          EXPECT_EQ(fdd[cell], unsattest::kNodata) << r << " " << c;
          EXPECT_EQ(T[7], unsattest::kNodata) << r << " " << c;
          continue;
        }
        EXPECT_NEAR(fdd[cell], c, 1e-4) << r << " " << c;
        EXPECT_NEAR(T[7], -c / (years * 365.0), 1e-3) << r << " " << c;
        EXPECT_NEAR(T[0], -c, 1e-4) << r << " " << c;
      }
  }
  exchange::Barrier();
}

}  // namespace
