// The control point's files: their headers at construction and the rows
// appended from the buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tracerdesc.h"
#include "support/test_support.h"
#include "unsat_fixture.h"
#include "worker_fixture.h"

namespace {

using unsattest::UnsatProbe;

// Brings in the inherited constructors, so a test can build the model straight from a domain's
// registry and link lists, and names pointBuffers_ publicly so that rows can be put into a buffer
// without running a sub-step.
class PointProbe : public UnsatProbe {
 public:
  using UnsatProbe::UnsatProbe;
  using unsatzonmodellklasse::pointBuffers_;
};

// The case "0 5" shows that a zero row is enough to switch the point off even when the column is
// valid.
TEST(UnsatControlPoint, FilesGetTheirHeadersOnlyWithAPoint) {
  const struct {
    const char* point;
    bool files;
  } cases[] = {{"2 3", true}, {"0 0", false}, {"0 5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    // The files lie in the working directory and outlast a case; without the removal the "0 0"
    // case would still find the theta.txt that "2 3" created.
    for (const char* name : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
      std::filesystem::remove(name);
    auto section = unsattest::DefaultSection(2, 1, 8);
    section.head[71] = std::string(c.point) + "   control point";
    section.Write();
    unsattest::UnsatRun run;
    ASSERT_NE(run.Build(), nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();
    // In the cases without a point, theta.txt stands for all six files.
    EXPECT_EQ(std::filesystem::exists("theta.txt"), c.files);
    if (!c.files) continue;
    // The first label carries row, column and layer 1, the later ones only their layer, and the
    // header ends with a tab before the newline.
    EXPECT_EQ(testsupport::ReadFile("qbottom.txt"), "YY\tMM\tDD\tHH\tq_bottom[2][3][1]\t[2]\t[3]\t\n");
    EXPECT_EQ(testsupport::ReadFile("theta.txt"), "YY\tMM\tDD\tHH\ttheta[2][3][1]\t[2]\t[3]\t\n");
    EXPECT_EQ(testsupport::ReadFile("hhyd.txt"), "YY\tMM\tDD\tHH\thhyd[2][3][1]\t[2]\t[3]\t\n");
    // This file counts from index 0, so three soil layers give four value columns.
    EXPECT_EQ(testsupport::ReadFile("etr.txt"),
              "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t\n");
    EXPECT_EQ(testsupport::ReadFile("interflow.txt"), "YY\tMM\tDD\tHH\tinterflow_per_layer[2][3][1]\t[2]\t[3]\t\n");
    // No tab separates "otherdata[2][3]" from "QD", so both share one header field; 18 general
    // columns and six with the suffix _1 follow the four time columns.
    EXPECT_EQ(testsupport::ReadFile("other.txt"),
              "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN"
              "\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\n");
  }
}

TEST(UnsatControlPoint, FileThatCannotBeCreatedEndsWith62) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.head[71] = "2 3   control point";
  // The path points into a directory that is not there, so opening the file for writing fails.
  section.head[73] = "missing/theta.txt";
  section.Write();
  unsattest::UnsatRun run;
  run.Build();
  EXPECT_EQ(run.error, 62);
  EXPECT_TRUE(run.ConsoleHas("error opening file for soil theta (single point) \n-> check disk space or user rights"))
      << run.Console();
}

// Buffered rows reach the file without the minute, values as "%g"; a flush
// of an empty buffer leaves the file alone.
TEST(UnsatControlPoint, BufferedRowsAreAppendedOnRequest) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.head[71] = "2 3   control point";
  section.Write();
  unsattest::UnsatDomain domain({1, 2, 3, 4, 5, 6, 7, 8});
  auto log = std::make_unique<DiagnosticsLog>("diag.xml", 4);
  // Starts at a value that is not success, so the check for 0 proves that the constructor set it.
  std::int32_t error = -1;
  StatisticsRegistry& registry = domain.Registry();
  // The model is given the addresses of these lists, so they are declared before it and destroyed
  // after it.
  RiverLinkList links;
  RiverLinkCellLists sendLists, receiveLists;
  PointProbe model(error, *log, registry.Entries(), registry.Capacity(), "unsatzon_model", 1,
                   RiverLinkLists{&links, &sendLists, &receiveLists}, domain.Settings());
  ASSERT_EQ(error, 0);
  const auto header = testsupport::ReadFile("theta.txt");
  model.WriteControlPointRows();
  EXPECT_EQ(testsupport::ReadFile("theta.txt"), header);

  auto& theta = model.pointBuffers_[UnsatProbe::kThetaFile];
  // Three layers take 3 + 1 values, as index 0 counts too, and four more per row: 2097152 / 64 =
  // 32768 rows.
  EXPECT_EQ(theta.capacity, 2097152 / (8 * (4 + 4)));
  // The leading 9 sits at index 0 and must not show up in the file. The last values make "%g"
  // switch to exponents and round to six digits, 12345678 becoming 1.23457e+07.
  const double rows[2][4] = {{9, 0.25, 0.5, 1e-7}, {9, 0.3, 0.125, 12345678}};
  // Append returns the place for the new row's values, which the caller fills; the minute 45 given
  // here is missing from the expected line.
  std::copy(rows[0], rows[0] + 4, theta.Append({2001, 1, 2, 3, 45}));
  std::copy(rows[1], rows[1] + 4, theta.Append({2001, 1, 2, 4, 0}));
  model.WriteControlPointRows();
  EXPECT_EQ(testsupport::ReadFile("theta.txt"),
            header + "2001\t1\t2\t3\t0.25\t0.5\t1e-07\n2001\t1\t2\t4\t0.3\t0.125\t1.23457e+07\n");
  // A count left above zero would write the same rows again at the next flush.
  EXPECT_EQ(theta.count, 0);
  model.Release();
}

// A model of one subbasin with its control point at row 2, column 3.
struct PointRun : unsattest::WorkerRun {
  static unsattest::UnsatSection PointSection() {
    unsattest::UnsatSection section = unsattest::Section(2);
    section.head[71] = "2 3   control point";
    return section;
  }
  // tracers: descriptor rows 1..T (row 0 unused).
  explicit PointRun(int layers = 3, std::vector<TracerDescriptor> tracers = std::vector<TracerDescriptor>(1))
      : WorkerRun(PointSection(), unsattest::UniformSoil(unsattest::kLoam, layers, 0.2)), rows(std::move(tracers)) {
    // Old files go before Model() writes the new headers, so Lines() sees only rows of this run.
    for (const char* name : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
      std::filesystem::remove(name);
    // The default vector holds just the unused row 0, so the loop adds no input grids for a run
    // without tracers.
    for (std::size_t t = 1; t < rows.size(); ++t)
      Add("concflux_tracer_" + std::to_string(t) + "_input",
          [this](int r, int c) { return domain.Inside(r, c) ? 1.0 : unsattest::kNodata; });
    Model();
    EXPECT_EQ(InitTracers(rows), 0) << Console();
    for (int r = 2; r <= 3; ++r)
      for (int c = 2; c <= 9; ++c) {
        // The values differ by column, so a row taken from a wrong column would show; the control
        // cell in column 3 gets 4 here and an input of 12.
        SetDryColumn(r, c, 1.0 + c);
        input[r][c] = 4.0 * c;
        potentialEvaporation[r][c] = 0.5;
        potentialTranspiration[r][c] = 1.0;
      }
    // Opens the step here, so tests can call UnsatSubStep at once.
    model->UnsatStepBegin(0, 12, 1, 6, 2001, 0);
  }
  std::vector<TracerDescriptor> rows;
  // The data lines of a point file.
  static std::vector<std::string> Lines(const char* name) {
    std::istringstream text(testsupport::ReadFile(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Drops the header. The file must hold at least one line, since erasing from an empty vector
    // is undefined.
    lines.erase(lines.begin());
    return lines;
  }
};

// Builds the expected line for 12 h on 1 June 2001, the time the tests pass to UnsatSubStep;
// Row({0.25}) ends in "\t12\t0.25" with no closing tab.
std::string Row(const std::vector<double>& values) {
  std::string line = "2001\t6\t1\t12";
  char text[40];
  for (double v : values) {
    std::snprintf(text, sizeof text, "\t%g", v);
    line += text;
  }
  return line;
}

// Every sub-step gives one row per file with the cell's profile at its end;
// the Otherdata row carries the cell's runoff grids of the sub-step, and the
// layers' interflow adds up to the cell's interflow.
TEST(UnsatControlPoint, SubStepsGiveTheCellsRows) {
  PointRun run;
  UnsatProbe& m = *run.model;
  std::vector<std::string> theta, heads, flux, other;
  std::vector<double> interflowSums;
  for (int j = 1; j <= 2; ++j) {
    // The profile is copied right after each sub-step, because the next one changes the same
    // grids.
    m.UnsatSubStep(0, 12, 1, 6, 2001, j);
    std::vector<double> t, h, q;
    for (int k = 1; k <= run.Layers(); ++k) {
      t.push_back(m.theta_[2][3][k]);
      h.push_back(m.hydraulicHeads_[2][3][k]);
      q.push_back(run.domain.Entry("q_down")->stack[2][3][k]);
    }
    theta.push_back(Row(t));
    heads.push_back(Row(h));
    flux.push_back(Row(q));
    char text[80];
    // The closing tab makes the prefix end on a whole field, so an expected 0.1 cannot match a
    // written 0.12.
    std::snprintf(text, sizeof text, "\t%g\t%g\t", run.Result("directflow", 2, 3), run.Result("interflow", 2, 3));
    other.push_back(std::string("2001\t6\t1\t12") + text);
    interflowSums.push_back(run.Result("interflow", 2, 3));
  }
  // Keeps the later comparison of sums from passing on zeros alone.
  EXPECT_GT(interflowSums[0], 0.0);
  m.WriteControlPointRows();
  EXPECT_EQ(PointRun::Lines("theta.txt"), theta);
  EXPECT_EQ(PointRun::Lines("hhyd.txt"), heads);
  EXPECT_EQ(PointRun::Lines("qbottom.txt"), flux);
  const auto otherLines = PointRun::Lines("other.txt");
  const auto interflowLines = PointRun::Lines("interflow.txt");
  const auto etrLines = PointRun::Lines("etr.txt");
  ASSERT_EQ(otherLines.size(), 2u);
  ASSERT_EQ(interflowLines.size(), 2u);
  ASSERT_EQ(etrLines.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(otherLines[j].rfind(other[j], 0), 0u) << otherLines[j];
    const auto count = [](const std::string& line) { return std::count(line.begin(), line.end(), '\t'); };
    // Three tabs part the four time fields, and one precedes each of the 24 values.
    EXPECT_EQ(count(otherLines[j]), 3 + 18 + 6);
    EXPECT_EQ(count(etrLines[j]), 3 + 4);  // layers 0..3
    std::istringstream fields(interflowLines[j]);
    double value = 0.0, sum = 0.0;
    // Reads past year, month, day and hour, so only layer values enter the sum.
    for (int k = 0; k < 4; ++k) fields >> value;
    while (fields >> value) sum += value;
    // Six printed digits leave a relative error of up to 5e-6 per value, hence the tolerance.
    EXPECT_NEAR(sum, interflowSums[j], 1e-5 * interflowSums[j]);
  }
}

// The tracer rows: a tracer held as amount gives amount / (1000 d theta)
// per layer, one held as concentration (evaporating) its stored value.
TEST(UnsatControlPoint, TracerRowsGiveLayerConcentrations) {
  std::vector<TracerDescriptor> tracers(3);
  for (int t = 1; t <= 2; ++t) {
    TracerDescriptor& row = tracers[static_cast<std::size_t>(t)];
    row.name = "tr" + std::to_string(t);
    row.statext = "txt";
    row.gridext = "asc";
    row.soilini = 2.0 * t;
    row.gwini = 5.0;
    row.half_time = -9999.0;
    // Tracer 1 gets 0 and is held as amount, tracer 2 gets 1 and is held as concentration.
    row.evaporating = t - 1;
  }
  PointRun run(3, tracers);
  UnsatProbe& m = *run.model;
  m.UnsatSubStep(0, 12, 1, 6, 2001, 1);
  std::vector<double> amounts, concentrations;
  for (int k = 1; k <= 3; ++k) {
    // 0.2 is the layer thickness PointRun gives its soil; with theta 0.3 an amount of 120 gives
    // 120 / 60 = 2.
    amounts.push_back(m.tracers_[1].storage[2][3][k] / (1000.0 * 0.2 * m.theta_[2][3][k]));
    concentrations.push_back(m.tracers_[2].storage[2][3][k]);
  }
  EXPECT_GT(amounts[0], 0.0);
  m.WriteControlPointRows();
  EXPECT_EQ(PointRun::Lines("tr1point.txt"), std::vector<std::string>{Row(amounts)});
  EXPECT_EQ(PointRun::Lines("tr2point.txt"), std::vector<std::string>{Row(concentrations)});
}

// A buffer reaches the file when it is full, at the sub-step that filled it.
TEST(UnsatControlPoint, AFullBufferIsWrittenAtItsSubStep) {
  PointRun run(10);
  UnsatProbe& m = *run.model;
  auto& theta = m.pointBuffers_[UnsatProbe::kThetaFile];
  EXPECT_EQ(theta.capacity, 17476);  // ten layers: 2097152 / (8 * 15)
  EXPECT_EQ(m.pointBuffers_[UnsatProbe::kOtherDataFile].capacity, 2097152 / (8 * (25 + 4)));
  // Two rows now fill a buffer, so the test needs four sub-steps instead of thousands.
  for (auto& buffer : m.pointBuffers_) buffer.capacity = 2;
  // Sub-step 1 stays buffered, 2 writes both rows, 3 is buffered again and 4 brings the file to
  // four; nothing here calls WriteControlPointRows.
  const std::size_t expected[] = {0, 2, 2, 4};
  for (int j = 1; j <= 4; ++j) {
    m.UnsatSubStep(0, 12, 1, 6, 2001, j);
    for (const char* name : {"theta.txt", "qbottom.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
      EXPECT_EQ(PointRun::Lines(name).size(), expected[j - 1]) << name << " after sub-step " << j;
  }
}

// A flush of an empty buffer leaves the file's size and time as they were.
TEST(UnsatControlPoint, AnEmptyFlushLeavesTheFileAlone) {
  PointRun run;
  // A time one day back makes any write visible, even one within the clock's resolution of the
  // file's creation.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time("theta.txt", old);
  const auto size = std::filesystem::file_size("theta.txt");
  run.model->WriteControlPointRows();
  EXPECT_EQ(std::filesystem::last_write_time("theta.txt"), old);
  EXPECT_EQ(std::filesystem::file_size("theta.txt"), size);
}

// A point file that became a directory cannot be appended to: 65.
TEST(UnsatControlPoint, AFileThatCannotBeAppendedToEndsWith65) {
  PointRun run;
  // Puts a row into the buffers; with empty ones the flush would leave the file alone and no error
  // would arise.
  run.model->UnsatSubStep(0, 12, 1, 6, 2001, 1);
  std::filesystem::remove("hhyd.txt");
  std::filesystem::create_directory("hhyd.txt");
  try {
    run.model->WriteControlPointRows();
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 65);
  }
  // Removes the empty directory, so later tests can create a file of this name.
  std::filesystem::remove("hhyd.txt");
  EXPECT_TRUE(run.ConsoleHas("\nerror opening file hhyd.txt")) << run.Console();
}

}  // namespace
