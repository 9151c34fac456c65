// The silting-up model's grids and tables: its five grids made or read and
// registered, the statistics headers, the water input and the tracers bound
// to other components' grids, and the release of everything it registered.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "siltup_fixture.h"
#include "support/tools.h"

namespace {

using silttest::Section;
using silttest::SiltingUpRun;

// Builds the model from a control file written by each test and checks what it leaves in the grid
// pool, in its tables and on the console. Write has to come before Build, because the constructor
// reads the section, and grids the model is to find must be in the pool before the call that looks
// them up. The names stand in the order of the model's grid ids, so one index serves the name, the
// model's own grid record and, after a fresh start, the distance from the first free slot.
// Failures show as run.error during construction and as a thrown int in the later binding calls.
constexpr const char* kGridNames[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                      "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};

// The two-digit write codes differ from grid to grid, so a name or code that slipped to a
// neighbouring grid would be noticed.
TEST(SiltingUpGrids, FreshStartRegistersFiveGridsInConsecutiveSlotsWithZeroInTheBasin) {
  Section section;
  section.grids = {"d.asc", "11", "r.asc", "12", "e.asc", "13", "t.asc", "14", "q.asc", "15"};
  section.Write();
  SiltingUpRun run;
  // Taken before Build, because construction fills slots itself; afterwards the first free slot
  // would lie behind the model's grids.
  const int first = run.domain.FirstFreeSlot();
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const char* files[] = {"d.asc", "r.asc", "e.asc", "t.asc", "q.asc"};
  for (int id = 0; id < siltingupclass::kGridCount; ++id) {
    SCOPED_TRACE(kGridNames[id]);
    const GridPoolEntry& entry = run.domain.Entry(first + id);
    EXPECT_EQ(entry.shortName.value_or(""), kGridNames[id]);
    EXPECT_EQ(entry.fileName.value_or(""), files[id]);
    // The write code is stored as separate digits: code 13 of id 2 must give units 3 and tens 1.
    EXPECT_EQ(entry.unitsDigit, id + 1);
    EXPECT_EQ(entry.tensDigit, 1);
    EXPECT_EQ(run.model->grids_[id].slot, first + id);
    // A null pointer has to end the test here, since the loop below reads through it.
    ASSERT_NE(entry.data, nullptr);
    for (int r = 1; r <= silttest::kRows; ++r)
      for (int c = 1; c <= silttest::kColumns; ++c)
        EXPECT_EQ(entry.data[r][c], silttest::InDomain(r, c) ? 0.0 : silttest::kNodata) << r << "," << c;
  }
}

// The state grids get values that vary differently by row and column, so swapped grids or
// exchanged indices cannot pass. In row 2, column 3, for instance, the disposition is 3.2 and the
// time since tillage 23.
TEST(SiltingUpGrids, ReadSwitch1ReadsTheFourStateGridsAndMakesTheRunoffGrid) {
  silttest::WriteAsciiGrid("d.asc", [](int r, int c) { return 0.1 * r + c; });
  silttest::WriteAsciiGrid("r.asc", [](int r, int) { return 2.0 * r; });
  silttest::WriteAsciiGrid("e.asc", [](int, int c) { return 100.0 + c; });
  silttest::WriteAsciiGrid("t.asc", [](int r, int c) { return 10.0 * r + c; });
  silttest::WriteAsciiGrid("q.asc", [](int, int) { return 55.0; });  // never read
  Section section;
  section.grids = {"d.asc", "0", "r.asc", "0", "e.asc", "0", "t.asc", "0", "q.asc", "0"};
  section.readSwitch = "1";
  section.Write();
  SiltingUpRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // In the order of the grid ids. The last entry is 0 and not the 55 of q.asc, which shows that
  // the runoff grid starts fresh even when the others are read.
  double (*expected[])(int, int) = {[](int r, int c) { return 0.1 * r + c; }, [](int r, int) { return 2.0 * r; },
                                    [](int, int c) { return 100.0 + c; }, [](int r, int c) { return 10.0 * r + c; },
                                    [](int, int) { return 0.0; }};
  for (int id = 0; id < siltingupclass::kGridCount; ++id) {
    SCOPED_TRACE(kGridNames[id]);
    double** grid = run.domain.Entry(run.domain.Slot(kGridNames[id])).data;
    ASSERT_NE(grid, nullptr);
    // The tolerance is needed because the files are written with std::to_string, which keeps six
    // decimals.
    for (int r = 1; r <= silttest::kRows; ++r)
      for (int c = 1; c <= silttest::kColumns; ++c)
        EXPECT_NEAR(grid[r][c], silttest::InDomain(r, c) ? expected[id](r, c) : silttest::kNodata, 1e-6)
            << r << "," << c;
  }
}

// The first state file exists, so reading gets past it and fails at the second. No test here
// writes a file of the missing name, so a leftover cannot take its place.
TEST(SiltingUpGrids, ReadSwitch1WithAMissingStateFileIsTheReadersCode21) {
  silttest::WriteAsciiGrid("d.asc", [](int, int) { return 1.0; });
  Section section;
  section.grids = {"d.asc", "0", "missing_rainpause.asc", "0", "e.asc", "0", "t.asc", "0", "q.asc", "0"};
  section.readSwitch = "1";
  section.Write();
  SiltingUpRun run;
  run.Build();
  EXPECT_EQ(run.error, 21);
  EXPECT_TRUE(run.ConsoleHas("missing_rainpause.asc")) << run.Console();
}

TEST(SiltingUpGrids, FullPoolIsCode12) {
  Section().Write();
  SiltingUpRun run;
  // FillPoolTo includes the slot it is given, so exactly the last three slots stay free and the
  // fourth grid finds none.
  run.domain.FillPoolTo(kGridPoolLastSlot - 3);  // room for three of the five
  run.Build();
  EXPECT_EQ(run.error, 12);
  EXPECT_TRUE(run.ConsoleHas("no free grid left, allowed number of grids is (contact the author)1000!"))
      << run.Console();
  // The third grid in the last slot shows that grids are registered in id order and that the ones
  // before the failure got their places.
  EXPECT_EQ(run.domain.Entry(kGridPoolLastSlot).shortName.value_or(""), "KineticEnergy");
}

// The files are read while the model still exists and before any time step, so the headers must
// already be on disk when construction ends.
TEST(SiltingUpGrids, StatisticsTablesWriteTheirHeaders) {
  Section section;
  section.dispositionTable = "sdisp.sta 2001";
  section.runoffTable = "qdsu.sta 2001";
  section.Write();
  SiltingUpRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const std::string codes = "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\t\"4\"\t\"5\"\t\"6\"\t\"7\"\t\"8\"\ttot_average\n";
  // The domain gives each of its eight subbasins the area share 1/8 = 0.125, and the shares add up
  // to the 1.0000 of the last column.
  const std::string areas =
      "--\t--\t--\t--\t0.1250000\t0.1250000\t0.1250000\t0.1250000\t0.1250000\t0.1250000\t0.1250000\t0.1250000"
      "\t1.0000\n";
  EXPECT_EQ(testsupport::ReadFile("sdisp.sta"), codes + "Silting_up_disposition__submodel:SiltingUpModel\n" + areas);
  EXPECT_EQ(testsupport::ReadFile("qdsu.sta"), codes + "Direct_Discharge_Silting_Up_submodel:SiltingUpModel\n" + areas);
}

TEST(SiltingUpGrids, InputIsTheFirstPresentGridOfTheOrderOfTheFlag) {
  const struct {
    std::vector<std::string> present;
    int flag;
    std::string expected;  // empty: none present
  } cases[] = {
      {{"precipitation", "throughfall0", "snowcover_outflow"}, 1, "snowcover_outflow"},
      {{"precipitation", "throughfall0", "snowcover_outflow"}, 0, "throughfall0"},
      {{"precipitation", "throughfall0"}, 1, "throughfall0"},
      {{"precipitation", "snowcover_outflow"}, 0, "snowcover_outflow"},
      {{"precipitation"}, 1, "precipitation"},
      {{"precipitation"}, 0, "precipitation"},
      {{}, 1, ""},
      {{}, 0, ""},
  };
  // Each case needs a new domain, because grids added for one case would otherwise be found by the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + " " + std::to_string(c.present.size()));
    Section().Write();
    SiltingUpRun run;
    for (const std::string& name : c.present) run.domain.AddZoneCellGrid(name);
    run.Build();
    // Construction succeeds even with no input grid present; the input is only looked for in the
    // call below.
    ASSERT_EQ(run.error, 0) << run.Console();
    int thrown = 0;
    try {
      run.model->SetSiltingUpInputOrder(c.flag);
    } catch (int code) {
      thrown = code;
    }
    // Checked ahead of the branch, so the flag must be stored even when no grid is found and the
    // call throws.
    EXPECT_EQ(run.model->interceptionFirst_, c.flag == 1);
    if (c.expected.empty()) {
      EXPECT_EQ(thrown, 33);
      EXPECT_TRUE(run.ConsoleHas(c.flag == 1 ? "Wether snowcover_outflow, throughfall0 or precipitation"
                                             : "Wether throughfall0, snowcover_outflow or precipitation"))
          << run.Console();
      EXPECT_TRUE(run.ConsoleHas("One of these data sets has to be present within SiltingUpModel")) << run.Console();
      continue;
    }
    EXPECT_EQ(thrown, 0);
    EXPECT_EQ(run.model->inputSlot_, run.domain.Slot(c.expected));
    // Bound once: a second call keeps the grid.
    run.model->SetSiltingUpInputOrder(1 - c.flag);
    // In the first case a new search with flag 0 would choose throughfall0, so the unchanged slot
    // shows that the second call did not search again.
    EXPECT_EQ(run.model->inputSlot_, run.domain.Slot(c.expected));
  }
}

TEST(SiltingUpGrids, TracerInputIsTheFirstPresentFluxOfTheModulesUpstream) {
  const struct {
    std::vector<std::string> present;  // modules whose flux grid of tracer 1 exists
    std::string expected;
  } cases[] = {
      {{"input", "irrigation", "snow_model", "interception_model"}, "interception_model"},
      {{"input", "irrigation", "snow_model"}, "snow_model"},
      {{"input", "irrigation"}, "irrigation"},
      {{"input"}, "input"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Section().Write();
    SiltingUpRun run;
    // The name is made of the tracer's number and the module upstream, for example
    // concflux_tracer_1_snow_model.
    for (const std::string& module : c.present) run.domain.AddZoneCellGrid("concflux_tracer_1_" + module);
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    // Tracers count from 1, so a single tracer needs two entries and entry 0 stays unused.
    std::vector<TracerDescriptor> rows(2);
    rows[1].name = "chl";
    rows[1].statext = "sta";
    rows[1].gridext = "asc";
    std::int32_t err = -1;
    int thrown = 0;
    try {
      run.model->InitModuleTracers(err, 1, rows.data(), run.domain.Registry().Entries(),
                                   run.domain.Registry().Capacity());
    } catch (int code) {
      thrown = code;
    }
    // Holds for the case without a flux too: the module's own storage grid is registered even when
    // the search for the input fails.
    EXPECT_NE(run.domain.Slot("concstor_tracer_1_SiltingUpModel"), 0);
    if (c.expected.empty()) {
      EXPECT_EQ(thrown, 33);
      EXPECT_EQ(err, 33);
      EXPECT_TRUE(run.ConsoleHas("Wether concflux_tracer_1_interception_model, concflux_tracer_1_snow_model, "
                                 "concflux_tracer_1_irrigation or concflux_tracer_1_input"))
          << run.Console();
    } else {
      EXPECT_EQ(thrown, 0);
      // Comparing pointers shows that the model reads the upstream module's grid itself and not a
      // copy of it.
      EXPECT_EQ(run.model->tracerTable_[1].incomingConcentration,
                run.domain.Entry(run.domain.Slot("concflux_tracer_1_" + c.expected)).data);
    }
    run.model->ReleaseTracerGrids();
  }
}

TEST(SiltingUpGrids, ReleaseFreesEveryPoolSlotItRegistered) {
  Section().Write();
  SiltingUpRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // The slots are noted before Release so that their pool entries can be looked up afterwards,
  // whatever becomes of the model's own record.
  std::vector<int> slots;
  for (const auto& grid : run.model->grids_) slots.push_back(grid.slot);
  run.model->Release();
  for (int slot : slots) {
    SCOPED_TRACE(slot);
    const GridPoolEntry& entry = run.domain.Entry(slot);
    EXPECT_FALSE(entry.fileName.has_value());
    EXPECT_FALSE(entry.shortName.has_value());
    EXPECT_EQ(entry.data, nullptr);
  }
  for (const auto& grid : run.model->grids_) EXPECT_EQ(grid.rows, nullptr);
  // Without the reset, the destructor of the run would call Release on the same model a second
  // time.
  run.model.reset();
}

// Outside oracle: GDAL reads a registered grid written by its write code and
// finds the geometry of the domain and nodata -9999 outside the basin.
TEST(SiltingUpGrids, WrittenGridIsReadByGdalWithTheDomainGeometry) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdalinfo");
  Section section;
  section.grids = {"disposition.asc", "1", "r.asc", "0", "e.asc", "0", "t.asc", "0", "q.asc", "0"};
  section.Write();
  SiltingUpRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->WriteGridOutputs(run.model->grids_[siltingupclass::kDisposition].slot, 1, 0);
  ASSERT_EQ(testsupport::RunCommand("gdalinfo -stats disposition.asc > info.txt 2>&1"), 0)
      << testsupport::ReadFile("info.txt");
  const std::string info = testsupport::ReadFile("info.txt");
  EXPECT_NE(info.find("Size is 6, 4"), std::string::npos) << info;
  // The control file gives the lower left corner, while GDAL reports the upper left one: 2000 + 4
  // rows * 100 = 2400.
  EXPECT_NE(info.find("Origin = (1000.000000000000000,2400.000000000000000)"), std::string::npos) << info;
  EXPECT_NE(info.find("NoData Value=-9999"), std::string::npos) << info;
  // Nodata cells outside the basin are not counted: minimum and maximum 0.
  EXPECT_NE(info.find("STATISTICS_MINIMUM=0"), std::string::npos) << info;
  EXPECT_NE(info.find("STATISTICS_MAXIMUM=0"), std::string::npos) << info;
}

}  // namespace
