/*
 * Checks how multilayer land-use entries are read, first as single blocks and then as whole
 * control-file sections. A block's text is parsed straight into a record, while a section is
 * written to a control file and read into an optional table whose element 0 carries the entry
 * count. Both paths run through the fixture, which yields 0 on success or the error code. The
 * tests compare that result with the parsed fields and with the message text left in console_.
 */
#include "tables/multilayer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control_table_fixture.h"

namespace {

using Codes = std::vector<std::int32_t>;

class MultilayerTest : public ControlTableTest {
 protected:
  // The number a record is constructed with serves as its code until the block supplies one, so it
  // shows up in messages about blocks whose code is missing.
  int Parse(MultilayerLanduseRecord& record, const std::string& text) {
    return Run([&] { ParseMultilayerBlock(record, log_, text); });
  }
  // Reads the control file's "[multilayer_landuse]".
  int Read(const std::string& controlText, std::optional<MultilayerLanduseTable>& table) {
    control_.Open(controlText);
    // The assignment sits inside the lambda, so if the reader throws, table keeps whatever it held
    // before the call.
    return Run([&] { table = ReadMultilayerLanduse(control_, control_.File()); });
  }
};

TEST_F(MultilayerTest, SplitsLanduseLayersAtCommasOnly) {
  struct Case {
    const char* value;
    Codes codes;  // element 0 = layer count
  };
  // Empty or non-numeric pieces are skipped and do not count as layers: "5,,7" gives count 2 and
  // codes 5 and 7. Within a piece the number ends at the blank, so "5 7" is one layer with code 5.
  // A negative code such as -9999 is kept like any other.
  const Case cases[] = {
      {"5,,7", {2, 5, 7}},
      {"5 7", {1, 5}},  // blanks do not separate
      {"5, forest ,7", {2, 5, 7}},
      {" 12 , -9999", {2, 12, -9999}},
      {"3,4,5,", {3, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    MultilayerLanduseRecord record(1);
    ASSERT_EQ(Parse(record, std::string("8 mixed { Landuse_Layers = ") + c.value + "; }"), 0)
        << c.value << console_;
    EXPECT_EQ(record.layerCodes, c.codes) << c.value;
    EXPECT_EQ(record.layerCodesAsRead, c.codes) << c.value;
    EXPECT_EQ(record.layerCount, c.codes[0]) << c.value;
  }
}

TEST_F(MultilayerTest, ReadsCodeNameAndCanopyValuesOrTheirDefaults) {
  MultilayerLanduseRecord given(3);
  // LAI_scale stands before Landuse_Layers here, so the keys must be found in whatever order the
  // block lists them.
  ASSERT_EQ(Parse(given, "41 forest_stack {\n LAI_scale = 8.5; Landuse_Layers = 2, 6;\n"
                         " k_extinct = 0.45;\n}\n"),
            0);
  EXPECT_EQ(given.code, 41);
  EXPECT_EQ(given.codeAsRead, 41);
  EXPECT_EQ(given.name, "forest_stack");
  EXPECT_DOUBLE_EQ(given.k_extinct, 0.45);
  EXPECT_DOUBLE_EQ(given.LAI_scale, 8.5);

  MultilayerLanduseRecord defaults(3);
  ASSERT_EQ(Parse(defaults, "42 meadow { Landuse_Layers = 2; }"), 0);
  EXPECT_DOUBLE_EQ(defaults.k_extinct, 0.3);
  EXPECT_DOUBLE_EQ(defaults.LAI_scale, 10.0);

  // A value that is no number reads as 0, like the C conversion.
  MultilayerLanduseRecord unreadable(3);
  // The resulting 0 is accepted because k_extinct may be 0; LAI_scale excludes 0.
  ASSERT_EQ(Parse(unreadable, "43 odd { Landuse_Layers = 2; k_extinct = high; }"), 0);
  EXPECT_DOUBLE_EQ(unreadable.k_extinct, 0.0);
}

TEST_F(MultilayerTest, KeepsLongNamesWhole) {
  // 260 characters would not fit a 256-byte buffer, so a name cut to such a size fails the
  // comparison.
  const std::string name(260, 'n');
  MultilayerLanduseRecord record(1);
  ASSERT_EQ(Parse(record, "9 " + name + " { Landuse_Layers = 1; }"), 0);
  EXPECT_EQ(record.name, name);
}

TEST_F(MultilayerTest, RefusesBlockWithoutLanduseLayersWithCode112) {
  MultilayerLanduseRecord record(1);
  // A block with a code but without the key has its own error code, 112; a key that is present but
  // yields no layer code gives 110.
  EXPECT_EQ(Parse(record, "8 mixed { k_extinct = 0.4; }"), 112);
  EXPECT_EQ(console_,
            "multiple landuse table: parameter Landuse_Layers not found 8 mixed { k_extinct = 0.4; }\n");
}

TEST_F(MultilayerTest, RefusesUnreadableBlocksWithCode110) {
  const char* blocks[] = {
      "Landuse_Layers = 5; }",             // no code
      "8 { Landuse_Layers = ; }",          // no layer code at all
      "8 x { Landuse_Layers = , abc; }",   // nothing but skipped pieces
      "8 x { Landuse_Layers = 99999999999; }",  // a code beyond int
  };
  for (const char* block : blocks) {
    MultilayerLanduseRecord record(4);
    EXPECT_EQ(Parse(record, block), 110) << block;
    EXPECT_NE(console_.find(": some parameters could not be read\n"), std::string::npos) << console_;
  }
  MultilayerLanduseRecord record(4);
  Parse(record, "Landuse_Layers = 5; }");
  // The exact match needs console_ to hold the last run's output alone, without the messages of
  // the loop above. The 4 is the record's preset number, as the block has no code.
  EXPECT_EQ(console_, "multilayer_landuse_table code 4: some parameters could not be read\n"
                      "Landuse_Layers = 5; }\n");
}

TEST_F(MultilayerTest, ReadsSectionWithUnparsedFirstLines) {
  std::optional<MultilayerLanduseTable> table;
  // Only the leading 4 of the count line matters. An entry may fill one line or run on to its
  // closing brace, and all entries have one layer, so the equal-count rule is met.
  ASSERT_EQ(Read("[landuse_table]\n1\n[multilayer_landuse]\n4 entries follow\n"
                 "21 forest { Landuse_Layers = 5 7; k_extinct = 0.5; }\n"
                 "22 orchard { Landuse_Layers = 3;\n"
                 "LAI_scale = 6;\n"
                 "}\n"
                 "23 meadow {\n"
                 "24 shrubs { Landuse_Layers = 4;\n"
                 "}\n"
                 "[next_section]\n",
                 table),
            0)
      << console_;
  ASSERT_TRUE(table.has_value());
  // Four entries plus element 0, which holds the count.
  ASSERT_EQ(table->size(), 5u);
  EXPECT_EQ((*table)[0].code, 4);

  EXPECT_EQ((*table)[1].code, 21);
  EXPECT_EQ((*table)[1].name, "forest");
  EXPECT_EQ((*table)[1].layerCodes, (Codes{1, 5}));
  EXPECT_DOUBLE_EQ((*table)[1].k_extinct, 0.5);
  EXPECT_EQ((*table)[2].code, 22);
  EXPECT_EQ((*table)[2].layerCodes, (Codes{1, 3}));
  EXPECT_DOUBLE_EQ((*table)[2].LAI_scale, 6.0);

  // A first line without the key is consumed as an entry left as preset; the
  // next line begins the next entry.
  EXPECT_EQ((*table)[3].code, 3);
  EXPECT_EQ((*table)[3].name, "");
  EXPECT_EQ((*table)[3].layerCount, 1);
  EXPECT_EQ((*table)[3].layerCodes.size(), 2u);
  EXPECT_EQ((*table)[4].code, 24);
  EXPECT_EQ((*table)[4].layerCodes, (Codes{1, 4}));
}

TEST_F(MultilayerTest, KeyOnTheSecondLineStartsAnEntryOfItsOwn) {
  std::optional<MultilayerLanduseTable> table;
  // "23 meadow {" is used up as entry 1, so the key line becomes entry 2. It has no code of its
  // own, hence the preset 2 in the message.
  EXPECT_EQ(Read("[multilayer_landuse]\n2\n23 meadow {\n Landuse_Layers = 9; }\n", table), 110);
  EXPECT_EQ(console_, "multilayer_landuse_table code 2: some parameters could not be read\n"
                      " Landuse_Layers = 9; }\n\n");
}

TEST_F(MultilayerTest, MissingSectionGivesNoTableAndEmptySectionAnEmptyOne) {
  // Starts with a filled table, so the check for no value proves that the read cleared it.
  std::optional<MultilayerLanduseTable> table = MultilayerLanduseTable(3);
  EXPECT_EQ(Read("[landuse_table]\n0\n", table), 0);
  EXPECT_FALSE(table.has_value());

  ASSERT_EQ(Read("[multilayer_landuse]\n0 no stacks\n", table), 0);
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->size(), 1u);
  EXPECT_EQ((*table)[0].code, 0);
}

TEST_F(MultilayerTest, RefusesDifferingLayerCountsWithCode111) {
  std::optional<MultilayerLanduseTable> table;
  // "5,,7" counts as two layers and "3" as one; the message names the later entry first and then
  // the one it is compared with.
  EXPECT_EQ(Read("[multilayer_landuse]\n2\n"
                 "21 forest { Landuse_Layers = 5,,7; }\n"
                 "22 meadow { Landuse_Layers = 3; }\n",
                 table),
            111);
  EXPECT_EQ(console_,
            "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
            "(here: multilayer-landuse type 22: 1 layers, but multilayer-landuse type 21: 2 layers)\n\n\n");
}

TEST_F(MultilayerTest, RefusesStrayTextInAndAfterTheTableWithCode110) {
  struct Case {
    const char* section;
    const char* message;
  };
  const Case cases[] = {
      {"[multilayer_landuse]\n1\n21 forest { Landuse_Layers = 5;\n junk\n}\n",
       "multilayer landuse table [multilayer_landuse], line 4: neither an entry, a known key, a comment nor "
       "blank:  junk\n"},
      {"[multilayer_landuse]\n1\n21 forest { Landuse_Layers = 5; k_extintc = 0.2; }\n",
       "multilayer landuse table [multilayer_landuse], line 3: neither an entry, a known key, a comment nor "
       "blank: 21 forest {"},
      {"[multilayer_landuse]\n1\n21 forest { Landuse_Layers = 5; }\nextra line\n[next]\n",
       "multilayer landuse table [multilayer_landuse], line 4: neither an entry, a known key, a comment nor "
       "blank: extra line\n"},
  };
  for (const Case& c : cases) {
    std::optional<MultilayerLanduseTable> table;
    EXPECT_EQ(Read(c.section, table), 110) << c.section;
    EXPECT_NE(console_.find(c.message), std::string::npos) << console_;
  }
}

TEST_F(MultilayerTest, RefusesTruncatedSections) {
  struct Case {
    const char* section;
    int code;
  };
  // A missing closing brace or fewer entries than announced gives 110; a count that is absent or
  // not a number gives 17.
  const Case cases[] = {
      {"[multilayer_landuse]\n2\n21 forest { Landuse_Layers = 5;\n k_extinct = 0.3;\n", 110},
      {"[multilayer_landuse]\n3\n21 forest { Landuse_Layers = 5; }\n", 110},
      {"[multilayer_landuse]\nmany\n", 17},
      {"[multilayer_landuse]\n", 17},
  };
  for (const Case& c : cases) {
    std::optional<MultilayerLanduseTable> table;
    EXPECT_EQ(Read(c.section, table), c.code) << c.section;
    EXPECT_FALSE(console_.empty());
  }
}

}  // namespace

namespace {

TEST_F(MultilayerTest, RefusesImpossibleCanopyValuesWithCode110) {
  struct Case {
    const char* keys;
    const char* message;
  };
  // Infinity is refused although the range is printed as "to inf", so the upper end is exclusive
  // as well. NaN must also fail the range check, although it compares false with every bound.
  const Case cases[] = {
      {"k_extinct = nan;", "multilayer land use 21 (forest), k_extinct: nan is outside 0 to inf"},
      {"k_extinct = -0.3;", "multilayer land use 21 (forest), k_extinct: -0.3 is outside 0 to inf"},
      {"LAI_scale = 0;", "multilayer land use 21 (forest), LAI_scale: 0 is outside 0 (excluded) to inf"},
      {"LAI_scale = inf;", "multilayer land use 21 (forest), LAI_scale: inf is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    MultilayerLanduseRecord record(1);
    EXPECT_EQ(Parse(record, std::string("21 forest { Landuse_Layers = 5, 7; ") + c.keys + " }\n"), 110);
    EXPECT_NE(console_.find(std::string("[multilayer_landuse], ") + c.message), std::string::npos) << console_;
    // The record was preset to 1, but the message says 21: the code had already been read from the
    // block when the value was refused.
    EXPECT_NE(console_.find("multilayer_landuse_table code 21: some parameters could not be read"), std::string::npos);
  }
  std::optional<MultilayerLanduseTable> table;
  // The same range check must stop a whole-section read; -1e300 is printed back as -1e+300.
  EXPECT_EQ(Read("[multilayer_landuse]\n1\n21 forest { Landuse_Layers = 5; LAI_scale = -1e300; }\n", table), 110);
  EXPECT_NE(console_.find(", [multilayer_landuse], multilayer land use 21 (forest), LAI_scale: -1e+300"),
            std::string::npos)
      << console_;
  // Stray text is refused even on the same line as the closing brace, and the message quotes the
  // line from its start.
  EXPECT_EQ(Read("[multilayer_landuse]\n1\n21 forest { Landuse_Layers = 5; } junk\n", table), 110);
  EXPECT_NE(console_.find("line 3: neither an entry, a known key, a comment nor blank: 21 forest {"),
            std::string::npos)
      << console_;
}

}  // namespace
