// The entries of the land-use, multilayer, irrigation and soil tables as
// their counts promise them: a code listed twice is read with a WARNING, a
// count beyond the entries ends at the next section header or the end of
// the file with one FATAL line and the table's own code.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "control_table_fixture.h"
#include "tables/irrigtab.h"
#include "tables/landusetab.h"
#include "tables/multilayer.h"
#include "tables/soiltable.h"

namespace {

constexpr MonthLengthTable kMonths{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// One entry of each table, with the given code.
std::string LanduseEntry(int code) {
  return std::to_string(code) +
         " meadow 0.2 31 32 33 34 35 36 37 38 39 40 41 42 90 120 270 300 1 4 3 2 0.01 0.05 0.04 0.02 "
         "0.5 0.9 0.8 0.6 0.2 0.5 0.45 0.3 0.25 3.5\n";
}
std::string MultilayerEntry(int code) { return std::to_string(code) + " stack { Landuse_Layers = 7, 8; }\n"; }
std::string IrrigationEntry(int code) { return std::to_string(code) + " maize 3 1 10 3.45\n"; }
std::string SoilEntry(int code) {
  return std::to_string(code) + " sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 10 0.3 800 0.5\n";
}

struct Table {
  const char* name;                 // as the messages name it
  const char* header;               // the section, after what it needs before
  std::string (*entry)(int code);
  int shortCode;                    // thrown for a count beyond the entries
};

const Table kTables[] = {
    {"landuse table [landuse_table]", "[landuse_table]\n", LanduseEntry, 29},
    {"multilayer landuse table [multilayer_landuse]", "[multilayer_landuse]\n", MultilayerEntry, 110},
    {"irrigation table [irrigation_table]", "[irrigation]\n1 on\n[irrigation_table]\n", IrrigationEntry, 29},
    {"soil table [soil_table]", "[soil_table]\n", SoilEntry, 30},
};

class TableEntriesTest : public ControlTableTest {
 protected:
  // Reads the table of the control text; the code thrown, 0 when read.
  int Read(const Table& table, const std::string& text) {
    control_.Open(text);
    const std::string name = table.name;
    std::int32_t irrigationSwitch = 0;
    return Run([&] {
      if (name.starts_with("landuse")) ReadLanduseTable(control_, control_.File(), 2);
      else if (name.starts_with("multilayer")) ReadMultilayerLanduse(control_, control_.File());
      else if (name.starts_with("irrigation")) ReadIrrigationTable(control_, control_.File(), kMonths, 2, irrigationSwitch);
      else ReadSoilTable(control_, control_.File(), 2);
    });
  }
};

TEST_F(TableEntriesTest, ACodeListedTwiceIsReadWithAWarningNamingTheEntryUsed) {
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.name);
    const std::string text = std::string(t.header) + "3\n" + t.entry(5) + t.entry(6) + t.entry(5);
    ASSERT_EQ(Read(t, text), 0) << console_;
    EXPECT_NE(console_.find(std::string(t.name) + ": code 5 is listed in entries 1, 3; entry 3 is used\n"),
              std::string::npos)
        << console_;
    EXPECT_EQ(console_.find("code 6 is listed"), std::string::npos) << console_;
  }
}

TEST_F(TableEntriesTest, ACountBeyondTheEntriesNamesTheTableTheCountAndTheEntriesRead) {
  struct Case {
    const char* what;
    const char* after;  // what follows the two entries
    const char* end;    // as the message names it
  };
  const Case cases[] = {
      {"next section", "[next_section]\n1\n", "the next section header [next_section]"},
      {"indented header after blank lines", "\n \t\n  [routing_model]  \n", "the next section header [routing_model]"},
      {"end of the file", "", "the end of the file"},
      {"blank lines at the end of the file", "\n\n", "the end of the file"},
  };
  for (const Table& t : kTables) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.name) + ", " + c.what);
      const std::string text = std::string(t.header) + "4\n" + t.entry(5) + t.entry(6) + c.after;
      EXPECT_EQ(Read(t, text), t.shortCode);
      EXPECT_EQ(console_, std::string(t.name) + ": the count asks for 4 entries, but only 2 come before " + c.end + "\n");
    }
  }
}

}  // namespace
