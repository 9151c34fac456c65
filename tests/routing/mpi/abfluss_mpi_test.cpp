// The routing runs on process 0: the other processes keep the module off and
// remember the section's switch for the lake-cell exchange.
#include <mpi.h>

#include "../../framework/decomposition_builder.h"
#include "framework/exchange.h"
#include "routing/abfluss_fixture.h"

TEST_F(RoutingModelTest, OnlyProcessZeroBuildsTheNetwork) {
  RoutingSection section;
  section.switchValue = "2";
  section.descriptions = std::string("TG 1 (AE=25, AT=1)\nOL 2 (") + kChannelValues + ")\n";
  if (exchange::Rank() == 0) testsupport::WriteFile("run.ctl.intern", ControlText(section));
  MPI_Barrier(MPI_COMM_WORLD);
  log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
  std::int32_t error = -1;
  auto model = std::make_unique<RoutingModelProbe>(error, *log_, registry_.Entries(), registry_.Capacity(),
                                                   "routing_model", zones_, 0, settings_);
  EXPECT_EQ(error, 0);
  if (exchange::Rank() == 0) {
    EXPECT_EQ(model->IsModuleActive(), 2);
    EXPECT_EQ(model->RoutingModelledFlag(), 1);
    EXPECT_EQ(model->elements_.size(), 2u);
  } else {
    EXPECT_EQ(model->IsModuleActive(), 0);
    EXPECT_EQ(model->RoutingModelledFlag(), 2);
    EXPECT_TRUE(model->elements_.empty());
    EXPECT_EQ(model->GetRoutingTargetArray(), nullptr);
  }
  model->Release();
  model.reset();
  log_.reset();
  MPI_Barrier(MPI_COMM_WORLD);
  if (exchange::Rank() == 0) {
    const std::string own = testsupport::ReadFile("diag_0.xml");
    EXPECT_NE(own.find("file abfluss, compiled at "), std::string::npos);
    EXPECT_NE(own.find("reading routing description 1"), std::string::npos);
    for (int rank = 1; rank < exchange::Size(); ++rank) {
      const std::string other = testsupport::ReadFile("diag_" + std::to_string(rank) + ".xml");
      EXPECT_EQ(other.find("file abfluss"), std::string::npos) << rank;
      EXPECT_EQ(other.find("reading routing description"), std::string::npos) << rank;
    }
  }
}

// Lake cells on every process: their count, the ponding storage at set-up,
// the step's gather to process 0 (the storage, the transpiration and the
// precipitation into "PrecOnLakes") and the storage sent back after it. At
// set-up the owners take process 0's storage when the lakes start from the
// grids (process 0 read them over all rows); otherwise they keep their own,
// as process 0 never filled the cells of the others.
TEST_F(RoutingModelTest, LakeCellsReachProcessZeroAndReturn) {
  using testdecomp::CellValue;
  using testdecomp::kNodata;
  using testdecomp::TestGrid;
  const int rank = exchange::Rank(), size = exchange::Size();
  testdecomp::Decomposition d(testdecomp::SevenByNineFixture(size), rank, size);
  settings_.nrows = d.nrows();
  settings_.ncols = d.ncols();
  settings_.firstOwnRow = d.ownRows().first;
  settings_.lastOwnRow = d.ownRows().second;
  settings_.rowColumnRange = d.rowColumnRange().data();
  settings_.nodata = kNodata;
  const auto isLake = [&](int r, int c) { return d.Valid(r, c) && (r * c) % 3 == 1; };
  const auto heldCells = [&](auto visit) {
    for (int r = d.firstRow(); r <= d.lastRow(); ++r)
      for (int c = 1; c <= d.ncols(); ++c) visit(r, c);
  };
  std::vector<std::int64_t> expectedCounts(static_cast<std::size_t>(size), 0);
  for (int r = 1; r <= d.nrows(); ++r)
    for (int c = 1; c <= d.ncols(); ++c)
      if (isLake(r, c)) ++expectedCounts[static_cast<std::size_t>(d.Region(r, c))];

  for (const int readGrids : {1, 0}) {
    SCOPED_TRACE(readGrids != 0 ? "lakes start from the grids" : "lakes start afresh");
    pool_.Allocate();
    TestGrid lakes(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), kNodata);
    TestGrid pond(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), -1.0);
    TestGrid transpiration(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), -1.0);
    TestGrid rain(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), -1.0);
    heldCells([&](int r, int c) {
      if (isLake(r, c)) lakes[r][c] = 1.0;
      if (rank == 0) pond[r][c] = 100.0 + CellValue(r, c);
      if (rank != 0 && d.Valid(r, c) && d.Region(r, c) == rank) pond[r][c] = 50.0 + CellValue(r, c);
      if (d.Valid(r, c) && d.Region(r, c) == rank) rain[r][c] = CellValue(r, c) + 0.25;
    });
    int slot = 0;
    auto enter = [&](const char* name, TestGrid& grid) {
      GridPoolEntry& entry = pool_.Entries()[++slot];
      entry.data = grid.data();
      entry.fileName = entry.shortName = name;
      entry.firstRow = d.firstRow();
      entry.lastRow = d.lastRow();
    };
    enter("MPIRegions", d.regions());
    enter("lake_codes", lakes);
    enter("ponding_storage", pond);
    enter("real_transpiration0", transpiration);
    enter("precipitation", rain);
    // The tracer concentration of the soil's storage travels with the water.
    TracerDescriptor tracers[2];
    tracers[1].name = "na_";
    settings_.tracerCount = 1;
    settings_.tracerTable = tracers;
    TestGrid concentration(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), -1.0);
    enter("concstor_tracer_1_unsatzon_model", concentration);

    RoutingSection section;
    section.observed = "observed_none.txt";
    section.descriptions = std::string("TG 1 (AE=25, AT=1)\nOL 2 (") + kChannelValues + ")\n";
    section.after += "\n[lake_model]\n1 flow control parameter\n2 a\n3 b\n4 c\n" +
                     std::to_string(readGrids) + " readgrids for lakes\n";
    if (rank == 0) testsupport::WriteFile("run.ctl.intern", ControlText(section));
    MPI_Barrier(MPI_COMM_WORLD);
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    std::int32_t error = -1;
    auto model = std::make_unique<RoutingModelProbe>(error, *log_, registry_.Entries(), registry_.Capacity(),
                                                     "routing_model", zones_, 0, settings_);
    ASSERT_EQ(error, 0);
    double** onLakes = nullptr;
    if (rank == 0) {
      onLakes = pool_.Entries()[slot + 1].data;
      ASSERT_EQ(*pool_.Entries()[slot + 1].shortName, "PrecOnLakes");
      for (int r = 1; r <= d.nrows(); ++r)
        for (int c = 1; c <= d.ncols(); ++c) onLakes[r][c] = -1.0;
    }
    model->InitLakeCells(0);
    EXPECT_EQ(model->lakeSwitch_, 1);
    heldCells([&](int r, int c) {
      if (rank != 0 && isLake(r, c) && d.Region(r, c) == rank)
        EXPECT_EQ(pond[r][c], (readGrids != 0 ? 100.0 : 50.0) + CellValue(r, c)) << r << "," << c;
    });

    // The step on every process: the owners know their cells' values.
    heldCells([&](int r, int c) {
      if (!isLake(r, c) || d.Region(r, c) != rank) return;
      pond[r][c] = 200.0 + CellValue(r, c) + rank;
      transpiration[r][c] = 300.0 + CellValue(r, c);
      concentration[r][c] = 500.0 + CellValue(r, c);
    });
    model->GatherLakeCells();
    if (rank == 0) {
      for (int r = 1; r <= d.nrows(); ++r)
        for (int c = 1; c <= d.ncols(); ++c) {
          if (!isLake(r, c)) {
            EXPECT_EQ(onLakes[r][c], -1.0) << r << "," << c;
            continue;
          }
          EXPECT_EQ(pond[r][c], 200.0 + CellValue(r, c) + d.Region(r, c)) << r << "," << c;
          EXPECT_EQ(transpiration[r][c], 300.0 + CellValue(r, c)) << r << "," << c;
          EXPECT_EQ(concentration[r][c], 500.0 + CellValue(r, c)) << r << "," << c;
          EXPECT_EQ(onLakes[r][c], CellValue(r, c) + 0.25) << r << "," << c;
          pond[r][c] = 400.0 + CellValue(r, c);  // what the reservoirs leave
          concentration[r][c] = 700.0 + CellValue(r, c);
        }
    }
    model->ScatterLakeCells();
    heldCells([&](int r, int c) {
      if (!isLake(r, c) || d.Region(r, c) != rank) return;
      EXPECT_EQ(pond[r][c], 400.0 + CellValue(r, c)) << r << "," << c;
      EXPECT_EQ(concentration[r][c], 700.0 + CellValue(r, c)) << r << "," << c;
    });
    model->Release();
    model.reset();
    log_.reset();
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) {
      const std::string own = testsupport::ReadFile("diag_0.xml");
      for (int p = 0; p < size; ++p)
        EXPECT_NE(own.find("lakeCellsPerMPIRank[" + std::to_string(p) + "] " +
                           std::to_string(expectedCounts[static_cast<std::size_t>(p)])),
                  std::string::npos)
            << own;
    }
  }
}
