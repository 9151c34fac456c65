// The groundwater model's set-up on 1, 2 and 3 processes: every grid is held
// over the rows the process holds, with the values a one-process run has in
// the own rows and, where the grid carries them, in the boundary rows.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "../gw_fixture.h"

namespace {

using gwtest::Elevation;
using gwtest::GroundwaterProbe;
using gwtest::GroundwaterRun;
using gwtest::InDomain;
using gwtest::kColumns;
using gwtest::kNodata;
using gwtest::Section;

// Highest process at the top, process 0 at the bottom.
std::vector<std::string> Regions(int processCount) {
  // Process 0 takes the two lowest rows here, as four rows do not divide evenly by three: row 1
  // belongs to process 2, row 2 to process 1, rows 3 and 4 to process 0. The first column is "."
  // in each map, so it has no owner.
  if (processCount >= 3) return {". 2 2 2 2", ". 1 1 1 1", ". 0 0 0 0", ". 0 0 0 0"};
  if (processCount == 2) return {". 1 1 1 1", ". 1 1 1 1", ". 0 0 0 0", ". 0 0 0 0"};
  return {". 0 0 0 0", ". 0 0 0 0", ". 0 0 0 0", ". 0 0 0 0"};
}

// Compares the grids right after Build, before any time step, with values worked out from the
// fixture's elevation, layer thickness and conductivities. Row numbers are those of the undivided
// grid on each process, so one formula serves for all of them.
TEST(GroundwaterGridsMpi, GridsHoldTheUndividedValuesInOwnAndBoundaryRows) {
  Section section;
  section.Write();
  GroundwaterRun run(2, Regions(exchange::Size()));
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const auto [first, last] = run.domain.HeldRows();
  const auto [ownFirst, ownLast] = run.domain.OwnRows();
  // The own rows widened by one row on each side, but kept within 1 to kRows. With 3 processes,
  // process 1 owns row 2 and checks rows 1 to 3, while process 0 owns rows 3 and 4 and checks 2 to
  // 4.
  const int boundaryFirst = ownFirst > 1 ? ownFirst - 1 : ownFirst;
  const int boundaryLast = ownLast < gwtest::kRows ? ownLast + 1 : ownLast;
  for (int l = 1; l <= 2; ++l) {
    const std::string n = std::to_string(l);
    const double thickness = l == 1 ? gwtest::kProfileThickness : 10.0;
    struct Expected {
      std::string name;
      bool boundaryRows;
      // The arguments are row, column, layer thickness and layer number. A plain function pointer
      // accepts only lambdas without captures, so thickness and layer have to be passed in rather
      // than taken from the loop.
      double (*value)(int, int, double, int);
    };
    // Heads start 1.0 below the surface, and the transmissivities use the thickness less that 1.0.
    // For layer 2, with thickness 10, this gives 9 * 1e-4 = 9e-4 in x and 9 * 2e-4 = 1.8e-3 in y.
    const Expected expected[] = {
        {"gw_head_" + n, true, [](int r, int c, double, int) { return Elevation(r, c) - 1.0; }},
        {"gw_head_old_" + n, true, [](int r, int c, double, int) { return Elevation(r, c) - 1.0; }},
        {"gw_head_old_old_" + n, true, [](int r, int c, double, int) { return Elevation(r, c) - 1.0; }},
        {"gw_transmissivity_x_" + n, true, [](int, int, double b, int) { return (b - 1.0) * 1e-4; }},
        {"gw_transmissivity_y_" + n, true, [](int, int, double b, int) { return (b - 1.0) * 2e-4; }},
        {"gw_flow_x_" + n, true, [](int, int, double, int) { return 0.0; }},
        {"gw_balance" + n, false, [](int, int, double, int) { return 0.0; }},
        {"aquifer_upper_limit" + n, true,
         [](int r, int c, double, int layer) { return Elevation(r, c) - (layer == 2 ? gwtest::kProfileThickness : 0.0); }},
    };
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.name);
      const GridPoolEntry& entry = run.domain.Entry(run.domain.Slot(e.name));
      ASSERT_NE(entry.data, nullptr);
      EXPECT_EQ(entry.firstRow, first);
      EXPECT_EQ(entry.lastRow, last);
      // The balance grid is compared in the own rows only, since its boundary rows are not
      // expected to carry values. The other grids must also match in the neighbouring rows.
      const int from = e.boundaryRows ? boundaryFirst : ownFirst, to = e.boundaryRows ? boundaryLast : ownLast;
      for (int r = from; r <= to; ++r)
        for (int c = 1; c <= kColumns; ++c)
          EXPECT_DOUBLE_EQ(entry.data[r][c], InDomain(r, c) ? e.value(r, c, thickness, l) : kNodata) << r << "," << c;
    }
  }
  // Layer 1's thickness is the soil profile also in the boundary rows.
  double** const one = run.domain.Data("aquifer_thickness_1");
  // Starts at column 2 because column 1 lies outside the domain in every row.
  for (int r = boundaryFirst; r <= boundaryLast; ++r)
    for (int c = 2; c <= kColumns; ++c) EXPECT_EQ(one[r][c], gwtest::kProfileThickness) << r << "," << c;
  (void)model;
  run.Finish();
  exchange::Barrier();
}

// The two cells lie in the top and the bottom row, which have different owners as soon as there
// are two processes, so neither owner alone can arrive at the count of 2.
TEST(GroundwaterGridsMpi, MissingInputCellsAreCountedOverAllProcesses) {
  Section section;
  section.Write();
  GroundwaterRun run(2, Regions(exchange::Size()));
  double** const kx = run.domain.Data("gw_k_x_2");
  const auto [first, last] = run.domain.GridRows();
  // The marks go in before Build, which does the counting. Each process writes only to rows its
  // grid has, as other row indices would fall outside its memory. Where a row is also held as a
  // neighbour's boundary row, the expected total still stays 2.
  for (int r : {1, 4})
    if (r >= first && r <= last) kx[r][3] = kNodata;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // The message is looked for on process 0 only; the other processes check just that the build
  // succeeded.
  if (exchange::Rank() == 0) {
    EXPECT_TRUE(run.ConsoleHas("2 cells of the model domain have no value in gw_k_x_2")) << run.Console();
  }
  run.Finish();
  exchange::Barrier();
}

TEST(GroundwaterControlPointMpi, OnlyTheOwnerOfTheCellWritesTheSeries) {
  Section section;
  section.controlPoint = "1 3";  // a cell of the highest process
  section.Write();
  GroundwaterRun run(2, Regions(exchange::Size()));
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->currentDate_ = {0, 6, 3, 2, 2001};
  run.model->RecordControlPointFluxes();
  run.model->SetStatus(1);
  run.model->FlushOutputs();
  run.Finish();
  // The file is read by every process, so all wait here until the owner of the cell has finished
  // its run.
  exchange::Barrier();
  const std::string text = testsupport::ReadFile("cp.txt");
  // No time step is run, so the expected heads are still the initial ones, 1.0 below the surface
  // of each cell.
  const double h = Elevation(1, 3) - 1.0, east = Elevation(1, 4) - 1.0, south = Elevation(2, 3) - 1.0,
               west = Elevation(1, 2) - 1.0;
  char line[256];
  // The order is the cell itself, north, east, south, west, then a final 0. Row 1 has no northern
  // neighbour, hence -8888 in that place.
  std::snprintf(line, sizeof line, "\t%g\t%g\t%g\t%g\t%g\t%g", h, -8888.0, east, south, west, 0.0);
  // Skips the first line and compares all the rest, so a second record from another process would
  // fail the test. The values appear twice because both layers start with the same heads.
  EXPECT_EQ(text.substr(text.find('\n') + 1), std::string("2001\t2\t3\t6") + line + line + "\n");
  exchange::Barrier();
}

}  // namespace

namespace {

// Whole rows per process, highest process at the top.
std::vector<std::string> RowRegions(int processCount) {
  std::vector<std::string> rows;
  for (int r = 1; r <= 8; ++r) {
    // With 3 processes, rows 1 and 2 go to process 2, rows 3 to 5 to process 1 and rows 6 to 8 to
    // process 0. With 2 processes the cut lies between rows 4 and 5.
    const int owner = processCount >= 3 ? (r <= 2 ? 2 : r <= 5 ? 1 : 0) : processCount == 2 ? (r <= 4 ? 1 : 0) : 0;
    std::string line = ".";
    for (int c = 2; c <= 6; ++c) line += " " + std::to_string(owner);
    rows.push_back(line);
  }
  return rows;
}

// Gives layer 2 one cell each with a fixed flow, a fixed head and a different storage coefficient.
// Both runs get the same cells, and BuildBoth calls this before Build.
void PrepareAquifer(GroundwaterRun& run) {
  const auto [first, last] = run.domain.GridRows();
  auto set = [&](const char* name, int r, int c, double value) {
    if (r >= first && r <= last) run.domain.Data(name)[r][c] = value;
  };
  set("gw_boundary_fix_q_2", 4, 4, -1e-5);
  set("gw_boundary_fix_h_2", 7, 3, 395.0);
  set("gw_storage_coeff_2", 2, 5, 0.01);
}

// Builds an undivided run and a divided one of the aquifer above.
void BuildBoth(GroundwaterRun& whole, GroundwaterRun& divided) {
  for (GroundwaterRun* run : {&whole, &divided}) {
    PrepareAquifer(*run);
    run->Build();
    // A failed ASSERT leaves only this function, not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(run->error, 0) << run->Console();
  }
}

// Rows 3 and 6 are shared between two processes.
std::vector<std::string> SplitRegions(int processCount) {
  if (processCount == 1) return RowRegions(1);
  // With two processes the split row is row 4: columns 2 and 3 belong to process 1, columns 4 to 6
  // to process 0.
  if (processCount == 2)
    return {". 1 1 1 1 1", ". 1 1 1 1 1", ". 1 1 1 1 1", ". 1 1 0 0 0",
            ". 0 0 0 0 0", ". 0 0 0 0 0", ". 0 0 0 0 0", ". 0 0 0 0 0"};
  return {". 2 2 2 2 2", ". 2 2 2 2 2", ". 2 2 1 1 1", ". 1 1 1 1 1",
          ". 1 1 1 1 1", ". 1 0 0 0 0", ". 0 0 0 0 0", ". 0 0 0 0 0"};
}

// A division in whole rows and one that splits rows between processes give
// the heads, flows, balances and base flow of an undivided run, bit for bit,
// with either method.
TEST(GroundwaterSolverMpi, DividedRowsGiveTheHeadsOfAnUndividedRun) {
  for (auto* regionsOf : {&RowRegions, &SplitRegions})
    for (const char* method : {"1", "2"}) {
      SCOPED_TRACE(std::string(regionsOf == &RowRegions ? "whole rows" : "split rows") + ", method " + method);
      Section section;
      section.head = {std::string(method) + " method", "200 maxiter", "1e-7 maxerror", "0.8 alpha", "-1 sor",
                      "0 grid read parameter"};
      section.Write();
      const gwtest::Shape shape{8, 6, true, 50.0};
      // With an empty region list each process computes the whole grid, so the reference values
      // for its own cells are at hand without any exchange.
      GroundwaterRun whole(2, {}, shape);
      GroundwaterRun divided(2, regionsOf(exchange::Size()), shape);
      ASSERT_NO_FATAL_FAILURE(BuildBoth(whole, divided));
      for (GroundwaterRun* run : {&whole, &divided}) {
        run->model->SetStatus(1);
        gwtest::Steps(*run->model, 3);
      }
      const auto [first, last] = divided.domain.OwnRows();
      double** const regions = divided.domain.Data("MPIRegions");
      // In a split row the range of own rows also covers cells of another process, so ownership is
      // decided cell by cell. Without a region grid every cell counts as own.
      auto own = [&](int r, int c) { return regions == nullptr || static_cast<int>(regions[r][c]) == exchange::Rank(); };
      std::vector<std::string> grids{"baseflow"};
      for (int l = 1; l <= 2; ++l)
        for (const char* name : {"gw_head_", "gw_flow_x_", "gw_flow_y_", "gw_balance"})
          grids.push_back(name + std::to_string(l));
      for (const std::string& grid : grids)
        for (int r = first; r <= last; ++r)
          for (int c = 1; c <= shape.columns; ++c)
            if (own(r, c)) {
              // EXPECT_EQ allows no tolerance, so even a difference in the last bit fails.
              EXPECT_EQ(divided.domain.Data(grid)[r][c], whole.domain.Data(grid)[r][c]) << grid << " " << r << "," << c;
            }
      divided.Finish();
      whole.Finish();
      exchange::Barrier();
    }
}

}  // namespace

namespace {

// A radioactive solute that starts as the amount in each cell's water, so
// that it differs where the storage coefficient does.
std::vector<TracerDescriptor> DecayingSolute(const std::string& path) {
  // Entry 0 keeps its defaults; the solute sits at index 1, the number used later in the grid
  // names and in tracerTable_.
  std::vector<TracerDescriptor> rows(2);
  TracerDescriptor& row = rows[1];
  row.name = "sol";
  row.radioactive = 1;
  row.half_time = 2.0;
  row.gwini = 1.0;
  row.path = path;
  row.statext = "sta";
  row.gridext = "asc";
  row.statcode = 2001;
  return rows;
}

// Whole rows per process give the concentrations of an undivided run bit
// for bit, and the same zone tables.
TEST(GroundwaterTracersMpi, DividedRowsCarryTheSolutesOfAnUndividedRun) {
  Section section;
  section.head = {"1 method", "200 maxiter", "1e-7 maxerror", "0.8 alpha", "-1 sor", "0 grid read parameter"};
  section.Write();
  const gwtest::Shape shape{8, 6, true, 50.0};
  GroundwaterRun whole(2, {}, shape);
  GroundwaterRun divided(2, RowRegions(exchange::Size()), shape);
  ASSERT_NO_FATAL_FAILURE(BuildBoth(whole, divided));
  std::vector<TracerDescriptor> wholeRows = DecayingSolute("whole_"), dividedRows = DecayingSolute("divided_");
  for (auto [run, rows] : {std::pair{&whole, &wholeRows}, std::pair{&divided, &dividedRows}}) {
    // Starts at -1 so that the check for 0 passes only if the call has set the code.
    std::int32_t err = -1;
    run->model->InitModuleTracers(err, 1, rows->data(), run->domain.Registry(), run->domain.RegistryCapacity());
    ASSERT_EQ(err, 0) << run->Console();
    run->model->SetStatus(1);
    gwtest::Steps(*run->model, 3);
  }
  const auto [first, last] = divided.domain.OwnRows();
  for (int l = 1; l <= 2; ++l) {
    const std::string grid = "concstor_tracer_1_layer_" + std::to_string(l) + "_groundwater_flow";
    // No check of single cells is needed here, since RowRegions never splits a row.
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= shape.columns; ++c)
        EXPECT_EQ(divided.domain.Data(grid)[r][c], whole.domain.Data(grid)[r][c]) << grid << " " << r << "," << c;
    if (exchange::Rank() == 0) {
      // Each process of the undivided runs adds the same sums: the ratio
      // stands, rounded.
      const double expected = whole.model->tracerTable_[1].layers[static_cast<std::size_t>(l)].statistics->LastLineValues()[1];
      const double value = divided.model->tracerTable_[1].layers[static_cast<std::size_t>(l)].statistics->LastLineValues()[1];
      // The tolerance is relative to the expected value. It would be zero for an expected 0, and
      // two empty results would then agree, so the value must also be positive.
      EXPECT_NEAR(value, expected, 1e-12 * std::fabs(expected)) << l;
      EXPECT_GT(expected, 0.0);
    }
  }
  divided.Finish();
  whole.Finish();
  exchange::Barrier();
}

}  // namespace
