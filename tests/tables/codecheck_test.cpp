#include "tables/codecheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control_table_fixture.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

constexpr double kNodata = -9999.0;
constexpr double kOut = kNodata;  // zone value of a cell outside the domain
const std::string kRule = "-----------------------------------------------------------------------\n";

using Rows = std::vector<std::vector<double>>;

// A grid of rows and columns from 1, as the pool holds them.
class Grid {
 public:
  explicit Grid(const Rows& rows) : cells_(rows.size() + 1), pointers_(rows.size() + 1, nullptr) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      cells_[r + 1].push_back(0.0);
      cells_[r + 1].insert(cells_[r + 1].end(), rows[r].begin(), rows[r].end());
      pointers_[r + 1] = cells_[r + 1].data();
    }
  }
  double** data() { return pointers_.data(); }
  int nrows() const { return static_cast<int>(cells_.size()) - 1; }
  int ncols() const { return static_cast<int>(cells_[1].size()) - 1; }
  Rows Values() const { 
    Rows rows;
    for (std::size_t r = 1; r < cells_.size(); ++r) rows.emplace_back(cells_[r].begin() + 1, cells_[r].end());
    return rows;
  }

 private:
  Rows cells_;
  std::vector<double*> pointers_;
};

std::vector<SoilRecord> SoilTableOf(const std::vector<std::int32_t>& codes) {
  std::vector<SoilRecord> table(1);
  table[0].code = static_cast<std::int32_t>(codes.size());
  for (std::int32_t code : codes) table.emplace_back(code);
  return table;
}

std::vector<IrrigationEntry> IrrigationTableOf(const std::vector<std::int32_t>& codes) {
  std::vector<IrrigationEntry> table(1);
  table[0].code = static_cast<std::int32_t>(codes.size());
  for (std::int32_t code : codes) table.emplace_back(code);
  return table;
}

std::vector<LanduseRecord> LanduseTableOf(const std::vector<std::int32_t>& codes) {
  std::vector<LanduseRecord> table(1);
  table[0].SetRecordCode(static_cast<int>(codes.size()));
  for (std::int32_t code : codes) {
    table.emplace_back();
    table.back().SetRecordCode(code);
  }
  return table;
}

// Entries given by their layer codes (as read).
std::vector<MultilayerLanduseRecord> MultilayerTableOf(
    const std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>>& entries) {
  std::vector<MultilayerLanduseRecord> table(1);
  table[0].code = static_cast<std::int32_t>(entries.size());
  for (const auto& [code, layers] : entries) {
    MultilayerLanduseRecord& record = table.emplace_back(code);
    record.layerCount = static_cast<std::int32_t>(layers.size());
    record.layerCodes.assign(1, record.layerCount);
    record.layerCodes.insert(record.layerCodes.end(), layers.begin(), layers.end());
    record.layerCodesAsRead = record.layerCodes;
  }
  return table;
}

class CodeCheckTest : public ControlTableTest {
 protected:
  // Zone grid of the same shape: kOut marks cells outside the domain.
  void SetZone(const Rows& rows) { zone_ = std::make_unique<Grid>(rows); }
  CodeGridDomain Domain() { return {zone_->data(), zone_->nrows(), zone_->ncols(), kNodata}; }
  static CodeGrid Named(Grid& grid) { return {grid.data(), "soils.asc", "soil_types"}; }
  bool Logged(const std::string& text) const { return console_.find(text) != std::string::npos; }

  std::unique_ptr<Grid> zone_;
};

// Reads the values of an ESRI ASCII grid as gdal_translate writes it.
Rows ReadAsciiGridValues(const std::string& path) {
  std::istringstream in(testsupport::ReadFile(path));
  std::string key;
  double value = 0;
  int ncols = 0, nrows = 0;
  for (int i = 0; i < 5 && in >> key >> value; ++i) {
    if (key == "ncols") ncols = static_cast<int>(value);
    if (key == "nrows") nrows = static_cast<int>(value);
  }
  Rows rows(nrows, std::vector<double>(ncols));
  for (auto& row : rows)
    for (double& cell : row) in >> cell;
  return rows;
}

// The soil grid is written by GDAL (gdal_translate -of AAIGrid from an XYZ
// raster), so the input does not come from this code's own writer. Table
// order 7, 3: the replacement reads the unchanged codes, so the two codes are
// swapped into entries 1 and 2 and not both into one of them.
TEST_F(CodeCheckTest, RenumbersSwappedCodesOfAGdalWrittenSoilGrid) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdal_translate");
  testsupport::WriteFile("soil.xyz",
                         "0.5 2.5 3\n1.5 2.5 7\n2.5 2.5 3\n"
                         "0.5 1.5 7\n1.5 1.5 7\n2.5 1.5 3\n"
                         "0.5 0.5 3\n1.5 0.5 3\n2.5 0.5 7\n");
  ASSERT_EQ(testsupport::RunCommand("gdal_translate -q -of AAIGrid soil.xyz soil.asc"), 0);
  Grid soil(ReadAsciiGridValues("soil.asc"));
  ASSERT_EQ(soil.Values(), (Rows{{3, 7, 3}, {7, 7, 3}, {3, 3, 7}}));
  SetZone({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  const auto table = SoilTableOf({7, 3});
  ASSERT_EQ(Run([&] { CheckSoilCodes(Named(soil), table, Domain(), log_); }), 0) << console_;
  EXPECT_EQ(soil.Values(), (Rows{{2, 1, 2}, {1, 1, 2}, {2, 2, 1}}));
  EXPECT_TRUE(Logged("1.: checking soil type codes")) << console_;
  EXPECT_TRUE(Logged("2.:replacing soil type codes soils.asc")) << console_;
  EXPECT_TRUE(Logged("7 replaced by 1 ...")) << console_;
  EXPECT_TRUE(Logged("3 replaced by 2 ...")) << console_;
}

// Outside the domain nothing is checked, but a known code is renumbered
// there too; an entry that carries its own number logs nothing.
// A code listed twice: the WARNING names the entry whose number the cells
// of that code get, both in the grid and in the layer codes of a
// multilayer table.
TEST_F(CodeCheckTest, RepeatedCodesWarnOfTheEntryTheCellsGet) {
  struct Case {
    std::vector<std::int32_t> codes;
    std::int32_t code;
    const char* warning;
  };
  const Case cases[] = {
      {{7, 7}, 7, "landuse table: code 7 is listed in entries 1, 2; entry 2 is used"},
      {{3, 5, 3}, 3, "landuse table: code 3 is listed in entries 1, 3; entry 1 is used"},  // entry 3 is its own code
      {{2, 2, 9}, 2, "landuse table: code 2 is listed in entries 1, 2; entry 1 is used"},
      {{1, 1, 4, 1}, 1, "landuse table: code 1 is listed in entries 1, 2, 4; entry 4 is used"},
  };
  SetZone({{1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    const auto table = LanduseTableOf(c.codes);
    ASSERT_EQ(Run([&] { WarnOfRepeatedCodes(log_, "landuse table", LanduseEntryCodes(table)); }), 0);
    EXPECT_EQ(console_, std::string(c.warning) + "\n");
    const std::int32_t used = EntryUsedForCode(LanduseEntryCodes(table), c.code);
    Grid landuse(Rows{{static_cast<double>(c.code)}});
    ASSERT_EQ(Run([&] { CheckLanduseCodes({landuse.data(), "lu.asc", "landuse"}, table, Domain(), log_); }), 0);
    EXPECT_EQ(landuse.Values(), (Rows{{static_cast<double>(used)}}));
    auto stacks = MultilayerTableOf({{50, {c.code}}});
    Grid multilayer(Rows{{50.0}});
    ASSERT_EQ(Run([&] { CheckMultilayerLanduseCodes({multilayer.data(), "ml.asc", "landuse"}, stacks, table, Domain(), log_); }), 0);
    EXPECT_EQ(stacks[1].layerCodes[1], used);
  }
  // Codes listed once warn of nothing.
  const auto table = LanduseTableOf({4, 2, 9});
  ASSERT_EQ(Run([&] { WarnOfRepeatedCodes(log_, "landuse table", LanduseEntryCodes(table)); }), 0);
  EXPECT_EQ(console_, "");
}

TEST_F(CodeCheckTest, ChecksOnlyTheDomainAndKeepsEntriesNumberedAsTheirCode) {
  Grid soil({{5, 42, 2}, {2, 5, -3}});
  SetZone({{1, kOut, 1}, {1, 1, kOut}});
  const auto table = SoilTableOf({5, 2});
  ASSERT_EQ(Run([&] { CheckSoilCodes(Named(soil), table, Domain(), log_); }), 0) << console_;
  EXPECT_EQ(soil.Values(), (Rows{{1, 42, 2}, {2, 1, -3}}));
  EXPECT_TRUE(Logged("5 replaced by 1 ...")) << console_;
  EXPECT_FALSE(Logged("replaced by 2")) << console_;
}

// Irrigation cells at or below 0 are not irrigated, so not checked.
TEST_F(CodeCheckTest, IrrigationGridChecksOnlyCellsAboveZero) {
  Grid irrigation({{0, 12, -1}, {0.0, 30, 12}});
  SetZone({{1, 1, 1}, {1, 1, 1}});
  const auto table = IrrigationTableOf({30, 12});
  ASSERT_EQ(Run([&] { CheckIrrigationCodes({irrigation.data(), "irr.asc", "irrigation_codes"}, table, Domain(), log_); }), 0)
      << console_;
  EXPECT_EQ(irrigation.Values(), (Rows{{0, 2, -1}, {0, 1, 2}}));
  EXPECT_TRUE(Logged("1.: checking codes in irrigation grid")) << console_;
  EXPECT_TRUE(Logged("2.:replacing codes in irrigation grid irr.asc")) << console_;
}

// The check truncates a cell (3.5 passes as code 3), and so does the
// replacement: leaving 3.5 would make consumers index entry 3, the record of
// another code, or beyond the table. Outside the domain likewise.
TEST_F(CodeCheckTest, FractionalCellTakesTheEntryOfItsTruncatedCode) {
  Grid soil({{3.5, 3.9}, {9.2, 3}});
  SetZone({{1, kOut}, {1, 1}});
  const auto table = SoilTableOf({9, 3});
  ASSERT_EQ(Run([&] { CheckSoilCodes(Named(soil), table, Domain(), log_); }), 0) << console_;
  EXPECT_EQ(soil.Values(), (Rows{{2, 2}, {1, 2}})) << console_;
}

TEST_F(CodeCheckTest, UnknownCodeEndsTheRunWithTheGridsMessageAndCode) {
  struct Case {
    const char* name;
    std::function<void(const CodeGrid&, const CodeGridDomain&, DiagnosticsLog&)> check;
    int code;
    std::string message;
  };
  const auto soil = SoilTableOf({1, 2});
  const auto irrigation = IrrigationTableOf({1, 2});
  const auto landuse = LanduseTableOf({1, 2});
  auto multilayer = MultilayerTableOf({{1, {1}}, {2, {2}}});
  const Case cases[] = {
      {"soil", [&](auto& g, auto& d, auto& l) { CheckSoilCodes(g, soil, d, l); }, 32,
       "\n" + kRule + "soil type 4.5 in grid codes.asc (codes)\nis not present in the control file \n(row 2, column 2)\n" +
           kRule + "\n"},
      {"irrigation", [&](auto& g, auto& d, auto& l) { CheckIrrigationCodes(g, irrigation, d, l); }, 31,
       "\n" + kRule +
           "irrigation type 4.5 in grid codes.asc (codes)\nis not present in the irrigation table in the control file \n(row 2, column 2)\n" +
           kRule + "\n"},
      {"land use", [&](auto& g, auto& d, auto& l) { CheckLanduseCodes(g, landuse, d, l); }, 31,
       "\n" + kRule +
           "land use 4.5 in grid codes.asc (codes)\nis not present in the land use table in the control file \n(row 2, column 2)\n" +
           kRule + "\n"},
      {"multilayer", [&](auto& g, auto& d, auto& l) { CheckMultilayerLanduseCodes(g, multilayer, landuse, d, l); },
       311,
       "\n" + kRule +
           "land use 4.5 in grid codes.asc (codes)\nis not present in the multilayer-landuse-table in the control file \n(row 2, column 2)\n" +
           kRule + "\n"},
  };
  for (const Case& c : cases) {
    // The first unknown cell in row order is named; 9 comes later.
    Grid grid({{1, 2, 1}, {2, 4.5, 9}});
    SetZone({{1, 1, 1}, {1, 1, 1}});
    EXPECT_EQ(Run([&] { c.check({grid.data(), "codes.asc", "codes"}, Domain(), log_); }), c.code) << c.name;
    EXPECT_TRUE(Logged(c.message)) << c.name << "\n" << console_;
    EXPECT_FALSE(Logged("2.:replacing")) << c.name;
    EXPECT_EQ(grid.Values(), (Rows{{1, 2, 1}, {2, 4.5, 9}})) << c.name << ": nothing replaced";
  }
}

// A code missing from a table that lists another code twice is named with
// that other code: the duplicate is most often the mistyped entry.
TEST_F(CodeCheckTest, UnknownCodeNamesTheCodesTheTableListsTwice) {
  Grid soil({{3, 7}});
  SetZone({{1, 1}});
  const auto table = SoilTableOf({3, 5, 3});
  EXPECT_EQ(Run([&] { CheckSoilCodes(Named(soil), table, Domain(), log_); }), 32);
  EXPECT_TRUE(Logged("soil type 7 in grid ")) << console_;
  EXPECT_TRUE(Logged("is not present in the control file \n(row 1, column 2)\nthe table lists code 3 in more than "
                     "one entry (entries 1, 3)\n" + kRule))
      << console_;
}

// Values no code can have are unknown codes, not undefined conversions.
TEST_F(CodeCheckTest, RefusesNonNumericAndHugeCellValues) {
  for (double value : {std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300,
                       std::numeric_limits<double>::infinity()}) {
    Grid soil({{1, value}});
    SetZone({{1, 1}});
    const auto table = SoilTableOf({1});
    EXPECT_EQ(Run([&] { CheckSoilCodes(Named(soil), table, Domain(), log_); }), 32) << value;
  }
}

TEST_F(CodeCheckTest, EmptyTableFailsAtTheFirstDomainCell) {
  Grid soil({{kNodata, 8}, {6, 7}});
  SetZone({{kOut, 1}, {1, 1}});
  const auto table = SoilTableOf({});
  EXPECT_EQ(Run([&] { CheckSoilCodes(Named(soil), table, Domain(), log_); }), 32);
  EXPECT_TRUE(Logged("soil type 8 in grid")) << console_;
  // A table that was never read is as empty.
  EXPECT_EQ(Run([&] { CheckIrrigationCodes(Named(soil), {}, Domain(), log_); }), 31);
}

// Land-use codes 20 and 10 sit in entries 1 and 2, so the layer codes 10 and
// 20 swap; with the codes as read a replaced code is never replaced again.
TEST_F(CodeCheckTest, MultilayerRenumbersGridAndLayerCodesFromTheCodesAsRead) {
  Grid landuse({{31, 32}, {32, 31}});
  SetZone({{1, 1}, {1, 1}});
  const auto landuseTable = LanduseTableOf({20, 10});
  auto multilayer = MultilayerTableOf({{32, {10, 20}}, {31, {20, -9999}}});
  ASSERT_EQ(Run([&] {
              CheckMultilayerLanduseCodes({landuse.data(), "lu.asc", "landuse"}, multilayer, landuseTable,
                                          Domain(), log_);
            }),
            0)
      << console_;
  EXPECT_EQ(landuse.Values(), (Rows{{2, 1}, {1, 2}}));
  EXPECT_EQ(multilayer[1].layerCodes, (std::vector<std::int32_t>{2, 2, 1}));
  EXPECT_EQ(multilayer[2].layerCodes, (std::vector<std::int32_t>{2, 1, -9999}));
  EXPECT_EQ(multilayer[1].layerCodesAsRead, (std::vector<std::int32_t>{2, 10, 20}));
  EXPECT_TRUE(Logged("1.: checking codes in land use grid")) << console_;
  EXPECT_TRUE(Logged("32 replaced by 1 ...")) << console_;
  EXPECT_TRUE(Logged("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 from 20 to 1")) << console_;
  EXPECT_TRUE(Logged("Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 20 to 1")) << console_;
  EXPECT_TRUE(Logged("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 10 to 2")) << console_;
  EXPECT_FALSE(Logged("from 1 to")) << console_;
  EXPECT_FALSE(Logged("from 2 to")) << console_;
}

TEST_F(CodeCheckTest, MultilayerLayerCodesMustBeLandUsesWithAFirstLayer) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> layers;
    std::string message;
  };
  const Case cases[] = {
      {"missing land use", {1, 6},
       "\n" + kRule +
           "Error: not all layer codes from landuse 8 from MultiLayer_Landuse-Table\nare present in the "
           "landuse-table in the control file: Here, code 6 is missing.\n" +
           kRule + "\n"},
      {"no first layer", {-9999, 1},
       "\n\n" + kRule +
           "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not 9999 or "
           "larger):\nHere, line 2 contains -9999 as first layer code.\n" +
           kRule + "\n"},
  };
  for (const Case& c : cases) {
    Grid landuse({{7, 8}});
    SetZone({{1, 1}});
    const auto landuseTable = LanduseTableOf({1, 2});
    auto multilayer = MultilayerTableOf({{7, {1, -9999}}, {8, c.layers}});
    EXPECT_EQ(Run([&] {
                CheckMultilayerLanduseCodes({landuse.data(), "lu.asc", "landuse"}, multilayer, landuseTable,
                                            Domain(), log_);
              }),
              312)
        << c.name;
    EXPECT_TRUE(Logged(c.message)) << c.name << "\n" << console_;
  }
}

}  // namespace
