// SpinUp settings and hydrologic response units in the local program: the
// [SpinUp] section, the classification keys, the standard-grid form, the
// grids written under their plain names, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/region_probe.h"
#include "control/settings_probe.h"
#include "framework/decomposition_builder.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

namespace {

using testdecomp::kNodata;
using testdecomp::TestGrid;
using testsupport::FileExists;
using testsupport::WriteFile;

// Short name that keeps the expected rows below readable; the output grid shows this value as
// -9999.
constexpr double N = kNodata;

// Opens up the protected control-file handle, so that the tests can check that ReadSpinUp closes
// the file both when it returns and when it throws.
class SpinUpProbe : public regiontest::RegionProbe {
 public:
  using RegionProbe::RegionProbe;
  bool ControlFileOpen() const { return controlFile_ != nullptr; }
};

// One grid row; the zone covers the columns given, the range the first to
// the last of them. Classification grids sit at positions 5 and up.
class SpinUpUnits : public SettingsTest {
 protected:
  // Runs before the base fixture's members go, so the pool and the log that the object was given
  // still exist during the release.
  ~SpinUpUnits() override { Discard(); }
  // Frees what the object registered; the next Make starts afresh.
  void Discard() {
    // After a Discard at the end of a loop round, the destructor's call finds no object and does
    // nothing.
    if (!object_) return;
    // Positions from firstCreated_ up hold grids that the call under test made. The lower ones
    // point at TestGrid storage owned by this fixture, so they are given back one by one before
    // that storage goes.
    object_->FreeGridsFrom(firstCreated_);
    for (int p = 1; p < firstCreated_; ++p) object_->ReleaseGrid(p);
    object_.reset();
    grids_.clear();
  }

  // Builds a one-row domain and registers the named grids from position 5 in list order, each
  // under its name and with name + ".asc" as its file. Each value list needs as many entries as
  // inZone. Where an object already exists, Discard must come first: the grids it points to are
  // replaced here before the object itself is.
  SpinUpProbe& Make(const std::vector<bool>& inZone, const std::vector<std::pair<std::string, std::vector<double>>>& grids) {
    const int ncols = ncols_ = static_cast<int>(inZone.size());
    zone_ = std::make_unique<TestGrid>(1, ncols, 1, 1, N);
    elevation_ = std::make_unique<TestGrid>(1, ncols, 1, 1, 0.0);
    regions_ = std::make_unique<TestGrid>(1, ncols, 1, 1, N);
    helper_ = std::make_unique<TestGrid>(1, ncols, 1, 1, 0.0);
    // Rows count from 1, so entry 0 stays unused.
    ranges_.assign(2, ColumnRange{});
    for (int c = 1; c <= ncols; ++c) {
      if (!inZone[c - 1]) continue;
      (*zone_)[1][c] = 1.0;
      (*regions_)[1][c] = 0.0;
      // Columns count from 1, so 0 can mean "not set yet". The range spans gaps: a zone in columns
      // 1 and 3 gives 1 to 3, although column 2 holds nodata.
      if (ranges_[1].first == 0) ranges_[1].first = c;
      ranges_[1].last = c;
    }
    // Starts at a value other than 0, so that the check below proves the constructor reported
    // success.
    std::int32_t status = -1;
    object_ = std::make_unique<SpinUpProbe>(status, log, "run.ctl", pool.Handle());
    EXPECT_EQ(status, 0);
    object_->SetDomain(1, ncols, 1000.0, ranges_.data(), 1, 1);
    object_->RegisterGrid(1, "zone.asc", zone_->data(), nullptr, 0, "zone", 0, 1, 1);
    object_->RegisterGrid(2, "dem.asc", elevation_->data(), nullptr, 0, "dem", 0, 1, 1);
    object_->RegisterGrid(3, "regions", regions_->data(), nullptr, 0, "MPIRegions", 0, 1, 1);
    object_->RegisterGrid(4, "helper", helper_->data(), nullptr, 0, "MPIHelper", 0, 1, 1);
    // Positions 1 to 4 are taken by the zone, the elevation and the two region grids above.
    int position = 5;
    for (const auto& [name, values] : grids) {
      grids_.push_back(std::make_unique<TestGrid>(1, ncols, 1, 1, N));
      for (int c = 1; c <= ncols; ++c) (*grids_.back())[1][c] = values[c - 1];
      object_->RegisterGrid(position++, name + ".asc", grids_.back()->data(), nullptr, 0, name, 0, 1, 1);
    }
    // The next free position: grids made by ReadSpinUp are expected from here on.
    firstCreated_ = position;
    // The count leaves out the zone and elevation grids at 1 and 2. With two named grids position
    // ends at 7, so the count is 4 and the last used position is 4 + 2 = 6.
    object_->SetGridCount(position - 3);
    return *object_;
  }

  // Runs ReadSpinUp; the code it throws, 0 when it returns.
  int Run(const std::string& control) {
    // The section in front makes the reader search for [SpinUp], and an empty control text still
    // leaves a file that opens. Make must have run before.
    WriteFile("run.ctl", "[other]\n1\n" + control);
    return CodeOf([&] { object_->ReadSpinUp(mode_, pre_, repeat_, units_); });
  }
  std::vector<double> Row(const char* name) const {
    const int p = object_->FindGrid(name);
    // A non-fatal check, because ASSERT macros cannot be used in a function that returns a value.
    // A missing grid gives an empty row, and the caller's comparison fails without entry 0 being
    // read.
    EXPECT_NE(p, 0) << name;
    std::vector<double> row;
    if (p == 0) return row;
    for (int c = 1; c <= ncols_; ++c) row.push_back(pool.Entries()[p].data[1][c]);
    return row;
  }

  std::unique_ptr<TestGrid> zone_, elevation_, regions_, helper_;
  std::vector<std::unique_ptr<TestGrid>> grids_;
  std::vector<ColumnRange> ranges_;
  std::unique_ptr<SpinUpProbe> object_;
  int firstCreated_ = 5;
  int ncols_ = 0;
  // Start at -1, so that a 0 after the first call shows that the call wrote it.
  std::int32_t mode_ = -1, pre_ = -1, repeat_ = -1;
  HruList units_{3};  // a stale list: the call replaces it
};

TEST_F(SpinUpUnits, WithoutSectionOrSwitchedOffGivesZerosAnEmptyListAndClosesTheFile) {
  // Behind the switch 0, the values 1 5 would show up as pre_ and repeat_ if they were taken over,
  // and the two announced grids have no lines.
  const char* controls[] = {"", "[SpinUp]\n0\n1 5\n2\n"};
  for (const char* control : controls) {
    SCOPED_TRACE(control);
    Make({true, true}, {{"elev", {250.0, 250.0}}});
    ASSERT_EQ(Run(control), 0);
    EXPECT_EQ(mode_, 0);
    EXPECT_EQ(pre_, 0);
    EXPECT_EQ(repeat_, 0);
    // Entry 0 is a placeholder without a key; real units count from 1, so a list of one means no
    // units.
    ASSERT_EQ(units_.size(), 1u);
    EXPECT_EQ(units_[0].id, 0);
    EXPECT_EQ(units_[0].key, "");
    EXPECT_FALSE(object_->ControlFileOpen());
    EXPECT_EQ(object_->FindGrid("HydrologicResponseUnits"), 0);
    EXPECT_FALSE(FileExists("All_HydrologicResponseUnits"));
    Discard();
  }
}

TEST_F(SpinUpUnits, ClassifiesTwoGridsIntoKeyedUnitsWithMasterCells) {
  // Columns: both values; the second grid's magnitude; first grid nodata;
  // second grid nodata; a negative linear class; outside the zone.
  Make({true, true, true, true, true, false},
       {{"elev", {250.0, 250.0, N, 250.0, -250.0, 250.0}}, {"soil", {9.0, -9.0, 9.0, N, 9.0, 9.0}}});
  // The order is the switch, the pre-spin-up flag, the repeat count and the number of grids, then
  // a line per grid with its name, class width and spacing word. Flag and count may share a line,
  // as here, or stand on two.
  ASSERT_EQ(Run("[SpinUp]\n1\n1 3\n2\nelev 100 lin\nsoil 0.5 sqrt rest is skipped\n"), 0) << console.Text();
  EXPECT_EQ(mode_, 1);
  EXPECT_EQ(pre_, 1);
  EXPECT_EQ(repeat_, 3);
  // The placeholder and three keys: columns 1 and 2 share one because the root is taken of the
  // magnitude of -9. Nodata in the first grid leaves column 3 without a unit, while nodata in the
  // second merely shortens the key of column 4.
  ASSERT_EQ(units_.size(), 4u);
  // floor(250 / 100) = 2, floor(sqrt(9) / 0.5) = 6; floor(-2.5) = -3 prints "-003".
  const char* keys[] = {"", "0002'0006'", "0002'", "-003'0006'"};
  // The master is the first column scanned with that key; the placeholder has row and column 0.
  const int masters[] = {0, 1, 4, 5};
  for (std::size_t i = 0; i < units_.size(); ++i) {
    EXPECT_EQ(units_[i].id, static_cast<std::int64_t>(i));
    EXPECT_EQ(units_[i].key, keys[i]);
    EXPECT_EQ(units_[i].masterRow, i == 0 ? 0 : 1);
    EXPECT_EQ(units_[i].masterColumn, masters[i]);
    EXPECT_EQ(units_[i].reserved, 0);
  }
  // The cell outside the column range is never numbered and stays nodata.
  EXPECT_EQ(Row("HydrologicResponseUnits"), (std::vector<double>{1, 1, N, 2, 3, N}));
  // The master grid holds a unit's id at its master cell alone, so column 2 is nodata here
  // although it belongs to unit 1.
  EXPECT_EQ(Row("MasterHydrologicResponseUnits"), (std::vector<double>{1, N, N, 2, 3, N}));
  // Two grids were added: the units and their masters.
  EXPECT_EQ(object_->GridCount(), firstCreated_ - 3 + 2);
  EXPECT_FALSE(object_->ControlFileOpen());
  // The local program writes the plain names only.
  EXPECT_TRUE(FileExists("All_HydrologicResponseUnits"));
  EXPECT_TRUE(FileExists("Master_HydrologicResponseUnits"));
  EXPECT_FALSE(FileExists("All_HydrologicResponseUnits_000"));
  EXPECT_NE(testsupport::ReadFile("All_HydrologicResponseUnits").find("1\t1\t-9999\t2\t3\t-9999\n"), std::string::npos)
      << testsupport::ReadFile("All_HydrologicResponseUnits");
}

// With value 9 and width 0.5, linear classes give 9 / 0.5 = 18 and square-root classes 3 / 0.5 =
// 6. The word lg2 ends up with the linear class, and mysqrtx shows that "sqrt" is looked for
// inside the word.
TEST_F(SpinUpUnits, OnlyAWordWithSqrtSelectsSquareRootSpacing) {
  struct Case {
    const char* spacing;
    const char* key;
  } cases[] = {{"lin", "0018'"}, {"lg2", "0018'"}, {"sqrt", "0006'"}, {"mysqrtx", "0006'"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.spacing);
    Make({true}, {{"soil", {9.0}}});
    ASSERT_EQ(Run(std::string("[SpinUp]\n1\n0\n3\n1\nsoil 0.5 ") + test.spacing + "\n"), 0);
    ASSERT_EQ(units_.size(), 2u);
    EXPECT_EQ(units_[1].key, test.key);
    Discard();
  }
}

TEST_F(SpinUpUnits, RefusesMoreThanTenThousandClassesWithCode1031) {
  // A key part has four digits, so 9999 is the last class. With width 0.1 the first cell stays
  // just below 10000, while 1000 / 0.1 reaches it, and the message must name column 2.
  Make({true, true}, {{"elev", {999.0, 1000.0}}});
  EXPECT_EQ(Run("[SpinUp]\n1\n0\n1\n1\nelev 0.1 lin\n"), 1031);
  EXPECT_TRUE(Logged("Creating HRUs resulted in a re-classify result of 10000 for grid elev at row=1 and "
                     "col=2. Only 10'000 Classes are allowed for each grid. Choose a larger class width or use lg2 "
                     "spacing to reduce the amount of HRUs."))
      << console.Text();
  EXPECT_FALSE(object_->ControlFileOpen());
}

// The renumbered grid goes to the output directory under the classified
// form's name; the user's file keeps its codes.
TEST_F(SpinUpUnits, StandardGridFormRenumbersTheUsersCodesInScanOrder) {
  Make({true, true, true}, {{"HydrologicResponseUnits", {7.0, 3.0, 7.0}}});
  const std::string codes = "ncols\t3\nnrows\t1\nxllcorner\t0\nyllcorner\t0\ncellsize\t1000\nnodata_value\t-9999\n7\t3\t7\n";
  WriteFile("HydrologicResponseUnits.asc", codes);
  // A grid count of 0 selects this form: the units come from the registered grid
  // HydrologicResponseUnits, with no classification lines.
  ASSERT_EQ(Run("[SpinUp]\n2\n1\n4\n0\n"), 0) << console.Text();
  EXPECT_EQ(testsupport::ReadFile("HydrologicResponseUnits.asc"), codes);
  EXPECT_NE(testsupport::ReadFile("All_HydrologicResponseUnits").find("\n1\t2\t1\n"), std::string::npos)
      << testsupport::ReadFile("All_HydrologicResponseUnits");
  EXPECT_EQ(mode_, 2);
  EXPECT_EQ(repeat_, 4);
  // Code 7 is met first and becomes unit 1, code 3 becomes unit 2; the pool grid is renumbered in
  // place.
  EXPECT_EQ(Row("HydrologicResponseUnits"), (std::vector<double>{1, 2, 1}));
  EXPECT_EQ(Row("MasterHydrologicResponseUnits"), (std::vector<double>{1, 2, N}));
  ASSERT_EQ(units_.size(), 3u);
  // In this form the key is the user's code as text, which keeps the way back from the new number.
  EXPECT_EQ(units_[1].key, "7");
  EXPECT_EQ(units_[2].key, "3");
  EXPECT_EQ(units_[2].masterColumn, 2);
  EXPECT_EQ(pool.Entries()[object_->FindGrid("MasterHydrologicResponseUnits")].fileName.value_or(""),
            "MasterHydrologicResponseUnits");
  // This form writes the master grid without the underscore that the classified form puts after
  // "Master".
  EXPECT_TRUE(FileExists("MasterHydrologicResponseUnits"));
  EXPECT_FALSE(object_->ControlFileOpen());
}

TEST_F(SpinUpUnits, RefusesMissingGridsWith1030And33) {
  Make({true}, {{"elev", {1.0}}});
  // The count 0 asks for the standard grid of units, but Make registered elev alone.
  EXPECT_EQ(Run("[SpinUp]\n1\n0\n1\n0\n"), 1030);
  EXPECT_TRUE(Logged("standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond "
                     "Units, HRU; used for SpinUp mode)"));
  // The same object takes a second run after a refusal; here the classification line names a grid
  // that is not in the pool.
  EXPECT_EQ(Run("[SpinUp]\n1\n0\n1\n1\nslope 10 lin\n"), 33);
  EXPECT_FALSE(object_->ControlFileOpen());
  EXPECT_EQ(object_->FindGrid("MasterHydrologicResponseUnits"), 0);
}

// The cases cut the section off one value later each time or spoil a value, and the label must
// name the first item that could not be read.
TEST_F(SpinUpUnits, RefusesIncompleteSectionsWithCode17AndClosesTheFile) {
  struct Case {
    const char* section;
    const char* label;
  } cases[] = {
      {"[SpinUp]\n", "SpinUp-switch not found"},
      {"[SpinUp]\n1\nyes\n", "doTemperaturePreSpinUp not found"},
      {"[SpinUp]\n1\n0\n", "repeatCnt not found"},
      {"[SpinUp]\n1\n0 2\n", "numGrids not found"},
      // A negative count would leave the output step without grids.
      {"[SpinUp]\n1\n0 2\n-1\n", "numGrids not found"},
      {"[SpinUp]\n1\n0 2\n1\n", " error reading HRU defintions "},
      {"[SpinUp]\n1\n0 2\n1\nelev wide lin\n", " error reading HRU defintions "},
      {"[SpinUp]\n1\n0 2\n1\nelev 100\n", " error reading HRU defintions "},
      // Widths that give no classes: division by zero, reversed classes.
      {"[SpinUp]\n1\n0 2\n1\nelev 0 lin\n", " error reading HRU defintions "},
      {"[SpinUp]\n1\n0 2\n1\nelev -5 lin\n", " error reading HRU defintions "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.section);
    Make({true}, {{"elev", {1.0}}});
    EXPECT_EQ(Run(test.section), 17);
    EXPECT_TRUE(Logged(std::string("error in control file, ") + test.label + "; defaults")) << console.Text();
    EXPECT_FALSE(object_->ControlFileOpen());
    // A refusal must come before any unit grid is registered.
    EXPECT_EQ(object_->FindGrid("HydrologicResponseUnits"), 0);
    Discard();
  }
}

TEST_F(SpinUpUnits, RefusesAMissingControlFileWithCode28) {
  Make({true}, {{"elev", {1.0}}});
  std::remove("run.ctl");
  // Called directly, because Run would write the control file again.
  EXPECT_EQ(CodeOf([&] { object_->ReadSpinUp(mode_, pre_, repeat_, units_); }), 28);
  EXPECT_TRUE(Logged("Error opening run.ctl"));
}

}  // namespace
