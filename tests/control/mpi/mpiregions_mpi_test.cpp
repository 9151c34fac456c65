// The domain division on 1, 2 and 3 real processes: the division itself,
// speed files and weights, river links, the halo lists checked by brute
// force, the row-strip exchange over the tables it made, and its failures.
#include <mpi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/division_fixture.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/exchange.h"
#include "support/test_support.h"

namespace {

using divisiontest::CellValues;
using divisiontest::DivisionDefaults;
using divisiontest::kNodata;

using testsupport::WriteShared;

constexpr int kLinkId = 7;

// Every process runs the same test body, and a division needs all of them, so no call that
// divides, gathers or broadcasts may stand inside a branch for one rank. Only the checks of the
// console text are limited to process 0.
class MpiDivision : public ::testing::Test {
 protected:
  MpiDivision() : rank_(exchange::Rank()), size_(exchange::Size()) { pool_.Allocate(); }

  // The path is made absolute because DivideWithSpeed changes the working directory before Divide
  // reads the control file; a relative name would then be looked up in the process's own
  // directory.
  std::unique_ptr<DivisionDefaults> Make(const std::string& controlFile = "run.ctl") {
    std::int32_t status = -1;
    auto object = std::make_unique<DivisionDefaults>(
        status, log_, std::filesystem::absolute(controlFile).string(), pool_.Handle());
    EXPECT_EQ(status, 0);
    return object;
  }

  // Divides with the working directory of each process holding its own speed
  // file (no file when the text is empty); returns the thrown code or 0.
  int DivideWithSpeed(DivisionDefaults& object, const std::function<std::string(int)>& speedText) {
    const auto home = std::filesystem::current_path();
    // Each process gets a directory of its own, p0, p1 and so on, because the speed file has the
    // same name for all of them and the processes share the home directory.
    const auto own = home / ("p" + std::to_string(rank_));
    std::filesystem::create_directories(own);
    if (!speedText(rank_).empty()) testsupport::WriteFile((own / "MpiSpeedFactor.dat").string(), speedText(rank_));
    std::filesystem::current_path(own);
    int code = 0;
    // Failures of the division arrive as thrown int codes. Catching them here lets the working
    // directory be restored before the test goes on, so that later relative paths still start from
    // home.
    try {
      object.Divide();
    } catch (int thrown) {
      code = thrown;
    }
    std::filesystem::current_path(home);
    return code;
  }
  // Equal times in every speed file give equal weights, and with a file present the division does
  // not have to time its benchmark.
  int DivideEqually(DivisionDefaults& object) {
    return DivideWithSpeed(object, [](int) { return std::string("1\n"); });
  }

  // The console lines without the "(mpi-rank  0) " prefix of the MPI program.
  bool Logged(const std::string& text) {
    std::string plain = console_.Text();
    const std::string prefix = "(mpi-rank  0) ";
    // After an erase the rest of the text moves up to position at, so the search goes on from
    // there without skipping anything. With the prefixes gone, an expected text may span several
    // lines.
    for (auto at = plain.find(prefix); at != std::string::npos; at = plain.find(prefix, at)) plain.erase(at, prefix.size());
    return plain.find(text) != std::string::npos;
  }

  int rank_, size_;
  // Declared ahead of log_, the capture is in place before the log is constructed and is destroyed
  // after it.
  diaglogtest::ConsoleCapture console_;
  DiagnosticsLog log_{"diag.xml", 4};
  GridPool pool_;
};

// 10 rows of 11 columns, the first 9 cells of the last row outside: T = 101.
CellValues Zone101() {
  // 10 x 11 = 110 cells less the 9 outside leave 101, an odd number that two processes cannot
  // share evenly.
  return divisiontest::Filled(10, 11, [](int r, int c) { return r == 10 && c <= 9 ? kNodata : 1.0; });
}

// Every process's vector, in process order, on every process.
std::vector<std::vector<StripRecord>> AllLists(const std::vector<StripRecord>& own) {
  const int size = exchange::Size();
  // Counted in 32-bit integers, not in records: the vector is sent as flat memory, which needs
  // StripRecord to stay exactly four std::int32_t without padding.
  int count = static_cast<int>(own.size()) * 4;
  std::vector<int> counts(size), offsets(size);
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < size; ++p) {
    // The lists are laid end to end in process order. With 3 records on process 0 and 2 on process
    // 1, the counts are 12 and 8, the offsets 0 and 12 and the total 20.
    offsets[p] = total;
    total += counts[p];
  }
  // The extra element keeps the buffer from being empty when no process has a record, as in a run
  // with one process.
  std::vector<std::int32_t> all(static_cast<std::size_t>(total) + 1);
  MPI_Allgatherv(own.data(), count, MPI_INT32_T, all.data(), counts.data(), offsets.data(), MPI_INT32_T,
                 MPI_COMM_WORLD);
  std::vector<std::vector<StripRecord>> lists(size);
  for (int p = 0; p < size; ++p)
    for (int i = 0; i < counts[p] / 4; ++i) {
      // The four integers are taken in the record's field order: row, first column, count, peer.
      const std::int32_t* v = &all[offsets[p] + 4 * i];
      lists[p].push_back({v[0], v[1], v[2], v[3]});
    }
  return lists;
}

// Process 0's region grid on every process.
CellValues WholeRegions(DivisionDefaults& object) {
  const int nrows = object.Nrows(), ncols = object.Ncols();
  CellValues map(static_cast<std::size_t>(nrows) + 1, std::vector<double>(static_cast<std::size_t>(ncols) + 1, kNodata));
  for (int r = 1; r <= nrows; ++r) {
    if (exchange::Rank() == 0)
      for (int c = 1; c <= ncols; ++c) map[r][c] = object.Regions()[r][c];
    // Every process runs through all rows, so the broadcasts pair up one by one. The ncols + 1
    // values include the unused index 0, which keeps the columns counted from 1.
    exchange::Broadcast(map[r].data(), ncols + 1);
  }
  return map;
}

}  // namespace

// Speed times of 1/q give the quotas q of the fixture, so the real division
// must hand out exactly the fixture's regions and the builder's tables; the
// row-strip exchange then runs over the real tables.
TEST_F(MpiDivision, MakesTheBuildersTablesAndTheExchangeRunsOnThem) {
  const auto fixture = testdecomp::SevenByNineFixture(size_);
  testdecomp::Decomposition expected(fixture, rank_, size_);
  // The number of fixture cells per region becomes that process's quota. The weights are inverse
  // to the times, so a time of 1/q gives a weight in proportion to q.
  std::vector<double> quota(size_, 0.0);
  for (int r = 1; r <= expected.nrows(); ++r)
    for (int c = 1; c <= expected.ncols(); ++c)
      if (expected.Valid(r, c)) ++quota[static_cast<int>(expected.Region(r, c))];
  auto object = Make();
  object->Load(divisiontest::ZoneFromText(fixture));
  ASSERT_EQ(DivideWithSpeed(*object, [&](int p) { return std::to_string(1.0 / quota[p]) + "\n"; }), 0);

  // The three grids added by the division are counted and take slots 3 to 5, behind the zone grid
  // and the elevation model in slots 1 and 2.
  EXPECT_EQ(object->GridCount(), 3);
  EXPECT_EQ(pool_.Entries()[3].shortName.value_or(""), "MPIRegions");
  EXPECT_EQ(pool_.Entries()[4].shortName.value_or(""), "MPIHelper");
  EXPECT_EQ(pool_.Entries()[5].shortName.value_or(""), "MPIHalo");
  EXPECT_EQ(pool_.Entries()[3].firstRow, expected.firstRow());
  EXPECT_EQ(pool_.Entries()[3].lastRow, expected.lastRow());
  EXPECT_EQ(object->OwnRows(), expected.ownRows());
  EXPECT_EQ(object->CellCounts(), expected.cellCounts());
  EXPECT_EQ(object->HaloReceive(), expected.haloReceive());
  EXPECT_EQ(object->HaloSend(), expected.haloSend());
  for (int r = expected.firstRow(); r <= expected.lastRow(); ++r) {
    for (int c = 1; c <= expected.ncols(); ++c)
      EXPECT_EQ(object->Regions()[r][c], expected.regions()[r][c]) << r << "," << c;
    // Unlike the region columns, the descriptors are compared from index 0, since that entry of a
    // row is part of the table as well.
    for (int k = 0; k <= expected.ncols(); ++k)
      EXPECT_EQ(object->Helper()[r][k], expected.descriptors()[r][k]) << "descriptor " << r << "," << k;
  }

  // Process 0 writes the division grid; its rows are the fixture's.
  object->WriteAscii();
  object->WriteProcessRegionGrid();
  if (rank_ == 0) {
    std::string rows;
    for (const std::string& line : fixture) {
      std::string row = line;
      // The search starts again from the front after each replacement; it ends because -9999
      // contains no dot.
      for (std::size_t at = row.find('.'); at != std::string::npos; at = row.find('.')) row.replace(at, 1, "-9999");
      for (char& ch : row)
        if (ch == ' ') ch = '\t';
      rows += row + "\n";
    }
    // The rows are looked up as one block inside the file, so the header lines ahead of them do
    // not matter, but the order and the separators of the rows do.
    const std::string text = testsupport::ReadFile("MPIRegions_0");
    EXPECT_NE(text.find(rows), std::string::npos) << text;
  }

  // Round trip: process 0's values reach the owners, each owner negates its
  // own cells, the halo brings the neighbours' negated values and the gather
  // brings every region's back to process 0.
  const ProcessDivision d = object->View();
  // All processes start with 0.5 in every cell and only process 0 fills in cell values, so what
  // the others hold after the scatter has come from process 0.
  testdecomp::TestGrid grid(d.nrows, d.ncols, expected.firstRow(), expected.lastRow(), 0.5);
  if (rank_ == 0)
    for (int r = 1; r <= d.nrows; ++r)
      for (int c = 1; c <= d.ncols; ++c) grid[r][c] = testdecomp::CellValue(r, c);
  exchange::ScatterGridStrips(d, grid.data(), log_);
  for (int r = expected.firstRow(); r <= expected.lastRow(); ++r)
    for (int c = 1; c <= d.ncols; ++c)
      if (expected.Region(r, c) == rank_) {
        EXPECT_EQ(grid[r][c], testdecomp::CellValue(r, c));
        // The changed sign tells the later steps apart from the scatter: a positive value in a
        // halo cell, or back on process 0, would be one that the exchange or the gather had not
        // replaced.
        grid[r][c] = -grid[r][c];
      }
  exchange::ExchangeHaloStrips(d, grid.data());
  for (int r = expected.firstRow(); r <= expected.lastRow(); ++r)
    for (int c = 1; c <= d.ncols; ++c)
      if (expected.IsHalo(r, c)) {
        EXPECT_EQ(grid[r][c], -testdecomp::CellValue(r, c)) << r << "," << c;
      }
  // The same grid is source and target: process 0's own cells are already negated in place, and
  // those of the other regions are written over its old positive values.
  exchange::GatherGridStrips(d, grid.data(), grid.data(), log_);
  if (rank_ == 0)
    for (int r = 1; r <= d.nrows; ++r)
      for (int c = 1; c <= d.ncols; ++c)
        if (expected.Valid(r, c)) {
          EXPECT_EQ(grid[r][c], -testdecomp::CellValue(r, c)) << r << "," << c;
        }
  object->Release();
}

TEST_F(MpiDivision, TwoEqualProcessesSplit101CellsFiftyFiftyOne) {
  if (size_ != 2) GTEST_SKIP() << "two processes";
  auto object = Make();
  object->Load(Zone101());
  ASSERT_EQ(DivideEqually(*object), 0);
  if (rank_ == 0) {
    EXPECT_TRUE(Logged("MPI num cells: 50 for instance: 0")) << console_.Text();
    EXPECT_TRUE(Logged("MPI num cells: 51 for instance: 1")) << console_.Text();
  }
  // An equal share is floor(101 / 2 + 0.4999) = 50, and process 1 takes the remaining 51. Process
  // 0's 50 cells are 4 in row 5, 44 in rows 6 to 9 and 2 in row 10, so both processes own part of
  // row 5. The list has one entry more than there are processes, and it stays 0.
  EXPECT_EQ(object->CellCounts(), (std::vector<std::int64_t>{50, 51, 0}));
  // 51 cells: four rows of 11 and 7 of row 5 on top for process 1.
  EXPECT_EQ(object->OwnRows(), rank_ == 1 ? std::make_pair(1, 5) : std::make_pair(5, 10));
  object->Release();
}

// All 60 link cells lie in the top rows, ahead of every regular cell.
TEST_F(MpiDivision, LinkLargerThanTheQuotaGoesWholeAndTheQuotaBecomesOne) {
  if (size_ != 2) GTEST_SKIP() << "two processes";
  WriteShared("run.ctl", "[unsatzon_model]\n1 # kind\n0\n0\n2 # re-infiltration\n");
  const CellValues zone = Zone101();
  // The cells are numbered row by row, so the link fills rows 1 to 5 (55 cells) and the first 5
  // cells of row 6.
  const CellValues links = divisiontest::Filled(10, 11, [](int r, int c) { return (r - 1) * 11 + c <= 60 ? kLinkId : kNodata; });
  auto object = Make();
  object->Load(zone, nullptr, &links);
  ASSERT_EQ(DivideEqually(*object), 0);
  if (rank_ == 0) {
    // 101 - 60 = 41 cells are regular. The link alone exceeds process 0's share of 50, so that
    // process gets a single regular cell, 61 in total, and the other 40 go to process 1.
    const std::string expectedLog = "MPI num cells: 1 for instance: 0\n + link cells: 60 for river link 7\n"
                                    "        total: 61 for instance 0\nMPI num cells: 40 for instance: 1";
    EXPECT_TRUE(Logged(expectedLog)) << console_.Text();
  }
  ASSERT_EQ(object->Links().size(), 1u);
  EXPECT_EQ(object->Links()[0]->linkProcess, 0);
  EXPECT_EQ(object->Links()[0]->cellCount, 60);
  // Process 1's region holds the whole link, which process 0 handles.
  ASSERT_EQ(object->SendTable().size(), 2u);
  ASSERT_EQ(object->ReceiveTable().size(), 2u);
  // Sending and receiving mirror each other: what process 1 lists for process 0 is what process 0
  // lists for process 1, here all 60 cells of the link.
  EXPECT_EQ(object->SendTable()[0].size(), rank_ == 1 ? 60u : 0u);
  EXPECT_EQ(object->ReceiveTable()[1].size(), rank_ == 0 ? 60u : 0u);
  // These counts follow the regions, not who handles a link: process 1's 100 cells are its 40
  // regular ones and the 60 link cells that process 0 handles.
  EXPECT_EQ(object->CellCounts(), (std::vector<std::int64_t>{1, 100, 0}));
  object->Release();
}

TEST_F(MpiDivision, WithoutActiveLinksNoProcessHasLinksOrLinkCells) {
  // A link becomes active only with both a river link grid and a fourth value of 2 in
  // [unsatzon_model]; each case takes one of these conditions away.
  const struct {
    const char* name;
    const char* control;
    bool grid;
  } cases[] = {
      {"no river_links grid", "[unsatzon_model]\n1\n1\n1\n2\n", false},
      {"fourth value not 2", "[unsatzon_model]\n1\n1\n1\n1\n", true},
      {"no [unsatzon_model]", "[model_time]\n1\n", true},
  };
  // The text for three processes serves here as a zone only, so the 43 cells are the same for any
  // process count.
  const CellValues zone = divisiontest::ZoneFromText(testdecomp::SevenByNineFixture(3));
  const CellValues links = divisiontest::Filled(7, 9, [](int r, int) { return r == 2 ? 3.0 : kNodata; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteShared("run.ctl", c.control);
    // Each case divides in a new pool, so that the grids of the case before do not occupy the
    // slots.
    GridPool pool;
    pool.Allocate();
    std::int32_t status = -1;
    DivisionDefaults object(status, log_, std::filesystem::absolute("run.ctl").string(), pool.Handle());
    object.Load(zone, nullptr, c.grid ? &links : nullptr);
    ASSERT_EQ(DivideEqually(object), 0);
    if (rank_ == 0) {
      EXPECT_TRUE(Logged("MPI regular cells: 43\nMPI river cells: 0")) << console_.Text();
      EXPECT_TRUE(Logged("After broadcasting numLinks: 0 for instance: 0")) << console_.Text();
    }
    EXPECT_TRUE(object.Links().empty());
    // The tables keep one entry per process even without links, so code that indexes them by
    // process needs no special case.
    ASSERT_EQ(object.SendTable().size(), static_cast<std::size_t>(size_));
    for (int p = 0; p < size_; ++p) {
      EXPECT_TRUE(object.SendTable()[p].empty());
      EXPECT_TRUE(object.ReceiveTable()[p].empty());
    }
    object.Release();
  }
}

TEST_F(MpiDivision, LinkCellsArriveOrderedByElevationOnEveryProcess) {
  WriteShared("run.ctl", "[unsatzon_model]\n1\n1\n1\n2\n");
  const CellValues zone = Zone101();
  // Index 0 is unused, as columns count from 1. The heights 500, 700 and 600 are out of order on
  // purpose: from high to low they give the columns 2, 3 and 1 expected below.
  const double heights[4] = {0.0, 500.0, 700.0, 600.0};
  const CellValues dem = divisiontest::Filled(10, 11, [&](int r, int c) { return r == 2 && c <= 3 ? heights[c] : 10.0; });
  const CellValues links = divisiontest::Filled(10, 11, [](int r, int c) { return r == 2 && c <= 3 ? kLinkId : kNodata; });
  auto object = Make();
  object->Load(zone, &dem, &links);
  ASSERT_EQ(DivideEqually(*object), 0);
  ASSERT_EQ(object->Links().size(), 1u);
  RiverLink& link = *object->Links()[0];
  EXPECT_EQ(link.id, kLinkId);
  EXPECT_EQ(link.cellCount, 3);
  ASSERT_EQ(link.GetCells()->size(), 3u);
  const int columns[3] = {2, 3, 1};
  for (int i = 0; i < 3; ++i) {
    const RiverLinkCell& cell = (*link.GetCells())[i];
    EXPECT_EQ(cell.elevation, heights[columns[i]]);
    EXPECT_EQ(cell.row, 2);
    EXPECT_EQ(cell.column, columns[i]);
    EXPECT_EQ(cell.indexInLink, i);
    // The process that handles a link and the one whose region holds the cell are separate fields.
    // Row 2 belongs to the last process while process 0 handles the link; with one process both
    // are 0.
    EXPECT_EQ(cell.linkProcess, 0);
    EXPECT_EQ(cell.regionProcess, size_ - 1);  // the top rows
  }
  object->Release();
}

TEST_F(MpiDivision, SpeedFilesGiveThePerformanceWeights) {
  if (size_ != 2) GTEST_SKIP() << "two processes";
  auto object = Make();
  object->Load(Zone101());
  ASSERT_EQ(DivideWithSpeed(*object, [](int p) { return std::string(p == 0 ? "0\n" : "0.5\n"); }), 0);
  if (rank_ == 0) {
    EXPECT_TRUE(Logged("received MPI wtime: 0 for instance: 0\nreceived MPI wtime: 0.5 for instance: 1"))
        << console_.Text();
    // A time of 0.5 counts as 1 / 0.5 = 2, and the time of 0 counts as 1 instead of being divided
    // by. That gives the weights 1/3 and 2/3.
    EXPECT_TRUE(Logged("MPI performance weight: 0.333333 for instance: 0\n"
                       "MPI performance weight: 0.666667 for instance: 1"))
        << console_.Text();
    // floor(101 / 3 + 0.4999) = 34
    EXPECT_TRUE(Logged("MPI num cells: 34 for instance: 0\nMPI num cells: 67 for instance: 1")) << console_.Text();
  }
  object->Release();
}

// A process so slow that its quota rounds to 0 still gets a cell, and the
// others keep theirs.
TEST_F(MpiDivision, ProcessWithZeroQuotaStillGetsACell) {
  if (size_ < 2) GTEST_SKIP() << "several processes";
  auto object = Make();
  object->Load(Zone101());
  // With two processes the slow one's share is about 101 / 10,000,000, and adding 0.4999 still
  // rounds down to 0. The division raises it to the one cell expected below.
  ASSERT_EQ(DivideWithSpeed(*object, [&](int p) { return std::string(p == size_ - 1 ? "1e7\n" : "1\n"); }), 0);
  if (rank_ == 0) {
    EXPECT_TRUE(Logged("MPI num cells: 1 for instance: " + std::to_string(size_ - 1))) << console_.Text();
  }
  for (int p = 0; p < size_; ++p) EXPECT_GE(object->CellCounts()[p], 1) << p;
  EXPECT_GE(object->OwnRows().first, 1);
  object->Release();
}

TEST_F(MpiDivision, FewerRegularCellsThanProcessesIsCode1OnEveryProcess) {
  WriteShared("run.ctl", "[unsatzon_model]\n1\n1\n1\n2\n");
  const CellValues zone = divisiontest::Filled(2, 2, [](int, int) { return 1.0; });
  // Three of the four cells belong to link 4, which leaves one regular cell. That is enough for
  // one process, hence code 0 there, but not for two or more.
  const CellValues links = divisiontest::Filled(2, 2, [](int r, int c) { return r == 2 && c == 2 ? kNodata : 4.0; });
  auto object = Make();
  object->Load(zone, nullptr, &links);
  EXPECT_EQ(DivideEqually(*object), size_ > 1 ? 1 : 0);
  if (rank_ == 0 && size_ > 1) {
    EXPECT_TRUE(Logged("when trying to create MPI-Regions: 1 cells outside river links for " + std::to_string(size_) +
                       " processes; every process needs one at least"))
        << console_.Text();
  }
  object->Release();
}

// With 0 around the links, the background cells are regular and fill every
// process's quota.
TEST_F(MpiDivision, ZeroBackgroundOfTheRiverLinkGridStillFillsEveryProcess) {
  WriteShared("run.ctl", "[unsatzon_model]\n1\n1\n1\n2\n");
  // Only the three cells with the value 2 form a link; the 0 elsewhere is not taken as a link id,
  // which leaves 101 - 3 = 98 regular cells.
  const CellValues links = divisiontest::Filled(10, 11, [](int r, int c) { return c == 5 && r <= 3 ? 2.0 : 0.0; });
  auto object = Make();
  object->Load(Zone101(), nullptr, &links);
  ASSERT_EQ(DivideEqually(*object), 0);
  if (rank_ == 0) {
    EXPECT_TRUE(Logged("MPI regular cells: 98\nMPI river cells: 3")) << console_.Text();
  }
  std::int64_t sum = 0;
  for (int p = 0; p < size_; ++p) {
    // About an equal share, less the 3-cell link that process 0 handles.
    EXPECT_GE(object->CellCounts()[p], 101 / size_ - 4) << p;
    sum += object->CellCounts()[p];
  }
  EXPECT_EQ(sum, 101);
  object->Release();
}

TEST_F(MpiDivision, ControlFileFailuresEndEveryProcessWithTheirCode) {
  const struct {
    const char* name;
    const char* control;  // null: no control file
    int code;
    const char* message;
  } cases[] = {
      {"missing control file", nullptr, 28, "Error opening "},
      {"three values only", "[unsatzon_model]\n1\n1\n1\n", 17,
       "looking for re-infiltration parameter in [unsatzon_model]"},
  };
  // The link grid is needed for these failures: the tests that load no links divide without
  // writing a control file at all.
  const CellValues links = divisiontest::Filled(10, 11, [](int r, int) { return r == 1 ? 3.0 : kNodata; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name carries the expected code, so the first case asks for run_28.ctl, which no case
    // writes, while the second writes and reads run_17.ctl.
    const std::string name = std::string("run_") + std::to_string(c.code) + ".ctl";
    if (c.control != nullptr) WriteShared(name, c.control);
    GridPool pool;
    pool.Allocate();
    std::int32_t status = -1;
    DivisionDefaults object(status, log_, std::filesystem::absolute(name).string(), pool.Handle());
    object.Load(Zone101(), nullptr, &links);
    EXPECT_EQ(DivideEqually(object), c.code);
    if (rank_ == 0) {
      EXPECT_TRUE(Logged(c.message)) << console_.Text();
    }
    object.Release();
  }
}

// Brute force over an irregular grid: the halo lists against the 8-cell
// neighbourhood, the send lists against the peers' receive lists, regions
// and cell counts against the zone grid.
TEST_F(MpiDivision, HaloListsAgreeWithABruteForceNeighbourhoodCheck) {
  const int nrows = 13, ncols = 12;
  // Holes and ragged edges, so that rows have gaps and runs end at the edge.
  const CellValues zone = divisiontest::Filled(nrows, ncols, [](int r, int c) {
    // The first term scatters single holes, for example (1, 5) with 7 + 15 = 22. The second cuts
    // columns 10 to 12 off rows 1, 5, 9 and 13, and the third opens a gap of three cells in row 6.
    const bool hole = (r * 7 + c * 3) % 11 == 0 || (c > 9 && r % 4 == 1) || (r == 6 && c >= 3 && c <= 5);
    return hole ? kNodata : 1.0;
  });
  auto object = Make();
  object->Load(zone);
  ASSERT_EQ(DivideEqually(*object), 0);
  const CellValues map = WholeRegions(*object);

  std::int64_t total = 0;
  // One entry more than there are processes, to match the length of CellCounts, whose last entry
  // is expected to be 0.
  std::vector<std::int64_t> counted(size_ + 1, 0);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (zone[r][c] == kNodata) {
        EXPECT_EQ(map[r][c], kNodata);
        continue;
      }
      ++total;
      // These two checks end the test before a value outside 0 to size_ - 1 is used as an index
      // into counted.
      ASSERT_GE(map[r][c], 0.0);
      ASSERT_LT(map[r][c], size_);
      ++counted[static_cast<int>(map[r][c])];
    }
  EXPECT_EQ(object->CellCounts(), counted);
  std::int64_t sum = 0;
  for (int p = 0; p < size_; ++p) sum += object->CellCounts()[p];
  EXPECT_EQ(sum, total);
  for (int r = object->HaloFirst(); r <= object->HaloLast(); ++r)
    for (int c = 1; c <= ncols; ++c) EXPECT_EQ(object->Regions()[r][c], map[r][c]) << r << "," << c;

  // The neighbourhood is cut off at the grid's edges and includes the cell itself, so the callers
  // rule out the process's own cells separately.
  auto touchesOwn = [&](int r, int c) {
    for (int rr = std::max(r - 1, 1); rr <= std::min(r + 1, nrows); ++rr)
      for (int cc = std::max(c - 1, 1); cc <= std::min(c + 1, ncols); ++cc)
        if (map[rr][cc] == rank_) return true;
    return false;
  };
  std::vector<std::vector<int>> covered(nrows + 1, std::vector<int>(ncols + 1, 0));
  for (const StripRecord& rec : object->HaloReceive()) {
    ASSERT_GE(rec.firstColumn, 1);
    // The bounds are asserted before covered is indexed with the record's columns, since a run
    // past the row would write outside the vector.
    ASSERT_LE(rec.firstColumn + rec.count - 1, ncols) << "record of row " << rec.row << " runs past the row";
    const int lastColumn = rec.firstColumn + rec.count - 1;
    EXPECT_EQ(map[rec.row][rec.firstColumn], rec.peer);
    EXPECT_EQ(map[rec.row][lastColumn], rec.peer);
    // One record may bridge cells that are not halo cells, as long as both of its ends belong to
    // the peer. Such cells in between have to be nodata in the halo grid, so that they are not
    // taken for neighbours.
    for (int c = rec.firstColumn; c <= lastColumn; ++c) {
      ++covered[rec.row][c];
      const bool halo = map[rec.row][c] != rank_ && map[rec.row][c] != kNodata && touchesOwn(rec.row, c);
      if (halo) {
        EXPECT_EQ(map[rec.row][c], rec.peer) << rec.row << "," << c;
      } else {
        EXPECT_EQ(object->Halo()[rec.row][c], kNodata) << "gap cell " << rec.row << "," << c;
      }
    }
  }
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      const bool halo = map[r][c] != rank_ && map[r][c] != kNodata && touchesOwn(r, c);
      if (halo) {
        // A count of 0 would be a neighbour that is never received, and 2 one that is received
        // twice.
        EXPECT_EQ(covered[r][c], 1) << "foreign neighbour " << r << "," << c;
      }
    }

  // All processes have to reach this call, so it stands ahead of the loop, which skips a different
  // q on each of them.
  const auto receives = AllLists(object->HaloReceive());
  for (int q = 0; q < size_; ++q) {
    if (q == rank_) continue;
    std::vector<StripRecord> mine, theirs;
    for (const StripRecord& rec : object->HaloSend())
      if (rec.peer == q) mine.push_back({rec.row, rec.firstColumn, rec.count, rank_});
    for (const StripRecord& rec : receives[q])
      if (rec.peer == rank_) theirs.push_back(rec);
    EXPECT_EQ(mine, theirs) << "send list for " << q;
  }
  object->Release();
}

// The only test that times the benchmark (about a second per process).
TEST_F(MpiDivision, MeasuresTheSpeedWithoutASpeedFile) {
  auto object = Make();
  object->Load(Zone101());
  // An empty text makes DivideWithSpeed write no speed file, which leaves the division to measure
  // the speed itself.
  ASSERT_EQ(DivideWithSpeed(*object, [](int) { return std::string(); }), 0);
  if (rank_ == 0) {
    EXPECT_TRUE(Logged("MPI wtime: ")) << console_.Text();
    EXPECT_TRUE(Logged("for instance: 0")) << console_.Text();
  }
  // The shares depend on the measured times and differ between runs, so only their sum is fixed.
  std::int64_t sum = 0;
  for (int p = 0; p < size_; ++p) sum += object->CellCounts()[p];
  EXPECT_EQ(sum, 101);
  object->Release();
}
