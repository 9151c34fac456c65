// The soil model's grids at set-up: the ten own grids and their slots, the
// initial state, the conversions of the conductivity and the topographic
// grid, the subbasin means and base flow, the flow-time zones with their run
// log, the glacier flags and the release.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "topmodel_fixture.h"
#include "support/tools.h"

namespace {

using topmodeltest::InDomain;
using topmodeltest::kColumns;
using topmodeltest::kNodata;
using topmodeltest::kRows;
using topmodeltest::OnDomain;
using topmodeltest::TopmodelRun;
using topmodeltest::UseOneSubbasin;

// Short names in slot order. The tests use the position both as index into grids_ and as offset
// from the slot of saturation_deficite, so moving an entry here makes names, files and slots
// disagree.
constexpr const char* kOwnGrids[] = {"saturation_deficite",     "unsaturated_zone_storage", "interflow_storage",
                                     "inaktive_soil_moisture",  "inaktive_field_capacity",  "saturated_soil_partition",
                                     "soil_storage_old",        "directflow",               "interflow",
                                     "peakflow"};

TEST(TopmodelGrids, RegistersTenGridsInConsecutiveSlotsWithTheirNamesAndCodes) {
  TopmodelRun run;
  // Pairs of file name and output code for eight of the ten grids. The pool entry keeps the last
  // digit of the code as its unitsDigit: "13" gives 3 for interflow_storage, "18" gives 8 for
  // interflow.
  run.section.grids = {"sd.asc", "11", "suz.asc", "12", "sif.asc", "13", "sbia.asc", "14",
                       "nfkia.asc", "15", "ssp.asc", "16", "qd.asc", "17", "qi.asc", "18"};
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const int first = run.Slot(kOwnGrids[0]);
  ASSERT_GT(first, 0);
  // soil_storage_old and peakflow have no pair in the section above, so pairs and grid indices do
  // not line up: "qd.asc" is the seventh pair but belongs to index 7, behind the placeholder name
  // at index 6.
  const char* files[] = {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc",
                         "$$sbold_grid$$", "qd.asc", "qi.asc", "peak.asc"};
  const int units[] = {1, 2, 3, 4, 5, 6, 0, 7, 8, 3};
  for (int id = 0; id < bodenmodellklasse::kGridCount; ++id) {
    SCOPED_TRACE(kOwnGrids[id]);
    const GridPoolEntry& entry = run.Entry(first + id);
    EXPECT_EQ(entry.shortName.value_or(""), kOwnGrids[id]);
    EXPECT_EQ(entry.fileName.value_or(""), files[id]);
    EXPECT_EQ(entry.unitsDigit, units[id]);
    EXPECT_EQ(run.model->grids_[id].slot, first + id);
  }
}

TEST(TopmodelGrids, FreshStateFollowsTheParametersOnTheDomainAndNodataOutside) {
  TopmodelRun run;
  // The two values end up in interflow_storage, 3 in subbasins 1 to 7 and 7 in subbasin 8, while
  // unsaturated_zone_storage still starts at 0.
  run.section.parameters[topmodeltest::kSuzIni] = "3 7";
  // A cell of the domain that belongs to no subbasin.
  run.soilZone = [](int r, int c) { return r == 2 && c == 2 ? kNodata : topmodeltest::EightSubbasins(r, c); };
  // A different value in each domain cell, such as 0.23 at (2,3), so that a copy into
  // soil_storage_old from the wrong row or column cannot pass.
  run.inputs[2] = {"soil_storage", [](int r, int c) { return InDomain(r, c) ? 0.1 * r + 0.01 * c : kNodata; }};
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      // Cell (2,2) separates two rules: the stores and soil properties get a starting value on the
      // whole domain, the three flow grids only on cells of a subbasin, so they hold nodata here.
      const bool subbasinCell = InDomain(r, c) && !(r == 2 && c == 2);
      const double outside = InDomain(r, c) ? 0.0 : kNodata;  // the domain cell without subbasin gets index 0
      const bool last = r == 4 && c >= 4;  // subbasin 8
      EXPECT_EQ(run.Grid("unsaturated_zone_storage")[r][c], InDomain(r, c) ? 0.0 : kNodata);
      EXPECT_EQ(run.Grid("interflow_storage")[r][c], subbasinCell ? (last ? 7.0 : 3.0) : outside);
      EXPECT_EQ(run.Grid("inaktive_soil_moisture")[r][c], InDomain(r, c) ? 1.0 : kNodata);
      EXPECT_EQ(run.Grid("inaktive_field_capacity")[r][c], InDomain(r, c) ? 0.0 : kNodata);
      EXPECT_EQ(run.Grid("saturated_soil_partition")[r][c], InDomain(r, c) ? 0.0 : kNodata);
      EXPECT_EQ(run.Grid("soil_storage_old")[r][c], run.Grid("soil_storage")[r][c]);
      for (const char* flow : {"directflow", "interflow", "peakflow"})
        EXPECT_EQ(run.Grid(flow)[r][c], subbasinCell ? 0.0 : kNodata) << flow;
    }
}

TEST(TopmodelGrids, ConductivityBecomesMillimetresPerStepOnSubbasinCells) {
  // 1e-6 m/s over 60 minutes: 1e-6 * 1000 mm/m * 3600 s = 3.6 mm.
  for (const auto& [step, expected] : {std::pair<const char*, double>{"60", 3.6}, {"15", 0.9}}) {
    TopmodelRun run;
    // The step length is given in minutes and scales the result: 15 minutes are 900 s, hence 1e-6
    // * 1000 * 900 = 0.9 mm.
    run.section.timeStep = step;
    // The domain cell (3,5) has no subbasin. Its conductivity has to become nodata and must not
    // keep the value in m/s, which would look like a valid depth per step.
    run.soilZone = [](int r, int c) { return r == 3 && c == 5 ? kNodata : topmodeltest::EightSubbasins(r, c); };
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    // The conversion works in place on the pool's grid, so after set-up the input name leads to
    // millimetres per step and the values in m/s are gone.
    double** k = run.Grid("hydraulic_conductivity");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        EXPECT_NEAR(k[r][c], InDomain(r, c) && !(r == 3 && c == 5) ? expected : kNodata, 1e-12) << r << "," << c;
  }
}

// With one subbasin and the same index everywhere the means equal the cell values, so each figure
// can be worked by hand. The base flow is 1.634399 e^-2 = 0.221192 mm, and the first runoff comes
// to 0.221192 + 0.393469 = 0.614661 mm.
TEST(TopmodelGrids, UniformIndexGivesQ0AndBaseFlowOfTheExponentialStore) {
  // Q0 = exp(ln(6e7 * 60 * 1e-5) - 10) = 36000 e^-10 = 1.634399 mm per step;
  // QB = Q0 exp(-20 / 10) with m = 10 mm and a mean deficit of 0.2 * 100 mm.
  TopmodelRun run;
  UseOneSubbasin(run);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // The state arrays are indexed by subbasin number, which starts at 1; the single subbasin is
  // therefore at [1].
  const auto& s = run.model->state_;
  EXPECT_NEAR(s.lambdaMean[1], 10.0, 1e-12);
  // The rounded figure is independent of the formula; the closed form on the next line then holds
  // the result to 1e-12.
  EXPECT_NEAR(s.q0[1], 1.63440, 5e-6);
  EXPECT_NEAR(s.q0[1], 36000.0 * std::exp(-10.0), 1e-12);
  EXPECT_NEAR(s.deficitMean[1], 20.0, 1e-12);
  EXPECT_NEAR(s.baseFlow[1], 0.221192, 5e-7);
  // The first runoff adds the interflow store's release: SIF 1 mm, k 2 h.
  EXPECT_NEAR(run.model->GetSubbasinRunoff()[0][1], s.baseFlow[1] + (1.0 - std::exp(-0.5)), 1e-12);
}

TEST(TopmodelGrids, ZeroTransmissivityGivesNoBaseFlow) {
  TopmodelRun run;
  UseOneSubbasin(run);
  // A factor of 0 leaves nothing to take a logarithm of in Q0 = exp(ln(...) - lambda). Both flows
  // have to come out as exactly 0, not as NaN, which would fail the comparisons below.
  run.section.parameters[topmodeltest::kTkorr] = "0";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.model->state_.q0[1], 0.0);
  EXPECT_EQ(run.model->state_.baseFlow[1], 0.0);
}

// Beven & Kirkby (1979): S_i = S_mean + m (lambda_mean - lambda_i), with the
// means weighted by the cell areas.
TEST(TopmodelGrids, LocalDeficitFollowsTheTopographicIndexAroundTheWeightedMeans) {
  struct Case {
    const char* what;
    bool weights;
  };
  for (const Case& k : {Case{"unweighted", false}, Case{"RelCellArea", true}}) {
    SCOPED_TRACE(k.what);
    TopmodelRun run;
    UseOneSubbasin(run);
    // lambda 8 in columns 2-3 and 12 in columns 4-6; nFK 50 .. 200.
    run.inputs[1] = {"topographic_faktor", [](int r, int c) { return InDomain(r, c) ? (c <= 3 ? 8.0 : 12.0) : kNodata; }};
    run.inputs[3] = {"available_soil_moisture", [](int r, int c) { return InDomain(r, c) ? 50.0 * r : kNodata; }};
    // The weight depends on row and column, 0.6 at (1,2) and 1.4 at (4,6). The index varies by
    // column and the deficit by row, so ignoring the weights shifts both means. The copy of this
    // lambda kept in extras still refers to k, which outlives run.
    auto weight = [&k](int r, int c) { return k.weights ? (c <= 3 ? 0.5 : 1.0) + 0.1 * r : 1.0; };
    if (k.weights)
      run.extras.push_back({"RelCellArea", [weight](int r, int c) { return InDomain(r, c) ? weight(r, c) : kNodata; }});
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();

    // The means by hand: SD starts at 0.2 nFK = 10 r.
    double w = 0, wl = 0, wsd = 0;
    // Column 1 lies outside the domain, so the sums start at column 2. Unweighted they give
    // lambdaMean 52 / 5 = 10.4 and deficitMean 25 mm; with RelCellArea w is 21, lambdaMean 228 /
    // 21 = 10.857 and deficitMean 550 / 21 = 26.190 mm.
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) {
        w += weight(r, c);
        wl += weight(r, c) * (c <= 3 ? 8.0 : 12.0);
        wsd += weight(r, c) * 10.0 * r;
      }
    const double lambdaMean = wl / w, deficitMean = wsd / w, m = 10.0;
    const auto& s = run.model->state_;
    EXPECT_NEAR(s.lambdaMean[1], lambdaMean, 1e-12);
    EXPECT_NEAR(s.deficitMean[1], deficitMean, 1e-12);
    EXPECT_NEAR(s.q0[1], 36000.0 * std::exp(-lambdaMean), 1e-9);
    EXPECT_NEAR(s.baseFlow[1], s.q0[1] * std::exp(-deficitMean / m), 1e-12);

    // Set-up overwrites topographic_faktor: it now holds m (lambda - lambdaMean) and no longer the
    // index. Unweighted that is -24 and 16 mm, which gives deficits of 49 and 9 mm. Of the
    // starting pattern 10 r only the mean is left.
    double** sd = run.Grid("saturation_deficite");
    double** topographic = run.Grid("topographic_faktor");
    double weightedDeficit = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) {
        const double lambda = c <= 3 ? 8.0 : 12.0;
        EXPECT_NEAR(topographic[r][c], m * (lambda - lambdaMean), 1e-12);
        EXPECT_NEAR(sd[r][c], deficitMean + m * (lambdaMean - lambda), 1e-12) << r << "," << c;
        weightedDeficit += weight(r, c) * sd[r][c];
      }
    // The local deviations cancel only under the weights used for lambdaMean, so this catches a
    // mix of weighted and plain means. Unweighted: (2 * 49 + 3 * 9) / 5 = 25 mm.
    EXPECT_NEAR(weightedDeficit / w, s.deficitMean[1], 1e-12);
  }
}

TEST(TopmodelGrids, SubbasinOfZeroWeightGivesNoRunoffAndOneError) {
  TopmodelRun run;
  run.extras.push_back({"RelCellArea", [](int r, int c) {
                          return InDomain(r, c) ? (r == 1 && c <= 3 ? 0.0 : 1.0) : kNodata;  // subbasin 1
                        }});
  run.Build();
  // A subbasin without weight is reported but does not end the set-up. Its means would be 0 / 0,
  // so the values for subbasin 1 must be plain zeros.
  ASSERT_EQ(run.error, 0) << run.Console();
  const auto& s = run.model->state_;
  EXPECT_EQ(s.q0[1], 0.0);
  EXPECT_EQ(s.baseFlow[1], 0.0);
  EXPECT_EQ(s.deficitMean[1], 0.0);
  EXPECT_EQ(run.model->GetSubbasinRunoff()[0][1], 0.0);
  // Subbasin 2 shows that the zero weight of its neighbour does not spread into other subbasins as
  // NaN or as missing flow.
  EXPECT_TRUE(std::isfinite(run.model->GetSubbasinRunoff()[0][2]));
  EXPECT_GT(s.q0[2], 0.0);
  EXPECT_TRUE(run.ConsoleHas("the cells of subbasin 1 in soil_model weigh nothing")) << run.Console();
}

// gdalinfo as outside reader of the written deficit grid: its mean over the
// cells of one subbasin of equal weights is the mean deficit.
TEST(TopmodelGrids, GdalReadsTheWrittenDeficitGridWithTheMeanDeficit) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdalinfo");
  TopmodelRun run;
  UseOneSubbasin(run);
  // The index differs from cell to cell, so the written deficits differ too and their mean says
  // something about the whole file.
  run.inputs[1] = {"topographic_faktor", [](int r, int c) { return InDomain(r, c) ? 5.0 + r + 0.5 * c : kNodata; }};
  // This is the output code of the first pair, the deficit grid; the call of WriteGridOutputs
  // below then writes it to sd.asc.
  run.section.grids[1] = "1";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->WriteGridOutputs(run.model->grids_[bodenmodellklasse::kDeficit].slot, 1, 0);
  ASSERT_EQ(testsupport::RunCommand("gdalinfo -stats sd.asc > gdal.txt 2>&1"), 0);
  const std::string info = testsupport::ReadFile("gdal.txt");
  const std::size_t at = info.find("STATISTICS_MEAN=");
  // The number is cut out 16 characters further on, the length of "STATISTICS_MEAN=", so the
  // position has to be valid first. std::stod stops at the end of the number and ignores the
  // remaining report.
  ASSERT_NE(at, std::string::npos) << info;
  const double mean = std::stod(info.substr(at + 16));
  // The tolerance is relative because the mean has passed through decimal text twice, in the grid
  // file and in the report.
  EXPECT_NEAR(mean, run.model->state_.deficitMean[1], 1e-6 * std::fabs(mean)) << info;
  // gdalinfo -stats stores its statistics in this side file, which the model does not know about;
  // left behind, it could serve old figures for a new sd.asc.
  std::remove("sd.asc.aux.xml");
}

TEST(TopmodelGrids, FlowTimesBecomeStepsAndShareTheSubbasinInZones) {
  TopmodelRun run;
  UseOneSubbasin(run);
  // Per row: 3601 s, 0 s, nodata, 7200 s, 10800 s in columns 2..6.
  run.extras.push_back({"flow_times", [](int r, int c) {
                          const double times[] = {0, 0, 3601, 0, kNodata, 7200, 10800};
                          return InDomain(r, c) ? times[c] : kNodata;
                        }});
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  double** steps = run.Grid("flow_times");
  // Times are rounded up to whole steps of 3600 s: 3601 s becomes 2, 7200 s stays 2, 10800 s gives
  // 3. Domain cells with 0 or nodata count as one step, and these are the 8 cells (columns 3 and
  // 4) named in the console message.
  const double expected[] = {0, kNodata, 2, 1, 1, 2, 3};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) EXPECT_EQ(steps[r][c], expected[c]) << r << "," << c;
  EXPECT_TRUE(run.ConsoleHas("8 cells of the flow time grid flow_times.asc")) << run.Console();
  ASSERT_EQ(run.model->flowTimeZoneCount_[1], 3);
  const auto& zones = run.model->flowTimeZones_[1];
  // Zone 1: 8 cells, zone 2: 8, zone 3: 4 of 20; weights cumulative from the last zone.
  const double shares[] = {0, 0.4, 0.4, 0.2};
  // Summed from the far end: zone 3 has 4, zone 2 has 4 + 8 = 12, zone 1 has 12 + 8 = 20, the
  // weight of the whole subbasin. At set-up factorWeightedSum equals weightSum.
  const double cumulative[] = {0, 20, 12, 4};
  for (int z = 1; z <= 3; ++z) {
    EXPECT_DOUBLE_EQ(zones[z].relativeArea, shares[z]) << z;
    EXPECT_EQ(zones[z].code, z);
    EXPECT_DOUBLE_EQ(zones[z].weightSum, cumulative[z]) << z;
    EXPECT_DOUBLE_EQ(zones[z].factorWeightedSum, cumulative[z]) << z;
  }
  EXPECT_EQ(testsupport::ReadFile("modell.log"), "Fliesszeitverteilung:\nTG\t   1\t(  3\tZonen):\t0.400\t0.400\t0.200\n");
}

TEST(TopmodelGrids, FlowTimeSharesOfEverySubbasinAddUpToOne) {
  TopmodelRun run;
  // One to three steps, every subbasin with a cell in its first zone.
  run.extras.push_back({"flow_times", [](int r, int c) {
                          // In subbasin 8 (row 4, columns 4 to 6) this gives 5100, 3600 and 9600
                          // s, thus 2, 1 and 3 steps. A change of the formula has to leave each
                          // subbasin a cell of at most 3600 s, or set-up ends with code 61.
                          return InDomain(r, c) ? 1500.0 * (r * c % 5) + (r == 4 && c >= 4 ? 3600.0 : 0.0) : kNodata;
                        }});
  run.extras.push_back({"RelCellArea", [](int r, int c) { return InDomain(r, c) ? 0.3 + 0.1 * c : kNodata; }});
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  std::istringstream log(testsupport::ReadFile("modell.log"));
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line, "Fliesszeitverteilung:");
  int subbasins = 0;
  while (std::getline(log, line)) {
    SCOPED_TRACE(line);
    int code = 0, zones = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "TG\t%d\t(%d\tZonen):", &code, &zones), 2);
    // The lines have to come in the order of the subbasin numbers, without gaps or repeats.
    EXPECT_EQ(code, ++subbasins);
    EXPECT_EQ(zones, run.model->flowTimeZoneCount_[subbasins]);
    std::istringstream shares(line.substr(line.find("):") + 2));
    double share = 0, total = 0;
    int count = 0;
    while (shares >> share) {
      total += share;
      ++count;
    }
    EXPECT_EQ(count, zones);
    // The log rounds each share to three decimals, which can be off by 0.0005 per zone; three
    // zones may miss 1 by 0.0015.
    EXPECT_NEAR(total, 1.0, 0.0005 * zones);
  }
  // The loop above accepts a log that breaks off early, so the number of lines is checked
  // separately.
  EXPECT_EQ(subbasins, 8);
}

TEST(TopmodelGrids, WithoutFlowTimesEverySubbasinHasOneZoneAndTheLogSaysSo) {
  TopmodelRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // A subbasin without flow times is one zone with the full share, so code that loops over the
  // zones needs no special case.
  for (int t = 1; t <= 8; ++t) {
    EXPECT_EQ(run.model->flowTimeZoneCount_[t], 1);
    EXPECT_EQ(run.model->flowTimeZones_[t][1].relativeArea, 1.0);
  }
  EXPECT_EQ(testsupport::ReadFile("modell.log"),
            "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
  EXPECT_TRUE(run.ConsoleHas("Warning! There was no flow travel time grid for surface runoff read in")) << run.Console();
}

// One faulty flow time grid with the error code and console text it must lead to. The time is a
// plain function pointer, so the lambdas in the list cannot capture anything.
struct FlowTimeFault {
  const char* what;
  double (*time)(int r, int c);
  int code;
  const char* message;
};

class TopmodelFlowTimeFault : public ::testing::TestWithParam<FlowTimeFault> {};

TEST_P(TopmodelFlowTimeFault, EndsWithCodeAndMessage) {
  const FlowTimeFault& f = GetParam();
  TopmodelRun run;
  run.extras.push_back({"flow_times", [&f](int r, int c) { return InDomain(r, c) ? f.time(r, c) : kNodata; }});
  run.Build();
  EXPECT_EQ(run.error, f.code) << run.Console();
  EXPECT_TRUE(run.ConsoleHas(f.message)) << run.Console();
}

// A cell without time normally counts as one step, but a subbasin made up of such cells alone is
// refused with 6. At 7200 s all cells of subbasin 4 are in zone 2, so zone 1 is empty and the code
// is 61. The last case asks for about 1e15 / 3600 = 2.8e11 zones.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelFlowTimeFault,
    ::testing::Values(
        // Subbasin 3 (row 2, columns 2-3) without any time of a step.
        FlowTimeFault{"no_time_in_a_subbasin",
                      [](int r, int c) { return r == 2 && c <= 3 ? (c == 2 ? 0.0 : kNodata) : 3600.0; }, 6,
                      "all cells in flow time grid flow_times.asc, sub basin 3 are NODATA!"},
        // Subbasin 4 (row 2, columns 4-6) only two steps and more away.
        FlowTimeFault{"empty_first_zone", [](int r, int c) { return r == 2 && c >= 4 ? 7200.0 : 3600.0; }, 61,
                      "Error in flow-travel-time grid: the first time zone of subbasin 4 has no cells!"},
        // 1e15 s: more zones than any memory holds.
        FlowTimeFault{"absurd_flow_time", [](int r, int c) { return r == 1 && c == 2 ? 1e15 : 3600.0; }, 81,
                      "memory allocation error in soil_model (2)"}),
    [](const ::testing::TestParamInfo<FlowTimeFault>& info) { return std::string(info.param.what); });

TEST(TopmodelGrids, UnopenableRunLogEndsWithCode5) {
  // A directory of the same name keeps the log from being opened for writing, whatever rights the
  // user has. It must exist before Build, which writes the log.
  std::filesystem::create_directory("modell.log");
  TopmodelRun run;
  run.Build();
  EXPECT_EQ(run.error, 5) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("logdatei laesst sich nicht oeffnen")) << run.Console();
}

TEST(TopmodelGrids, FullPoolEndsWithCode12) {
  TopmodelRun run;
  run.beforeBuild = [](TopmodelRun& r) {
    // The first free slot is looked up again after each filler, so the loop ends when only
    // kGridPoolFullSlot is left. The model's own grids then find no room.
    for (int slot = r.FirstFreeSlot(); slot < kGridPoolFullSlot; slot = r.FirstFreeSlot())
      r.AddGrid("filler.asc", "filler" + std::to_string(slot), OnDomain(0.0));
  };
  run.Build();
  EXPECT_EQ(run.error, 12) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("no free grid left in memory at position 1000")) << run.Console();
}

// The subbasins whose runoff the glacier model writes: a glacier share of
// 0 is none.
TEST(TopmodelGrids, GlacierFlagsMarkSubbasinsWithIceOrFirn) {
  for (const double share : {1.0, 0.0}) {
    TopmodelRun run;
    // One cell is enough to mark a subbasin: (1,5) lies in subbasin 2 and (3,2) in subbasin 5.
    // Index 0 of the flags belongs to no subbasin and stays 0.
    run.extras.push_back(
        {"ice_firn", [share](int r, int c) { return (r == 1 && c == 5) || (r == 3 && c == 2) ? share : kNodata; }});
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    const std::int32_t f = share > 0.0 ? 1 : 0;
    const std::vector<std::int32_t> expected = {0, 0, f, 0, 0, f, 0, 0, 0};
    EXPECT_EQ(run.model->glacierFlags_, expected) << share;
  }
}

TEST(TopmodelGrids, SlopeStabilityNeedsAllSevenGrids) {
  const std::vector<std::string> names = {"root_cohesion", "soil_cohesion", "wet_soil_density",
                                          "internal_friction_angle", "soil_depth", "soil_stability_index",
                                          "slope_angle"};
  // Six grids, with slope_angle missing, and then all seven. The incomplete set is no error:
  // set-up ends with 0 and only the slope stability stays off.
  for (std::size_t present : {names.size() - 1, names.size()}) {
    TopmodelRun run;
    for (std::size_t i = 0; i < present; ++i) run.extras.push_back({names[i], OnDomain(1.0)});
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(run.model->slopeStability_, present == names.size());
  }
}

TEST(TopmodelGrids, ReleaseAfterARunWritesThePeakFlowAndFreesTheTenSlots) {
  TopmodelRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // The slot is looked up now because Release clears the short names by which it could be found.
  const int first = run.Slot(kOwnGrids[0]);
  // A mark that must turn up in peak.asc, which shows that Release writes the grid before it frees
  // the data.
  run.Grid("peakflow")[2][3] = 4.5;
  run.model->SetStatus(1);
  run.model->LogStepProgress(0, 0, 1, 1, 2001, "", "");  // the end date
  run.model->Release();
  for (int slot = first; slot < first + bodenmodellklasse::kGridCount; ++slot) {
    EXPECT_FALSE(run.Entry(slot).fileName.has_value()) << slot;
    EXPECT_FALSE(run.Entry(slot).shortName.has_value()) << slot;
    EXPECT_EQ(run.Entry(slot).data, nullptr) << slot;
  }
  const std::string peak = testsupport::ReadFile("peak.asc");
  ASSERT_FALSE(peak.empty());
  EXPECT_NE(peak.find("4.5"), std::string::npos) << peak;
  run.model.reset();
}

// The same sequence as in the test before but without SetStatus(1): reaching the end date alone
// does not produce the peak flow file.
TEST(TopmodelGrids, ReleaseWithStatus0WritesNoPeakFlow) {
  TopmodelRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->LogStepProgress(0, 0, 1, 1, 2001, "", "");
  run.model->Release();
  EXPECT_FALSE(testsupport::FileExists("peak.asc"));
  run.model.reset();
}

}  // namespace
