// Construction of the interception model: its section, the grids it looks
// up, and the grids and tables it registers.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "intercep_fixture.h"

namespace {

using ictest::DefaultRows;
using ictest::IcRun;
using ictest::InterceptionInputs;
using ictest::Section;

// Expected names in slot order: layer 0 comes first, then each layer's storage, evaporation and
// throughfall. Grid k of layer j therefore sits 3 * j + k slots after the first, e.g. the
// throughfall of layer 1 at 3 * 1 + 2 = 5.
std::vector<std::string> LayerNames(int layers) {
  std::vector<std::string> names;
  for (int j = 0; j <= layers; ++j)
    for (const char* stem : {"interception_storage", "interception_evaporation", "throughfall"})
      names.push_back(stem + std::to_string(j));
  return names;
}

// Compares the pool before and after Build(): the model's grids are the names found from the slot
// that was the first free one beforehand.
TEST(InterceptionSetup, LayerGridsTakeConsecutiveSlotsStorageEvaporationThroughfall) {
  for (int layers : {1, 3}) {
    IcRun run(Section(DefaultRows(1)), InterceptionInputs(1, layers));
    // Must be read before Build(), which claims slots from here on; the inputs are already in the
    // pool by then.
    const int first = FirstFreeGridSlot(run.Pool().GridPoolArray());
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Et().Console();
    EXPECT_EQ(run.model->LayerCount(), layers);
    EXPECT_EQ(run.Et().NamesFrom(first), LayerNames(layers));
    // One entry more than the layer count, because layer 0 has its own grids and tables.
    ASSERT_EQ(run.model->layers_.size(), static_cast<std::size_t>(layers) + 1);
    for (const auto& layer : run.model->layers_)
      for (const auto& table : layer.tables) EXPECT_TRUE(table.table != nullptr);
    // Layer files are named after layer 0's.
    const GridPoolEntry* pool = run.Pool().GridPoolArray();
    EXPECT_EQ(pool[first].fileName.value(), "si.asc");
    // Offset 3 is the storage of layer 1 and offset 5 its throughfall, so each grid derives its
    // name from the layer 0 file of its own kind.
    EXPECT_EQ(pool[first + 3].fileName.value(), "si_Layer_1.asc");
    EXPECT_EQ(pool[first + 5].fileName.value(), "tf_Layer_1.asc");
  }
}

// Two edge cases of deriving a layer's file name: a name with several dots is split at the last
// one only, and a name without a dot gets the tag at its end.
TEST(InterceptionSetup, LayerNamesInsertTheTagBeforeTheLastDot) {
  std::vector<std::string> rows = DefaultRows(1);
  // Rows 2 and 5 are the file names of layer 0's throughfall and evaporation.
  rows[2] = "out/tf.v1.asc";
  rows[5] = "ei";
  IcRun run(Section(rows), InterceptionInputs(1, 2));
  const int first = FirstFreeGridSlot(run.Pool().GridPoolArray());
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Et().Console();
  const GridPoolEntry* pool = run.Pool().GridPoolArray();
  // Offsets are 3 * layer + kind: 4 is the evaporation of layer 1, 5 and 8 are the throughfall of
  // layers 1 and 2.
  EXPECT_EQ(pool[first + 4].fileName.value(), "ei_Layer_1");
  EXPECT_EQ(pool[first + 5].fileName.value(), "out/tf.v1_Layer_1.asc");
  EXPECT_EQ(pool[first + 8].fileName.value(), "out/tf.v1_Layer_2.asc");
}

// The tens digit may be 0 to 3 and the units digit 1 or 2. The cases break the units rule under
// each valid tens digit, and 41 breaks the tens rule alone.
TEST(InterceptionSetup, RefusesMethodsOutsideTheEight) {
  for (int method : {0, 3, 13, 23, 33, 41}) {
    std::vector<std::string> rows = DefaultRows(1);
    // Only the method number changes; the rest stays a section of method 1. Methods 23 and 33 thus
    // lack their canopy rows, and the refusal has to win over an error about missing lines.
    rows[1] = std::to_string(method);
    IcRun run(Section(rows), InterceptionInputs(1, 1));
    run.Build();
    EXPECT_EQ(run.error, 1161) << method;
    EXPECT_TRUE(run.Et().ConsoleHas("method " + std::to_string(method) +
                                    " is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, "
                                    "31, 32)"));
  }
}

TEST(InterceptionSetup, EnergyBalanceMethodReadsAllItsLinesAndRegistersCanopyGridsInTableOrder) {
  IcRun run(Section(DefaultRows(32)), InterceptionInputs(32, 1));
  const int first = FirstFreeGridSlot(run.Pool().GridPoolArray());
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Et().Console();
  // With one layer the layer grids fill offsets 0 to 5, so the canopy grids start at offset 6 and
  // the last of the fifteen lies at offset 20.
  std::vector<std::string> expected = LayerNames(1);
  for (const char* name :
       {"Snow_canopy_load", "Snow_canopy_albedo", "Snow_canopy_age", "Snow_canopy_sublim", "Snow_canopy_unload_solid",
        "Snow_canopy_unload_liquid", "Snow_canopy_temperature", "Snow_canopy_rh", "Snow_canopy_rad",
        "Snow_canopy_wind", "Snow_canopy_IR_radiation", "Canopy_Energy_balance", "CEB_Canopy_Temperature",
        "CEB_Canopy_Temperature_Old", "CEB_DUMMY"})
    expected.push_back(name);
  EXPECT_EQ(run.Et().NamesFrom(first), expected);
  const GridPoolEntry* pool = run.Pool().GridPoolArray();
  // The triples come in section order: temperature, humidity, radiation,
  // wind, load, age, albedo, ...
  EXPECT_EQ(pool[first + 6].fileName.value(), "scn5.asc");
  // Slot order differs from section order: the albedo takes the slot after the load but its file
  // comes from the seventh triple, the age the next slot with the sixth.
  EXPECT_EQ(pool[first + 7].fileName.value(), "scn7.asc");
  EXPECT_EQ(pool[first + 8].fileName.value(), "scn6.asc");
  EXPECT_EQ(pool[first + 12].fileName.value(), "scn1.asc");
  // The section has ten snow canopy triples for eleven grids. The longwave grid is the one without
  // a triple: it has a fixed file name, write code 0 and no statistics table.
  EXPECT_EQ(pool[first + 16].fileName.value(), "SCN_IR");
  EXPECT_EQ(pool[first + 16].writecode, 0);
  EXPECT_EQ(pool[first + 20].fileName.value(), "ceb4.asc");
  EXPECT_EQ(run.model->canopyTables_[interzeptionsmodellklasse::kCanopyLongwave].table, nullptr);
  EXPECT_NE(run.model->canopyTables_[interzeptionsmodellklasse::kCanopyAirDifference].table, nullptr);
  // The albedo starts at 0.2, the others at 0; nodata outside the domain.
  const auto [r, c] = run.Et().OwnBasinCell();
  EXPECT_EQ(pool[first + 7].data[r][c], 0.2);
  EXPECT_EQ(pool[first + 6].data[r][c], 0.0);
  // One day of history at the 60 minute step: 1440 / 60 = 24 grids.
  EXPECT_EQ(run.model->temperatureHistory_->MaximumSize(), 24);

  // One line short: the last energy balance statistics line is missing.
  std::vector<std::string> rows = DefaultRows(32);
  rows.pop_back();
  IcRun shortRun(Section(rows), InterceptionInputs(32, 1));
  shortRun.Build();
  EXPECT_EQ(shortRun.error, 17);
}

// Each case also leaves out the surface temperature, which is checked last, so the message shows
// which check came first: albedo, then snow storage, then surface temperature.
TEST(InterceptionSetup, EnergyBalanceNeedsSnowGridsCheckedInOrder) {
  struct Case {
    std::set<std::string> without;
    const char* message;
  };
  const Case cases[] = {
      {{"albedo", "surftemp"}, "Albedo not available in advanced snow interception model"},
      {{"snow_storage_total", "surftemp"}, "total snow storage not available in advanced snow interception model"},
      {{"surftemp"},
       "snow surface temperatur not available in advanced snow interception model with canopy energy balance (in "
       "snow model, an energy balance approach should be used)"},
  };
  for (const Case& c : cases) {
    // The albedo is not among the extra grids that InterceptionInputs() lists, so leaving it out
    // relies on the set being passed on in the inputs' own without field.
    IcRun run(Section(DefaultRows(31)), InterceptionInputs(31, 1, c.without));
    run.Build();
    EXPECT_EQ(run.error, 1160) << c.message;
    EXPECT_TRUE(run.Et().ConsoleHas(c.message)) << c.message;
  }
}

// Methods 1 and 2 take the snow model's outflow if that grid exists and fall back to
// precipitation. Methods 11 and 12 take precipitation even when the outflow is there.
TEST(InterceptionSetup, InputWaterFollowsTheMethodsPlaceBeforeOrAfterTheSnowModel) {
  struct Case {
    int method;
    bool snowOutflow;
    const char* expected;
  };
  for (const Case& c : {Case{1, true, "snowcover_outflow"}, Case{2, true, "snowcover_outflow"},
                        Case{1, false, "precipitation"}, Case{2, false, "precipitation"},
                        Case{11, true, "precipitation"}, Case{12, true, "precipitation"}}) {
    ettest::Inputs inputs = InterceptionInputs(c.method, 1);
    // Added before the run is made, since the model picks its input grid during Build().
    if (c.snowOutflow) inputs.extra.push_back("snowcover_outflow");
    std::vector<std::string> rows = DefaultRows(c.method);
    IcRun run(Section(rows), inputs);
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Et().Console();
    EXPECT_EQ(run.model->inputWaterSlot_, run.Pool().FindGrid(c.expected)) << c.method << " " << c.expected;
  }
}

// One grid of each sort is left out in turn: a layer's, layer 0's, the input water, and one that
// comes from the evapotranspiration's own inputs.
TEST(InterceptionSetup, MissingRequiredGridIsError33) {
  for (const char* name : {"pot_transpiration1", "real_transpiration0", "precipitation", "RoughnessLength1"}) {
    IcRun run(Section(DefaultRows(11)), InterceptionInputs(11, 1, {name}));
    run.Build();
    EXPECT_EQ(run.error, 33) << name;
  }
}

// Switching off is no error: Build() succeeds, the method reads 0 although the row says 12, and
// the first free slot stays where it was. The second run, switched on, shows that the 0 comes from
// the switch.
TEST(InterceptionSetup, SwitchedOffModelHasMethodZero) {
  IcRun run(Section(DefaultRows(12), "60", "0"), InterceptionInputs(12, 1));
  const int first = FirstFreeGridSlot(run.Pool().GridPoolArray());
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Et().Console();
  EXPECT_EQ(run.model->GetMethod(), 0);
  EXPECT_EQ(FirstFreeGridSlot(run.Pool().GridPoolArray()), first);

  IcRun on(Section(DefaultRows(12)), InterceptionInputs(12, 1));
  on.Build();
  EXPECT_EQ(on.model->GetMethod(), 12);
}

// An ASCII grid over the pool's domain: value in the basin, nodata outside.
void WriteDomainGrid(meteokit::PoolFixture& pool, const std::string& name, double value) {
  std::ofstream out(name);
  // The lower left corner belongs to the last row, as row 1 is the top of the grid. The cell size
  // is the distance between two column corners, so the pool needs at least two columns.
  out << "ncols " << pool.Columns() << "\nnrows " << pool.Rows() << "\nxllcorner " << pool.CornerX(1)
      << "\nyllcorner " << pool.CornerY(pool.Rows()) << "\ncellsize " << pool.CornerX(2) - pool.CornerX(1)
      << "\nNODATA_value -9999\n";
  for (int r = 1; r <= pool.Rows(); ++r) {
    for (int c = 1; c <= pool.Columns(); ++c) out << (pool.InBasin(r, c) ? value : -9999.0) << " ";
    out << "\n";
  }
}

// Every layer's file holds another value (0.1, 0.35, 0.6, 0.85), so a layer reading its
// neighbour's file would show.
TEST(InterceptionSetup, ReadgridOneReadsEachLayersStorageFromItsOwnFile) {
  std::vector<std::string> rows = DefaultRows(1);
  // Row 12 is the readgrid switch. The files have to be on disk before Build(), which reads them.
  rows[12] = "1";
  IcRun run(Section(rows), InterceptionInputs(1, 3));
  for (int j = 0; j <= 3; ++j)
    WriteDomainGrid(run.Pool(), j == 0 ? "si.asc" : "si_Layer_" + std::to_string(j) + ".asc", 0.25 * j + 0.1);
  const int first = FirstFreeGridSlot(run.Pool().GridPoolArray());
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Et().Console();
  const auto [r, c] = run.Et().OwnBasinCell();
  const GridPoolEntry* pool = run.Pool().GridPoolArray();
  for (int j = 0; j <= 3; ++j) EXPECT_DOUBLE_EQ(pool[first + 3 * j].data[r][c], 0.25 * j + 0.1) << j;
  // Evaporation and throughfall start at 0.
  EXPECT_EQ(pool[first + 7].data[r][c], 0.0);

  // With one layer's file gone the build must fail instead of starting that layer at 0. The test
  // leaves the exact code open.
  std::remove("si_Layer_2.asc");
  IcRun missing(Section(rows), InterceptionInputs(1, 3));
  missing.Build();
  EXPECT_NE(missing.error, 0);
}

// Only grids that carry state into the next step are read back.
TEST(InterceptionSetup, ReadgridOneAlsoReadsTheCanopyStateGrids) {
  std::vector<std::string> rows = DefaultRows(31);
  rows[12] = "1";
  IcRun run(Section(rows), InterceptionInputs(31, 1));
  // Load, age and albedo are the fifth to seventh triples, the old canopy
  // temperature the third energy balance triple.
  const std::vector<std::pair<std::string, double>> files = {
      {"si.asc", 0.1}, {"si_Layer_1.asc", 0.2}, {"scn5.asc", 3.0}, {"scn6.asc", 4.0}, {"scn7.asc", 0.7},
      {"ceb3.asc", 271.0}};
  for (const auto& [name, value] : files) WriteDomainGrid(run.Pool(), name, value);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Et().Console();
  const auto [r, c] = run.Et().OwnBasinCell();
  struct Expected {
    const char* grid;
    double value;
  };
  // The first four values differ from the start values 0 and 0.2, so they must come from the
  // files. The last two grids get no file and keep their start value 0.
  for (const Expected& e : {Expected{"Snow_canopy_load", 3.0}, Expected{"Snow_canopy_age", 4.0},
                            Expected{"Snow_canopy_albedo", 0.7}, Expected{"CEB_Canopy_Temperature_Old", 271.0},
                            Expected{"CEB_Canopy_Temperature", 0.0}, Expected{"Snow_canopy_sublim", 0.0}})
    EXPECT_DOUBLE_EQ(run.Et().Grid(e.grid)[r][c], e.value) << e.grid;
}

TEST(InterceptionSetup, CanopyGridsNeedFourteenSlotsBelowTheLast) {
  // First free slot 986: 14 slots remain, but the canopy grids need their
  // start no later than 985.
  IcRun run(Section(DefaultRows(21)), InterceptionInputs(21, 1));
  meteokit::PoolFixture& pool = run.Pool();
  // The layer grids go first: leave them their six slots below 986.
  const int free = FirstFreeGridSlot(pool.GridPoolArray());
  // Fillers occupy the slots up to 979; layers 0 and 1 then take 980 to 985, which makes 986 the
  // first slot left for the canopy.
  for (int slot = free; slot < 986 - 6; ++slot) pool.AddGrid("filler" + std::to_string(slot), 0.0);
  run.Build();
  EXPECT_EQ(run.error, 12);
  EXPECT_TRUE(run.Et().ConsoleHas("FATAL: no free grid left1000"));
}

}  // namespace
