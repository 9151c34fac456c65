// The data assimilation on one process: grid rules replace snow grids by
// files of a list (with the liquid/solid and glacier splits), reservoir rules
// set lake levels from observed series, each applied at the step whose date
// equals the record's.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "framework/diaglog_test_util.h"
#include "framework/gridpool.h"
#include "framework/submodel_probe.h"
#include "routing/dataassim.h"
#include "routing/dataassim_rules.h"
#include "speicher_fixture.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// Has to agree with the NODATA_value that WriteGrid puts into its files and with the -9999 of the
// list records. The constructor hands the same number to the module as settings_.nodata.
constexpr double kNodata = -9999.0;
// The fields run from the smallest unit up: a leading 0, then hour, day, month and year. {0, 21,
// 31, 1, 2000} is 21:00 on 31 January 2000.
const ModelDate kStart{0, 1, 1, 1, 2000};  // 2000-01-01 01:00

// The snow and glacier grids a rule may need, in pool order after the zone
// grid; the lake grids follow.
const std::vector<std::string> kSnowGrids = {
    "snow_storage_total",          "snowstorage_liquid",          "snowstorage_solid",
    "TotalSnowStorage_onGlacier",  "SolidSnowStorage_onGlacier",  "LiquidSnowStorage_onGlacier",
    "GlacierizedCells"};

// A grid file of the 5 x 5 domain (100 m cells, corner 0 0) holding one value
// per row. byGdal: written by gdal_translate from cell-centre triples, so
// that the list reader is shown a file of a standard tool; without GDAL (and
// otherwise) written here.
void WriteGrid(const std::string& name, const std::vector<double>& rowValues, bool byGdal = false) {
  // Where the tool cannot be used, control falls through to the writer below, so the caller gets a
  // file of the same name and the same values either way.
  if (byGdal && testsupport::CheckWith({"gdal_translate"}, "gdal-bin")) {
    std::ostringstream xyz;
    // Cell centres lie half a cell inside the edges and y grows to the north, so row 1 gets the
    // largest y: with 5 rows and 100 m cells, row 1 column 1 is at 50 450 and row 5 column 1 at 50
    // 50. Without this reversal the row values would land upside down.
    for (int r = 1; r <= SpeicherTest::kRows; ++r)
      for (int c = 1; c <= SpeicherTest::kColumns; ++c)
        xyz << (c - 0.5) * 100.0 << " " << (SpeicherTest::kRows - r + 0.5) * 100.0 << " "
            << rowValues[static_cast<std::size_t>(r - 1)] << "\n";
    testsupport::WriteFile(name + ".xyz", xyz.str());
    // A fatal assertion may only stand in a function returning void. It leaves this helper, not
    // the calling test, which goes on and then fails on its own checks.
    ASSERT_EQ(testsupport::RunCommand("gdal_translate -q -ot Float32 -a_nodata -9999 -of AAIGrid " + name + ".xyz " +
                                      name),
              0);
    return;
  }
  // Corner, cell size and nodata repeat the geometry of the triples above, so both ways of writing
  // describe the same grid.
  std::ostringstream text;
  text << "ncols " << SpeicherTest::kColumns << "\nnrows " << SpeicherTest::kRows
       << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  // Lines go out from row 1 downwards, the order of an ASCII grid. Rows count from 1 while
  // rowValues counts from 0, hence the r - 1.
  for (int r = 1; r <= SpeicherTest::kRows; ++r) {
    for (int c = 1; c <= SpeicherTest::kColumns; ++c) text << " " << rowValues[static_cast<std::size_t>(r - 1)];
    text << "\n";
  }
  testsupport::WriteFile(name, text.str());
}

// The rule that replaces the total snow storage from "snow.lst", and the same
// with the liquid/solid split.
const std::string kTotalRule = "grid {\n grid-ID = snow_storage_total; listfilename = snow.lst;\n}\n";
// The 25 percent counts only in cells whose old storages give no liquid fraction. Of a new total
// of 80 such a cell gets 20 liquid and 60 solid.
const std::string kSplitRule =
    "grid {\n grid-ID = snow_storage_total; listfilename = snow.lst;\n"
    " options { split-into-liquid-and-solid = true; default-liquid-percentage = 25; }\n}\n";

std::string TarvelList(const std::string& records) {
  return "list of the data assimilation\n"
         "a b c d 1\n"
         "a b c d 2\n"
         "a b c d 3\n"
         "YY MM DD HH file\n" + records;
}

}  // namespace

// A test fills the grids, registers them, writes the list files and changes settings_ where
// needed, and only then calls Build, Step for each time step and Release. The pool entries point
// at the grids held here, so what the module writes can be read back directly through Snow.
class DataAssimilationTest : public SpeicherTest {
 public:
  DataAssimilationTest() {
    pool_.Allocate();
    for (const std::string& name : kSnowGrids) snow_.emplace(name, std::make_unique<Grid>(kRows, kColumns, 0.0));
    // Rows count from 1, so the vector has one entry more than there are rows and entry 0 is not
    // used. Each row spans all columns, which leaves it to the zone grid alone to mark the cell
    // outside the basin.
    ranges_.assign(kRows + 1, ColumnRange{1, kColumns});
    settings_ = TestSubmodelSettings();
    settings_.nrows = kRows;
    settings_.ncols = kColumns;
    settings_.lastOwnRow = kRows;
    // A bare pointer into ranges_: the vector must keep its size from here on, since growing it
    // could move its storage and leave the settings with a stale address.
    settings_.rowColumnRange = ranges_.data();
    settings_.cellsize = 100.0;
    settings_.nodata = kNodata;
    settings_.gridPool = pool_.Handle();
    settings_.startDate = kStart;
    settings_.objectSettings.controlFileName = "run.ctl.intern";
    // The zone grid: every cell but the last of the last row is in the basin.
    zones_[kRows][kColumns] = kNodata;
  }
  // Zone grid in slot 1, then the grids not left out, each at its name.
  void RegisterGrids(const std::vector<std::string>& leftOut = {}, bool lakes = true) {
    // Raised before use, so the first grid goes to slot 1. A name left out takes no slot and the
    // grids behind it move up by one, so the pool has no gap where the missing grid would be.
    int slot = 0;
    auto add = [&](const std::string& name, double** data) {
      if (std::find(leftOut.begin(), leftOut.end(), name) != leftOut.end()) return;
      GridPoolEntry& entry = pool_.Entries()[++slot];
      entry.data = data;
      entry.fileName = name;
      entry.shortName = name;
      entry.firstRow = 1;
      entry.lastRow = kRows;
    };
    add("zones", zones_.get());
    for (const std::string& name : kSnowGrids) add(name, snow_[name]->get());
    // A test without lakes stops here, and then the division grid below is not registered either.
    if (!lakes) return;
    add("ponding_storage", ponding_.get());
    add("lake_codes", lakeCodes_.get());
    // Registered only if the test has filled regions_ before calling RegisterGrids. Without it the
    // pool has no grid that divides the cells among processes.
    if (regions_) add("MPIRegions", regions_->get());
  }

  // Builds the module from the rules with a time step of dt minutes.
  std::unique_ptr<data_assimilation> Build(const std::string& rules, int count, std::int32_t& error,
                                           double dt = 60.0) {
    // count goes into the control file as given and is not derived from the rules, so it must
    // equal the number of blocks in the text, including blocks of a kind the module passes over.
    std::ostringstream text;
    text << "[output_interval]\n1\n\n[data_assimilation]\n1 switch\n" << dt << " time step\n" << count
         << " number of data-assimilation rules\n" << rules;
    testsupport::WriteFile("run.ctl.intern", text.str());
    // Overwrites whatever the test put into error. A later 0 therefore proves that the constructor
    // set it and is not left over from the test.
    error = -1;
    ::testing::internal::CaptureStdout();
    // Start date, log and reservoirs are taken from the fixture at this moment, so a test that
    // replaces log_ or changes settings_.startDate must do so before Build.
    auto module = std::make_unique<data_assimilation>(error, *log_, nullptr, 0, "data_assimilation", 1,
                                                      settings_.startDate, reservoirs_, lakeCells_, settings_);
    console_ = ::testing::internal::GetCapturedStdout();
    return module;
  }

  // Takes the date from the year down, as the list records are written, and passes it on in the
  // reverse order that AssimilateTimestep expects. Console output of the step is caught and
  // dropped; only Build keeps its output, in console_.
  void Step(data_assimilation& module, std::int64_t year, std::int64_t month, std::int64_t day,
            std::int64_t hour) {
    ::testing::internal::CaptureStdout();
    module.AssimilateTimestep(0, hour, day, month, year);
    ::testing::internal::GetCapturedStdout();
  }

  // "snow.lst" with one record of a grid of one value at the date.
  void OneGridList(double value, const std::string& date = "2000 1 1 1", bool byGdal = false) {
    // All five rows get the same value, so a test can look at any basin cell. The list ends after
    // this single record, and later steps find nothing more to apply.
    WriteGrid("one.asc", std::vector<double>(kRows, value), byGdal);
    testsupport::WriteFile("snow.lst", TarvelList(date + " one.asc\n"));
  }

  // The name must be one of kSnowGrids: operator[] of the map would add an empty pointer for any
  // other name, and that pointer is followed at once. Row and column count from 1.
  double& Snow(const std::string& name, int r, int c) { return (*snow_[name])[r][c]; }

  // An entry of the level (0 FATAL, 2 WARNING) holds the text; the file
  // keeps line breaks as ';'.
  bool LoggedAt(int level, std::string text) {
    // The log is closed first so that the file is complete when it is read. Call this after the
    // last step and the Release, as nothing more can be logged to it afterwards.
    log_->Close();
    std::replace(text.begin(), text.end(), '\n', ';');
    for (const auto& entry : diaglogtest::FileEntries(testsupport::ReadFile("diag.xml")))
      if (entry.level == level && entry.description.find(text) != std::string::npos) return true;
    return false;
  }

  GridPool pool_;
  std::map<std::string, std::unique_ptr<Grid>> snow_;
  // Empty unless a test divides the domain; RegisterGrids looks at it to decide whether MPIRegions
  // exists.
  std::optional<Grid> regions_;
  std::vector<ColumnRange> ranges_;
  SubmodelSettings settings_;
  // Holds plain pointers. The test or the derived fixture owns the reservoirs and must keep them
  // alive as long as the module uses them.
  ReservoirList reservoirs_;
  std::int64_t* lakeCells_ = nullptr;
  std::string console_;  // of the construction
};

// With a step of 60 minutes the key counts hours, so neighbouring hours differ by 1. Records are
// matched to steps by equal keys, which is why two spellings of the same moment, such as hour 24
// and hour 0 of the next day, must give the same number.
TEST(AssimilationKeyTest, HourTwentyFourIsMidnightOfTheNextDayAndKeysFollowTheCalendar) {
  const auto key = [](std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t h) {
    return AssimilationTimeKey(y, m, d, h, 60, 0.0);
  };
  EXPECT_EQ(key(2000, 1, 1, 24), key(2000, 1, 2, 0));
  EXPECT_EQ(key(2000, 2, 28, 24), key(2000, 2, 29, 0));  // leap year
  EXPECT_EQ(key(1900, 2, 28, 24), key(1900, 3, 1, 0));   // no leap year
  EXPECT_EQ(key(1999, 12, 31, 24), key(2000, 1, 1, 0));
  EXPECT_EQ(key(2000, 13, 1, 0), key(2001, 1, 1, 0));  // months roll over
  // Local clocks in much of Europe jump from 02:00 to 03:00 on this day, so a key built from local
  // time would give 1 here instead of 2.
  EXPECT_EQ(key(2000, 3, 26, 3) - key(2000, 3, 26, 1), 2);  // across a daylight-saving change
  // Outside oracle: `date -u -d 2000-03-26 +%s` is 954028800 s, 265008 hours.
  EXPECT_EQ(key(2000, 3, 26, 0), 954028800 / 3600 - 1);  // shifted by the hour of the step
  EXPECT_LT(key(2000, 1, 1, 23), key(2000, 1, 2, 0));
}

// In the first case the old fraction is 10 / (10 + 30) = 0.25, which makes 20 and 60 of the new
// total 80. The last case tells the two ways apart: the old fraction is 0 and gives 0 and 80,
// where the default of 50 percent would give 40 and 40. A new total of 0 empties both parts.
TEST(SnowSplitTest, KeepsTheOldLiquidFractionElseTheDefaultPercentage) {
  struct Case {
    double liquid, solid, total, percent, newLiquid, newSolid;
  };
  for (const Case& c : std::vector<Case>{{10, 30, 80, 25, 20, 60},
                                         {0, 0, 80, 25, 20, 60},
                                         {5, 0, 80, 25, 20, 60},  // no solid: the default
                                         {10, 30, 0, 25, 0, 0},
                                         {0, 40, 80, 50, 0, 80}}) {
    const SnowSplit split = SplitSnowTotal(c.liquid, c.solid, c.total, c.percent);
    EXPECT_DOUBLE_EQ(split.liquid, c.newLiquid) << c.liquid << " " << c.solid;
    EXPECT_DOUBLE_EQ(split.solid, c.newSolid) << c.liquid << " " << c.solid;
  }
}

// The record is dated one hour after the start, so the first step must leave the grid alone and
// the second must apply it. In row 3 the old storages 10 and 30 give 25 percent liquid; in row 1,
// without solid storage, the rule's default happens to give the same split.
TEST_F(DataAssimilationTest, GridRuleReplacesTheGridAndSplitsItOverOwnBasinCells) {
  RegisterGrids();
  OneGridList(80, "2000 1 1 2", true);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      Snow("snowstorage_liquid", r, c) = 10;
      Snow("snowstorage_solid", r, c) = r == 1 ? 0 : 30;
    }
  std::int32_t error = 0;
  auto module = Build(kSplitRule, 1, error);
  ASSERT_EQ(error, 0);
  Step(*module, 2000, 1, 1, 1);
  EXPECT_EQ(Snow("snow_storage_total", 2, 2), 0.0) << "applied before its date";
  Step(*module, 2000, 1, 1, 2);
  EXPECT_EQ(Snow("snow_storage_total", 3, 3), 80.0);
  // Row 1 had no solid storage: the default 25 % is liquid.
  EXPECT_DOUBLE_EQ(Snow("snowstorage_liquid", 1, 1), 20.0);
  EXPECT_DOUBLE_EQ(Snow("snowstorage_solid", 1, 1), 60.0);
  EXPECT_DOUBLE_EQ(Snow("snowstorage_liquid", 3, 2), 20.0);
  EXPECT_DOUBLE_EQ(Snow("snowstorage_solid", 3, 2), 60.0);
  // Outside the basin nothing is split.
  EXPECT_EQ(Snow("snowstorage_liquid", kRows, kColumns), 10.0);
  EXPECT_EQ(Snow("snowstorage_solid", kRows, kColumns), 30.0);
  module->Release();
}

// The water a grid rule adds or removes, per subbasin: one line a step in
// "assimilation_<grid-ID>.sta", 0 in the steps without a record. The zone
// grid's code 4 is the one subbasin; the table's total is the same mean.
TEST_F(DataAssimilationTest, GridRuleBooksTheChangeOfTheWaterItReplacesPerSubbasin) {
  // Indexed by zone code, so it needs an entry for every code from 0 to the largest, 4. Code 4
  // leads to entry 1 of zoneTable.
  static const std::int32_t kZoneIndex[] = {0, 0, 0, 0, 1};
  ZoneRecord zoneTable[2];
  zoneTable[0].relativeArea = 1.0;
  zoneTable[1].code = 4.0;
  zoneTable[1].relativeArea = 1.0;
  settings_.zoneIndexByCode = kZoneIndex;
  settings_.maxZoneCode = 4;
  settings_.zoneTable = zoneTable;
  settings_.zoneCount = 1;
  RegisterGrids();
  struct Case {
    std::string rule;
    double mean;  // mm over the 24 basin cells
  };
  // Rows 1 and 3 observed, the others nodata. Split: the liquid and solid
  // storages (row 1: 10 + 0, row 3: 10 + 30) become 80. Without the split,
  // the total grid (0) becomes 80.
  for (const Case& c : {Case{kSplitRule, (5 * 70.0 + 5 * 40.0) / 24.0}, Case{kTotalRule, 10 * 80.0 / 24.0}}) {
    // The grids are set back for each case because the module of the case before has changed them,
    // and the expected change is counted from these starting values.
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col <= kColumns; ++col) {
        Snow("snow_storage_total", r, col) = 0.0;
        Snow("snowstorage_liquid", r, col) = 10;
        Snow("snowstorage_solid", r, col) = r == 1 ? 0 : 30;
      }
    WriteGrid("one.asc", {80, kNodata, 80, kNodata, kNodata});
    testsupport::WriteFile("snow.lst", TarvelList("2000 1 1 2 one.asc\n"));
    std::int32_t error = 0;
    auto module = Build(c.rule, 1, error);
    ASSERT_EQ(error, 0);
    for (int hour = 1; hour <= 3; ++hour) Step(*module, 2000, 1, 1, hour);
    module->Release();
    const std::string table = testsupport::ReadFile("assimilation_snow_storage_total.sta");
    std::istringstream lines(table);
    std::string line;
    std::vector<std::vector<double>> rows;
    // The first three lines are the table's head, and the first of them must name the subbasin by
    // its code. From the fourth line on there is one row of numbers per step.
    for (int k = 0; std::getline(lines, line); ++k) {
      if (k == 0) {
        EXPECT_NE(line.find("\"4\""), std::string::npos) << line;
      }
      if (k < 3) continue;
      std::istringstream fields(line);
      rows.emplace_back();
      for (double v = 0.0; fields >> v;) rows.back().push_back(v);
    }
    // Fatal, because the loop below indexes three rows and would read past the end if fewer were
    // there. The six-field check inside it guards the columns in the same way.
    ASSERT_EQ(rows.size(), 3u) << table;
    for (int step = 0; step < 3; ++step) {
      ASSERT_EQ(rows[step].size(), 6u) << table;
      // Field 3 holds the hour, field 4 the one subbasin and field 5 the total.
      EXPECT_EQ(rows[step][3], step + 1.0);
      // Index 1 is hour 2, the only step with a record. The hours before and after must still have
      // their line, with 0 in it.
      const double expected = step == 1 ? c.mean : 0.0;
      EXPECT_NEAR(rows[step][4], expected, 1e-6) << "hour " << step + 1 << "\n" << table;
      EXPECT_NEAR(rows[step][5], expected, 1e-6) << "hour " << step + 1 << "\n" << table;
    }
  }
}

TEST_F(DataAssimilationTest, CellsWithoutAnObservedValueKeepTheirStorages) {
  RegisterGrids();
  // Row 2 is nodata in the observed grid. Its cells must not be split from -9999, which would turn
  // the storages of 10 and 30 into negative amounts; row 3 shows that the same record is applied
  // elsewhere.
  WriteGrid("one.asc", {80, -9999, 80, 80, 80}, true);
  testsupport::WriteFile("snow.lst", TarvelList("2000 1 1 1 one.asc\n"));
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      Snow("snowstorage_liquid", r, c) = 10;
      Snow("snowstorage_solid", r, c) = 30;
    }
  std::int32_t error = 0;
  auto module = Build(kSplitRule, 1, error);
  ASSERT_EQ(error, 0);
  Step(*module, 2000, 1, 1, 1);
  EXPECT_EQ(Snow("snowstorage_liquid", 2, 2), 10.0);
  EXPECT_EQ(Snow("snowstorage_solid", 2, 2), 30.0);
  EXPECT_DOUBLE_EQ(Snow("snowstorage_solid", 3, 2), 60.0);
  module->Release();
}

// The storages start at 0, so the default of 25 percent applies and an own cell gets 60 of 80 as
// solid snow. Row 4 carries the number of another process and must stay at 0, although its cells
// lie in the basin.
TEST_F(DataAssimilationTest, WithADivisionOnlyTheCellsOfThisProcessAreSplit) {
  // Has to be filled before RegisterGrids, which adds the division grid only if it exists.
  regions_.emplace(kRows, kColumns, 0.0);
  for (int c = 1; c <= kColumns; ++c) (*regions_)[4][c] = 1;  // row 4 is process 1's
  RegisterGrids();
  OneGridList(80);
  std::int32_t error = 0;
  auto module = Build(kSplitRule, 1, error);
  ASSERT_EQ(error, 0);
  Step(*module, 2000, 1, 1, 1);
  EXPECT_DOUBLE_EQ(Snow("snowstorage_solid", 3, 1), 60.0);
  EXPECT_EQ(Snow("snowstorage_solid", 4, 1), 0.0);
  module->Release();
}

TEST_F(DataAssimilationTest, GlacierWeighingEmptiesTheStoragesTheGlacierFractionRulesOut) {
  RegisterGrids();
  OneGridList(80);
  // Entry 0 is a filler, as rows count from 1. The last two values lie outside 0 to 1 on purpose:
  // -0.2 must act like no glacier and 1.3 like full cover.
  const double fraction[] = {0, 1.0, 0.0, 0.5, -0.2, 1.3};  // per row 1..5
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      Snow("GlacierizedCells", r, c) = fraction[r];
      Snow("snowstorage_liquid", r, c) = 10;
      Snow("snowstorage_solid", r, c) = 30;
      Snow("LiquidSnowStorage_onGlacier", r, c) = 20;
      Snow("SolidSnowStorage_onGlacier", r, c) = 20;
      Snow("TotalSnowStorage_onGlacier", r, c) = 40;
    }
  std::int32_t error = 0;
  auto module = Build("grid {\n grid-ID = snow_storage_total; listfilename = snow.lst;\n"
                      " options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = true;\n"
                      "   default-liquid-percentage = 25; }\n}\n",
                      1, error);
  ASSERT_EQ(error, 0);
  Step(*module, 2000, 1, 1, 1);
  struct Expected {
    int row;
    double liquid, solid, glacierLiquid, glacierSolid, glacierTotal;
  };
  // Each side is split by its own old fraction: 10 / 40 makes 20 and 60 beside the glacier, 20 /
  // 40 makes 40 and 40 on it. The fraction itself does not scale the amounts: at 0.5 both sides
  // hold the full 80. Only at the ends is a side emptied, the one without area in that cell.
  for (const Expected& e : std::vector<Expected>{{1, 0, 0, 40, 40, 80},   // fully glacierized
                                                 {2, 20, 60, 0, 0, 0},    // no glacier
                                                 {3, 20, 60, 40, 40, 80},
                                                 {4, 20, 60, 0, 0, 0},
                                                 {5, 0, 0, 40, 40, 80}}) {
    EXPECT_DOUBLE_EQ(Snow("snowstorage_liquid", e.row, 1), e.liquid) << "row " << e.row;
    EXPECT_DOUBLE_EQ(Snow("snowstorage_solid", e.row, 1), e.solid) << "row " << e.row;
    EXPECT_DOUBLE_EQ(Snow("LiquidSnowStorage_onGlacier", e.row, 1), e.glacierLiquid) << "row " << e.row;
    EXPECT_DOUBLE_EQ(Snow("SolidSnowStorage_onGlacier", e.row, 1), e.glacierSolid) << "row " << e.row;
    EXPECT_DOUBLE_EQ(Snow("TotalSnowStorage_onGlacier", e.row, 1), e.glacierTotal) << "row " << e.row;
  }
  module->Release();
}

TEST_F(DataAssimilationTest, ARecordOfHourTwentyFourAppliesAtMidnightOfTheNextDay) {
  RegisterGrids();
  WriteGrid("midnight.asc", {7, 7, 7, 7, 7});
  WriteGrid("later.asc", {9, 9, 9, 9, 9});
  // The grid early.asc is never written. Its record lies before the start of the run, so an
  // attempt to open it would show up as an error.
  testsupport::WriteFile("snow.lst", TarvelList("1999 12 31 5 early.asc\n2000 1 1 24 midnight.asc\n"
                                                "2000 1 2 2 later.asc\n"));
  std::int32_t error = 0;
  auto module = Build(kTotalRule, 1, error);
  ASSERT_EQ(error, 0) << "the record before the start must be passed over, not read";
  std::vector<double> seen;
  for (const auto& [day, hour] : std::vector<std::pair<int, int>>{{1, 22}, {1, 23}, {2, 0}, {2, 1}, {2, 2}}) {
    // Set back before each step, so that a value shows only in the step that applied it: 7 at hour
    // 0 of 2 January, where hour 24 of the day before falls, then 0 again, then 9 at hour 2.
    Snow("snow_storage_total", 1, 1) = 0.0;
    Step(*module, 2000, 1, day, hour);
    seen.push_back(Snow("snow_storage_total", 1, 1));
  }
  EXPECT_EQ(seen, (std::vector<double>{0, 0, 7, 0, 9}));
  module->Release();
}

TEST_F(DataAssimilationTest, ARecordOffTheStepGridStopsTheRule) {
  RegisterGrids();
  WriteGrid("a.asc", {1, 1, 1, 1, 1});
  WriteGrid("b.asc", {2, 2, 2, 2, 2});
  WriteGrid("c.asc", {3, 3, 3, 3, 3});
  // Two-hour steps at even hours: the record of hour 3 is never reached.
  testsupport::WriteFile("snow.lst", TarvelList("2000 1 1 2 a.asc\n2000 1 1 3 b.asc\n2000 1 1 4 c.asc\n"));
  std::int32_t error = 0;
  auto module = Build(kTotalRule, 1, error, 120.0);
  ASSERT_EQ(error, 0);
  std::vector<double> seen;
  for (int hour = 2; hour <= 8; hour += 2) {
    Step(*module, 2000, 1, 1, hour);
    seen.push_back(Snow("snow_storage_total", 2, 2));
  }
  // The grid is not set back between steps, so it keeps the 1 of the first record. The rule goes
  // on waiting for hour 3, which no step equals, and therefore does not reach the record of hour 4
  // either.
  EXPECT_EQ(seen, (std::vector<double>{1, 1, 1, 1}));
  module->Release();
}

TEST_F(DataAssimilationTest, AnUnreadableRecordEndsTheRuleWithAWarning) {
  RegisterGrids();
  WriteGrid("a.asc", {1, 1, 1, 1, 1});
  WriteGrid("c.asc", {3, 3, 3, 3, 3});
  // The first record is sound, so the module is built without an error and applies it at hour 1.
  // The second has a letter for the day and ends the rule; the good third record is not applied,
  // and the grid stays at 1.
  testsupport::WriteFile("snow.lst", TarvelList("2000 1 1 1 a.asc\n2000 1 x 2 b.asc\n2000 1 1 3 c.asc\n"));
  std::int32_t error = 0;
  auto module = Build(kTotalRule, 1, error);
  ASSERT_EQ(error, 0);
  std::vector<double> seen;
  for (int hour = 1; hour <= 3; ++hour) {
    Step(*module, 2000, 1, 1, hour);
    seen.push_back(Snow("snow_storage_total", 2, 2));
  }
  EXPECT_EQ(seen, (std::vector<double>{1, 1, 1}));
  module->Release();
  EXPECT_TRUE(LoggedAt(2, "line 7 of snow.lst holds no date and grid file name"));
}

// The keys must not depend on the time zone: hourly records across the
// change to summer time in Zurich (2000-03-26 02:00 local) apply at their
// steps alike.
TEST_F(DataAssimilationTest, TheSameStepsMatchWhateverTheTimeZone) {
  RegisterGrids();
  std::string records;
  for (int hour = 0; hour <= 5; ++hour) {
    const std::string name = "h" + std::to_string(hour) + ".asc";
    // Each hour has a value of its own, from 100 to 105, so a record applied at the wrong step
    // would show which hour was confused with which.
    WriteGrid(name, std::vector<double>(kRows, 100.0 + hour));
    records += "2000 3 26 " + std::to_string(hour) + " " + name + "\n";
  }
  testsupport::WriteFile("snow.lst", TarvelList(records));
  settings_.startDate = {0, 0, 26, 3, 2000};
  const char* saved = std::getenv("TZ");
  // Copied, because the setenv below may make the pointer returned by getenv invalid.
  const std::string savedZone = saved != nullptr ? saved : "";
  std::map<std::string, std::vector<double>> seen;
  for (const char* zone : {"UTC", "Europe/Zurich"}) {
    setenv("TZ", zone, 1);
    // The C library takes up the changed TZ only here; without the call the second pass could
    // still run with the zone of the first.
    tzset();
    std::int32_t error = 0;
    auto module = Build(kTotalRule, 1, error);
    ASSERT_EQ(error, 0) << zone;
    for (int hour = 0; hour <= 5; ++hour) {
      Snow("snow_storage_total", 1, 1) = 0.0;
      Step(*module, 2000, 3, 26, hour);
      seen[zone].push_back(Snow("snow_storage_total", 1, 1));
    }
    module->Release();
  }
  if (saved != nullptr) setenv("TZ", savedZone.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(seen["UTC"], (std::vector<double>{100, 101, 102, 103, 104, 105}));
  // In Zurich the hour from 02:00 to 03:00 does not exist on this day. Keys built from local time
  // would let hours 2 and 3 fall together or shift the later ones.
  EXPECT_EQ(seen["Europe/Zurich"], seen["UTC"]);
}

// Adds one lake on rows and columns 2 to 3 and registers all grids, so its tests only write a
// level list and build the module. lake_ owns the reservoir and reservoirs_ merely points to it.
class DataAssimilationLakeTest : public DataAssimilationTest {
 public:
  DataAssimilationLakeTest() {
    // Lake 1: four cells at 100 m with a top at 105 m.
    Lake(1, 2, 3, 2, 3, 100.0, 105.0);
    lake_ = Built(1);
    reservoirs_ = {lake_.get()};
    RegisterGrids();
  }
  double Ponding(int r, int c) { return ponding_[r][c]; }
  std::unique_ptr<SP_class> lake_;
};

TEST_F(DataAssimilationLakeTest, AnObservedLevelSetsVolumeLevelAndTheFlatLakeSurface) {
  testsupport::WriteFile("levels.txt", TarvelList("2000 1 1 2 102.5\n"));
  std::int32_t error = 0;
  auto module = Build("reservoir {\n lake-ID = 1; AverageWaterTable = 101; listfilename = levels.txt;\n}\n", 1, error);
  ASSERT_EQ(error, 0);
  // The level must arrive in three places that have to agree: the content, the level derived from
  // it, and the ponding grid, which is in millimetres. 102.5 m over a bed at 100 m is 2.5 m, so
  // each lake cell holds 2500, while cells outside the lake stay at 0.
  Step(*module, 2000, 1, 1, 2);
  // Four cells of 1 ha under 2.5 m of water.
  EXPECT_NEAR(lake_->LevelToVolume(102.5), 4 * 1e4 * 2.5, 1e-6);
  EXPECT_DOUBLE_EQ(lake_->Content()[0], lake_->LevelToVolume(102.5));
  EXPECT_DOUBLE_EQ(lake_->Level(), 102.5);
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 3; ++c) EXPECT_NEAR(Ponding(r, c), 2500.0, 1e-9);
  EXPECT_EQ(Ponding(1, 1), 0.0);
  module->Release();
}

TEST_F(DataAssimilationLakeTest, NodataKeepsTheLakeAndSkiprowsSkipsLinesAfterEachReachedRecord) {
  // Two lines of another series follow every record; the first record
  // follows the header directly.
  testsupport::WriteFile("levels.txt", TarvelList("2000 1 1 1 101\nother 1\nother 2\n"
                                                  "2000 1 1 2 -9999\nother 3\nother 4\n"
                                                  "2000 1 1 3 103\nother 5\nother 6\n"
                                                  "2000 1 1 4 104\n"));
  std::int32_t error = 0;
  auto module = Build("reservoir {\n lake-ID = 1; AverageWaterTable = 101; listfilename = levels.txt;\n"
                      " options { format = tarvel; skiprows = 2; }\n}\n",
                      1, error);
  ASSERT_EQ(error, 0);
  std::vector<double> levels, ponding;
  for (int hour = 1; hour <= 4; ++hour) {
    Step(*module, 2000, 1, 1, hour);
    levels.push_back(lake_->Level());
    ponding.push_back(Ponding(2, 2));
  }
  // The nodata record at hour 2 changes nothing, yet it counts as reached: its two foreign lines
  // are skipped as well, or the record of hour 3 would not be found. Levels of 101, 103 and 104 m
  // over the bed at 100 m appear as 1000, 3000 and 4000 mm.
  EXPECT_EQ(levels, (std::vector<double>{101, 101, 103, 104}));
  EXPECT_EQ(ponding, (std::vector<double>{1000, 1000, 3000, 4000}));
  module->Release();
}

TEST_F(DataAssimilationLakeTest, ReadsTheFixedColumnsOfABafuList) {
  // The sample runs hourly from 2000-01-31 21:00; the run starts at
  // 2000-02-01 01:00, so the first four records are passed over.
  settings_.startDate = {0, 1, 1, 2, 2000};
  const std::string rule = "reservoir {\n lake-ID = 1; AverageWaterTable = 101; listfilename = " +
                           testsupport::DataPath("routing/lake_levels.bafu") + ";\n options { format = bafu; }\n}\n";
  std::int32_t error = 0;
  auto module = Build(rule, 1, error);
  ASSERT_EQ(error, 0);
  std::vector<double> levels;
  for (int hour = 1; hour <= 4; ++hour) {
    Step(*module, 2000, 2, 1, hour);
    levels.push_back(lake_->Level());
  }
  // Exact comparison works because the levels are whole eighths of a metre, which a double holds
  // without rounding.
  EXPECT_EQ(levels, (std::vector<double>{101.625, 101.75, 101.875, 101.875}));
  module->Release();
  log_->Close();
  int dots = 0;
  // Passing from the January records to the one at midnight of 1 February is the single change of
  // month, and its dot is an entry of its own in the log.
  for (const auto& entry : diaglogtest::FileEntries(testsupport::ReadFile("diag.xml"))) dots += entry.description == ".";
  EXPECT_EQ(dots, 1) << "one dot for the one change of month while passing over the records";
}

TEST_F(DataAssimilationLakeTest, AShortBafuLineEndsTheRuleWithAWarning) {
  std::ifstream sample(testsupport::DataPath("routing/lake_levels.bafu"));
  std::string line, text;
  for (int n = 1; std::getline(sample, line); ++n) text += (n == 6 ? line.substr(0, 47) : line) + "\n";
  testsupport::WriteFile("short.bafu", text);
  settings_.startDate = {0, 21, 31, 1, 2000};
  std::int32_t error = 0;
  auto module = Build("reservoir {\n lake-ID = 1; AverageWaterTable = 101; listfilename = short.bafu;\n"
                      " options { format = bafu; }\n}\n",
                      1, error);
  ASSERT_EQ(error, 0);
  std::vector<double> levels;
  // Day 32 with hour 0 is the midnight after 31 January, written so that the month can stay fixed
  // in the loop. The records of 21:00 and 22:00 still apply; from the cut line on, the level stays
  // at 101.25.
  for (const auto& [day, hour] : std::vector<std::pair<int, int>>{{31, 21}, {31, 22}, {31, 23}, {32, 0}}) {
    Step(*module, 2000, 1, day, hour);
    levels.push_back(lake_->Level());
  }
  EXPECT_EQ(levels, (std::vector<double>{101.125, 101.25, 101.25, 101.25}));
  module->Release();
  EXPECT_TRUE(LoggedAt(2, "line 6 of short.bafu is shorter than 48 characters"));
}

TEST_F(DataAssimilationTest, RefusesBadRulesWithTheirCodesAndTexts) {
  const std::string head = "\n---------------------- error in data assimilation model ------------------- \n";
  const std::string foot = "\n-----------------------------------------------------------------------\n";
  const std::string notAvailable = " not available as grid in the actual model configuration\n"
                                   "-----------------------------------------------------------------------\n";
  const std::string glacierHint = " not available as grid in the actual model configuration\nset "
                                  "\"weighing-by-glacierized-fraction\" to false when glacier model is inactive \n"
                                  "-----------------------------------------------------------------------\n";
  const std::string split = " options { split-into-liquid-and-solid = true; default-liquid-percentage = 25; }\n}\n";
  const std::string weigh = " options { weighing-by-glacierized-fraction = true; }\n}\n";
  // This opening and the next leave the block open, so a case has to add either an options part
  // that closes it or a closing brace of its own.
  const std::string grid = "grid {\n grid-ID = snow_storage_total; listfilename = snow.lst;";
  const std::string lake = "reservoir {\n lake-ID = 1; AverageWaterTable = 101; listfilename = levels.txt;";
  // Code and text are both checked because some codes serve two refusals: 1214 stands for the
  // missing glacier total and for the missing glacier fraction, 1220 for an unknown lake and for
  // an unknown format. Only the text tells these apart.
  struct Case {
    const char* name;
    std::vector<std::string> leftOut;
    std::string rule;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"grid list missing", {}, "grid {\n grid-ID = snow_storage_total; listfilename = none.lst;\n}\n", 1200,
       head + "error opening input list file none.lst for grid-type data assimilation in entity "
              "snow_storage_total" + foot},
      {"reservoir list missing", {}, "reservoir {\n lake-ID = 1; AverageWaterTable = 1; listfilename = no.txt;\n}\n",
       1200, head + "error opening input list file no.txt for reservoir-type data assimilation for reservoir 1" + foot},
      {"bad first date", {}, lake + "\n}\n", 1205,
       head + "error reading datetime format in levels.txt for reservoir-type data assimilation for reservoir 1" +
           foot},
      {"unknown grid", {}, "grid {\n grid-ID = snow_depth; listfilename = snow.lst;\n}\n", 1210,
       head + "entity snow_depth" + notAvailable},
      {"no liquid storage", {"snowstorage_liquid"}, grid + split, 1211, head + "entity snowstorage_liquid" + notAvailable},
      {"no solid storage", {"snowstorage_solid"}, grid + split, 1212, head + "entity snowstorage_solid" + notAvailable},
      {"no glacier total", {"TotalSnowStorage_onGlacier"}, grid + weigh, 1214,
       head + "entity TotalSnowStorage_onGlacier" + glacierHint},
      {"no glacier solid", {"SolidSnowStorage_onGlacier"}, grid + weigh, 1215,
       head + "entity SolidSnowStorage_onGlacier" + glacierHint},
      {"no glacier liquid", {"LiquidSnowStorage_onGlacier"}, grid + weigh, 1216,
       head + "entity LiquidSnowStorage_onGlacier" + glacierHint},
      {"no glacier fraction", {"GlacierizedCells"}, grid + weigh, 1214, head + "entity GlacierizedCells" + glacierHint},
      {"lake not found", {}, "reservoir {\n lake-ID = 7; AverageWaterTable = 1; listfilename = levels.txt;\n}\n", 1220,
       head + "reservoir 7 as defined for data assimilation not found in the actual model configuration" + foot},
      {"format undefined", {}, lake + " options { format = csv; }\n}\n", 1220,
       head + "for reservoir 1: format csvnot defined " + foot},
      {"no AverageWaterTable", {}, "reservoir {\n lake-ID = 1; listfilename = levels.txt;\n}\n", 1299,
       "key \"AverageWaterTable\" not found"},
      // The body ends at the first "}": a key behind the options is lost.
      {"key behind the options", {}, "grid {\n grid-ID = snow_storage_total; options { } listfilename = snow.lst;\n}\n",
       1299, "key \"listfilename\" not found"},
      {"no ponding storage", {"ponding_storage"}, lake + "\n}\n", 33, "ponding_storage not found in memory"},
      {"no lake codes", {"lake_codes"}, lake + "\n}\n", 33, "lake_codes not found in memory"},
  };
  Lake(1, 2, 3, 2, 3, 100.0, 105.0);
  auto reservoir = Built(1);
  reservoirs_ = {reservoir.get()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with a grid left out fills one slot fewer than a full registration, so the pool is
    // set up again for each case rather than filled over the entries of the case before.
    pool_.Allocate();
    RegisterGrids(c.leftOut);
    testsupport::WriteFile("snow.lst", TarvelList("2000 1 1 2 total.asc\n"));
    // The month is unreadable in every case, which also fixes the order of the checks: an unknown
    // lake, an unknown format and missing lake grids must be refused with their own codes before
    // the first date is read, as otherwise they would all end in 1205.
    testsupport::WriteFile("levels.txt", TarvelList("2000 x 1 2 101\n"));
    // Has to come before Build, which hands the current log to the module.
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    std::int32_t error = 0;
    auto module = Build(c.rule, 1, error);
    EXPECT_EQ(error, c.code);
    // The console shows the text whole; the diagnostics file thins runs of
    // dashes.
    EXPECT_NE(console_.find(c.text), std::string::npos) << console_;
  }
}

// The foreign block counts as one of the two rules. It must be passed over up to its own closing
// brace, not the inner one, or the grid rule behind it would not be read. The pool has no lake
// grids here, which shows that a grid rule does not need them.
TEST_F(DataAssimilationTest, ABlockOfAnotherKindIsSkippedSilently) {
  RegisterGrids({}, false);
  OneGridList(4);
  std::int32_t error = 0;
  // A block over several lines with a nested pair of braces.
  auto module = Build(std::string("snowfall {\n source = radar;\n window { hours = 3; }\n}\n") +
                      kTotalRule,
                      2, error);
  ASSERT_EQ(error, 0);
  Step(*module, 2000, 1, 1, 1);
  EXPECT_EQ(Snow("snow_storage_total", 1, 1), 4.0);
  module->Release();
  log_->Close();
  for (const auto& entry : diaglogtest::FileEntries(testsupport::ReadFile("diag.xml")))
    EXPECT_GT(entry.level, 1) << entry.description;
}

TEST_F(DataAssimilationTest, RoutingOnlyRunsSwitchTheModuleOff) {
  RegisterGrids();
  OneGridList(4);
  // Set before Build, since the module decides on its activity while it is built. The step below
  // has the very date of the record, so the unchanged 0 shows that an inactive module ignores a
  // record that is due.
  settings_.routingOnly = true;
  std::int32_t error = -1;
  auto module = Build(kTotalRule, 1, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(module->IsModuleActive(), 0);
  Step(*module, 2000, 1, 1, 1);
  EXPECT_EQ(Snow("snow_storage_total", 1, 1), 0.0);
  module->Release();
}

TEST_F(DataAssimilationTest, AControlFileEndingInsideARuleIsRefused) {
  RegisterGrids();
  std::int32_t error = 0;
  // The closing brace of the block is missing although both keys are there. The rule must not be
  // accepted as it stands: the end of the file inside a block is fatal, and the message names the
  // rule by its number.
  auto module = Build("grid {\n grid-ID = snow_storage_total;\n listfilename = snow.lst;\n", 1, error);
  EXPECT_EQ(error, 103);
  EXPECT_TRUE(LoggedAt(0, "before data-assimilation rule 1 of 1 was closed"));
}

// A level rule on a reservoir that cannot turn levels into volumes (the
// lake model off: a bucket) would set its content to 0 at every record:
// refused when the rule is read. The same rule on the lake is taken.
TEST_F(DataAssimilationTest, RefusesALevelRuleOnAReservoirWithoutLevelVolumeTable) {
  RegisterGrids();
  testsupport::WriteFile("levels.txt", TarvelList("2000 1 1 2 101\n"));
  OneGridList(4);
  const std::string grid = "grid {\n grid-ID = snow_storage_total; listfilename = snow.lst;\n}\n";
  const std::string rule = "reservoir {\n lake-ID = 2; AverageWaterTable = 101; listfilename = levels.txt;\n}\n";
  // The number in the text counts all rules of the section, so the level rule is 2 although it is
  // the only one for a reservoir.
  const std::string text = "data-assimilation rule 2 (listfilename levels.txt) sets the level of reservoir 2, "
                           "which has no lake and so no waterlevel-volume table";
  Lake(2, 2, 3, 2, 3, 100.0, 105.0);
  // Both passes use the same rules, list and lake cells. Only the lake switch differs, so the
  // refusal with 1220 can come from nothing else.
  for (const int lakeSwitch : {0, 1}) {
    SCOPED_TRACE(lakeSwitch);
    // Declared before the module in the same pass, so it is destroyed after it and the pointer in
    // reservoirs_ stays valid for as long as the module exists.
    auto reservoir = Reservoir(0, lakeSwitch);
    DescriptionStream description(" file = sp.txt V0 = 20000 C0 = 0 0 0 0 0 0 0 0 0");
    reservoir->ReadSpeicherParams(2, description);
    reservoir->BuildLakeTable();
    reservoirs_ = {reservoir.get()};
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    std::int32_t error = 0;
    auto module = Build(grid + rule, 2, error);
    EXPECT_EQ(error, lakeSwitch == 0 ? 1220 : 0);
    EXPECT_EQ(console_.find(text) != std::string::npos, lakeSwitch == 0) << console_;
    if (error == 0) module->Release();
  }
}
