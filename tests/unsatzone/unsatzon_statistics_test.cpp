// The zone statistics tables of the unsaturated zone: their files, titles and
// the order in which the statistics registry lists them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "unsat_fixture.h"

namespace {

// Reads the registry from its first slot and stops at the first entry without a name or at the
// capacity, so the result keeps the order of registration and a gap would hide the entries behind
// it.
std::vector<std::string> RegisteredNames(StatisticsRegistryEntry* registry) {
  std::vector<std::string> names;
  for (int k = 0; k < kStatisticsRegistryCapacity && registry[k].internalName != nullptr; ++k)
    names.push_back(*registry[k].internalName);
  return names;
}

TEST(UnsatStatistics, TablesAreCreatedInTheirOrderWithTheirTitles) {
  // Method 3, drainage and ponding on; every table above code 1000 but QB.
  auto section = unsattest::DefaultSection(3, 1, 8);
  section.head[2] = "1   pond";
  section.head[3] = "1   drainage";
  for (int line = 0; line < 16; ++line) {
    std::string& text = section.head[7 + static_cast<std::size_t>(line)];
    text = text.substr(0, text.find(' ')) + (line == 10 ? " 1000" : " 1001");
  }
  // Thousands 2: a column for every subbasin.
  section.head[7 + 11] = "qg.sta 2001";
  // This table's line stands among the storage lines, out of reach of the loop above, and needs
  // its own code.
  section.storage[3] = "substeps.sta 1001";
  section.Write();
  unsattest::UnsatRun run;
  const auto inside = [](double value) {
    return [value](int r, int c) { return unsattest::InDomain(r, c) ? value : unsattest::kNodata; };
  };
  // The grids for ponding and drainage, both switched on above, have to be in the domain before
  // the model is built.
  run.domain.AddGrid("pond.asc", "max_ponding_storage", inside(0.01));
  run.domain.AddGrid("drain.asc", "drainage_depth", inside(0.5));
  run.domain.AddGrid("distance.asc", "drainage_distance", inside(10.0));
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();

  // Compared character by character, so the trailing blanks, underscores and mixed spelling count.
  // Base flow has no title here because its code is 1000.
  const char* const titles[] = {"groundwater level [m below surface] (GWSTAND)",
                                "groundwater recharge per zone [mm] (GWN)",
                                "rel. soil moisture 0..root depth per zone ",
                                "abs. soil moisture 0..profile depth per zone ",
                                "root depth [mm per zone] ",
                                "Infiltration excess [mm per zone]  ",
                                "direct discharge [mm per Zone] (QD)",
                                "Interflow [mm per zone]",
                                "total runoff [mm per zone] (sum of QB, QI und QD)",
                                "macropore_infiltration_per_zone_[mm] ",
                                "total_infiltration_per_zone_[mm] ",
                                "Number_of_Substeps_per_Time_Step[-] ",
                                "drainage discharge [mm per zone] (QDRAIN)",
                                "ponding water storage content [mm per zone]  "};
  std::vector<std::string> expected;
  for (const char* title : titles) expected.push_back(std::string(title) + "_submodel:unsatzon_model");
  // Comparing whole vectors makes a missing, additional, repeated or misplaced table fail, not
  // just a wrong title.
  EXPECT_EQ(RegisteredNames(run.domain.Registry().Entries()), expected);

  // No time step has run, so the title and column header must already be in the file once the
  // model is built.
  const std::string qg = testsupport::ReadFile("qg.sta");
  EXPECT_NE(qg.find("total runoff [mm per zone] (sum of QB, QI und QD)"), std::string::npos) << qg;
  EXPECT_NE(qg.find("YY\tMM\tDD\tHH"), std::string::npos) << qg;
  EXPECT_NE(qg.find("HH\t\"1\"\t\"2\"\t\"3\"\t\"4\"\t\"5\"\t\"6\"\t\"7\"\t\"8\"\ttot_average"), std::string::npos)
      << qg;
  EXPECT_NE(testsupport::ReadFile("pond.sta").find("ponding water storage content"), std::string::npos);
  // A code of 1000 or less keeps the table from writing anything.
  EXPECT_FALSE(std::filesystem::exists("qb.sta"));
}

TEST(UnsatStatistics, OutputCodeWithoutAZoneEndsWithCode1) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.head[7 + 1] = "gwstand.sta 1001";
  section.Write();
  unsattest::UnsatRun run;
  // Zone 2 exists in the basin of subbasins 1 to 8, but 99 does not, and the message has to name
  // it.
  run.domain.outputList = {0, 2, 99};
  // The returned model is not checked because the build is expected to fail; the code is read from
  // the run instead.
  run.Build();
  EXPECT_EQ(run.error, 1) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("there is a code in the output list which no zone exists for (99)")) << run.Console();
}

}  // namespace
