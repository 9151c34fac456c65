// The surface routing's section of the storage state file: the text it
// writes, a state read back (written by the component or by hand), the
// switch values that read nothing, missing files and sections, the checks
// that refuse a state of another set-up, and a file that cannot be written.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "surfrout_fixture.h"
#include "support/test_support.h"

namespace {

using surftest::kSubbasins;
using surftest::RoutingSection;
using surftest::SurfaceRoutingRun;

constexpr const char* kNotInitialised =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff and "
    "interflow, as it was before version 9.08.06.";

// The own cells of a component, in row order.
std::vector<std::pair<int, int>> OwnCells(SurfaceRoutingRun& run) {
  std::vector<std::pair<int, int>> cells;
  const auto [first, last] = run.domain.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= surftest::kColumns; ++c)
      if (run.model->IsOwnCell(r, c)) cells.emplace_back(r, c);
  return cells;
}

// A component with the given tracers whose subbasin 1 (row 1, columns 2-3)
// has two flow-time zones and every other subbasin one.
std::int32_t BuildTwoZones(SurfaceRoutingRun& run, int tracers) {
  RoutingSection section;
  section.Write();
  run.domain.AddZoneCellGrid("flow_times", 1.0);
  double** times = run.Grid("flow_times");
  if (run.domain.HeldRows().first == 1) times[1][3] = 2.0;
  run.Build();
  EXPECT_EQ(run.error, 0) << run.Console();
  return run.InitTracers(tracers);
}

// Values with more digits than the file keeps, different in every field.
void FillState(surftest::SurfaceRoutingProbe& m, int tracers) {
  double v = 0.1234567891;
  for (int t = 0; t <= tracers; ++t)
    for (std::size_t s = 1; s <= kSubbasins; ++s) {
      for (auto* arrays : {&m.zoneFZT_QD_, &m.zoneFZT_QI_})
        for (ZoneRecord& zone : (*arrays)[static_cast<std::size_t>(t)][s]) {
          // One update at a time: the braced list of updates of v gave other values at -O1 than at -O2.
          // Cell counts and area shares are never negative in a state.
          const double cells = std::fabs(v += 1.0371), water = v *= -1.131, value = v += 0.5;
          const double share = std::fabs(v /= 3.0), weighted = std::fabs(v += 12345.678);
          zone = {cells, water, value, share, weighted};
        }
      m.qdd_.rows[static_cast<std::size_t>(t)][s] = v *= 1.0e-3;
      m.qii_.rows[static_cast<std::size_t>(t)][s] = v *= -7.77;
    }
}

// The state of a component: every stored zone field and both outflows.
std::vector<double> State(const surftest::SurfaceRoutingProbe& m, int tracers) {
  std::vector<double> values;
  for (int t = 0; t <= tracers; ++t)
    for (std::size_t s = 1; s <= kSubbasins; ++s) {
      for (const auto* arrays : {&m.zoneFZT_QD_, &m.zoneFZT_QI_}) {
        const std::vector<ZoneRecord>& zones = (*arrays)[static_cast<std::size_t>(t)][s];
        for (std::size_t k = 1; k < zones.size(); ++k)
          values.insert(values.end(), {zones[k].weightSum, zones[k].valueSum, zones[k].code,
                                       zones[k].relativeArea, zones[k].factorWeightedSum});
      }
      values.push_back(m.qdd_.rows[static_cast<std::size_t>(t)][s]);
      values.push_back(m.qii_.rows[static_cast<std::size_t>(t)][s]);
    }
  return values;
}

// Water on every other own cell and a flow velocity on every third, with
// more digits than six.
void FillCells(SurfaceRoutingRun& run) {
  double v = 0.3456789012;
  int i = 0;
  for (const auto& [r, c] : OwnCells(run)) {
    ++i;
    run.model->surfaceStorage_[r][c] = i % 2 == 0 ? (v *= 1.37) : 0.0;
    for (int d = 1; d <= 8; ++d)
      run.model->grids_[surfaceroutingclass::kVelocity].stack[r][c][d] = i % 3 == 0 ? (v /= 1.11) : 0.0;
  }
}

// Surface storage and velocities 1-8 of every own cell.
std::vector<double> CellState(SurfaceRoutingRun& run) {
  std::vector<double> values;
  for (const auto& [r, c] : OwnCells(run)) {
    values.push_back(run.model->surfaceStorage_[r][c]);
    const double* velocity = run.model->grids_[surfaceroutingclass::kVelocity].stack[r][c];
    values.insert(values.end(), velocity + 1, velocity + 9);
  }
  return values;
}

// The file of a component with the given tracers after FillState.
std::string WrittenState(int tracers, const std::string& name = "state.txt") {
  SurfaceRoutingRun run;
  EXPECT_EQ(BuildTwoZones(run, tracers), 0) << run.Console();
  run.model->ReadSurfaceRoutingStorage(name, 0);
  FillState(*run.model, tracers);
  FillCells(run);
  run.model->WriteSurfaceRoutingStorage(false);
  return testsupport::ReadFile(name);
}

TEST(SurfaceRoutingStorage, WritesTheSectionLineByLineAndAppendsOrCreates) {
  SurfaceRoutingRun run;
  ASSERT_EQ(BuildTwoZones(run, 0), 0) << run.Console();
  auto& m = *run.model;
  for (auto* arrays : {&m.zoneFZT_QD_, &m.zoneFZT_QI_})
    for (auto& zones : (*arrays)[0])
      for (ZoneRecord& zone : zones) zone = {};
  m.zoneFZT_QD_[0][1][1] = {2, 1.23456789, 1, 0.5, 2};
  m.zoneFZT_QD_[0][1][2] = {1, 0.25, 2, 0.5, 1};
  m.zoneFZT_QI_[0][1][2] = {1, -3e-9, 2, 0.5, 1};
  m.qdd_.rows[0][1] = 0.000123456789;
  m.qii_.rows[0][1] = 12345678.9;
  // Water on cell (1, 2), which runs east.
  for (const auto& [r, c] : OwnCells(run)) {
    m.surfaceStorage_[r][c] = r == 1 && c == 2 ? 2.5 : 0.0;
    for (int d = 1; d <= 8; ++d) m.grids_[surfaceroutingclass::kVelocity].stack[r][c][d] = 0.0;
  }
  m.grids_[surfaceroutingclass::kVelocity].stack[1][2][3] = 0.125;
  const std::string before = "[unsatzon_model_v2]\nsoil\n\n";
  testsupport::WriteFile("state.txt", before);
  m.ReadSurfaceRoutingStorage("state.txt", 0);
  m.WriteSurfaceRoutingStorage(true);

  std::string section =
      "[SurfaceRoutingModel]\n8 (number of subasins)\n0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n"
      "1 2 (zone 1 and maxzeit)\n"
      "2 1.23457 1 0.5 2 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "0 0 0 0 0 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "1 0.25 2 0.5 1 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "1 -3e-09 2 0.5 1 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "0.000123457 (QDd[0][1])\n1.23457e+07 (QIi[0][1])\n";
  for (int s = 2; s <= kSubbasins; ++s) {
    const std::string n = std::to_string(s);
    section += n + " 1 (zone " + n + " and maxzeit)\n0 0 0 0 0 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n" +
               "0 0 0 0 0 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n0 (QDd[0][" + n + "])\n0 (QIi[0][" + n +
               "])\n";
  }
  // The same at full precision, then the one cell with water.
  section += "(surface water at full precision)\n0.000123456789 12345678.9 (QDd, QIi[0][1])\n"
             "2 1.2345678899999999 1 0.5 2\n0 0 0 0 0\n1 0.25 2 0.5 1\n1 -3e-09 2 0.5 1\n";
  for (int s = 2; s <= kSubbasins; ++s) section += "0 0 (QDd, QIi[0][" + std::to_string(s) + "])\n0 0 0 0 0\n0 0 0 0 0\n";
  section += "1 (cells: row column storage velocity 1-8)\n1 2 2.5 0 0 0.125 0 0 0 0 0\n\n";
  EXPECT_EQ(testsupport::ReadFile("state.txt"), before + section);
  m.WriteSurfaceRoutingStorage(false);
  EXPECT_EQ(testsupport::ReadFile("state.txt"), section);
}

// The stores, zones, and the water and velocities of the cells come back
// exactly; a cell the file leaves out (dry and at rest) loses the water the
// control file's grid gave it.
TEST(SurfaceRoutingStorage, AStateReadBackEqualsTheWrittenOneExactly) {
  for (int tracers : {0, 2}) {
    SCOPED_TRACE(tracers);
    SurfaceRoutingRun first;
    ASSERT_EQ(BuildTwoZones(first, tracers), 0) << first.Console();
    first.model->ReadSurfaceRoutingStorage("state.txt", 0);
    FillState(*first.model, tracers);
    FillCells(first);
    first.model->WriteSurfaceRoutingStorage(false);
    const std::vector<double> written = State(*first.model, tracers);
    const std::vector<double> cells = CellState(first);

    SurfaceRoutingRun second;
    ASSERT_EQ(BuildTwoZones(second, tracers), 0) << second.Console();
    for (const auto& [r, c] : OwnCells(second)) second.model->surfaceStorage_[r][c] = 7.0;
    second.model->ReadSurfaceRoutingStorage("state.txt", 1);
    const std::vector<double> read = State(*second.model, tracers);
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i], written[i]) << i;
      EXPECT_NE(read[i], 0.0) << i;
    }
    EXPECT_EQ(CellState(second), cells);
    EXPECT_FALSE(second.ConsoleHas("holds no surface water")) << second.Console();
    EXPECT_EQ(second.model->storageFileName_, "state.txt");
  }
}

TEST(SurfaceRoutingStorage, SwitchValuesZeroTwoAndFourReadNothingAndTheEndStillWrites) {
  WrittenState(0);
  for (int parameter : {0, 2, 4}) {
    SCOPED_TRACE(parameter);
    WrittenState(0);
    SurfaceRoutingRun fresh, run;
    ASSERT_EQ(BuildTwoZones(fresh, 0), 0);
    ASSERT_EQ(BuildTwoZones(run, 0), 0);
    run.model->ReadSurfaceRoutingStorage("state.txt", parameter);
    EXPECT_EQ(State(*run.model, 0), State(*fresh.model, 0));
    run.Finish();
    const std::string text = testsupport::ReadFile("state.txt");
    EXPECT_EQ(text.rfind("[SurfaceRoutingModel]\n8 (number of subasins)\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n0 (QDd[0][1])\n0 (QIi[0][1])\n"), std::string::npos) << text;
  }
}

// Written by hand between the soil's section and the snow's, with tabs,
// spare spaces and other comments.
TEST(SurfaceRoutingStorage, ReadsAHandWrittenSection) {
  std::string text =
      "[unsatzon_model_v2]\n8 (number of subasins)\n\n"
      "[SurfaceRoutingModel]\n8\n0   tracers\n0\n"
      "1\t2\n"
      "4 0.5 1 0.75 4   first zone, direct runoff\n"
      "  4\t0.125 1 0.75 4\n"
      "1 2.5e-3 2 0.25 1\n"
      "1 0 2 0.25 1 (zoneFZT_QI)\n"
      "0.75 (QDd)\n1.5e+2\n";
  for (int s = 2; s <= kSubbasins; ++s)
    text += std::to_string(s) + " 1 (zone and maxzeit)\n2 " + std::to_string(s) + " 1 1 2\n2 0 1 1 2\n" +
            std::to_string(s) + "\n0\n";
  text += "\n[snow_model_v2]\n1\n";
  testsupport::WriteFile("state.txt", text);
  SurfaceRoutingRun run;
  ASSERT_EQ(BuildTwoZones(run, 0), 0) << run.Console();
  auto& m = *run.model;
  const std::vector<double> cells = CellState(run);
  m.ReadSurfaceRoutingStorage("state.txt", 1);
  // Like a file of the programs before the full-precision block: the cells
  // keep their water, and the log says what the state lacks.
  EXPECT_TRUE(run.ConsoleHas("the storage state file state.txt holds no surface water of SurfaceRoutingModel "
                             "(the water on the cells"))
      << run.Console();
  EXPECT_EQ(CellState(run), cells);
  const auto fields = [](const ZoneRecord& z) {
    return std::vector<double>{z.weightSum, z.valueSum, z.code, z.relativeArea, z.factorWeightedSum};
  };
  EXPECT_EQ(fields(m.zoneFZT_QD_[0][1][1]), (std::vector<double>{4, 0.5, 1, 0.75, 4}));
  EXPECT_EQ(fields(m.zoneFZT_QI_[0][1][1]), (std::vector<double>{4, 0.125, 1, 0.75, 4}));
  EXPECT_EQ(fields(m.zoneFZT_QD_[0][1][2]), (std::vector<double>{1, 2.5e-3, 2, 0.25, 1}));
  EXPECT_EQ(fields(m.zoneFZT_QI_[0][1][2]), (std::vector<double>{1, 0, 2, 0.25, 1}));
  EXPECT_EQ(m.qdd_.rows[0][1], 0.75);
  EXPECT_EQ(m.qii_.rows[0][1], 150.0);
  for (std::size_t s = 2; s <= kSubbasins; ++s) {
    EXPECT_EQ(m.zoneFZT_QD_[0][s][1].valueSum, static_cast<double>(s));
    EXPECT_EQ(m.qdd_.rows[0][s], static_cast<double>(s));
    EXPECT_EQ(m.qii_.rows[0][s], 0.0);
  }
}

TEST(SurfaceRoutingStorage, MissingFileOrSectionOnlyWarnsAndKeepsTheZones) {
  testsupport::WriteFile("other.txt", "[unsatzon_model_v2]\n8 (number of subasins)\n\n[snow_model_v2]\n");
  struct Case {
    const char* name;
    std::string warning;
  };
  const Case cases[] = {
      {"missing.txt", "error opening storage content file missing.txt" + std::string(kNotInitialised)},
      {"other.txt",
       "error locking for the section [SurfaceRoutingModel] in other.txt" + std::string(kNotInitialised)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfaceRoutingRun fresh, run;
    ASSERT_EQ(BuildTwoZones(fresh, 1), 0);
    ASSERT_EQ(BuildTwoZones(run, 1), 0);
    run.model->ReadSurfaceRoutingStorage(c.name, 1);
    EXPECT_TRUE(run.ConsoleHas(c.warning)) << run.Console();
    EXPECT_EQ(State(*run.model, 1), State(*fresh.model, 1));
    EXPECT_EQ(run.model->storageFileName_, c.name);
  }
}

// Every structural difference between the file and the set-up ends the
// read with 71 and names the check, with both values as the log writes them.
TEST(SurfaceRoutingStorage, AStateOfAnotherSetUpEndsWithCode71NamingTheCheck) {
  const std::string withTracer = WrittenState(1, "tracer.txt");
  const std::string plain = WrittenState(0, "plain.txt");
  const auto replaced = [&](const std::string& old, const std::string& now) {
    std::string text = plain;
    const std::size_t at = text.find(old);
    EXPECT_NE(at, std::string::npos) << old;
    return at == std::string::npos ? text : text.replace(at, old.size(), now);
  };
  // The first QD and QI lines of subbasin 1 cut to three numbers.
  const std::size_t firstZone = plain.find("(zone 1 and maxzeit)\n") + 21;
  std::string shortQd = plain, shortQi = plain;
  {
    const std::size_t end = plain.find(" (zoneFZT_QD", firstZone);
    std::size_t cut = plain.rfind(' ', plain.rfind(' ', end - 1) - 1);
    shortQd.replace(cut, end - cut, "");
    const std::size_t qi = plain.find('\n', firstZone) + 1;
    const std::size_t qiEnd = plain.find(" (zoneFZT_QI", qi);
    cut = plain.rfind(' ', plain.rfind(' ', qiEnd - 1) - 1);
    shortQi.replace(cut, qiEnd - cut, "");
  }
  // The cell count and the first cell of the full-precision block, up to its
  // storage.
  const std::size_t count = plain.find(" (cells:");
  const std::string cellCount = plain.substr(plain.rfind('\n', count) + 1, count - plain.rfind('\n', count) - 1) +
                                " (cells:";
  const std::size_t cell = plain.find('\n', count) + 1;
  const std::size_t storageEnd = plain.find(' ', plain.find(' ', plain.find(' ', cell) + 1) + 1);
  const std::string firstCell = plain.substr(cell, storageEnd - cell);
  struct Case {
    std::string text;
    std::string message;
  };
  const auto mismatch = [](const std::string& what, const char* control, const char* file) {
    return "error in storage file content reading " + what + ":\nvalue in actual control is:   " + control +
           "\nbut value in storage file is: " + file + "\nTarvel throws...";
  };
  const Case cases[] = {
      {withTracer, mismatch("number of tracers", "0", "1")},
      {"# SurfaceRoutingModel, written by hand\n" + plain,
       "error in storage file content reading number of subbasins:\nthe value could not be read"},
      {replaced("8 (number of subasins)", "9 (number of subasins)"), mismatch("number of subbasins", "8", "9")},
      {replaced("0 (0=runoff", "1 (0=runoff"), mismatch("actual tracers(0=runoff)", "0", "1")},
      {replaced("2 1 (zone 2 and", "3 1 (zone 2 and"), mismatch("actual zone", "2", "3")},
      {replaced("1 2 (zone 1 and", "1 3 (zone 1 and"), mismatch("maxzeit of actual subbasin", "2", "3")},
      {replaced("3 1 (zone 3 and", "3 2 (zone 3 and"), mismatch("maxzeit of actual subbasin", "1", "2")},
      {shortQd, mismatch("number of fields for zonal statistics QD", "5", "3")},
      {shortQi, mismatch("number of fields for zonal statistics QI", "5", "3")},
      {plain.substr(0, plain.find("(zone 8 and maxzeit)\n") + 21),
       mismatch("number of fields for zonal statistics QD", "5", "0")},
      {replaced(cellCount, "999 (cells:"), "error in storage file content reading number of cells:"},
      // Values are checked as input values, the message naming the file.
      {replaced(firstCell, firstCell.substr(0, firstCell.rfind(' ')) + " -1"),
       "state.txt, [SurfaceRoutingModel] (surface water at full precision), surface storage: -1 is outside 0 to inf"},
      {replaced(firstCell, "9 " + firstCell.substr(firstCell.find(' ') + 1)),
       "error in storage file content reading row of a cell with surface water:"},
      {replaced(firstCell, firstCell.substr(0, firstCell.rfind(' ')) + " nan"),
       "state.txt, [SurfaceRoutingModel] (surface water at full precision), surface storage: nan is outside 0 to inf"},
      {replaced(firstCell, firstCell.substr(0, firstCell.rfind(' ')) + " x"),
       "state.txt, [SurfaceRoutingModel] (surface water at full precision), surface storage: no number to read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testsupport::WriteFile("state.txt", c.text);
    SurfaceRoutingRun run;
    ASSERT_EQ(BuildTwoZones(run, 0), 0) << run.Console();
    int thrown = 0;
    try {
      run.model->ReadSurfaceRoutingStorage("state.txt", 1);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, 71);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
    EXPECT_FALSE(run.model->storageFile_);
  }
}

TEST(SurfaceRoutingStorage, CheckStorageValueAcceptsOnlyAgreeingNumbers) {
  struct Case {
    const char* stored;
    double control;
    bool agrees;
  };
  const Case cases[] = {{"0", 0.0, true},          {"100", 100.0005, true}, {"100", 100.002, false},
                        {"0", 1e-12, false},       {"1e-12", 0.0, false},   {"-2.5", -2.5, true},
                        {"(comment)", 0.0, false}, {"", 0.0, false}};
  SurfaceRoutingRun run;
  ASSERT_EQ(BuildTwoZones(run, 0), 0) << run.Console();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " " + std::to_string(c.control));
    testsupport::WriteFile("value.txt", c.stored);
    run.model->storageFile_.reset(std::fopen("value.txt", "rt"));
    int thrown = 0;
    try {
      run.model->CheckStorageValue(c.control, "kelsqd");
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, c.agrees ? 0 : 71);
    if (!c.agrees) {
      EXPECT_TRUE(run.ConsoleHas("reading kelsqd:")) << run.Console();
    }
  }
  run.model->storageFile_.reset();
}

// A state that cannot be written ends the run with 18 once the component
// has released the rest; without a name nothing is written or raised.
TEST(SurfaceRoutingStorage, AFileThatCannotBeWrittenEndsWith18AfterTheRelease) {
  ::mkdir("a_directory", 0755);
  for (const char* name : {"a_directory", ""}) {
    SCOPED_TRACE(name);
    SurfaceRoutingRun run;
    ASSERT_EQ(BuildTwoZones(run, 0), 0) << run.Console();
    run.model->ReadSurfaceRoutingStorage(name, 1);
    int thrown = 0;
    try {
      run.model->FinishSurfaceRouting(true);
    } catch (int code) {
      thrown = code;
    }
    const bool named = *name != '\0';
    EXPECT_EQ(thrown, named ? 18 : 0);
    EXPECT_EQ(run.ConsoleHas("error opening storage content file a_directory for writing"), named)
        << run.Console();
    EXPECT_TRUE(run.model->maxzeit_.empty());
    EXPECT_TRUE(run.model->zoneFZT_QD_.empty());
    run.model.reset();
  }
}

}  // namespace
