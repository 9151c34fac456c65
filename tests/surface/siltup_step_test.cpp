// The silting-up step on the test domain: the built-in law against the same
// law written as statements, the water balance of a cell, the statement
// rules of method 3, its errors, and soils the law cannot handle.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "siltup_stepped.h"

namespace {

using silttest::InDomain;
using silttest::kColumns;
using silttest::kNodata;
using silttest::kRows;
using silttest::Section;
using silttest::kBuiltInLawStatements;
using silttest::RainOf;
using silttest::SiltingUpRun;
using silttest::Soil;
using silttest::SteppedRun;

TEST(SiltingUpStep, StatementsReproduceTheBuiltInLawWhateverTheThreads) {
  const int threads = omp_get_max_threads();
  SteppedRun builtIn("1", "");
  builtIn.Step(3);
  // Something happened: direct runoff on tilled cells, none on the others.
  double** runoff = builtIn.Grid("DirectRunoffSiltingUp");
  EXPECT_GT(runoff[3][2] + runoff[1][2] + runoff[4][4], 0.0);
  for (int r = 1; r <= kRows; ++r) EXPECT_EQ(runoff[r][6], 0.0);
  EXPECT_EQ(runoff[1][1], kNodata);

  for (const int n : {1, 4}) {
    SCOPED_TRACE(n);
    omp_set_num_threads(n);
    SteppedRun again("1", "");
    again.Step(3);
    EXPECT_EQ(again.snapshots, builtIn.snapshots);  // bit for bit
    SteppedRun statements("3", kBuiltInLawStatements);
    statements.Step(3);
    ASSERT_EQ(statements.snapshots.size(), builtIn.snapshots.size());
    for (std::size_t s = 0; s < builtIn.snapshots.size(); ++s)
      for (std::size_t i = 0; i < builtIn.snapshots[s].size(); ++i) {
        const double a = builtIn.snapshots[s][i], b = statements.snapshots[s][i];
        EXPECT_NEAR(b, a, 1e-12 * std::max(1.0, std::fabs(a))) << "step " << s << " value " << i;
      }
  }
  omp_set_num_threads(threads);
}

TEST(SiltingUpStep, CellWaterBalanceAndTillage) {
  SteppedRun stepped("1", "");
  double** storage = stepped.Grid("SurfStorSiltingUp");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) storage[r][c] = 5.0;  // no surface routing: counts as 0
  stepped.Step(1);
  double** input = stepped.Grid("precipitation");
  double** runoff = stepped.Grid("DirectRunoffSiltingUp");
  double** tillage = stepped.Grid("TimeSinceLastSoilTillage");
  double** energy = stepped.Grid("KineticEnergy");
  double** disposition = stepped.Grid("SiltingUpDisposition");
  double** pause = stepped.Grid("RainPause");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const double rain = RainOf(r, c);
      EXPECT_DOUBLE_EQ(input[r][c] + runoff[r][c], rain);
      EXPECT_EQ(storage[r][c], rain);
      EXPECT_EQ(pause[r][c], rain > 0.05 ? 0.0 : 1.0 / 24.0);
      if (c == 6) {  // never tilled
        EXPECT_EQ(tillage[r][c], 0.0);
        EXPECT_EQ(energy[r][c], 0.0);
        EXPECT_EQ(disposition[r][c], 0.0);
        EXPECT_EQ(runoff[r][c], 0.0);
      } else {
        EXPECT_EQ(tillage[r][c], 0.3);  // the tillage day itself
      }
    }
  // The next day counts one day since tillage.
  stepped.run.model->SiltingUpTimestep(0, 1, 2, 1, 2000);
  EXPECT_EQ(tillage[1][2], 1.0);
}

TEST(SiltingUpStep, StatementsWithoutCapacitySendAllWaterOff) {
  const struct {
    const char* what;
    const char* block;
  } cases[] = {
      {"only Z", "SiltingUpExpressions {Z=0.01;}\n"},
      // Lower-case v stays in the first part, yet V is read from it.
      {"lower-case v", "SiltingUpExpressions {v=0;Z=0.01;}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SteppedRun stepped("3", c.block);
    stepped.Step(1);
    double** runoff = stepped.Grid("DirectRunoffSiltingUp");
    double** energy = stepped.Grid("KineticEnergy");
    for (int r = 1; r <= kRows; ++r)
      for (int col = 2; col <= kColumns; ++col) {
        EXPECT_EQ(runoff[r][col], col == 6 ? 0.0 : RainOf(r, col));
        EXPECT_EQ(energy[r][col], 0.0);  // W counts as 0
      }
  }
}

TEST(SiltingUpStep, StatementErrorEndsTheStepWithCode403) {
  SteppedRun stepped("3", "SiltingUpExpressions {X=1;Z=foo(1);}\n");
  int thrown = 0;
  try {
    stepped.run.model->SiltingUpTimestep(0, 1, 1, 1, 2000);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, 403);
  EXPECT_TRUE(stepped.run.ConsoleHas("\n-----------------error------------\nin instance SiltingUpModel\n"
                                     "expression Z=foo(1) could not be parsed correctly. Parser message: Error: "
                                     "Unknown function foo (col"))
      << stepped.run.Console();
}

TEST(SiltingUpStep, SoilWithoutSandKeepsItsWaterWithOneWarning) {
  SteppedRun stepped("1", "", {Soil(0.0, 0.8, 0.2, 0.0)});
  stepped.Step(3);
  double** runoff = stepped.Grid("DirectRunoffSiltingUp");
  double** input = stepped.Grid("precipitation");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      EXPECT_EQ(runoff[r][c], 0.0);
      EXPECT_FALSE(std::isnan(input[r][c]));
    }
  const std::string console = stepped.run.Console();
  const std::string warning = "the infiltration capacity is not a finite number in 20 cells";
  EXPECT_NE(console.find(warning), std::string::npos) << console;
  EXPECT_EQ(console.find(warning), console.rfind(warning));
}

// With the surface routing's grid present, even as a stack only, the water
// left on the surface joins the step's water.
TEST(SiltingUpStep, SurfaceRoutingKeepsTheSurfaceWater) {
  for (const bool stackOnly : {false, true}) {
    SCOPED_TRACE(stackOnly);
    double*** stack = nullptr;
    double** dummy[1] = {nullptr};
    SteppedRun stepped("1", "", {}, [&](silttest::SiltingUpDomain& domain) {
      GridPoolEntry& entry = domain.Entry(domain.AddZoneCellGrid("SurfaceRoutingWeights", 1.0));
      if (stackOnly) {
        stack = dummy;
        entry.stack = stack;
        entry.data = nullptr;
      }
      domain.AddZoneCellGrid("after_the_routing");  // a later grid the plain look-up would stop before
    });
    double** storage = stepped.Grid("SurfStorSiltingUp");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) storage[r][c] = 5.0;
    stepped.Step(1);
    double** input = stepped.Grid("precipitation");
    double** runoff = stepped.Grid("DirectRunoffSiltingUp");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) {
        EXPECT_EQ(storage[r][c], RainOf(r, c) + 5.0);
        EXPECT_DOUBLE_EQ(input[r][c] + runoff[r][c], RainOf(r, c) + 5.0);
      }
  }
}

// Both tables hold the mean per subbasin of the step, of the cells' own
// values or, with response units (each row one, its master in column 2), of
// the values the members take from their masters after the cell loop.
TEST(SiltingUpStep, StatisticsHoldTheSubbasinMeans) {
  for (const bool units : {false, true}) {
    SCOPED_TRACE(units ? "response units" : "cells");
    const auto prepare = [units](silttest::SiltingUpDomain& domain) {
      if (!units) return;
      domain.responseUnits = true;
      domain.AddGrid("hru.asc", "HydrologicResponseUnits", [](int r, int c) { return InDomain(r, c) ? r : kNodata; });
      domain.AddGrid("master.asc", "MasterHydrologicResponseUnits",
                     [](int r, int c) { return InDomain(r, c) && c == 2 ? r : kNodata; });
    };
    SteppedRun stepped("1", "", {}, prepare, {}, false, "2001");
    stepped.Step(1);
    const std::pair<const char*, int> tables[] = {{"SiltingUpDisposition", siltingupclass::kDispositionTable},
                                                  {"DirectRunoffSiltingUp", siltingupclass::kDirectRunoffTable}};
    for (const auto& [name, table] : tables) {
      SCOPED_TRACE(name);
      double** grid = stepped.Grid(name);
      const std::vector<double>& line = stepped.run.model->statistics_[table].table->LastLineValues();
      ASSERT_GE(line.size(), 9u);
      for (int zone = 1; zone <= 8; ++zone) {
        double sum = 0.0;
        int cells = 0;
        for (int r = 1; r <= kRows; ++r)
          for (int c = 2; c <= kColumns; ++c)
            if (silttest::ZoneOf(r, c) == zone) sum += grid[r][c], ++cells;
        EXPECT_NEAR(line[static_cast<std::size_t>(zone)], sum / cells, 1e-9 * std::max(1.0, sum)) << zone;
      }
    }
  }
}

// The date look-up of the land-use records ends the step with its code.
TEST(SiltingUpStep, LanduseDateErrorsPassThrough) {
  SteppedRun stepped("1", "");
  int thrown = 0;
  try {
    stepped.run.model->SiltingUpTimestep(0, 1, 400, 1, 2000);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, 150);
}

// Each row is one response unit whose master is the cell in column 2; the
// other cells, untilled column 6 among them, take the master's values.
TEST(SiltingUpStep, ResponseUnitMembersTakeTheirMastersValues) {
  SteppedRun stepped("1", "", {}, [](silttest::SiltingUpDomain& domain) {
    domain.responseUnits = true;
    domain.AddGrid("hru.asc", "HydrologicResponseUnits", [](int r, int c) { return InDomain(r, c) ? r : kNodata; });
    domain.AddGrid("master.asc", "MasterHydrologicResponseUnits",
                   [](int r, int c) { return InDomain(r, c) && c == 2 ? r : kNodata; });
  });
  stepped.Step(1);
  for (const char* name : {"SurfStorSiltingUp", "TimeSinceLastSoilTillage", "RainPause", "KineticEnergy",
                           "SiltingUpDisposition", "precipitation", "DirectRunoffSiltingUp"}) {
    double** grid = stepped.Grid(name);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 3; c <= kColumns; ++c) EXPECT_EQ(grid[r][c], grid[r][2]) << name << " " << r << "," << c;
  }
  EXPECT_EQ(stepped.Grid("TimeSinceLastSoilTillage")[1][6], 0.3);  // untilled itself
}

// One tracer that evaporates and one that does not, both brought by the
// rain at concentration 2.
TEST(SiltingUpStep, TracersFollowTheDirectRunoff) {
  SteppedRun stepped("1", "", {}, [](silttest::SiltingUpDomain& domain) {
    domain.AddZoneCellGrid("concflux_tracer_1_input", 2.0);
    domain.AddZoneCellGrid("concflux_tracer_2_input", 2.0);
  });
  TracerDescriptor rows[3];
  for (int i = 1; i <= 2; ++i) {
    rows[i].name = i == 1 ? "ev_" : "ne_";
    rows[i].evaporating = i == 1 ? 1 : 0;
    rows[i].max_conc = 1.0;
    rows[i].half_time = -9999.0;
    rows[i].path = "./";
    rows[i].statext = "sta";
    rows[i].gridext = "asc";
  }
  std::int32_t err = -1;
  stepped.run.model->InitModuleTracers(err, 2, rows, stepped.run.domain.Registry().Entries(),
                                       stepped.run.domain.Registry().Capacity());
  ASSERT_EQ(err, 0) << stepped.run.Console();
  stepped.Step(1);
  const ModuleTracer& evaporating = stepped.run.model->tracerTable_[1];
  const ModuleTracer& solute = stepped.run.model->tracerTable_[2];
  double** runoff = stepped.Grid("DirectRunoffSiltingUp");
  int cellsWithRunoff = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const double rain = RainOf(r, c), q = runoff[r][c];
      if (rain > 0.0) { EXPECT_DOUBLE_EQ(evaporating.storage.rows[r][c], 2.0); }  // the rain's own concentration
      if (q <= 0.0) continue;
      ++cellsWithRunoff;
      EXPECT_DOUBLE_EQ(evaporating.flux.rows[r][c], 2.0);
      // The solute's amount 2 * rain: the share rain / (q + rain) of it leaves,
      // capped at max_conc per mm.
      const double moved = std::min(rain * 1.0, rain * 2.0 * rain / (q + rain));
      EXPECT_DOUBLE_EQ(solute.flux.rows[r][c], moved / q);
      EXPECT_DOUBLE_EQ(solute.storage.rows[r][c], 2.0 * rain - moved);
    }
  EXPECT_GT(cellsWithRunoff, 0);
  stepped.run.model->ReleaseTracerGrids();  // as the application does at the end
}

}  // namespace
