// The soil model's section of the storage state file: its exact text, a
// state read back into the flow-time zones and direct-flow stores, the
// comparison of stored and control values, and the errors of reading and
// writing.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"
#include "topmodel_fixture.h"

namespace {

using topmodeltest::InDomain;
using topmodeltest::kNodata;
using topmodeltest::TopmodelProbe;
using topmodeltest::TopmodelRun;

// Subbasin 1 in columns 2-3, subbasin 2 in columns 4-6; flow times of 0 to
// 2 hours in subbasin 2 give it two zones, subbasin 1 one.
void TwoSubbasins(TopmodelRun& run) {
  run.soilZone = [](int r, int c) { return InDomain(r, c) ? (c <= 3 ? 1.0 : 2.0) : kNodata; };
  run.section.codes = "1 2";
  run.extras.push_back({"flow_times", [](int r, int c) {
                          if (!InDomain(r, c)) return kNodata;
                          return c <= 3 ? 3600.0 : 3600.0 * (c - 4);
                        }});
}

// Distinct values in every stored row, so that a row written in the wrong
// place or format shows.
void SetStoredParameters(TopmodelProbe& model) {
  auto& p = model.parameters_;
  std::vector<double>* rows[] = {&p.m,          &p.tkorr,      &p.kkorr,  &p.kElsQD, &p.shMax,  &p.kElsQI,
                                 &p.suzInitial, &p.sdInitial,  &p.pGrenz, &p.rRueck, &p.qdSnow};
  double value = 1.0;
  for (std::vector<double>* row : rows) {
    (*row)[1] = value;
    (*row)[2] = value + 0.25;
    value += 1.0;
  }
  p.m[1] = 12.5;
  p.kElsQI[2] = 0.606531;  // a step factor exp(-dt/k)
  p.tkorr[2] = 1e-7;
}

void SetState(TopmodelProbe& model) {
  model.flowTimeZones_[1][1] = {3.0, 0.125, 1.0, 1.0, 3.0};
  model.flowTimeZones_[2][1] = {1.5, 2.0, 1.0, 0.333333, 1.5};
  model.flowTimeZones_[2][2] = {4.0, 0.0, 2.0, 0.666667, 4.0};
  model.state_.directStore[1] = 0.75;
  model.state_.directStore[2] = 1.0 / 3.0;
}

constexpr const char* kGolden =
    "[soil_model]\n"
    "2 (number of subasins)\n"
    "1\t2\t(code)\n"
    "12.5\t1.25\t(m:\trecession constant)\n"
    "2\t1e-07\t(Tkorr:\ttransmissivity scaling for saturated zone)\n"
    "3\t3.25\t(Kkorr:\ttransmissivity scaling for unsaturated zone)\n"
    "4\t4.25\t(k_ELS_QD:\trecession constant surface flow)\n"
    "5\t5.25\t(SD_QI_lim:\tmaximum interflow storage capacity)\n"
    "6\t0.606531\t(k_ELS_QI:\trecession constant interflow)\n"
    "7\t7.25\t(anffuell:\tinitial interflow storage content)\n"
    "8\t8.25\t(anfdefi:\tinitial saturation deficit)\n"
    "9\t9.25\t(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)\n"
    "10\t10.25\t(rueck:\treinfiltrating fraction of infiltration excess)\n"
    "11\t11.25\t(SR_Anteil:\tsurface runoff fraction of snowmelt)\n"
    "1 1 (zone 1 and maxzeit)\n"
    "3.000000 0.125000 1.000000 1.000000 3.000000 (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
    "0.750000 (QD[1])\n"
    "2 2 (zone 2 and maxzeit)\n"
    "1.500000 2.000000 1.000000 0.333333 1.500000 (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
    "4.000000 0.000000 2.000000 0.666667 4.000000 (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
    "0.333333 (QD[2])\n"
    "\n";

// A model of two subbasins with the stored rows and state set.
TopmodelProbe& BuildWritten(TopmodelRun& run) {
  TwoSubbasins(run);
  TopmodelProbe& model = *run.Build();
  EXPECT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(model.flowTimeZoneCount_[1], 1);
  EXPECT_EQ(model.flowTimeZoneCount_[2], 2);
  SetStoredParameters(model);
  SetState(model);
  return model;
}

TEST(TopmodelStorage, SectionHasTheDocumentedLayout) {
  TopmodelRun run;
  TopmodelProbe& model = BuildWritten(run);
  model.WriteTopmodelStorage();
  // The full-precision stores follow the layout older programs read.
  const std::string text = testsupport::ReadFile("state.txt");
  const std::string older = std::string(kGolden).substr(0, std::string(kGolden).size() - 1);
  EXPECT_EQ(text.substr(0, older.size()), older);
  EXPECT_EQ(text.substr(older.size(), 27), "(stores at full precision)\n");
  EXPECT_NE(text.find("\n0.75 0 "), std::string::npos) << text;
  EXPECT_NE(text.find("\n0.33333333333333331 0 "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

// An independent reading of the layout: the counts and Zmax per subbasin
// are where the documented line formats put them.
TEST(TopmodelStorage, WrittenSectionParsesByItsLineFormats) {
  TopmodelRun run;
  TopmodelProbe& model = BuildWritten(run);
  model.WriteTopmodelStorage();
  std::FILE* in = std::fopen("state.txt", "r");
  ASSERT_NE(in, nullptr);
  char line[512];
  int n = 0, h = 0, zmax = 0, k = 0;
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  ASSERT_EQ(std::sscanf(line, "%d (number of subasins)", &n), 1);
  EXPECT_EQ(n, 2);
  for (int row = 0; row < 12; ++row) ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  for (int expected : {1, 2}) {
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    ASSERT_EQ(std::sscanf(line, "%d %d (zone %d and maxzeit)", &h, &zmax, &k), 3) << line;
    EXPECT_EQ(h, expected);
    EXPECT_EQ(k, expected);
    EXPECT_EQ(zmax, expected);
    for (int z = 0; z <= zmax; ++z) ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_NE(std::string(line).find("(QD[" + std::to_string(expected) + "])"), std::string::npos) << line;
  }
  std::fclose(in);
}

TEST(TopmodelStorage, HandWrittenStateIsReadIntoZonesAndStoresFromTheFirstSection) {
  TopmodelRun writer;
  TopmodelProbe& model = BuildWritten(writer);
  std::string first = kGolden;
  // The first section differs from the second in its state only.
  first.replace(first.find("0.750000 (QD[1])"), 16, "2.500000 (QD[1])");
  first.replace(first.find("4.000000 0.000000 2.000000"), 26, "4.000000 7.250000 2.000000");
  // The routing's section comes first.
  testsupport::WriteFile("state.txt", "[routing_model_v2]\n1 (number of subbasins)\n\n" + first + kGolden);
  // Read back into the model built above: its parameters are the golden ones.
  model.storageFileName_ = "state.txt";
  for (auto& zones : model.flowTimeZones_)
    for (ZoneRecord& zone : zones) zone = ZoneRecord{};
  model.state_.directStore.assign(model.state_.directStore.size(), 0.0);
  model.ReadTopmodelStorage();
  EXPECT_DOUBLE_EQ(model.state_.directStore[1], 2.5);
  EXPECT_DOUBLE_EQ(model.state_.directStore[2], 0.333333);
  const ZoneRecord& z22 = model.flowTimeZones_[2][2];
  EXPECT_DOUBLE_EQ(z22.weightSum, 4.0);
  EXPECT_DOUBLE_EQ(z22.valueSum, 7.25);
  EXPECT_DOUBLE_EQ(z22.code, 2.0);
  EXPECT_DOUBLE_EQ(z22.relativeArea, 0.666667);
  EXPECT_DOUBLE_EQ(z22.factorWeightedSum, 4.0);
  EXPECT_DOUBLE_EQ(model.flowTimeZones_[1][1].valueSum, 0.125);
  EXPECT_FALSE(model.storageFile_) << "the file is left open";
}

// Method 2 with QBBini 0.5, started from "state.txt" (switch 2: no grids).
TopmodelProbe& BuildFromState(TopmodelRun& run) {
  TwoSubbasins(run);
  run.section.method = "2";
  run.section.Set(topmodeltest::kQbbIni, "0.5");
  run.section.storageFlag = "2";
  return *run.Build();
}

// A whole run that writes, and one that starts from it through its
// construction: the flow-time records, the subbasin stores (the delayed
// base-flow store of method 2 among them) and the cell stores come back
// exactly.
TEST(TopmodelStorage, RunStartsFromTheStateAPreviousRunWrote) {
  std::vector<std::vector<ZoneRecord>> zones;
  std::vector<double> stores, deficits;
  std::vector<std::vector<double>> cells;
  {
    TopmodelRun a;
    TwoSubbasins(a);
    a.section.method = "2";
    a.section.Set(topmodeltest::kQbbIni, "0.5");
    TopmodelProbe& model = *a.Build();
    ASSERT_EQ(a.error, 0) << a.Console();
    SetState(model);
    model.state_.delayedStore.assign(model.state_.delayedStore.size(), 9.0);
    model.state_.directStore[2] = 0.1234567;
    model.state_.deficitMean[1] = 17.0 / 3.0;
    double value = 0.1;
    for (double** grid : model.CellStoreGrids())
      for (int r = model.firstOwnRow_; r <= model.lastOwnRow_; ++r)
        for (int c = 1; c <= model.ncols_; ++c) grid[r][c] = (value += 1.0 / 7.0);
    zones = model.flowTimeZones_;
    stores = model.state_.directStore;
    deficits = model.state_.deficitMean;
    for (double** grid : model.CellStoreGrids())
      for (int r = model.firstOwnRow_; r <= model.lastOwnRow_; ++r)
        cells.emplace_back(grid[r] + 1, grid[r] + model.ncols_ + 1);
    model.SetStatus(1);
    model.Release();
    a.model.reset();
  }
  TopmodelRun b;
  TopmodelProbe& model = BuildFromState(b);
  ASSERT_EQ(b.error, 0) << b.Console();
  EXPECT_EQ(b.Console().find("holds no cell stores"), std::string::npos) << b.Console();
  for (int h = 1; h <= 2; ++h) {
    EXPECT_EQ(model.state_.delayedStore[h], 9.0);
    EXPECT_EQ(model.state_.directStore[h], stores[h]);
    EXPECT_EQ(model.state_.deficitMean[h], deficits[h]);
    for (std::size_t z = 1; z < zones[h].size(); ++z) {
      EXPECT_EQ(model.flowTimeZones_[h][z].weightSum, zones[h][z].weightSum);
      EXPECT_EQ(model.flowTimeZones_[h][z].valueSum, zones[h][z].valueSum);
      EXPECT_NEAR(model.flowTimeZones_[h][z].relativeArea, zones[h][z].relativeArea, 5e-7);
    }
  }
  // Cells inside a subbasin; the others keep the values of the set-up.
  std::size_t row = 0;
  for (double** grid : model.CellStoreGrids())
    for (int r = model.firstOwnRow_; r <= model.lastOwnRow_; ++r, ++row)
      for (int c = 1; c <= model.ncols_; ++c)
        if (model.SubbasinOf(model.soilZoneGrid_[r][c]) != 0) {
          EXPECT_EQ(grid[r][c], cells[row][static_cast<std::size_t>(c - 1)]) << r << " " << c;
        }
}

// A state file of the programs before the full-precision stores starts the
// run from its flow-time zones and direct-flow stores, with a WARNING of
// what it lacks; the delayed base-flow store starts from QBBini.
TEST(TopmodelStorage, StateWithoutTheFullPrecisionStoresStartsWithAWarning) {
  {
    {
      TopmodelRun a;
      TwoSubbasins(a);
      TopmodelProbe& model = *a.Build();
      ASSERT_EQ(a.error, 0) << a.Console();
      SetState(model);
      model.SetStatus(1);
      model.Release();
      a.model.reset();
    }
    std::string text = testsupport::ReadFile("state.txt");
    ASSERT_NE(text.find("(stores at full precision)"), std::string::npos);
    testsupport::WriteFile("state.txt", text.substr(0, text.find("(stores at full precision)")) + "\n");
    TopmodelRun b;
    TopmodelProbe& model = BuildFromState(b);
    ASSERT_EQ(b.error, 0) << b.Console();
    EXPECT_NE(b.Console().find("the storage state file state.txt holds no cell stores of soil_model"),
              std::string::npos)
        << b.Console();
    EXPECT_EQ(model.state_.delayedStore[1], 0.5);
    EXPECT_DOUBLE_EQ(model.state_.directStore[1], 0.75);
  }
}

struct ValueCase {
  const char* stored;
  double control;
  bool agrees;
};

class TopmodelStoredValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TopmodelStoredValue, AgreesWithinTheRelativeToleranceOfTheStoredValue) {
  const ValueCase& v = GetParam();
  TopmodelRun run;
  TopmodelProbe& model = *run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  testsupport::WriteFile("value.txt", std::string(v.stored) + "\n");
  model.storageFile_.reset(std::fopen("value.txt", "r"));
  if (v.agrees) {
    EXPECT_NO_THROW(model.CheckStorageValue(v.control, "m"));
  } else {
    try {
      model.CheckStorageValue(v.control, "m");
      ADD_FAILURE() << "no mismatch";
    } catch (int code) {
      EXPECT_EQ(code, 71);
      EXPECT_TRUE(run.ConsoleHas("error in storage file content reading m:\nvalue in actual control is:   "))
          << run.Console();
      EXPECT_TRUE(run.ConsoleHas("\nbut value in storage file is: ")) << run.Console();
    }
  }
  model.storageFile_.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, TopmodelStoredValue,
                         ::testing::Values(ValueCase{"0", 0.0, true}, ValueCase{"0", 1e-9, false},
                                           ValueCase{"100000", 99999.0, true},
                                           ValueCase{"100000", 99998.9, false}));

// A state file that the run wrote, changed in one place; the restart ends
// with its code and names what does not fit.
struct ReadErrorCase {
  const char* name;
  const char* find;     // text of the written file to replace ("" none)
  const char* replace;  // its replacement
  int code;
  const char* message;
};

class TopmodelStorageReadError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(TopmodelStorageReadError, EndsConstructionWithCodeAndMessage) {
  const ReadErrorCase& e = GetParam();
  {
    TopmodelRun a;
    TwoSubbasins(a);
    a.Build();
    ASSERT_EQ(a.error, 0) << a.Console();
    a.model->SetStatus(1);
    a.model->Release();
    a.model.reset();
  }
  std::string text = testsupport::ReadFile("state.txt");
  if (std::string(e.find) == "<missing>") {
    std::remove("state.txt");
  } else if (*e.find != '\0') {
    const std::size_t at = text.find(e.find);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string(e.find).size(), e.replace);
    testsupport::WriteFile("state.txt", text);
  }
  TopmodelRun b;
  TwoSubbasins(b);
  b.section.storageFlag = "2";
  if (std::string(e.name) == "m-changed") b.section.Set(topmodeltest::kM, "0.02");
  if (std::string(e.name) == "other-flow-times")
    b.extras.back().second = [](int r, int c) { return InDomain(r, c) ? 3600.0 * (c <= 3 ? 1 : c - 3) : kNodata; };
  b.Build();
  EXPECT_EQ(b.error, e.code) << b.Console();
  EXPECT_TRUE(b.ConsoleHas(e.message)) << b.Console();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelStorageReadError,
    ::testing::Values(
        ReadErrorCase{"missing-file", "<missing>", "", 64, "error opening storage content file state.txt"},
        ReadErrorCase{"no-section", "[soil_model]", "[other_model]", 71,
                      "error locking for the section soil_model in state.txt"},
        ReadErrorCase{"m-changed", "", "", 71,
                      "error in storage file content reading m:\nvalue in actual control is:   20"},
        ReadErrorCase{"other-flow-times", "", "", 71, "error in storage file content reading maxzeit of actual subbasin"},
        ReadErrorCase{"code-changed", "1\t2\t(code)", "1\t3\t(code)", 71,
                      "error in storage file content reading subbasin code"},
        ReadErrorCase{"zone-line-short", "8.000000 0.000000 1.000000 1.000000 8.000000", "8.000000 0.000000 x", 71,
                      "error in storage file content reading number of fields for zonal statistics QD:\n"
                      "value in actual control is:   5"},
        // Values are checked as input values: the message names the file,
        // the section, the entry and the value.
        ReadErrorCase{"zone-cells-nan", "8.000000 0.000000 1.000000 1.000000 8.000000",
                      "nan 0.000000 1.000000 1.000000 8.000000", 71,
                      "state.txt, [soil_model], flow-time zone cells (n): nan is outside 0 to inf"},
        ReadErrorCase{"full-store-inf", "(stores at full precision)\n", "(stores at full precision)\ninf ", 71,
                      "state.txt, [soil_model] (stores at full precision), store: inf is outside"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// The first writer creates the file, a later one appends to it.
TEST(TopmodelStorage, CreatesTheFileUnlessAnEarlierModuleWroteIt) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append);
    testsupport::WriteFile("state.txt", "[routing_model_v2]\n");
    TopmodelRun run;
    TopmodelProbe& model = BuildWritten(run);
    model.AppendStorageSection(append);
    model.WriteTopmodelStorage();
    const std::string expected = (append ? std::string("[routing_model_v2]\n") : "") + "[soil_model]\n";
    EXPECT_EQ(testsupport::ReadFile("state.txt").substr(0, expected.size()), expected);
  }
}

// A section that cannot be written is lost state: FATAL naming the path and
// 18, once the rest of the release is done. (The console shows entries
// without their level.)
TEST(TopmodelStorage, SectionThatCannotBeWrittenEndsReleaseWith18) {
  struct Case {
    const char* file;
    const char* message;
  };
  for (const Case& c : {Case{"no-such-dir/state.txt",
                             "error opening storage content file no-such-dir/state.txt for writing"},
                        Case{"/dev/full", "error writing storage content file /dev/full"}}) {
    SCOPED_TRACE(c.file);
    TopmodelRun run;
    TopmodelProbe& model = BuildWritten(run);
    model.storageFileName_ = c.file;
    model.AppendStorageSection(true);
    model.SetStatus(1);
    try {
      model.Release();
      ADD_FAILURE() << "no code";
    } catch (int code) {
      EXPECT_EQ(code, 18);
    }
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
    EXPECT_EQ(model.grids_[TopmodelProbe::kDeficit].rows, nullptr) << "the grids were not released";
    EXPECT_TRUE(model.flowTimeZones_.empty());
    run.model.reset();
  }
}

}  // namespace
