// The silting-up model's grids on 1, 2 and 3 processes: each grid is held
// over the rows the process holds, made or read, with the values a
// one-process run has in those rows.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../siltup_stepped.h"

namespace {

using silttest::kColumns;
using silttest::kNodata;

// Highest process at the top, process 0 at the bottom.
std::vector<std::string> Regions(int processCount) {
  if (processCount >= 3) return {". 2 2 2 2 2", ". 1 1 1 1 1", ". 0 0 0 0 0", ". 0 0 0 0 0"};
  if (processCount == 2) return {". 1 1 1 1 1", ". 1 1 1 1 1", ". 0 0 0 0 0", ". 0 0 0 0 0"};
  return {". 0 0 0 0 0", ". 0 0 0 0 0", ". 0 0 0 0 0", ". 0 0 0 0 0"};
}

double Disposition(int r, int c) { return 0.1 * r + c; }
double RainPause(int r, int) { return 2.0 * r; }
double Energy(int, int c) { return 100.0 + c; }
double Tillage(int r, int c) { return 10.0 * r + c; }
double Nothing(int, int) { return 0.0; }

TEST(SiltingUpGridsMpi, GridsAreMadeOrReadOverTheHeldRows) {
  double (*const read[])(int, int) = {Disposition, RainPause, Energy, Tillage, Nothing};
  const char* files[] = {"d.asc", "r.asc", "e.asc", "t.asc", "q.asc"};
  for (int i = 0; i < 4; ++i) silttest::WriteAsciiGrid(files[i], read[i]);
  for (int readSwitch : {0, 1}) {
    SCOPED_TRACE(readSwitch);
    silttest::Section section;
    section.grids = {"d.asc", "0", "r.asc", "0", "e.asc", "0", "t.asc", "0", "q.asc", "0"};
    section.readSwitch = std::to_string(readSwitch);
    section.Write();
    silttest::SiltingUpRun run(Regions(exchange::Size()));
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    const auto [first, last] = run.domain.HeldRows();
    for (int id = 0; id < siltingupclass::kGridCount; ++id) {
      SCOPED_TRACE(id);
      const GridPoolEntry& entry = run.domain.Entry(run.model->grids_[id].slot);
      EXPECT_EQ(entry.firstRow, first);
      EXPECT_EQ(entry.lastRow, last);
      const bool fromFile = readSwitch == 1 && id != siltingupclass::kDirectRunoff;
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= kColumns; ++c)
          EXPECT_NEAR(entry.data[r][c], !silttest::InDomain(r, c) ? kNodata : fromFile ? read[id](r, c) : 0.0, 1e-6)
              << r << "/" << c;
    }
    run.Finish();
    exchange::Barrier();
  }
}

// The step is per cell: a divided run gives every own cell the bits of a
// run of the whole domain on one process.
TEST(SiltingUpStepMpi, DividedStepsGiveTheCellsOfAnUndividedRun) {
  for (const auto& [method, tail] : {std::pair<std::string, std::string>{"1", ""},
                                     std::pair<std::string, std::string>{"3", silttest::kBuiltInLawStatements}}) {
    SCOPED_TRACE(method);
    silttest::SteppedRun whole(method, tail, {}, {}, {}, true);
    whole.Step(3);
    silttest::SteppedRun divided(method, tail, {}, {}, Regions(exchange::Size()));
    divided.Step(3);
    const auto [first, last] = divided.run.domain.OwnRows();
    for (const char* name : {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
                             "DirectRunoffSiltingUp", "precipitation", "SurfStorSiltingUp"})
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= kColumns; ++c)
          EXPECT_EQ(divided.Grid(name)[r][c], whole.Grid(name)[r][c]) << name << " " << r << "," << c;
    divided.run.Finish();
    whole.run.Finish();
    exchange::Barrier();
  }
}

}  // namespace
