// Hydrologic response units on 1, 2 and 3 processes: each process numbers the
// units of its own cells, writes its "_%03d" files, and process 0 writes the
// gathered grids; a failure on one process ends every process.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/region_probe.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

namespace {

using regiontest::RegionProbe;
using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestGrid;

// Runs ReadSpinUp on a small divided grid and compares the unit list and the two unit grids with
// keys worked out separately from row and column. UnitRun prepares one process's part: it fills
// the input grids, registers them at pool positions 1 to 6 and gives them back at the end, so
// position 7 is where created grids begin. The fixture writes the control file before a UnitRun
// exists. One test follows a good run up to the gathered files, the other makes a single process
// fail and expects the same code everywhere.
constexpr int kFirstCreated = 7;

// Text already as long as width comes back uncut. The comparison comes before the subtraction
// because both sizes are unsigned and a negative difference would wrap to a huge count. Padded(2,
// 3) gives "002".
std::string Padded(int value, std::size_t width) {
  std::string text = std::to_string(value);
  return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}
// The first grid is 50, 150, 250 by column band, the second 5, 15 by row
// band: six keys over the grid (class widths 100 and 10).
std::string Key(int r, int c) { return Padded((c - 1) / 3, 4) + "'" + Padded((r - 1) / 4, 4) + "'"; }

struct UnitRun {
  UnitRun(DiagnosticsLog& log, int rank, int size)
      : d(testdecomp::SevenByNineFixture(size), rank, size),
        zone(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), kNodata),
        elevation(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), 0.0),
        first(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), kNodata),
        second(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), kNodata) {
    pool.Allocate();
    std::int32_t status = -1;
    object = std::make_unique<RegionProbe>(status, log, "run.ctl", pool.Handle());
    EXPECT_EQ(status, 0);
    // The domain takes the process's own rows, while the grids below are registered with
    // firstRow() to lastRow(), the rows they were built with.
    object->SetDomain(d.nrows(), d.ncols(), 1000.0, d.rowColumnRange().data(), d.ownRows().first, d.ownRows().second);
    object->SetDivision(&d.cellCounts(), &d.haloSend(), &d.haloReceive());
    for (int r = d.firstRow(); r <= d.lastRow(); ++r)
      for (int c = 1; c <= d.ncols(); ++c) {
        if (!d.Valid(r, c)) continue;
        zone[r][c] = 1.0;
        // The integer division comes first and picks the band: column 4 gives 3 / 3 = 1, so 150.
        // Values lie in the middle of their class, away from the class limits.
        first[r][c] = (c - 1) / 3 * 100.0 + 50.0;
        second[r][c] = (r - 1) / 4 * 10.0 + 5.0;
      }
    const int f = d.firstRow(), l = d.lastRow();
    object->RegisterGrid(1, "zone.asc", zone.data(), nullptr, 0, "zone", 0, f, l);
    object->RegisterGrid(2, "dem.asc", elevation.data(), nullptr, 0, "dem", 0, f, l);
    object->RegisterGrid(3, "mpiregions", d.regions().data(), nullptr, 0, "MPIRegions", 0, f, l);
    object->RegisterGrid(4, "mpihelper", d.descriptors().data(), nullptr, 0, "MPIHelper", 0, f, l);
    object->RegisterGrid(5, "second.asc", second.data(), nullptr, 0, "second", 0, f, l);
    // Found under its bracketed name.
    object->RegisterGrid(6, "first.asc", first.data(), nullptr, 0, "[first]", 0, f, l);
    // Only four positions are counted; "second" and "[first]" at 5 and 6 lie beyond the count.
    object->SetGridCount(4);
  }
  ~UnitRun() {
    // Grids created by the run go first, then the six registered ones, whose data comes from d and
    // the TestGrid members.
    object->FreeGridsFrom(kFirstCreated);
    for (int p = 1; p < kFirstCreated; ++p) object->ReleaseGrid(p);
  }
  double** Grid(const char* name) const { return pool.Entries()[object->FindGrid(name)].data; }

  // The order of the members matters: d comes first because the grids take their size from it, and
  // object comes last so that it is destroyed before the pool, grids and lists whose addresses it
  // was given.
  Decomposition d;
  TestGrid zone, elevation, first, second;
  GridPool pool;
  std::unique_ptr<RegionProbe> object;
};

class UnitsOnProcesses : public ::testing::Test {
 protected:
  UnitsOnProcesses()
      : rank_(exchange::Rank()), size_(exchange::Size()), log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    testsupport::OnProcessZeroAlone([] {
      // A gathered grid left by an earlier test would break the check that a failed run writes
      // none.
      std::remove("All_HydrologicResponseUnits");
      // The order of the two grid lines is the order of the key parts: column band, then row band.
      // Cell (5, 7) has the values 250 and 15 and so the key 0002'0001'.
      testsupport::WriteFile("run.ctl", "[SpinUp]\n1\n0 2\n2\n[first] 100 lin\nsecond 10 lg2\n");
    });
  }
  int rank_, size_;
  std::unique_ptr<DiagnosticsLog> log_;
};

TEST_F(UnitsOnProcesses, EachProcessNumbersItsOwnCellsAndProcessZeroWritesTheGatheredGrids) {
  UnitRun run(*log_, rank_, size_);
  // The starting values differ from the expected 1, 0 and 2, so a value that is not read shows up.
  std::int32_t mode = 0, pre = -1, repeat = 0;
  HruList units;
  ASSERT_NO_THROW(run.object->ReadSpinUp(mode, pre, repeat, units));
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(pre, 0);
  EXPECT_EQ(repeat, 2);

  // Keys of this process's own cells, counted independently.
  std::map<std::string, int> ownKeys;
  for (int r = 1; r <= run.d.nrows(); ++r)
    for (int c = 1; c <= run.d.ncols(); ++c)
      if (run.d.Region(r, c) == rank_) ownKeys.emplace(Key(r, c), 0);
  // Entry 0 of the list stands for no unit; ids run from 1 and equal the position in the list.
  ASSERT_EQ(units.size(), ownKeys.size() + 1);
  double** all = run.Grid("HydrologicResponseUnits");
  double** master = run.Grid("MasterHydrologicResponseUnits");
  for (int r = 1; r <= run.d.nrows(); ++r)
    for (int c = 1; c <= run.d.ncols(); ++c) {
      // Ids are local to a process, so a cell of another process must not be looked up in this
      // list.
      if (run.d.Region(r, c) != rank_) continue;
      const auto id = static_cast<std::size_t>(all[r][c]);
      ASSERT_GE(id, 1u) << r << "," << c;
      ASSERT_LT(id, units.size());
      EXPECT_EQ(units[id].key, Key(r, c)) << r << "," << c << " on process " << rank_;
      const bool isMaster = units[id].masterRow == r && units[id].masterColumn == c;
      // The master grid repeats the id at the unit's one master cell and is nodata in the unit's
      // other cells.
      EXPECT_EQ(master[r][c], isMaster ? all[r][c] : kNodata) << r << "," << c;
    }
  for (std::size_t id = 1; id < units.size(); ++id) EXPECT_EQ(units[id].id, static_cast<std::int64_t>(id));

  // Process 0 looks for files of the other processes, so all must have finished writing.
  exchange::Barrier();
  if (rank_ == 0) {
    for (int p = 0; p < size_; ++p) {
      const std::string suffix = "_" + Padded(p, 3);
      EXPECT_TRUE(testsupport::FileExists(std::string("All_HydrologicResponseUnits") + suffix)) << suffix;
      EXPECT_TRUE(testsupport::FileExists(std::string("Master_HydrologicResponseUnits") + suffix)) << suffix;
    }
    EXPECT_TRUE(testsupport::FileExists("All_HydrologicResponseUnits"));
    EXPECT_TRUE(testsupport::FileExists("Master_HydrologicResponseUnits"));
    // After the gather every zone cell holds an id of its own process.
    for (int r = 1; r <= run.d.nrows(); ++r)
      for (int c = 1; c <= run.d.ncols(); ++c)
        if (run.d.Valid(r, c)) {
          EXPECT_GE(all[r][c], 1.0) << r << "," << c;
        }
  }
}

TEST_F(UnitsOnProcesses, AClassOverTheLimitOnOneProcessEndsEveryProcess) {
  // Replaces the control file of the fixture before UnitRun reads it. With width 0.002 the value
  // 20 falls in class 10000, five digits where a key part has four.
  testsupport::WriteShared("run.ctl", "[SpinUp]\n1\n0 2\n1\nsecond 0.002 lin\n");
  UnitRun run(*log_, rank_, size_);
  // Classes 2500 and 7500 everywhere; only the owner of cell (2, 9) has 20
  // there: class 10000. It is the highest process on every count.
  if (run.d.firstRow() <= 2 && run.d.lastRow() >= 2) run.second[2][9] = run.d.Region(2, 9) == rank_ ? 20.0 : 5.0;
  std::int32_t mode = 0, pre = 0, repeat = 0;
  HruList units;
  int code = 0;
  try {
    run.object->ReadSpinUp(mode, pre, repeat, units);
  } catch (int thrown) {
    // The code is caught on each process so that all of them reach the barrier below; a code still
    // 0 means nothing was thrown.
    code = thrown;
  }
  EXPECT_EQ(code, 1031) << "on process " << rank_;
  exchange::Barrier();
  if (rank_ == 0) {
    EXPECT_FALSE(testsupport::FileExists("All_HydrologicResponseUnits"));
  }
}

}  // namespace
