// The routing model's construction from "[routing_model]": the first pass's
// counts, the network of routing elements, the routing-target tables, the
// descriptions' errors, the routed-discharge table and the observed file.
#include <filesystem>

#include "abfluss_fixture.h"
#include "framework/diaglog_test_util.h"
#include "routing/abfluss_describe.h"

namespace {

// Every entry carries the same ten valid channel values, so a test can vary or damage only the
// head.
std::string Channel(const std::string& head) { return head + " (" + kChannelValues + ")\n"; }

// TG 1 with OL 2 and OL 3, TG 4 with SUMTRIB 5&6, TG 7 with a constant inflow.
std::string ThreeElementNetwork() {
  // AE adds up the 12.5 km2 subbasins: TG 1 drains itself and codes 2 and 3, which gives 37.5, TG
  // 4 itself and codes 5 and 6, and TG 7 only itself. Code 0 stays outside the network, so the
  // expected tables also hold a subbasin without routing.
  return "TG 1 (AE=37.5, AT=1.0)\n" + Channel("OL 2") + Channel("OL 3") + "TG 4 (AE=37.5, AT=1.0)\n" +
         Channel("SUMTRIB 5&6") + "TG 7 (AE=12.5, AT=1.0)\n" + Channel("ZL 1 (modus = constant 2.5)");
}

// Keeps the descriptions and drops the levels. The model has to be released before this is called,
// because Release closes the log that writes the file.
std::vector<std::string> EntryTexts(const std::string& file) {
  std::vector<std::string> texts;
  for (const auto& entry : diaglogtest::FileEntries(testsupport::ReadFile(file))) texts.push_back(entry.description);
  return texts;
}

bool HasEntry(const std::vector<std::string>& entries, const std::string& text) {
  return std::find(entries.begin(), entries.end(), text) != entries.end();
}

}  // namespace

// The count moves on by less than a whole match: in SPSPS the second hit starts at the S that ends
// the first, and in &&& the hits start at 0 and 1.
TEST(RoutingDescriptionText, CountsOverlappingOccurrences) {
  EXPECT_EQ(CountOccurrences("OLOL OL", "OL"), 3);
  EXPECT_EQ(CountOccurrences("SPSPS", "SPS"), 2);  // overlapping
  EXPECT_EQ(CountOccurrences("&&&", "&&"), 2);
  EXPECT_EQ(CountOccurrences("TOTAL.txt", "AL"), 1);  // key words are plain substrings
  EXPECT_EQ(CountOccurrences("tg", "TG"), 0);
}

TEST_F(RoutingModelTest, BuildsOneElementPerDescriptionWithTheTargetTables) {
  RoutingSection section;
  section.descriptions = ThreeElementNetwork();
  std::int32_t error = 0;
  auto model = Build(section, error);
  ASSERT_EQ(error, 0) << console_;
  EXPECT_EQ(model->CountSubstring("SUMTRIB 5&6&7", "&"), 2);
  EXPECT_EQ(model->elements_.size(), 4u);

  // Zone index = code + 1. SUMTRIB lists its further codes before its first.
  std::int32_t** target = model->GetRoutingTargetArray();
  ASSERT_NE(target, nullptr);
  // Row 0 is a list, not indexed by zone: OL 2 and OL 3 give 3 and 4, then SUMTRIB 5&6 gives 7
  // before 6, and zeros fill the rest of the 17 places. The ZL entry of TG 7 adds nothing.
  const std::vector<std::int32_t> tributaries(target[0], target[0] + 2 * kZones + 1);
  EXPECT_EQ(tributaries, (std::vector<std::int32_t>{3, 4, 7, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Row 1 is indexed by the tributary's zone and holds the zone it flows into. Zones 3 and 4
  // (codes 2 and 3) lead to zone 2 (code 1), zones 6 and 7 to zone 5 (code 4); 0 marks a zone that
  // is no tributary.
  EXPECT_EQ(std::vector<std::int32_t>(target[1], target[1] + kZones + 1),
            (std::vector<std::int32_t>{0, 0, 0, 2, 2, 0, 5, 5, 0}));
  // Row 2 holds the number of the description that routes a zone: TG 1 is zone 2 and comes first,
  // TG 4 is zone 5, TG 7 is zone 8.
  EXPECT_EQ(std::vector<std::int32_t>(target[2], target[2] + kZones + 1),
            (std::vector<std::int32_t>{0, 0, 1, 0, 0, 2, 0, 0, 3}));
  // Share factors of the routing subbasins; ones elsewhere.
  double** abfrel = model->GetAbfrelArray();
  EXPECT_EQ(abfrel[0][0], 100.0);
  EXPECT_EQ(abfrel[1][2], 1.0);
  ASSERT_NE(model->GetMaxIrrigationArray(), nullptr);
  ASSERT_NE(model->GetMaxIrrigationFromReservoirsArray(), nullptr);
  ReservoirList reservoirs;
  model->CollectReservoirs(reservoirs);
  EXPECT_TRUE(reservoirs.empty());
  // One table file per channel: by zone index, inflows by their number.
  for (const char* file : {"wq_table.003", "wq_table.004", "wq_table.006", "wq_tabZL.001"})
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
  // Zone 7 is code 6, the further code of SUMTRIB 5&6. Both codes share one channel, whose table
  // is filed under the first code as wq_table.006.
  EXPECT_FALSE(std::filesystem::exists("wq_table.007"));

  Release(model);
  const auto entries = EntryTexts("diag.xml");
  // Codes 2, 3, 5 and 6 make four tributaries but only three channels, as 5 and 6 share one. The
  // inflow's channel is counted apart from these three.
  for (const char* line : {"number inbetween areas (routings)    : 3", "number tributaries  total      (OL)  : 4",
                           " - flowing into another at the end   : 2", " - flowing into another at the start : 2",
                           "so the total of routingchannels is   : 3", "number of inflows              (ZL)  : 1",
                           "number of abstractions         (AL)  : 0", "number reservoirs              (SP)  : 0",
                           "reading routing description 1", "reading routing description 3"})
    EXPECT_TRUE(HasEntry(entries, line)) << line;
  EXPECT_TRUE(ConsoleHas("free memory TG 1, OL 1 (Subb. 2), OL 2 (Subb. 3) Rest... ok")) << console_;
  EXPECT_TRUE(ConsoleHas("free memory TG 4, OL 1 (Subb. 5, 6) Rest... ok")) << console_;
  EXPECT_TRUE(ConsoleHas("free memory TG 7, (only ZL's), --> ZLs... 1, Rest... ok")) << console_;
}

// The fourth value of the first line is the split count. The one column descriptor, code 3 with
// column 7, must land at index 4, since the columns are stored by zone index and not by code.
TEST_F(RoutingModelTest, BannerAndFirstLineValues) {
  RoutingSection section;
  section.firstLine = "2.5 800 20 6";
  section.columns = "1\n3 7";
  section.descriptions = "TG 1 (AE=12.5, AT=1.0)\n";
  std::int32_t error = 0;
  auto model = Build(section, error);
  ASSERT_EQ(error, 0) << console_;
  EXPECT_TRUE(ConsoleHas("file abfluss, compiled at ")) << console_;
  EXPECT_EQ(model->splitCount_, 6);
  EXPECT_EQ(model->comparisonFlag_, 0);  // switch 1 without an observed file
  EXPECT_EQ(model->observedColumns_[4], 7);
  EXPECT_EQ(model->RoutingModelledFlag(), 1);
  Release(model);
}

// The codes are read as one word. A blank ends it, so "4 & 5 & 6" yields code 4 alone without an
// error, and an opening bracket directly after the digits ends it as well. With 4&5&6 the further
// codes 5 and 6 come first as zones 6 and 7, then code 4 as zone 5.
TEST_F(RoutingModelTest, SumtribCodesJoinedByAmpersandWithoutBlanks) {
  const struct {
    const char* head;
    const char* released;
    std::vector<std::int32_t> tributaries;
  } cases[] = {
      {"SUMTRIB 4&5&6", "OL 1 (Subb. 4, 5, 6)", {6, 7, 5}},
      {"SUMTRIB 4 & 5 & 6", "OL 1 (Subb. 4) Rest", {5}},
      {"SUMTRIB 4&5(", "OL 1 (Subb. 4, 5) Rest", {6, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    RoutingSection section;
    section.descriptions = "TG 1 (AE=50, AT=1.0)\n" + Channel(c.head);
    std::int32_t error = 0;
    auto model = Build(section, error);
    ASSERT_EQ(error, 0) << console_;
    std::int32_t** target = model->GetRoutingTargetArray();
    std::vector<std::int32_t> listed;
    for (int k = 0; target[0][k] > 0; ++k) listed.push_back(target[0][k]);
    EXPECT_EQ(listed, c.tributaries);
    for (std::int32_t z : c.tributaries) EXPECT_EQ(target[1][z], 2);
    Release(model);
    EXPECT_TRUE(ConsoleHas(c.released)) << console_;
  }
}

// Each case changes a few parts of one control file and expects a code and a log entry. In this
// table 17 goes with unusable values and column descriptors, 38 with the end of the file, 40 with
// text that is too long, 41 with codes that do not fit the network, and 42 with inflow entries.
TEST_F(RoutingModelTest, DescriptionErrorsEndWithTheirCodeAndMessage) {
  const std::string tg3 = "TG 3 (AE=12.5, AT=1.0)\n";
  // Has no newline, unlike the text from Channel, so that cases can pad it to an exact length or
  // end the file right behind it.
  const std::string longLine = "OL 2 (" + std::string(kChannelValues) + ")";
  const struct {
    // The text in after follows the descriptions and is the last of the file: an END line closes
    // the last description, an empty text lets the file stop there.
    const char* what;
    std::string firstLine, columns, descriptions, after;
    std::int32_t code;
    std::string message;
  } cases[] = {
      {"three values on the first line", "1.0 1000.0 3", "0", tg3, "END\n", 17,
       "values for min/max specific discharge and/or discharge and time interval splitting   \nnot found in "
       "control file"},
      {"split count 0", "1.0 1000.0 3 0", "0", tg3, "END\n", 17, "split into at least 1 part (0"},
      // The row count sizes every channel's table, the split count the
      // sub-steps of a step; the discharges span the rows on a log scale.
      {"split count beyond the seconds of the step", "1.0 1000.0 3 1000000000", "0", tg3, "END\n", 17,
       ", [routing_model], discharge and time interval splitting: 1000000000 is outside 1 to 3600"},
      {"a billion table rows", "1.0 1000.0 1e9 4", "0", tg3, "END\n", 17,
       ", [routing_model], discharge rows of the channel tables: 1e+09 is outside 1 to 10000"},
      {"smallest discharge nan", "nan 1000.0 3 4", "0", tg3, "END\n", 17,
       ", [routing_model], min specific discharge: nan is outside 0 (excluded) to inf"},
      {"largest discharge below the smallest", "1.0 0.5 3 4", "0", tg3, "END\n", 17,
       ", [routing_model], max specific discharge: 0.5 is outside 1 (excluded) to inf"},
      {"more column descriptors than subbasins", "1.0 1000.0 3 4", "9\n0 1\n1 1\n2 1\n3 1\n4 1\n5 1\n6 1\n7 1\n0 1", tg3, "END\n", 17,
       "too much column descriptors (9) in routing model (more than sub basins: 8)"},
      {"column descriptor of an unknown code", "1.0 1000.0 3 4", "1\n12 1", tg3, "END\n", 17,
       "there is no subbasin with code 12 for column indexing"},
      {"no routing description", "1.0 1000.0 3 4", "0", "", "", 38,
       "error reading a routing description from control file! (eof reached)."},
      {"tributary back into its own subbasin", "1.0 1000.0 3 4", "0", tg3 + Channel("OL 3"), "END\n", 41,
       "subbasin 3: code of tributary 1 (3) is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
       "subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
      // Water that leaves a subbasin and comes back to it has no routing order.
      {"loop over two subbasins", "1.0 1000.0 3 4", "0",
       tg3 + Channel("OL 2") + "TG 2 (AE=12.5, AT=1.0)\n" + Channel("OL 3"), "END\n", 41,
       "[routing_model]: the river network has a loop over the subbasins 2 -> 3 -> 2 (each is a tributary of the "
       "next)"},
      {"loop over three subbasins", "1.0 1000.0 3 4", "0",
       "TG 2 (AE=12.5, AT=1.0)\n" + Channel("OL 4") + "TG 4 (AE=12.5, AT=1.0)\n" + Channel("OL 3") + tg3 +
           Channel("OL 2"),
       "END\n", 41, "the river network has a loop over the subbasins 2 -> 3 -> 4 -> 2"},
      {"loop through a further SUMTRIB code", "1.0 1000.0 3 4", "0",
       "TG 1 (AE=12.5, AT=1.0)\n" + Channel("OL 5") + tg3 + Channel("SUMTRIB 4&1") + "TG 5 (AE=12.5, AT=1.0)\n" +
           Channel("OL 3"),
       "END\n", 41, "the river network has a loop over the subbasins 1 -> 3 -> 5 -> 1"},
      {"unknown routing subbasin", "1.0 1000.0 3 4", "0", "TG 9 (AE=1, AT=1)\n", "END\n", 41,
       "there is no subbasin with code 9"},
      // Discharges are divided by the share factor.
      {"second TG value 0", "1.0 1000.0 3 4", "0", "TG 3 (AE=12.5, AT=0)\n" + Channel("OL 2"), "END\n", 17,
       "routing description 1 of [routing_model]: the second value of the TG line of subbasin 3 is 0; it must be "
       "a positive number"},
      {"second TG value negative", "1.0 1000.0 3 4", "0", "TG 3 (AE=12.5, AT=-2.5)\n", "END\n", 17,
       "the second value of the TG line of subbasin 3 is -2.5; it must be a positive number"},
      {"second TG value nan", "1.0 1000.0 3 4", "0", "TG 3 (AE=12.5, AT=nan)\n", "END\n", 17,
       "the second value of the TG line of subbasin 3 is nan; it must be a positive number"},
      {"unknown tributary", "1.0 1000.0 3 4", "0", tg3 + Channel("OL 8"), "END\n", 41,
       "there cant be a tributary with code 8 for no subbasin (according to zones)\n"},
      {"unknown further SUMTRIB code", "1.0 1000.0 3 4", "0", tg3 + Channel("SUMTRIB 4&12"), "END\n", 41,
       "there cant be a tributary with code 12 for no subbasin (according to zones)"},
      {"further SUMTRIB code of the subbasin itself", "1.0 1000.0 3 4", "0", tg3 + Channel("SUMTRIB 4&3"),
       "END\n", 41, "subbasin 3: code of tributary 1 (3) is equal to subbasin code!"},
      {"ten further SUMTRIB codes", "1.0 1000.0 3 4", "0",
       tg3 + Channel("SUMTRIB 1&2&4&5&6&7&0&1&2&4&5"), "END\n", 41, "more than 9 further codes"},
      {"description line of 2399 characters", "1.0 1000.0 3 4", "0",
       tg3 + longLine + std::string(2399 - longLine.size(), ' ') + "\n", "END\n", 40,
       "string is too long (max. 2400 chars):\n"},
      // The first pass meets the end of the file first.
      {"last description line without newline", "1.0 1000.0 3 4", "0", tg3 + longLine, "", 38,
       "error reading a routing description from control file! (eof reached)."},
      {"end of file inside a description", "1.0 1000.0 3 4", "0", tg3 + Channel("OL 2"), "", 38,
       "error reading a routing description from control file! (eof reached)."},
      {"description above 24000 characters", "1.0 1000.0 3 4", "0",
       tg3 + [&] {
         // Eleven lines of 2300 characters stay below the limit for one line but add up to 25300,
         // above the 24000 for one description. Ten lines would stay below it: 23000 and the short
         // TG line.
         std::string lines;
         for (int k = 0; k < 11; ++k) lines += longLine + std::string(2300 - longLine.size(), ' ') + "\n";
         return lines;
       }(),
       "END\n", 40, "string is too long (max. 24000 chars for one routing description)"},
      {"inflow number above the inflows", "1.0 1000.0 3 4", "0", tg3 + Channel("ZL 2 (modus = constant 1)"),
       "END\n", 42,
       "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at least 2! in "
       "routing_model"},
      {"inflow number 0", "1.0 1000.0 3 4", "0", tg3 + Channel("ZL 0 (modus = constant 1)"), "END\n", 42,
       "inflow number 0"},
      {"modus written with a capital", "1.0 1000.0 3 4", "0", tg3 + Channel("ZL 1 (modus = Constant 1)"), "END\n",
       42, "the modus \"Constant\" is not supported for inflow 1"},
      {"modus word of 20 characters", "1.0 1000.0 3 4", "0",
       tg3 + Channel("ZL 1 (modus = constantconstantcons 1)"), "END\n", 42,
       "the modus \"constantconstantcons\" is not supported for inflow 1"},
      {"inflow file name of 300 characters", "1.0 1000.0 3 4", "0",
       tg3 + Channel("ZL 1 (modus = extern " + std::string(300, 'f') + " 1 1)"), "END\n", 40,
       "string is too long (max. 299 chars for an inflow file name)"},
      {"channel with nine values", "1.0 1000.0 3 4", "0", tg3 + "OL 2 (kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=1 L=2)\n",
       "END\n", 17, "no number after a \"=\" for the values of channel 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RoutingSection section;
    section.firstLine = c.firstLine;
    section.columns = c.columns;
    section.descriptions = c.descriptions;
    section.after = c.after;
    std::int32_t error = 0;
    // The constructor hands the code back through error and still leaves an object behind. A
    // failed model is therefore released like a good one, which also closes the log before it is
    // read.
    auto model = Build(section, error);
    EXPECT_EQ(error, c.code) << console_;
    Release(model);
    const auto entries = diaglogtest::FileEntries(testsupport::ReadFile("diag.xml"));
    std::string expected = c.message;
    // The log file holds a semicolon for each line break of a message, so the expected text is
    // changed in the same way before the search.
    std::replace(expected.begin(), expected.end(), '\n', ';');
    // Only entries of level 0 count, and a part of the description is enough. That is why some
    // expected messages can begin with a comma.
    const bool found = std::any_of(entries.begin(), entries.end(), [&](const diaglogtest::FileEntry& e) {
      return e.level == 0 && e.description.find(expected) != std::string::npos;
    });
    EXPECT_TRUE(found) << expected << "\n" << console_;
  }
}

// Counterpart of the 2399-character case in the error table. The newline counts towards the 2400:
// 2398 characters and the newline make 2399 and pass, one more character reaches 2400 and ends
// with code 40.
TEST_F(RoutingModelTest, DescriptionLineJustBelowTheLimitIsRead) {
  const std::string line = "OL 2 (" + std::string(kChannelValues) + ")";
  RoutingSection section;
  section.descriptions = "TG 3 (AE=25, AT=1)\n" + line + std::string(2398 - line.size(), ' ') + "\n";
  std::int32_t error = 0;
  auto model = Build(section, error);
  EXPECT_EQ(error, 0) << console_;
  Release(model);
}

// The second pass skips a fixed number of lines: a descriptor sharing a line
// with another pushes the first TG line into the skipped lines.
TEST_F(RoutingModelTest, TwoColumnDescriptorsOnOneLineShiftTheSecondPass) {
  RoutingSection section;
  section.columns = "2\n1 3 4 5";
  section.descriptions = ThreeElementNetwork();
  std::int32_t error = 0;
  auto model = Build(section, error);
  // The two passes disagree: the first counted three TG lines, the second found none after its
  // skip. This ends with the same code as a file that stops too early.
  EXPECT_EQ(error, 38) << console_;
  EXPECT_TRUE(ConsoleHas("number inbetween areas (routings)    : 3")) << console_;  // the first pass was fine
  EXPECT_TRUE(ConsoleHas("found 0 routing description(s), the first 3")) << console_;
  Release(model);

  section.columns = "2\n1 3\n4 5";
  // Build replaces log_, which the earlier model was given by reference, so the Release above has
  // to come first.
  model = Build(section, error);
  EXPECT_EQ(error, 0) << console_;
  EXPECT_EQ(model->observedColumns_[2], 3);
  EXPECT_EQ(model->observedColumns_[5], 5);
  Release(model);
}

// The unit is read from [output_interval], not from the routing section. A number other than 0 and
// 1, here 7, is accepted and gives the title for an unknown measure.
TEST_F(RoutingModelTest, UnitSelectorChoosesTheTableTitle) {
  const struct {
    const char* unit;
    const char* title;
  } cases[] = {{"0", "routed discharge [mm per subbasin] _submodel:routing_model"},
               {"1", "routed discharge [ m3 per sec ] _submodel:routing_model"},
               {"7", "routed discharge (unknown measure)_submodel:routing_model"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    RoutingSection section;
    section.unit = c.unit;
    section.descriptions = "TG 1 (AE=12.5, AT=1.0)\n";
    std::int32_t error = 0;
    auto model = Build(section, error);
    ASSERT_EQ(error, 0) << console_;
    Release(model);
    const auto lines = diaglogtest::Lines(testsupport::ReadFile("qstat.txt"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.title);
  }
}

// With the switch at 0 the constructor still succeeds, but the four arrays are null, so a caller
// has to check before it reads through them. RoutingModelledFlag stays 1 and does not tell whether
// the module is on; IsModuleActive does.
TEST_F(RoutingModelTest, SwitchedOffModuleHandsOverNothing) {
  RoutingSection section;
  section.switchValue = "0";
  std::int32_t error = 0;
  auto model = Build(section, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(model->IsModuleActive(), 0);
  EXPECT_EQ(model->RoutingModelledFlag(), 1);
  EXPECT_EQ(model->GetRoutingTargetArray(), nullptr);
  EXPECT_EQ(model->GetAbfrelArray(), nullptr);
  EXPECT_EQ(model->GetMaxIrrigationArray(), nullptr);
  EXPECT_EQ(model->GetMaxIrrigationFromReservoirsArray(), nullptr);
  EXPECT_FALSE(ConsoleHas("file abfluss")) << console_;
  Release(model);
}

TEST_F(RoutingModelTest, AbstractionEntriesAreReadWithTheirRules) {
  RoutingSection section;
  // The lines are joined without a separator: the blank after "mm)" keeps the
  // unit word from running into the next "AL".
  section.descriptions = "TG 1 (AE=25, AT=1.0)\n" + Channel("OL 2") + "AL 1 (modus = intern 0 0.5 10 mm) \n" +
                         "AL 2 (modus = extern_with_rule taken.txt)\n";
  // The digit at the end of the section name is the abstraction's number, and the 2 is the number
  // of table lines that follow. AL 1 works by its fixed numbers and needs no such section.
  section.after = "END of the routing descriptions\n[abstraction_rule_abstraction_2]\n2\n0 0\n10 5\n\n";
  std::int32_t error = 0;
  auto model = Build(section, error);
  ASSERT_EQ(error, 0) << console_;
  EXPECT_TRUE(std::filesystem::exists("taken.txt"));
  Release(model);
  EXPECT_TRUE(ConsoleHas("free memory TG 1, OL 1 (Subb. 2), --> ALs... 1, 2, Rest... ok")) << console_;

  // Only the rule section goes; AL 2 still asks for it by its modus, which ends with code 34.
  section.after = "END of the routing descriptions\n";
  model = Build(section, error);
  EXPECT_EQ(error, 34) << console_;
  Release(model);

  // No blank follows the first "mm)", so the joined text reads "mm)AL 2" and the unit word runs on
  // into the key word. This is reported with code 17.
  section.descriptions = "TG 1 (AE=25, AT=1.0)\nAL 1 (modus = intern 0 0.5 10 mm)\nAL 2 (modus = intern 0 1 1 mm)\n";
  model = Build(section, error);
  EXPECT_EQ(error, 17) << console_;
  EXPECT_TRUE(ConsoleHas("runs into the next line's \"AL\" unless a blank follows it")) << console_;
  Release(model);
}

// The entry is checked in stages: a missing file name ends with 35, a missing rule section with
// 34. With both in place the reservoir gets its first outflow.
TEST_F(RoutingModelTest, ReservoirEntriesAreReadWithTheirRuleSections) {
  RoutingSection section;
  section.descriptions = "TG 1 (AE=12.5, AT=1.0)\nSP 1 (V0 = 1000)\n";
  std::int32_t error = 0;
  auto model = Build(section, error);
  EXPECT_EQ(error, 35);
  EXPECT_TRUE(ConsoleHas("for reservoir 1: no \"file =\" found!")) << console_;
  Release(model);

  section.descriptions = "TG 1 (AE=12.5, AT=1.0)\nSP 1 (file = sp1.txt V0 = 1000 C0 = 0 )\n";
  model = Build(section, error);
  EXPECT_EQ(error, 34);
  EXPECT_TRUE(ConsoleHas("section [abstraction_rule_reservoir_1] not found in control file")) << console_;
  Release(model);

  // A first outflow of 1 m3/s from the table is lowered to the 1000 m3 over the step.
  section.after += "\n[abstraction_rule_reservoir_1]\n2\n0 1\n1e9 1\n\n";
  model = Build(section, error);
  ASSERT_EQ(error, 0) << console_;
  ReservoirList reservoirs;
  model->CollectReservoirs(reservoirs);
  ASSERT_EQ(reservoirs.size(), 1u);
  EXPECT_EQ(reservoirs[0]->Number(), 1);
  // The table gives 1 m3/s for volumes from 0 to 1e9, which is 3600 m3 in the 60-minute step. V0
  // holds only 1000 m3, so the outflow becomes 1000/3600, about 0.278 m3/s.
  EXPECT_NEAR(reservoirs[0]->outflow, 1000.0 / (60.0 * 60.0), 1e-12);
  EXPECT_EQ(reservoirs[0]->RunningAverageEntries(), 1u);  // the first outflow seeds the window
  Release(model);
}

// The model takes a slot of the shared pool for a grid of its own and gives it back on release.
// The second build finds the pool full.
TEST_F(RoutingModelTest, FullGridPoolLeavesNoSlotForThePrecipitationOnLakes) {
  RoutingSection section;
  section.descriptions = "TG 1 (AE=12.5, AT=1.0)\n";
  std::int32_t error = 0;
  auto model = Build(section, error);
  ASSERT_EQ(error, 0) << console_;
  const int slot = model->FindGrid("PrecOnLakes");
  EXPECT_GT(slot, 0);
  Release(model);
  EXPECT_EQ(pool_.Entries()[slot].shortName, std::nullopt);  // released with the model

  // A file name is enough to mark a slot as taken. After the loop no slot is left and the build
  // ends with code 12.
  for (int s = 1; s <= kGridPoolLastSlot; ++s) pool_.Entries()[s].fileName = "taken";
  model = Build(section, error);
  EXPECT_EQ(error, 12);
  EXPECT_TRUE(ConsoleHas("no more free grids in memory, (max. 1000)!")) << console_;
  Release(model);
}
