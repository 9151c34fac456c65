// The control point's files: their headers at construction and the rows
// appended from the buffers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "unsat_fixture.h"

namespace {

using unsattest::UnsatProbe;

class PointProbe : public UnsatProbe {
 public:
  using UnsatProbe::UnsatProbe;
  using unsatzonmodellklasse::pointBuffers_;
};

TEST(UnsatControlPoint, FilesGetTheirHeadersOnlyWithAPoint) {
  const struct {
    const char* point;
    bool files;
  } cases[] = {{"2 3", true}, {"0 0", false}, {"0 5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    for (const char* name : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
      std::filesystem::remove(name);
    auto section = unsattest::DefaultSection(2, 1, 8);
    section.head[71] = std::string(c.point) + "   control point";
    section.Write();
    unsattest::UnsatRun run;
    ASSERT_NE(run.Build(), nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(std::filesystem::exists("theta.txt"), c.files);
    if (!c.files) continue;
    EXPECT_EQ(testsupport::ReadFile("qbottom.txt"), "YY\tMM\tDD\tHH\tq_bottom[2][3][1]\t[2]\t[3]\t\n");
    EXPECT_EQ(testsupport::ReadFile("theta.txt"), "YY\tMM\tDD\tHH\ttheta[2][3][1]\t[2]\t[3]\t\n");
    EXPECT_EQ(testsupport::ReadFile("hhyd.txt"), "YY\tMM\tDD\tHH\thhyd[2][3][1]\t[2]\t[3]\t\n");
    EXPECT_EQ(testsupport::ReadFile("etr.txt"),
              "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t\n");
    EXPECT_EQ(testsupport::ReadFile("interflow.txt"), "YY\tMM\tDD\tHH\tinterflow_per_layer[2][3][1]\t[2]\t[3]\t\n");
    EXPECT_EQ(testsupport::ReadFile("other.txt"),
              "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN"
              "\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\n");
  }
}

TEST(UnsatControlPoint, FileThatCannotBeCreatedEndsWith62) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.head[71] = "2 3   control point";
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
  std::int32_t error = -1;
  StatisticsRegistry& registry = domain.Registry();
  RiverLinkList links;
  RiverLinkCellLists sendLists, receiveLists;
  PointProbe model(error, *log, registry.Entries(), registry.Capacity(), "unsatzon_model", 1,
                   RiverLinkLists{&links, &sendLists, &receiveLists}, domain.Settings());
  ASSERT_EQ(error, 0);
  const auto header = testsupport::ReadFile("theta.txt");
  model.WriteControlPointRows();
  EXPECT_EQ(testsupport::ReadFile("theta.txt"), header);

  auto& theta = model.pointBuffers_[UnsatProbe::kThetaFile];
  EXPECT_EQ(theta.capacity, 2097152 / (8 * (4 + 4)));
  theta.count = 2;
  theta.dates[1] = {2001, 1, 2, 3, 45};
  theta.values[1] = {9, 0.25, 0.5, 1e-7};
  theta.dates[2] = {2001, 1, 2, 4, 0};
  theta.values[2] = {9, 0.3, 0.125, 12345678};
  model.WriteControlPointRows();
  EXPECT_EQ(testsupport::ReadFile("theta.txt"),
            header + "2001\t1\t2\t3\t0.25\t0.5\t1e-07\n2001\t1\t2\t4\t0.3\t0.125\t1.23457e+07\n");
  EXPECT_EQ(theta.count, 0);
  model.Release();
}

}  // namespace
