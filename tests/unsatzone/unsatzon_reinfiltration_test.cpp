// River-link cells on one process: the packed state of a cell, the set-up
// of the ghost row and the cells of a link taking river water in link order.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "river_fixture.h"

namespace {

using unsattest::RiverRun;
using unsattest::UnsatProbe;

constexpr double kCellsize = 100.0;  // of the test domain

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every member of the packed state, as the module lists them.
std::vector<double> MemberValues(const UnsatProbe& m, int r, int c) {
  std::vector<double> values;
  for (double** grid : m.cellState_.grids) values.push_back(grid[r][c]);
  for (const auto& [stack, levels] : m.cellState_.stacks)
    for (int k = 0; k < levels; ++k) values.push_back(stack[r][c][k]);
  return values;
}

// Packing a cell and unpacking it into another makes every member of the
// second equal to the first bit for bit, NaN and nodata included; the
// length is the same for every cell and grows by K + 1 per soil stack with
// each soil layer.
TEST(CellStatePacking, UnpackedCellEqualsThePackedOneBitForBit) {
  std::vector<std::int64_t> lengths;
  for (const int layers : {5, 7}) {
    SCOPED_TRACE(layers);
    RiverRun run("2", layers);
    UnsatProbe& m = run.Model();
    const std::int64_t P = m.PackedCellLength();
    lengths.push_back(P);
    // Distinct values in every member of cell (3, 4), among them a NaN with
    // a payload and nodata.
    std::vector<double> source(static_cast<std::size_t>(P));
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = 1.0 + static_cast<double>(i) / 7.0;
    const std::uint64_t payload = 0x7ff8000000001234ULL;
    std::memcpy(&source[0], &payload, sizeof payload);
    source[1] = -9999.0;
    source.back() = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(m.UnpackCellState(3, 4, source.data(), P, 0), P);
    const std::vector<double> before = MemberValues(m, 3, 4);
    ASSERT_EQ(static_cast<std::int64_t>(before.size()), P);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(SameBits(before[i], source[i])) << i;

    std::vector<double> buffer(static_cast<std::size_t>(2 * P + 3), 0.0);
    EXPECT_EQ(m.PackCellState(3, 4, buffer.data(), static_cast<std::int64_t>(buffer.size()), 3), P + 3);
    EXPECT_EQ(m.PackCellState(2, 7, buffer.data(), static_cast<std::int64_t>(buffer.size()), P + 3), 2 * P + 3);
    EXPECT_EQ(m.UnpackCellState(4, 6, buffer.data(), static_cast<std::int64_t>(buffer.size()), 3), P + 3);
    const std::vector<double> after = MemberValues(m, 4, 6);
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(SameBits(after[i], before[i])) << i;
    EXPECT_TRUE(SameBits(m.theta_[4][6][layers], m.theta_[3][4][layers]));
    EXPECT_TRUE(SameBits(run.Result("river_links", 4, 6), run.Result("river_links", 3, 4)));
  }
  // theta, hydraulic_heads, geodetic_heads and q_down carry two more levels.
  EXPECT_EQ(lengths[1] - lengths[0], 4 * 2);
}

// A buffer too small for the cell state stops with code 1 before anything
// is written beyond it.
TEST(CellStatePacking, BufferTooSmallStopsWithCode1) {
  RiverRun run;
  UnsatProbe& m = run.Model();
  const std::int64_t P = m.PackedCellLength();
  std::vector<double> buffer(static_cast<std::size_t>(P) + 1, 7.0);
  for (const std::int64_t start : {std::int64_t{2}, std::int64_t{-1}}) {
    try {
      m.PackCellState(3, 4, buffer.data(), P + 1, start);
      ADD_FAILURE() << "no error";
    } catch (int code) {
      EXPECT_EQ(code, 1);
    }
    try {
      m.UnpackCellState(3, 4, buffer.data(), P + 1, start);
      ADD_FAILURE() << "no error";
    } catch (int code) {
      EXPECT_EQ(code, 1);
    }
  }
  for (const double value : buffer) EXPECT_EQ(value, 7.0);
  EXPECT_TRUE(run.ConsoleHas("PackCellState(): the state of the cell in row 3")) << run.Console();
}

// Interaction 0 or 1 sets up nothing; 2 and more set up the ghost row of
// the process's link cells; tracers are refused only where link cells are.
TEST(ReinfiltrationSetUp, NeedsInteraction2AndRefusesTracersWithLinkCells) {
  struct Case {
    const char* interaction;
    bool links;
    bool tracers;
    std::int32_t result;  // -1: the packed length
    int code;
  };
  for (const Case& c : {Case{"0", true, false, 0, 0}, Case{"1", true, true, 0, 0}, Case{"2", true, false, -1, 0},
                        Case{"3", false, true, 0, 0}, Case{"2", true, true, 0, 1150}}) {
    SCOPED_TRACE(testing::Message() << c.interaction << " links " << c.links << " tracers " << c.tracers);
    RiverRun run(c.interaction, 5, 0.2, {},
                 c.tracers ? std::vector<std::string>{"chloride"} : std::vector<std::string>{});
    UnsatProbe& m = run.Model();
    if (c.links) run.Link(1, 0, {{3, 5, 0}, {2, 5, 0}});
    std::int32_t result = -2;
    int code = 0;
    try {
      result = m.prepareMPIReinfiltration();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code);
    if (c.code != 0) {
      EXPECT_TRUE(run.ConsoleHas("prepareMPIReinfiltration() doesn't allow tracers yet")) << run.Console();
      continue;
    }
    EXPECT_EQ(result, c.result < 0 ? m.PackedCellLength() : c.result);
    const bool ghosts = c.result != 0;
    EXPECT_EQ(m.reinfiltration_.gridCount, ghosts ? static_cast<int>(m.cellState_.grids.size()) : 0);
    EXPECT_EQ(m.reinfiltration_.stackCount, ghosts ? static_cast<int>(m.cellState_.stacks.size()) : 0);
  }
}

// Link cells whose link order (highest first) runs against the row order:
// (3, 5), (2, 6), (2, 5); the first cellCount of them are river cells.
struct LinkRun {
  LinkRun(double discharge, std::size_t cellCount) : run("2") {
    UnsatProbe& m = run.Model();
    std::vector<std::array<int, 3>> link;
    for (std::size_t i = 0; i < cellCount; ++i) {
      const auto [r, c] = kCells[i];
      run.SetDryColumn(r, c, 10.0);
      run.River(r, c, 0.3, 5.0, 4.5e-5);
      link.push_back({r, c, 0});
    }
    run.Link(1, 0, link);
    EXPECT_EQ(m.prepareMPIReinfiltration(), m.PackedCellLength());
    m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
    run.Record().flowm3s = run.Record().soil_offer = discharge;
    run.Record().speed = 1.0;
    m.UnsatSubStep(0, 12, 1, 6, 2001, 1);
  }
  // What the i-th cell of the link took in the sub-step, m3/s.
  double Taken(std::size_t i) {
    const auto [r, c] = kCells[i];
    return run.Result("river_infiltration", r, c) / 1000.0 * kCellsize * kCellsize / 3600.0;
  }
  static constexpr std::array<std::pair<int, int>, 3> kCells{{{3, 5}, {2, 6}, {2, 5}}};
  RiverRun run;
};

// A river carrying less than the link's cells demand (each would take
// three quarters of it): the highest cell takes what it takes alone, the
// next the rest, the lowest nothing, whatever the row order; the same bit
// for bit on 1 and 4 threads. No marker value of the set-up is left in any
// member.
TEST(ReinfiltrationInLinkOrder, HighestCellTakesItsDemandFirst) {
  const double discharge = 0.2;
  LinkRun alone(discharge, 1);
  const double demand = alone.Taken(0);
  ASSERT_GT(demand, 0.5 * discharge);
  ASSERT_LT(demand, discharge);

  std::vector<std::vector<double>> byThreads;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    unsattest::ThreadSettings restore;
    omp_set_num_threads(threads);
    LinkRun scarce(discharge, 3);
    EXPECT_EQ(scarce.Taken(0), demand);
    EXPECT_NEAR(scarce.Taken(1), discharge - demand, 1e-9 * discharge);
    EXPECT_EQ(scarce.Taken(2), 0.0);
    // The step's sum holds what all took (one sub-step); the record starts
    // the next sub-step from the whole river.
    EXPECT_NEAR(scarce.run.Model().reinfiltrationSums_[1].Value(), discharge, 1e-9 * discharge);
    EXPECT_EQ(scarce.run.Record().reinfiltration, 0.0);
    std::vector<double> state;
    UnsatProbe& m = scarce.run.Model();
    for (int r = 1; r <= unsattest::kRows; ++r)
      for (int c = 1; c <= unsattest::kColumns; ++c) {
        const std::vector<double> values = MemberValues(m, r, c);
        for (const double value : values) {
          EXPECT_NE(value, -987654321.0) << r << " " << c;
          EXPECT_NE(value, 123456789.0) << r << " " << c;
        }
        state.insert(state.end(), values.begin(), values.end());
      }
    byThreads.push_back(state);
  }
  ASSERT_EQ(byThreads[0].size(), byThreads[1].size());
  EXPECT_EQ(std::memcmp(byThreads[0].data(), byThreads[1].data(), byThreads[0].size() * sizeof(double)), 0);
}

}  // namespace

namespace {

// A loam of 8 layers of 0.15 m whose thermal values the heat settings give,
// its river cells in one link: (3, 5), (2, 6), (2, 5).
struct HeatedRiverRun : RiverRun {
  explicit HeatedRiverRun(bool heat) : RiverRun(WithHeat(heat), unsattest::ThermalLoam()) {
    Add("temperature", [this](int r, int c) { return domain.Inside(r, c) ? 6.0 : unsattest::kNodata; });
    domain.landuseTable[1].SetJulDays(std::vector<int>{1, 366});
    for (int r = 1; r <= unsattest::kRows; ++r)
      for (int c = 1; c <= unsattest::kColumns; ++c)
        if (domain.Inside(r, c)) domain.Grid("river_links")[r][c] = 0.0;
    std::vector<std::array<int, 3>> link;
    for (const auto& [r, c] : kCells) {
      SetDryColumn(r, c, 10.0);
      River(r, c, 0.3, 5.0, 4.5e-5);
      link.push_back({r, c, 0});
    }
    Link(1, 0, link);
    EXPECT_EQ(Model().prepareMPIReinfiltration(), Model().PackedCellLength());
  }
  static unsattest::UnsatSection WithHeat(bool heat) {
    unsattest::UnsatSection section = Section("2", 3);
    if (heat) section.tail = unsattest::HeatTransfer(11);
    return section;
  }
  // What the cells' columns took from the river in the last sub-step, m3.
  double SoilGain() {
    double gain = 0.0;
    for (const auto& [r, c] : kCells) gain += Result("river_infiltration", r, c) / 1000.0 * kCellsize * kCellsize;
    return gain;
  }
  static constexpr std::array<std::pair<int, int>, 3> kCells{{{3, 5}, {2, 6}, {2, 5}}};
};

// With heat transfer on a sub-step takes (at least) two inner steps; with
// it off the dynamic step count alone decides. Whatever the count, and
// whether the river limits the cells or not, the water the step's record
// takes from the river (the step's mean rate over the hour) is the water
// that entered the cells' columns, step after step, and no more than the
// river carries.
TEST(ReinfiltrationBalance, RiverLossEqualsSoilGainForAnyInnerStepCount) {
  struct Case {
    bool heat;
    double discharge;  // m3/s
  };
  for (const Case& c : {Case{false, 5.0}, Case{true, 5.0}, Case{false, 0.02}, Case{true, 0.02}}) {
    SCOPED_TRACE(testing::Message() << "heat " << c.heat << ", discharge " << c.discharge);
    HeatedRiverRun run(c.heat);
    UnsatProbe& m = run.Model();
    int innerSteps = 0;
    for (int hour = 12; hour <= 14; ++hour) {
      SCOPED_TRACE(hour);
      m.UnsatStepBegin(0, hour, 1, 6, 2001, 0);
      run.Record().flowm3s = run.Record().soil_offer = c.discharge;
      run.Record().speed = 1.0;
      m.UnsatSubStep(0, hour, 1, 6, 2001, 1);
      const double gain = run.SoilGain();
      for (const auto& [r, col] : HeatedRiverRun::kCells)
        innerSteps = std::max(innerSteps, static_cast<int>(run.Result("number_of_substeps", r, col)));
      m.UnsatStepEnd(0, hour, 1, 6, 2001, 0);
      const double loss = run.Record().reinfiltration * 3600.0;
      if (hour == 12) {
        EXPECT_GT(gain, 0.0);
      }
      EXPECT_NEAR(loss, gain, 1e-9 * gain);
      // A river too small for the bed gives no more than it carries.
      EXPECT_LE(loss, c.discharge * 3600.0 * (1.0 + 1e-12));
    }
    if (c.heat) {
      EXPECT_GE(innerSteps, 2);
    }
  }
}

}  // namespace
