// The routing runs on process 0: the other processes keep the module off and
// remember the section's switch for the lake-cell exchange.
#include <mpi.h>

#include <algorithm>
#include <sstream>

#include "../../framework/decomposition_builder.h"
#include "framework/exchange.h"
#include "routing/abfluss_fixture.h"

TEST_F(RoutingModelTest, OnlyProcessZeroBuildsTheNetwork) {
  RoutingSection section;
  section.switchValue = "2";
  section.descriptions = std::string("TG 1 (AE=25, AT=1)\nOL 2 (") + kChannelValues + ")\n";
  testsupport::WriteShared("run.ctl.intern", ControlText(section));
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

// The 7 x 9 fixture divided among the processes, with grids entered in the
// pool over the rows each process holds.
class RoutingLakeMpiTest : public RoutingModelTest {
 public:
  RoutingLakeMpiTest()
      : rank_(exchange::Rank()), size_(exchange::Size()), d_(testdecomp::SevenByNineFixture(size_), rank_, size_) {
    settings_.nrows = d_.nrows();
    settings_.ncols = d_.ncols();
    settings_.firstOwnRow = d_.ownRows().first;
    settings_.lastOwnRow = d_.ownRows().second;
    settings_.rowColumnRange = d_.rowColumnRange().data();
    settings_.nodata = testdecomp::kNodata;
  }
  testdecomp::TestGrid Grid(double fill) {
    return testdecomp::TestGrid(d_.nrows(), d_.ncols(), d_.firstRow(), d_.lastRow(), fill);
  }
  void Enter(const char* name, testdecomp::TestGrid& grid) {
    GridPoolEntry& entry = pool_.Entries()[++slot_];
    entry.data = grid.data();
    entry.fileName = entry.shortName = name;
    entry.firstRow = d_.firstRow();
    entry.lastRow = d_.lastRow();
  }
  // The model of the section (written by process 0) on every process.
  std::unique_ptr<RoutingModelProbe> BuildEverywhere(const RoutingSection& section, std::int32_t& error) {
    testsupport::WriteShared("run.ctl.intern", ControlText(section));
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    error = -1;
    return std::make_unique<RoutingModelProbe>(error, *log_, registry_.Entries(), registry_.Capacity(),
                                               "routing_model", zones_, 0, settings_);
  }

  // The grids the reservoir of a lake reads: lake codes and zones nodata,
  // the bottoms at 100 m, the rest 0.
  struct LakeGrids {
    testdecomp::TestGrid lakes, maxPond, pond, zones, elevation, transpiration, rain;
  };
  LakeGrids NewLakeGrids() {
    return {Grid(testdecomp::kNodata), Grid(0.0), Grid(0.0), Grid(testdecomp::kNodata),
            Grid(100.0),               Grid(0.0), Grid(0.0)};
  }
  // The routing of subbasin 1 into reservoir 1, whose lake starts afresh with
  // VOLUME m3, built over the grids on every process.
  std::unique_ptr<RoutingModelProbe> BuildReservoirLake(LakeGrids& g, const char* volume, std::int32_t& error) {
    Enter("MPIRegions", d_.regions());
    Enter("lake_codes", g.lakes);
    Enter("max_ponding_storage", g.maxPond);
    Enter("ponding_storage", g.pond);
    Enter("zonegrid_soilmodel", g.zones);
    Enter("[elevation_model]", g.elevation);
    Enter("real_transpiration0", g.transpiration);
    Enter("precipitation", g.rain);
    RoutingSection section;
    section.observed = "observed_none.txt";
    section.descriptions = std::string("TG 1 (AE=25, AT=1)\nSP 1 (file = sp1.txt V0 = ") + volume + " C0 = 0 )\n";
    section.after += std::string(kLakeModel) + "\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 1\n\n";
    return BuildEverywhere(section, error);
  }

  static constexpr const char* kLakeModel =
      "\n[lake_model]\n1 flow control parameter\n2 a\n3 b\n4 c\n0 readgrids for lakes\n";
  const int rank_, size_;
  testdecomp::Decomposition d_;
  int slot_ = 0;
};

// Lake cells on every process: their count, the ponding storage at set-up,
// the step's gather to process 0 (the storage, the transpiration and the
// precipitation into "PrecOnLakes") and the storage sent back after it. At
// set-up the owners take process 0's storage when the lakes start from the
// grids (process 0 read them over all rows); otherwise they keep their own,
// as process 0 never filled the cells of the others.
TEST_F(RoutingLakeMpiTest, LakeCellsReachProcessZeroAndReturn) {
  using testdecomp::CellValue;
  using testdecomp::kNodata;
  using testdecomp::TestGrid;
  const int rank = rank_, size = size_;
  testdecomp::Decomposition& d = d_;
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
    slot_ = 0;
    TestGrid lakes = Grid(kNodata), pond = Grid(-1.0), transpiration = Grid(-1.0), rain = Grid(-1.0);
    heldCells([&](int r, int c) {
      if (isLake(r, c)) lakes[r][c] = 1.0;
      if (rank == 0) pond[r][c] = 100.0 + CellValue(r, c);
      if (rank != 0 && d.Valid(r, c) && d.Region(r, c) == rank) pond[r][c] = 50.0 + CellValue(r, c);
      if (d.Valid(r, c) && d.Region(r, c) == rank) rain[r][c] = CellValue(r, c) + 0.25;
    });
    Enter("MPIRegions", d.regions());
    Enter("lake_codes", lakes);
    Enter("ponding_storage", pond);
    Enter("real_transpiration0", transpiration);
    Enter("precipitation", rain);
    // The tracer concentration of the soil's storage travels with the water.
    TracerDescriptor tracers[2];
    tracers[1].name = "na_";
    settings_.tracerCount = 1;
    settings_.tracerTable = tracers;
    TestGrid concentration = Grid(-1.0);
    Enter("concstor_tracer_1_unsatzon_model", concentration);

    RoutingSection section;
    section.observed = "observed_none.txt";
    section.descriptions = std::string("TG 1 (AE=25, AT=1)\nOL 2 (") + kChannelValues + ")\n";
    section.after += "\n[lake_model]\n1 flow control parameter\n2 a\n3 b\n4 c\n" +
                     std::to_string(readGrids) + " readgrids for lakes\n";
    std::int32_t error = -1;
    auto model = BuildEverywhere(section, error);
    ASSERT_EQ(error, 0);
    double** onLakes = nullptr;
    if (rank == 0) {
      onLakes = pool_.Entries()[slot_ + 1].data;
      ASSERT_EQ(*pool_.Entries()[slot_ + 1].shortName, "PrecOnLakes");
      for (int r = 1; r <= d.nrows(); ++r)
        for (int c = 1; c <= d.ncols(); ++c) onLakes[r][c] = -1.0;
    }
    model->InitLakeCells(0);
    EXPECT_EQ(model->lakeSwitch_, 1);
    heldCells([&](int r, int c) {
      if (rank != 0 && isLake(r, c) && d.Region(r, c) == rank) {
        EXPECT_EQ(pond[r][c], (readGrids != 0 ? 100.0 : 50.0) + CellValue(r, c)) << r << "," << c;
      }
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

// A lake over cells of every process: process 0 builds its level-volume table
// from all of them, so the table is the same whatever the division.
TEST_F(RoutingLakeMpiTest, LakeTableCoversTheCellsOfEveryProcess) {
  const int rank = rank_, size = size_;
  testdecomp::Decomposition& d = d_;
  const auto isLake = [&](int r, int c) { return d.Valid(r, c) && (r + c) % 2 == 0; };
  const auto elevationOf = [](int r, int c) { return 100.0 + (r + c) % 3; };
  LakeGrids g = NewLakeGrids();
  std::vector<int> lakeRegions;
  for (int r = d.firstRow(); r <= d.lastRow(); ++r)
    for (int c = 1; c <= d.ncols(); ++c) {
      if (d.Valid(r, c)) g.zones[r][c] = 1.0;
      g.elevation[r][c] = elevationOf(r, c);
      g.maxPond[r][c] = (103.0 - elevationOf(r, c)) * 1000.0;
      if (isLake(r, c)) {
        g.lakes[r][c] = 1.0;
        lakeRegions.push_back(static_cast<int>(d.Region(r, c)));
      }
    }
  std::int32_t error = -1;
  auto model = BuildReservoirLake(g, "0", error);
  ASSERT_EQ(error, 0);
  model->InitLakeCells(0);
  if (rank == 0) {
    if (size > 1) {
      EXPECT_NE(std::find_if(lakeRegions.begin(), lakeRegions.end(), [](int p) { return p > 0; }), lakeRegions.end());
    }
    // Every entry against the volume below its level over all lake cells.
    const std::string table = testsupport::ReadFile("W_V_Table_01.dat");
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "waterlevel-volume-table lake 1");
    std::getline(lines, line);
    int entries = 0;
    double level = 0.0, volume = 0.0;
    while (lines >> level >> volume) {
      ++entries;
      double expected = 0.0;
      for (int r = 1; r <= d.nrows(); ++r)
        for (int c = 1; c <= d.ncols(); ++c)
          if (isLake(r, c)) expected += settings_.cellsize * settings_.cellsize * std::max(0.0, level - elevationOf(r, c));
      EXPECT_NEAR(volume, expected, 1e-5 * std::max(1.0, expected)) << "level " << level;
    }
    EXPECT_EQ(entries, 301);
  }
  model->Release();
  model.reset();
  log_.reset();
  MPI_Barrier(MPI_COMM_WORLD);
}

// A lake that starts afresh from its reservoir's content, with cells on every
// process: process 0 lays the content as one flat surface over all of them
// when it builds the reservoir, and after the set-up every owner holds that
// surface on its cells, whatever its soil left there or process 0 held for it.
// Lake cells: column 2 of rows 1, 2, 3, 4, 5 and 7, bottoms at 100 m (odd
// rows) and 101 m (even rows), 100 m cells; 30,000 m3 stand 0.75 m deep on
// the four low cells and leave the high ones dry.
TEST_F(RoutingLakeMpiTest, AFreshLakeStandsFlatOnTheCellsOfEveryProcess) {
  const int rank = rank_;
  testdecomp::Decomposition& d = d_;
  settings_.cellsize = 100.0;
  const auto isLake = [&](int r, int c) { return d.Valid(r, c) && c == 2; };
  const auto elevationOf = [](int r) { return r % 2 == 1 ? 100.0 : 101.0; };
  LakeGrids g = NewLakeGrids();
  bool ownsLakeCells = false;
  for (int r = d.firstRow(); r <= d.lastRow(); ++r)
    for (int c = 1; c <= d.ncols(); ++c) {
      if (d.Valid(r, c)) g.zones[r][c] = 1.0;
      g.elevation[r][c] = elevationOf(r);
      g.maxPond[r][c] = (102.0 - elevationOf(r)) * 1000.0;
      if (!isLake(r, c)) continue;
      g.lakes[r][c] = 1.0;
      // What the soil left on the owner's cells, and process 0's stale copy.
      g.pond[r][c] = d.Region(r, c) == rank ? 50.0 : -1.0;
      ownsLakeCells = ownsLakeCells || d.Region(r, c) == rank;
    }
  std::int32_t error = -1;
  auto model = BuildReservoirLake(g, "30000", error);
  ASSERT_EQ(error, 0);
  model->InitLakeCells(0);
  EXPECT_TRUE(ownsLakeCells) << "process " << rank << " holds no lake cell";
  for (int r = d.firstRow(); r <= d.lastRow(); ++r)
    for (int c = 1; c <= d.ncols(); ++c) {
      if (!isLake(r, c) || (rank != 0 && d.Region(r, c) != rank)) continue;
      EXPECT_NEAR(g.pond[r][c], r % 2 == 1 ? 750.0 : 0.0, 1e-9) << "process " << rank << ", cell " << r << "," << c;
    }
  model->Release();
  model.reset();
  log_.reset();
  MPI_Barrier(MPI_COMM_WORLD);
}
