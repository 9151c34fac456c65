// The grids and tables the evapotranspiration registers, their start values
// and release, and the lake part of "[lake_model]".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "et_fixture.h"

namespace {

using ettest::DefaultRows;
using ettest::EtRun;
using ettest::Section;

// The tag goes before the last dot of the name, so in "out.d/etp.tab.sta" neither the dot in the
// directory nor the one after "etp" splits it. A name without a dot gets the tag at its end.
TEST(EtLayerNames, LayerTagGoesBeforeTheLastDotOrAtTheEnd) {
  EXPECT_EQ(LayerFileName("etp.asc", 3), "etp_Layer_3.asc");
  EXPECT_EQ(LayerFileName("out.d/etp.tab.sta", 1), "out.d/etp.tab_Layer_1.sta");
  EXPECT_EQ(LayerFileName("etp", 2), "etp_Layer_2");
}

TEST(EtGrids, ThreeLayersRegisterInConsecutiveFreeSlotsInTheirOrderWithLayerNamedFiles) {
  std::vector<std::string> rows = DefaultRows(1);
  rows[7] = "etp.sta 1234";  // a table that is on, to see its file name
  EtRun run(Section(rows, "60"), ettest::Inputs{3, {}, {}});
  // This must be read before the build, which takes the slots from here on; afterwards it would
  // point behind the new grids.
  const int first = FirstFreeGridSlot(run.Pool().GridPoolArray());
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.model->LayerCount(), 3);
  std::vector<std::string> expected;
  // Layer 0 exists beside the three counted layers, so 4 times 3 names come first, followed by 6
  // single grids: 18 in all. The order of both loops is the expected slot order.
  for (int l = 0; l <= 3; ++l)
    for (const char* stem : {"pot_transpiration", "real_transpiration", "potential_InterceptionEvap"})
      expected.push_back(stem + std::to_string(l));
  for (const char* single : {"potential_evaporation", "real_evaporation", "snow_evaporation",
                             "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"})
    expected.push_back(single);
  EXPECT_EQ(run.NamesFrom(first), expected);

  meteokit::PoolFixture& pool = run.Pool();
  // Layer 0 keeps the file name from the control section untagged; the tag starts with layer 1.
  EXPECT_EQ(pool.Slot(pool.FindGrid("pot_transpiration0")).fileName.value(), "etp.asc");
  for (int l = 1; l <= 3; ++l) {
    const std::string n = std::to_string(l);
    EXPECT_EQ(pool.Slot(pool.FindGrid("pot_transpiration" + n)).fileName.value(), "etp_Layer_" + n + ".asc");
    EXPECT_EQ(pool.Slot(pool.FindGrid("real_transpiration" + n)).fileName.value(), "etr_Layer_" + n + ".asc");
    EXPECT_EQ(pool.Slot(pool.FindGrid("potential_InterceptionEvap" + n)).fileName.value(),
              "eip_Layer_" + n + ".asc");
    const zonalstatistic& table = *run.model->layers_[static_cast<std::size_t>(l)].potTranspirationTable.table;
    EXPECT_NE(table.Path().find("etp_Layer_" + n + ".sta"), std::string::npos) << table.Path();
  }
  EXPECT_EQ(pool.Slot(pool.FindGrid("AspectCorrectedGlobalRadiation")).fileName.value(), "correctedradiation");
}

TEST(EtGrids, GridsStartAt0InTheBasinAndNodataOutsideAndSSDTempAtHalf) {
  EtRun run(Section(DefaultRows(2)));
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  meteokit::PoolFixture& pool = run.Pool();
  for (const char* name : {"pot_transpiration0", "real_transpiration1", "potential_InterceptionEvap1",
                           "potential_evaporation", "cloudiness", "SSDTemp"}) {
    SCOPED_TRACE(name);
    const GridPoolEntry& entry = pool.Slot(pool.FindGrid(name));
    // The conversion to a string makes this a comparison of text; on the bare pointers it would
    // compare addresses.
    const double inside = std::string(name) == "SSDTemp" ? 0.5 : 0.0;
    EXPECT_EQ(entry.firstRow, 1);
    EXPECT_EQ(entry.lastRow, pool.Rows());
    for (int r = 1; r <= pool.Rows(); ++r)
      for (int c = 1; c <= pool.Columns(); ++c)
        EXPECT_EQ(entry.data[r][c], pool.InBasin(r, c) ? inside : -9999.0) << r << "," << c;
  }
}

// A slot freed earlier is the first free one, and a used slot can follow it:
// every registration searches for its own free slot.
TEST(EtGrids, RegistrationSkipsAUsedSlotAfterAFreedOne) {
  EtRun run(Section(DefaultRows(2)));
  meteokit::PoolFixture& pool = run.Pool();
  const int gap = pool.AddGrid("freed_early", 0.0);
  const int used = pool.AddGrid("registered_later", 0.0);
  pool.ReleaseGrid(gap);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(pool.Slot(gap).shortName.value(), "pot_transpiration0");
  EXPECT_EQ(pool.Slot(used).shortName.value(), "registered_later");
  // The second grid has to jump over the used slot. Counting up from the first slot found would
  // overwrite the grid registered there.
  EXPECT_EQ(pool.Slot(used + 1).shortName.value(), "real_transpiration0");
}

TEST(EtGrids, ReleaseEmptiesEverySlotItRegistered) {
  EtRun run(Section(DefaultRows(2)));
  const int first = FirstFreeGridSlot(run.Pool().GridPoolArray());
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // One layer gives layers 0 and 1 with 3 grids each, plus the 6 single grids.
  EXPECT_EQ(run.NamesFrom(first).size(), 12u);
  run.model->Release();
  // The first free slot shows only that the start of the range is empty again, so the last of the
  // 12 slots is checked as well.
  EXPECT_EQ(FirstFreeGridSlot(run.Pool().GridPoolArray()), first);
  EXPECT_FALSE(run.Pool().Slot(first + 11).fileName.has_value());
  run.model.reset();
}

TEST(EtGrids, TablesCarryTheMethodInTheirTitle) {
  for (const auto& [method, title] : std::vector<std::pair<int, std::string>>{
           {2, "pot_transpiration0(HAMON)_"}, {3, "pot_transpiration0(WENDLING)_"}, {4, "pot_transpiration0(HAUDE)_"}}) {
    SCOPED_TRACE(title);
    std::vector<std::string> rows = DefaultRows(method);
    rows[7] = "etp.sta 1234";
    EtRun run(Section(rows), ettest::Inputs{1, {}, {"temperature_14", "air_humidity_14"}});
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    // The file is read only after the model is released and destroyed, so the check does not
    // depend on when the table writes its output out.
    run.model->Release();
    run.model.reset();
    const std::string text = testsupport::ReadFile("etp.sta");
    // The titles already end in an underscore and a second one is added here, so the text sought
    // is, for example, "pot_transpiration0(HAMON)__submodel:evapotranspiration".
    EXPECT_NE(text.find(title + "_submodel:evapotranspiration"), std::string::npos) << text;
  }
}

// The init method is passed as text so that a case can also give a value that is not allowed. The
// albedo and z0 written here are the values the last lake case expects back.
std::string LakeSection(const std::string& initMethod) {
  return "[lake_model]\n1   lake switch\n" + initMethod + "   init method\n0.08  albedo open water\n0.001 z0\n";
}

TEST(EtLakes, LakeSectionNeedsTheLakeAndPondingGridsAndAnInitMethodOf1Or2) {
  const struct {
    const char* name;
    std::vector<std::string> extra;
    std::string initMethod;
    int code;
    const char* message;
  } cases[] = {
      {"no lake grid", {}, "1", 0, "INFO: no LAKE-grid was found in evapotranspiration\nLake modelling is switched "
                                   "off for evapotranspiration.\n"},
      {"no ponding grid", {"lake_codes"}, "1", 28, "\nLAKE-grid was found, but no POND-Grid. For using lakes,"},
      {"init method 3", {"lake_codes", "ponding_storage"}, "3", 211,
       "Error in initialization method for [lake_model].\nAllowed values are 1"},
      {"top ponding grid", {"lake_codes", "ponding_storage_top"}, "2", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EtRun run(Section(DefaultRows(2)) + LakeSection(c.initMethod), ettest::Inputs{1, {}, c.extra});
    run.Build();
    // The build has to succeed in each case, so that the code and message checked next belong to
    // the direct call of InitLakes.
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(ThrownCode([&] { run.model->InitLakes("[lake_model]"); }), c.code);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
    if (std::string(c.name) == "top ponding grid") {
      EXPECT_EQ(run.model->lakeSwitch_, 1);
      EXPECT_EQ(run.model->lakeInitMethod_, 2);
      EXPECT_DOUBLE_EQ(run.model->Albedo_OpenWater_, 0.08);
      EXPECT_DOUBLE_EQ(run.model->z0_OpenWater_, 0.001);
    }
  }
}

TEST(EtLakes, ResponseUnitsSwitchLakesOff) {
  // Init method 3 with both grids present ends with 211 in the test above. Here the same input
  // gives 0, so with response units the lakes are switched off before the method can be rejected.
  EtRun run(Section(DefaultRows(2)) + LakeSection("3"), ettest::Inputs{1, {}, {"lake_codes", "ponding_storage"}},
            meteokit::PoolOptions{true, ""});
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(ThrownCode([&] { run.model->InitLakes("[lake_model]"); }), 0);
  EXPECT_EQ(run.model->lakeSwitch_, 0);
}

}  // namespace

namespace {

// A full pool before the three per-layer grids ends the set-up with 12, each
// grid with its own words, as users know them.
TEST(EtGrids, AFullPoolBeforeALayerGridIsCode12InThatGridsWords) {
  // The number of free slots selects the grid that fails: with 0 it is the first of layer 0, with
  // 2 the third. With 3, layer 0 fits and the first grid of layer 1 fails, with the same words as
  // in the first case. The texts are matched letter by letter, spelling included.
  const struct {
    int freeSlots;
    const char* message;
  } cases[] = {{0, "FATAL: no free grid left1000"},
               {1, "FATAL: no free grid left of 1000!\n"},
               {2, "FATAL: no free ghrid left of 1000!\n"},
               {3, "FATAL: no free grid left1000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freeSlots);
    EtRun run(Section(DefaultRows(2)));
    int filler = 0;
    // Filling stops once the first free slot is the given number of places before the full mark.
    // With 2 free slots, two registrations succeed and the third finds none. The loop asks the
    // pool each time, so it also counts grids the fixture has already placed.
    while (FirstFreeGridSlot(run.Pool().GridPoolArray()) < kGridPoolFullSlot - c.freeSlots)
      run.Pool().AddGrid("filler" + std::to_string(++filler), 0.0);
    run.Build();
    EXPECT_EQ(run.error, 12);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

}  // namespace
