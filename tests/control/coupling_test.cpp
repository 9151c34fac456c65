// The external coupling of the control-file object: [ExternalCoupling], the
// external grids read and disposed of at a synchronisation, the binding by
// name, and the grids and statistics written for the coupled model.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/coupling.h"
#include "coupling_probe.h"
#include "settings_probe.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/gridpool.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The header text in AsciiGrid spells out the same 4 columns and 3 rows, so a change here has to
// be made there too.
constexpr int kRows = 3, kCols = 4;
constexpr double kNodata = -9999.0;
// Indices into the pool's entries. Cleanup walks these three slots, so a grid added under another
// slot has to be listed there as well.
constexpr int kZoneSlot = 1, kRechargeSlot = 2, kTableSlot = 3;

// Zone grid: one cell outside the domain (row 2, column 3).
bool InDomain(int r, int c) { return !(r == 2 && c == 3); }

// Builds an input grid whose cells all differ, each being value + 10 * row + column with rows and
// columns counted from 1. AsciiGrid(100.0) holds 124 at row 2, column 4, so a shifted or
// transposed read shows up in the expected number.
std::string AsciiGrid(double value) {
  std::string text = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) text += std::to_string(value + r * 10 + c) + (c < kCols ? " " : "\n");
  }
  return text;
}

// The cell values of a written ASCII grid, row by row.
std::vector<double> AsciiValues(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::string word;
  // The header is six lines of a key and a value, hence 12 words to skip. With a different number
  // of header words the cell values would be shifted.
  for (int i = 0; i < 12; ++i) in >> word;
  std::vector<double> values;
  // Stops at the end of the text or at the first word that is not a number, so the callers check
  // the count before they index.
  for (double v; in >> v;) values.push_back(v);
  return values;
}

// Builds a complete section around the part that varies. The lists hold the grids to read, the
// grids to write and the statistics, in that order and each led by its count. They have to end
// with a line end, because the name of the inform file follows directly.
std::string Section(const std::string& lists, char interval = 'D') {
  return std::string("[ExternalCoupling]\n1   coupling on\nsync.txt\n50\n") + interval +
         "   interval\n60\n" + lists + "inform.txt\nCommand=Continue;\n";
}

// Holds one control-file object together with the grids it works on. Make may be called repeatedly
// within a test, because it first releases what the previous call built, and the destructor does
// the same for the last object.
class CouplingTest : public SettingsTest {
 protected:
  CouplingTest() {
    // Rows count from 1, so entry 0 is an empty placeholder. Each real row spans all columns; the
    // cell outside the domain is marked through the zone grid instead.
    for (int r = 0; r <= kRows; ++r) ranges.push_back(r == 0 ? ColumnRange{} : ColumnRange{1, kCols});
  }
  ~CouplingTest() override { Cleanup(); }

  // Frees the test's pool grids, then everything the object owns.
  void Cleanup() {
    // There is nothing to free before the first Make or after an earlier Cleanup.
    if (!object) return;
    for (int slot : {kZoneSlot, kRechargeSlot, kTableSlot}) {
      GridPoolEntry& entry = pool.Entries()[slot];
      // The bounds have to be the ones AddGrid allocated with. Data is null where a test built the
      // object without registering grids, as the one with the missing control file does.
      if (entry.data != nullptr) object->FreeMatrix(entry.data, 1, kRows, 1, kCols);
      object->ReleaseGrid(slot);
    }
    // Comes after the loop because the grids are freed and their slots released through the object
    // itself.
    object->Release();
    object.reset();
  }

  // The object after reading the control file; zone, "recharge" and
  // "GWTableExtern" are in the pool.
  CouplingProbe& Make(const std::string& control) {
    // The new object uses the same pool and the same slots as the old one, so the old grids have
    // to go first.
    Cleanup();
    WriteFile("run.ctl", control);
    // Starting from -1 makes the check for 0 prove that the constructor set the status.
    std::int32_t status = -1;
    object = std::make_unique<CouplingProbe>(status, log, "run.ctl", nullptr, 200, 2, pool.Handle());
    EXPECT_EQ(status, 0);
    object->SetGeometry(kRows, kCols, 1, kRows, ranges.data());
    object->SetZoneCount(2);
    AddGrid(kZoneSlot, "zone", [](int r, int c) { return InDomain(r, c) ? 1.0 : kNodata; });
    AddGrid(kRechargeSlot, "recharge", [](int, int) { return 0.0; });
    AddGrid(kTableSlot, "GWTableExtern", [](int, int) { return 0.0; });
    // Comes last because it throws an integer code on a malformed section. By then the object and
    // its grids are in place, so the next Cleanup can free them even though Make did not return.
    object->ReadExternalCoupling();
    return *object;
  }
  template <typename Value>
  void AddGrid(int slot, const char* name, Value value) {
    // Both indices start at 1, as in the loops below. The test keeps the duty to free this memory,
    // which Cleanup does through the pool entry.
    double** grid = object->matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) grid[r][c] = value(r, c);
    object->RegisterGrid(slot, std::string(name) + ".asc", grid, nullptr, 0, name, 0, 1, kRows);
  }
  // Looks the pointer up in the pool on each call. A pointer kept across another Make would refer
  // to a freed grid.
  double** Grid(int slot) { return pool.Entries()[slot].data; }
  // Also overwrites the cell outside the domain. When nodata appears there in an output file, it
  // must come from the zone grid and not from the values filled in.
  void Fill(int slot, double value) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) Grid(slot)[r][c] = value;
  }
  std::vector<ColumnRange> ranges;
  std::unique_ptr<CouplingProbe> object;
};

// Runs once without the section and once with mode 0, and expects the same defaults from both: a
// wait of 100, interval code I, no semaphore name and no external groundwater table.
TEST_F(CouplingTest, NoSectionOrModeZeroLeavesCouplingOffWithDefaults) {
  // Mode 0 reads nothing more: the unreadable lines after it do no harm.
  for (const std::string control : {"[model_time]\n1\n", "[ExternalCoupling]\n0\n\nnot a number\n"}) {
    CouplingProbe& probe = Make(control);
    EXPECT_FALSE(probe.IsExternalCouplingOn()) << control;
    EXPECT_EQ(probe.GetCouplingWaitInterval(), 100);
    EXPECT_EQ(probe.GetCouplingIntervalCode(), 'I');
    EXPECT_EQ(probe.GetSemaphoreFileName(), "");
    EXPECT_FALSE(probe.HasExternalGroundwaterTable());
  }
}

TEST_F(CouplingTest, ReadsEverySettingWithEntriesSpanningLines) {
  // The first entry is broken after its name, and the second is followed by words that belong to
  // no entry. Both must still yield four fields: file, internal name, fill code and rename code.
  CouplingProbe& probe = Make(Section(
      "2\next_gw.asc GWTableExtern\n 0 1\next_rch.asc recharge 0 0   rest of the line\n"
      "1\nout_sum.asc recharge Sum\n0\n"));
  EXPECT_TRUE(probe.IsExternalCouplingOn());
  EXPECT_EQ(probe.GetSemaphoreFileName(), "sync.txt");
  EXPECT_EQ(probe.GetCouplingWaitInterval(), 50);
  EXPECT_EQ(probe.GetCouplingIntervalCode(), 'D');
  EXPECT_EQ(probe.GetExternalTimeStep(), 60);
  EXPECT_EQ(probe.GetInformSemaphoreFileName(), "inform.txt");
  EXPECT_EQ(probe.GetSemaphoreContent(), "Command=Continue;");
  EXPECT_TRUE(probe.HasExternalGroundwaterTable());
  // A Sum grid gets an accumulation grid: 0 in the domain, nodata outside.
  EXPECT_EQ(probe.Accumulation(0)[1][1], 0.0);
  // Row 2, column 3 is the cell that InDomain excludes.
  EXPECT_EQ(probe.Accumulation(0)[2][3], kNodata);
}

TEST_F(CouplingTest, ModeOtherThanOneReadsTheSectionButStaysOff) {
  std::string control = Section("1\next.asc GWTableExternal 0 2\n0\n0\n");
  // Searching for the line end together with the word after the digit makes sure the mode is
  // changed and not another 1 in the text. Two characters are replaced by two, so the rest of the
  // section stays as it was.
  control.replace(control.find("\n1   coupling"), 2, "\n2");
  CouplingProbe& probe = Make(control);
  EXPECT_FALSE(probe.IsExternalCouplingOn());
  EXPECT_EQ(probe.GetSemaphoreFileName(), "sync.txt");
  // Only the exact name marks an external groundwater table.
  EXPECT_FALSE(probe.HasExternalGroundwaterTable());
}

// Each case breaks one element: the interval letter, a missing last field in each of the three
// lists, a word of 60 letters against a limit of 49, and a word where the wait interval should be
// a number. The last one gives code 17, the others code 10.
TEST_F(CouplingTest, RefusesMalformedSectionsWithTheirCodes) {
  const std::string intervalMessage =
      "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults\n"
      "possible reason: parameter missing or a linefeed \nbefore the end of the parameter block\n";
  struct Case {
    std::string control;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {Section("0\n0\n0\n", 'x'), 10, intervalMessage},
      {Section("0\n0\n0\n", ' '), 10, intervalMessage},
      {"[ExternalCoupling]\n1\nsync.txt\n50\nD\n60\n1\next.asc GWTableExtern 0\n", 10,
       "error reading external (read) grid name/entity/fill code/rename code defaults\n"
       "possible reason: parameter missing or a linefeed \nbefore the end of the parameter block"},
      {"[ExternalCoupling]\n1\nsync.txt\n50\nD\n60\n0\n1\nout.asc recharge\n", 10,
       "error reading external (write) grid name/entity/Writecodedefaults"},
      {"[ExternalCoupling]\n1\nsync.txt\n50\nD\n60\n0\n0\n1\nstat.txt precip\n", 10,
       "error reading external (write) Statfile name/entity/writecodedefaults"},
      {Section("0\n1\nout.asc recharge " + std::string(60, 'S') + "\n0\n"), 10,
       "possible reason: a word longer than 49 characters"},
      {"[ExternalCoupling]\n1\nsync.txt\nsoon\n", 17, "wait interval for scanning for external grids "},
  };
  for (const Case& c : cases) {
    WriteFile("run.ctl", c.control);
    // Reading happens inside Make, so the whole call is wrapped. The object left behind by the
    // throw is freed by the Make of the next case.
    EXPECT_EQ(CodeOf([&] { Make(c.control); }), c.code) << c.control;
    EXPECT_TRUE(Logged(c.message)) << c.control << "\n---\n" << console.Text();
  }
}

TEST_F(CouplingTest, UnopenableControlFileIsCode14) {
  std::int32_t status = -1;
  // Built by hand because Make would write the control file first. The constructor accepts the
  // missing file, and the error comes when the section is read.
  object = std::make_unique<CouplingProbe>(status, log, "missing.ctl", nullptr, 200, 2, pool.Handle());
  EXPECT_EQ(CodeOf([&] { object->ReadExternalCoupling(); }), 14);
  EXPECT_TRUE(Logged("error opening missing.ctl"));
}

class ExternalGridsTest : public CouplingTest {
 protected:
  // Prepares a synchronisation up to the point where ReadExternalGrids can run: the section is
  // read, the names are bound and the semaphore file exists. The count has to equal the number of
  // entries, since the two zeros after them stand for no output grids and no statistics. That is
  // also why a null registry is enough for the binding.
  CouplingProbe& MakeWithReadGrids(const std::string& entries, int count) {
    CouplingProbe& probe = Make(Section(std::to_string(count) + "\n" + entries + "0\n0\n"));
    probe.BindCouplingGrids(nullptr, 200);
    WriteFile("sync.txt", "Command=Continue;\n");
    return probe;
  }
};

// The last field of each entry decides what happens to the file after reading: 1 renames it, 0
// deletes it and 2 leaves it in place.
TEST_F(ExternalGridsTest, ReadsGridsThenRenamesDeletesOrKeepsThemAndDeletesTheSemaphore) {
  CouplingProbe& probe =
      MakeWithReadGrids("ext_gw.asc GWTableExtern 0 1\next_rch.asc recharge 0 0\next_keep.asc recharge 0 2\n", 3);
  WriteFile("ext_gw.asc", AsciiGrid(100.0));
  WriteFile("ext_rch.asc", AsciiGrid(200.0));
  WriteFile("ext_keep.asc", AsciiGrid(300.0));
  probe.ReadExternalGrids(2024, 3, 15, 6);

  // 100 + 2 * 10 + 4 = 124.
  EXPECT_EQ(Grid(kTableSlot)[2][4], 124.0);
  // 300 + 3 * 10 + 1 = 331; the grid read before it would have given 231.
  EXPECT_EQ(Grid(kRechargeSlot)[3][1], 331.0);  // the later grid of the same name wins
  EXPECT_FALSE(FileExists("ext_gw.asc"));
  EXPECT_FALSE(FileExists("ext_rch.asc"));
  EXPECT_TRUE(FileExists("ext_keep.asc"));
  EXPECT_FALSE(FileExists("sync.txt"));
  int archived = 0;
  // The archive name ends in a number taken from the clock, so the file is searched for by
  // pattern. The date and hour before it are the arguments of the call, with month, day and hour
  // padded to two digits.
  for (const auto& file : fs::directory_iterator(".")) {
    const std::string name = file.path().filename().string();
    if (std::regex_match(name, std::regex(R"(ext_gw\.asc_2024_03_15_06_[0-9]+)"))) {
      ++archived;
      // The archived file must hold the same bytes as the input, which shows it was moved and not
      // written anew.
      EXPECT_EQ(ReadFile(name), AsciiGrid(100.0));
    }
  }
  EXPECT_EQ(archived, 1);
}

TEST_F(ExternalGridsTest, ArchiveNameInUseGetsAFreeSuffixAndKeepsTheOldFile) {
  CouplingProbe& probe = MakeWithReadGrids("ext_gw.asc GWTableExtern 0 1\n", 1);
  // With the clock fixed the archive name is known beforehand, so the test can occupy it. The
  // plain name and the one with suffix 1 are taken, which leaves suffix 2 as the first free one.
  probe.FixClock(42);
  WriteFile("ext_gw.asc_2024_03_15_06_42", "archived earlier");
  WriteFile("ext_gw.asc_2024_03_15_06_42_1", "archived earlier too");
  WriteFile("ext_gw.asc", AsciiGrid(100.0));
  probe.ReadExternalGrids(2024, 3, 15, 6);
  EXPECT_EQ(ReadFile("ext_gw.asc_2024_03_15_06_42"), "archived earlier");
  EXPECT_EQ(ReadFile("ext_gw.asc_2024_03_15_06_42_1"), "archived earlier too");
  EXPECT_EQ(ReadFile("ext_gw.asc_2024_03_15_06_42_2"), AsciiGrid(100.0));
  // The changed name is reported at level 3, while the failures in the tests below are reported at
  // level 0.
  EXPECT_TRUE(LoggedAt(3, "archive name ext_gw.asc_2024_03_15_06_42 exists, external grid ext_gw.asc "
                         "renamed to ext_gw.asc_2024_03_15_06_42_2"))
      << ReadFile(log.FileName());
}

// The reader's own codes pass through: 21 after its retries, 22 for a grid
// it cannot parse, 26 for any netCDF failure.
TEST_F(ExternalGridsTest, ReaderFailuresKeepTheReaderCode) {
  struct Case {
    const char* content;  // null: no file
    int code;
  };
  // The last content starts with the signature of a classic netCDF file, so it is treated as
  // netCDF although the rest is plain text.
  const Case cases[] = {{nullptr, 21}, {"ncols 4\nnrows three\n", 22}, {"CDF\001 not really netCDF", 26}};
  for (const Case& c : cases) {
    CouplingProbe& probe = MakeWithReadGrids("ext_gw.asc GWTableExtern 0 1\n", 1);
    if (c.content != nullptr) WriteFile("ext_gw.asc", c.content);
    EXPECT_EQ(CodeOf([&] { probe.ReadExternalGrids(2024, 3, 15, 6); }), c.code);
    // A failed read must leave the semaphore file in place; it goes away only once the grids have
    // been read.
    EXPECT_TRUE(FileExists("sync.txt"));
    // Clears the file for the next case. Removing a file that does not exist is no error, which
    // covers the case without a file.
    fs::remove("ext_gw.asc");
  }
}

TEST_F(ExternalGridsTest, StandardLibraryFailureWhileReadingIs1001) {
  CouplingProbe& probe = MakeWithReadGrids("ext_gw.asc GWTableExtern 0 1\n", 1);
  probe.readerStandIn = [](const std::string&, double**) { throw std::runtime_error("netCDF: HDF error"); };
  EXPECT_EQ(CodeOf([&] { probe.ReadExternalGrids(2024, 3, 15, 6); }), 1001);
  EXPECT_TRUE(LoggedAt(0, "error reading external grid ext_gw.asc")) << ReadFile(log.FileName());
}

// A non-empty directory cannot be removed, not even by root.
TEST_F(ExternalGridsTest, SemaphoreThatCannotBeDeletedIs1001AfterOneRetry) {
  // Without grids to read, deleting the semaphore file is the step that can fail.
  CouplingProbe& probe = MakeWithReadGrids("", 0);
  // The helper has already created sync.txt as a file, and the directory needs the same name.
  fs::remove("sync.txt");
  fs::create_directory("sync.txt");
  WriteFile("sync.txt/inside", "x");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CodeOf([&] { probe.ReadExternalGrids(2024, 3, 15, 6); }), 1001);
  // The elapsed time shows that the first failure is not reported at once but followed by a pause
  // and another attempt.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_TRUE(LoggedAt(0, "error deleting semaphore file sync.txt")) << ReadFile(log.FileName());
}

TEST_F(ExternalGridsTest, GridThatCannotBeDeletedOrRenamedIs1002) {
  {
    CouplingProbe& probe = MakeWithReadGrids("ext_dir GWTableExtern 0 0\n", 1);
    probe.readerStandIn = [](const std::string&, double**) {};
    fs::create_directory("ext_dir");
    WriteFile("ext_dir/inside", "x");
    EXPECT_EQ(CodeOf([&] { probe.ReadExternalGrids(2024, 3, 15, 6); }), 1002);
    EXPECT_TRUE(LoggedAt(0, "error deleting external grid ext_dir")) << ReadFile(log.FileName());
  }
  {
    // The archive name outgrows the file-name limit of the file system.
    const std::string name(240, 'g');
    // The name has 240 characters and the date part with its underscores adds 15, which makes 255.
    // The clock digits then exceed the 255 that common file systems allow.
    CouplingProbe& probe = MakeWithReadGrids(name + " GWTableExtern 0 1\n", 1);
    probe.readerStandIn = [](const std::string&, double**) {};
    WriteFile(name, "grid");
    EXPECT_EQ(CodeOf([&] { probe.ReadExternalGrids(2024, 3, 15, 6); }), 1002);
    // The expected text ends before the clock digits, because the clock is not fixed here.
    EXPECT_TRUE(LoggedAt(0, "error renaming external grid " + name + " nach " + name + "_2024_03_15_06_"));
    // A failed renaming must leave the grid under its old name.
    EXPECT_TRUE(FileExists(name));
  }
}

// A statistics table as its header writer enters it in the registry.
struct FakeTable {
  explicit FakeTable(std::string tableName) : name(std::move(tableName)) {}
  std::string name;
  // Index 0 is unused, 1 and 2 are the zones and 3 is the total. The other arrays are laid out the
  // same way, and the area of the total is 0.25 + 0.75 = 1.
  std::vector<double> values{0.0, 0.0, 0.0, 0.0};
  std::vector<double> second{0.0, 0.0, 0.0, 0.0};
  std::vector<double> areas{0.0, 0.25, 0.75, 1.0};
  std::vector<std::int64_t> codes{0, 7, 12, 0};
  // The entry holds raw pointers into this table, so the table has to outlive every registry that
  // contains the entry, and its vectors must not be reallocated in between.
  StatisticsRegistryEntry Entry() {
    StatisticsRegistryEntry entry;
    entry.columnCount = 3;  // two zones and the total
    entry.lastLineValues = values.data();
    entry.secondValues = second.data();
    entry.relativeAreas = areas.data();
    entry.internalName = &name;
    entry.zoneCodes = codes.data();
    return entry;
  }
};

// Make succeeds in both cases, since names are not looked up before the binding. An unknown grid
// to read gives 1003 and one to write 1004. The name recharge_x shows that starting with a known
// name is not enough.
TEST_F(CouplingTest, BindingRefusesUnknownGridNames) {
  struct Case {
    std::string lists;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"1\next.asc Nope 0 1\n0\n0\n", 1003,
       "error looking for internal grid to read from ext.asc, with internal name \"Nope\"\n"
       "possible reason: internal name of the grid is wrong (case sensitive!)"},
      {"0\n1\nout.asc recharge_x Sum\n0\n", 1004,
       "error looking for internal grid to write to out.asc with internal name \"recharge_x\"\n"
       "possible reason: internal name of the grid is wrong (case sensitive!)"},
  };
  for (const Case& c : cases) {
    CouplingProbe& probe = Make(Section(c.lists));
    EXPECT_EQ(CodeOf([&] { probe.BindCouplingGrids(nullptr, 200); }), c.code);
    EXPECT_TRUE(Logged(c.message)) << console.Text();
  }
}

TEST_F(CouplingTest, StatisticsMatchRegistryNamesWithBlanksAndParts) {
  FakeTable sum("precipitation sum basin"), mean("precip mean");
  // Two entries are filled and a count of 3 is passed below, so the search also meets an entry
  // that was given no name.
  std::vector<StatisticsRegistryEntry> registry(4);
  registry[0] = sum.Entry();
  registry[1] = mean.Entry();
  const std::vector<StatisticsRegistryEntry> before = registry;
  struct Case {
    const char* name;
    const std::string* matched;  // null: 1005
  };
  // A word in the control file cannot contain a blank, so an underscore stands for one, and part
  // of a name is enough. Thus p_mean finds "p mean" inside "precip mean". The word precip fits
  // both tables and takes the first. A capital P, or a part that does not occur, matches nothing.
  const Case cases[] = {{"sum_basin", &sum.name}, {"precip", &sum.name}, {"p_mean", &mean.name},
                        {"Precip", nullptr},      {"basin_x", nullptr}};
  for (const Case& c : cases) {
    CouplingProbe& probe = Make(Section(std::string("0\n0\n1\nstat.txt ") + c.name + " Other\n"));
    const int code = CodeOf([&] { probe.BindCouplingGrids(registry.data(), 3); });
    if (c.matched == nullptr) {
      EXPECT_EQ(code, 1005) << c.name;
      EXPECT_TRUE(Logged(std::string("error looking for zonal statistic with internal name \"") + c.name +
                         "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)"));
      // Nothing was bound, so there is no output to look at.
      continue;
    }
    ASSERT_EQ(code, 0) << c.name;
    // The file's header carries the full name of the table, which tells which entry was bound.
    probe.WriteExternalOutputs(6, 15, 3, 2024, true, false, false, false);
    EXPECT_NE(ReadFile("stat.txt").find(*c.matched + "; 2 zones"), std::string::npos) << c.name;
  }
  // Statistics [B, A] against a registry [A, B]: both bind and the
  // application's registry is left as it was.
  CouplingProbe& probe = Make(Section("0\n0\n2\nb.txt p_mean Other a.txt sum_basin Other\n"));
  probe.BindCouplingGrids(registry.data(), 3);
  for (std::size_t i = 0; i < registry.size(); ++i) {
    EXPECT_EQ(registry[i].internalName, before[i].internalName) << i;
    EXPECT_EQ(registry[i].lastLineValues, before[i].lastLineValues) << i;
  }
  probe.WriteExternalOutputs(6, 15, 3, 2024, true, false, false, false);
  EXPECT_NE(ReadFile("b.txt").find("precip mean; 2 zones"), std::string::npos);
  EXPECT_NE(ReadFile("a.txt").find("precipitation sum basin; 2 zones"), std::string::npos);
}

// Hourly values 1..24 over a day ('D'): the mean is 12.5 and the sum 300
// (sum of 1..n = n(n+1)/2); the next day starts again from 0, while the
// total goes on. The cell outside the domain stays nodata.
TEST_F(CouplingTest, SumsAndMeansOfAnHourlyRampOverADay) {
  // Four outputs draw on the same grid, so they must keep separate sums. Two of the entries share
  // a line.
  CouplingProbe& probe = Make(Section(
      "0\n4\nout_sum.asc recharge Sum out_mean.asc recharge Mean\nout_total.asc recharge SumTotal\n"
      "out_now.asc recharge Other\n0\n"));
  probe.BindCouplingGrids(nullptr, 200);
  // Plays one day of 24 hourly steps, with the value of each hour supplied by the caller.
  auto day = [&](auto value) {
    for (int hour = 1; hour <= 24; ++hour) {
      Fill(kRechargeSlot, value(hour));
      // The last hour is left out because WriteExternalOutputs adds the current values itself. The
      // 23 calls reach 276, and the write adds 24 to make 300; a further call here would count
      // hour 24 twice.
      if (hour < 24) probe.AccumulateExternalOutputGrids();
    }
    probe.WriteExternalOutputs(0, 16, 3, 2024, true, true, false, false);
    // The step counter divides the mean, so it has to be back at 0 before the next day.
    EXPECT_EQ(probe.StepCounter(), 0);
  };
  auto expectAll = [&](const char* file, double value) {
    const std::vector<double> values = AsciiValues(file);
    // Stops this lambda before the loops index past the end of a short file.
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kRows * kCols)) << file;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        EXPECT_EQ(values[(r - 1) * kCols + c - 1], InDomain(r, c) ? value : kNodata) << file << " " << r << "," << c;
  };
  day([](int hour) { return double(hour); });
  expectAll("out_mean.asc", 12.5);
  expectAll("out_sum.asc", 300.0);
  expectAll("out_total.asc", 300.0);
  // A constant 2 gives 24 * 2 = 48 for the day and a mean of 2, while the total becomes 300 + 48 =
  // 348.
  day([](int) { return 2.0; });
  expectAll("out_mean.asc", 2.0);
  expectAll("out_sum.asc", 48.0);
  expectAll("out_total.asc", 348.0);
  // "Other" writes the grid's values in the domain, nodata outside it.
  expectAll("out_now.asc", 2.0);

  TARVEL_NEED_PROGRAMS("gdal-bin", "gdalinfo");
  ASSERT_EQ(testsupport::RunCommand("gdalinfo -stats out_total.asc > info.txt"), 0);
  // The mean is 348 only if the reader recognises the nodata cell. Counted as a value it would
  // give (11 * 348 - 9999) / 12 = -514.25.
  EXPECT_NE(ReadFile("info.txt").find("STATISTICS_MEAN=348"), std::string::npos) << ReadFile("info.txt");
}

TEST_F(CouplingTest, SumTotalPeriodFilesCarryTheDatePassed) {
  // The output path contains a directory, which has to exist before the files are written.
  fs::create_directory("out");
  CouplingProbe& probe = Make(Section("0\n1\nout/total.asc recharge SumTotal_DM\n0\n"));
  probe.BindCouplingGrids(nullptr, 200);
  Fill(kRechargeSlot, 1.5);
  // The day flag is set and the month flag is not, so a day file must appear beside the plain one
  // and no month file.
  probe.WriteExternalOutputs(6, 15, 3, 2024, true, true, false, false);
  EXPECT_TRUE(FileExists("out/total.asc"));
  EXPECT_TRUE(FileExists("out/SumTotal_EndOf_Day_2024_03_15_total.asc"));
  EXPECT_FALSE(FileExists("out/SumTotal_EndOf_Month_2024_03_total.asc"));
  // All flags are set now, and the names must use 2025-04-01 as passed, although at hour 0 the
  // period that ended belongs to March.
  probe.WriteExternalOutputs(0, 1, 4, 2025, true, true, true, true);
  // Two writes of 1.5 without a step in between give 3.0, so the end of a day does not restart the
  // total.
  EXPECT_EQ(AsciiValues("out/SumTotal_EndOf_Month_2025_04_total.asc")[0], 3.0);
  EXPECT_TRUE(FileExists("out/SumTotal_EndOf_Day_2025_04_01_total.asc"));
  // The year flag was set in the second call, but the word SumTotal_DM has no Y, so no year file
  // may exist.
  for (const auto& file : fs::directory_iterator("out"))
    EXPECT_EQ(file.path().filename().string().find("Year"), std::string::npos) << file.path();
}

TEST(SumTotalWords, PeriodsFollowTheWord) {
  struct Case {
    const char* word;
    bool day, month, year;
  };
  // The letters count only in the order D, M, Y. Any of them may be missing, but YM is in the
  // wrong order and selects no period at all.
  const Case cases[] = {{"SumTotal", false, false, false},    {"SumTotal_D", true, false, false},
                        {"SumTotal_DM", true, true, false},   {"SumTotal_DMY", true, true, true},
                        {"SumTotal_M", false, true, false},   {"SumTotal_MY", false, true, true},
                        {"SumTotal_Y", false, false, true},   {"SumTotal_YM", false, false, false}};
  for (const Case& c : cases) {
    const SumTotalPeriods p = SumTotalPeriodsOf(c.word);
    EXPECT_EQ(p.day, c.day) << c.word;
    EXPECT_EQ(p.month, c.month) << c.word;
    EXPECT_EQ(p.year, c.year) << c.word;
  }
  // The prefix goes between the directory and the file name. The year is padded to four digits, so
  // 987 becomes 0987.
  EXPECT_EQ(SumTotalDayName("/a/b/c.asc", 2024, 3, 5), "/a/b/SumTotal_EndOf_Day_2024_03_05_c.asc");
  EXPECT_EQ(SumTotalMonthName("c.asc", 987, 11), "SumTotal_EndOf_Month_0987_11_c.asc");
  // The directory has 2 characters and the prefix "SumTotal_EndOf_Year_2024_" has 25. The name of
  // 3000 characters must come through uncut.
  EXPECT_EQ(SumTotalYearName("d/" + std::string(3000, 'n'), 2024).size(), 2 + 25 + 3000u);
}

// Four steps with zone values (step, 2 step); zone areas 0.25 and 0.75.
TEST_F(CouplingTest, StatisticsFilesByteForByte) {
  const std::string longName(160, 'L');
  FakeTable table("precip " + longName);
  std::vector<StatisticsRegistryEntry> registry(2);
  registry[0] = table.Entry();
  CouplingProbe& probe = Make(Section(
      "0\n0\n4\nmean.txt precip Mean sum.txt precip Sum\ntotal.txt precip SumTotal_D now.txt precip Other\n"));
  probe.BindCouplingGrids(registry.data(), 2);
  auto interval = [&] {
    for (int step = 1; step <= 4; ++step) {
      // The 99 in the total column is a decoy. The average has to be computed from the zones and
      // their areas: 0.25 * 4 + 0.75 * 8 = 7 for the last step.
      table.values = {0.0, double(step), 2.0 * step, 99.0};
      // As with the grids, the fourth step is added by the write, which gives 1 + 2 + 3 + 4 = 10
      // for the first zone.
      if (step < 4) probe.AccumulateExternalOutputGrids();
    }
    probe.WriteExternalOutputs(6, 15, 3, 2024, true, true, false, false);
  };
  interval();
  // The name in the header is cut to 150 characters, "precip " with its 7 and 143 letters, and
  // three dots follow. Month and hour are not padded, unlike in the file names.
  const std::string head = "date: 2024-3-15\nhour: 6h\nprecip " + longName.substr(0, 143) + "...; 2 zones\n";
  // Mean: 10/4 and 20/4; average 0.25 * 2.5 + 0.75 * 5, divided once.
  EXPECT_EQ(ReadFile("mean.txt"), head + "7\t2.5\n12\t5\naverage\t4.375\n");
  EXPECT_EQ(ReadFile("sum.txt"), head + "7\t10\n12\t20\naverage\t17.5\n");
  EXPECT_EQ(ReadFile("total.txt"), head + "7\t10\n12\t20\naverage\t17.5\n");
  EXPECT_EQ(ReadFile("now.txt"), head + "7\t4\n12\t8\naverage\t7\n");
  // The second interval repeats the same values. The mean must come out as before, while the total
  // doubles to 20 and 40 with the average 0.25 * 20 + 0.75 * 40 = 35.
  interval();
  EXPECT_EQ(ReadFile("mean.txt"), head + "7\t2.5\n12\t5\naverage\t4.375\n");
  EXPECT_EQ(ReadFile("total.txt"), head + "7\t20\n12\t40\naverage\t35\n");
}

TEST_F(CouplingTest, NetcdfOutputReadsBackWithNcdump) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncdump");
  // The name is given without an extension; the netCDF output adds .nc, which the ncdump call
  // relies on.
  CouplingProbe& probe = Make(Section("0\n1\nout_sum recharge Sum\n0\n"));
  probe.SetNetcdfOutput();
  probe.BindCouplingGrids(nullptr, 200);
  Fill(kRechargeSlot, 2.25);
  // One accumulated step and the one added by the write give 2 * 2.25 = 4.5, the number looked for
  // in the dump.
  probe.AccumulateExternalOutputGrids();
  probe.WriteExternalOutputs(6, 15, 3, 2024, true, false, false, false);
  ASSERT_EQ(testsupport::RunCommand("ncdump out_sum.nc > dump.txt"), 0);
  const std::string dump = ReadFile("dump.txt");
  EXPECT_NE(dump.find("4.5"), std::string::npos) << dump;
}

}  // namespace
