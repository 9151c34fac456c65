// The domain division in the local build and its arithmetic: the river-cell
// wire form, quotas and link assignment, the region fill, the halo receive
// list against the test-only decomposition builder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "control/mpidivision.h"
#include "control/riverlink.h"
#include "division_fixture.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "support/test_support.h"

namespace {

using divisiontest::CellValues;
using divisiontest::DivisionDefaults;
using divisiontest::kNodata;

RiverLinkCell Cell(int row, int column, int link, double elevation) {
  RiverLinkCell cell;
  cell.row = row;
  cell.column = column;
  cell.linkId = link;
  cell.elevation = elevation;
  return cell;
}

// Links with the given cell counts, largest first as the division orders them.
RiverLinkList LinksOfSizes(const std::vector<int>& sizes) {
  RiverLinkList links;
  for (std::size_t l = 0; l < sizes.size(); ++l) {
    links.push_back(std::make_shared<RiverLink>(static_cast<int>(l) + 1, 0));
    for (int i = 0; i < sizes[l]; ++i) links.back()->AppendCell(Cell(1, i + 1, static_cast<int>(l) + 1, 0.0));
  }
  return links;
}

}  // namespace

// The bytes are written out by hand from the layout: int32 little-endian at
// 0..20, the IEEE-754 double 500.0 (0x407F400000000000) little-endian at 24.
TEST(RiverLinkCellWire, PacksFieldsAtTheirOffsetsLittleEndian) {
  RiverLinkCell cell = Cell(3, 258, 7, 500.0);
  cell.regionProcess = 1;
  cell.linkProcess = 2;
  cell.indexInLink = -1;
  RiverLinkCellWire wire{};
  PackRiverLinkCell(cell, wire.data());
  const RiverLinkCellWire expected = {3, 0, 0, 0, 2, 1, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0,
                                      2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0x40, 0x7f, 0x40};
  EXPECT_EQ(wire, expected);
  EXPECT_EQ(UnpackRiverLinkCell(wire.data()), cell);
}

TEST(RiverLinkOperations, AppendCountsReplaceKeepsCountLastCellOfEmptyIsNull) {
  RiverLink link(4, 1);
  EXPECT_EQ(link.LastCell(), nullptr);
  link.AppendCell(Cell(1, 1, 4, 700.0));
  link.AppendCell(Cell(1, 2, 4, 600.0));
  EXPECT_EQ(link.cellCount, 2);
  ASSERT_NE(link.LastCell(), nullptr);
  EXPECT_EQ(link.LastCell()->elevation, 600.0);
  auto replacement = std::make_unique<RiverLink::CellSequence>(1, Cell(9, 9, 4, 1.0));
  link.ReplaceCells(std::move(replacement));
  EXPECT_EQ(link.cellCount, 2);
  ASSERT_EQ(link.GetCells()->size(), 1u);
  EXPECT_EQ(link.LastCell()->row, 9);
}

TEST(PerformanceWeights, UntimedProcessCountsAsOneAndWeightsAddToOne) {
  const auto w = mpidivision::PerformanceWeights({0.0, 0.5});
  EXPECT_DOUBLE_EQ(w[0], 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(w[1], 2.0 / 3.0);
  const auto negative = mpidivision::PerformanceWeights({-2.0, 1.0, 4.0});
  EXPECT_DOUBLE_EQ(negative[0], 1.0 / 2.25);
  EXPECT_DOUBLE_EQ(negative[2], 0.25 / 2.25);
  // Times of a speed file whose inverse is no usable weight count as untimed,
  // so that the weights stay finite and add to one.
  for (double odd : {std::nan(""), HUGE_VAL, 1e-320}) {
    const auto w = mpidivision::PerformanceWeights({odd, 0.5});
    EXPECT_DOUBLE_EQ(w[0], 1.0 / 3.0) << odd;
    EXPECT_DOUBLE_EQ(w[1], 2.0 / 3.0) << odd;
  }
}

TEST(CellQuotas, DividesCellsAndHandsOutWholeLinks) {
  const struct {
    const char* name;
    std::int64_t regular;
    std::vector<double> weights;
    std::vector<int> linkSizes;
    std::vector<std::int64_t> quotas;
    std::vector<int> linkProcess;
  } cases[] = {
      // floor(50.5 + 0.4999) = 50; the last process takes the rest.
      {"equal halves of 101", 101, {0.5, 0.5}, {}, {50, 51}, {}},
      // The link goes whole to process 0, whose quota falls below 1.
      {"link larger than the quota", 41, {0.5, 0.5}, {60}, {1, 40}, {0}},
      // Process 0 takes the 38-cell link, then the 10 (10 < 12), not the 5
      // (not below 2); the last process takes what is left.
      {"smaller links follow", 47, {0.5, 0.5}, {38, 10, 5}, {2, 45}, {0, 0, 1}},
      // A slow process would get floor(0.1 + 0.4999) = 0 and the fill would
      // give it every remaining cell; it gets 1, taken from the largest.
      {"zero quota in the middle", 20, {0.6, 0.005, 0.395}, {}, {11, 1, 8}, {}},
      // The last process's remainder would be 0.
      {"zero remainder for the last", 10, {0.5, 0.5 - 1e-12, 1e-12}, {}, {4, 5, 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RiverLinkList links = LinksOfSizes(c.linkSizes);
    std::int64_t river = 0;
    for (int s : c.linkSizes) river += s;
    const auto q = mpidivision::AssignQuotas(c.regular, river, c.weights, links);
    EXPECT_EQ(q.cells, c.quotas);
    std::int64_t sum = 0;
    for (auto v : q.cells) sum += v;
    EXPECT_EQ(sum, c.regular);
    for (std::size_t l = 0; l < links.size(); ++l) {
      EXPECT_EQ(links[l]->linkProcess, c.linkProcess[l]) << "link " << l;
      for (const auto& cell : *links[l]->GetCells()) EXPECT_EQ(cell.linkProcess, c.linkProcess[l]);
    }
  }
}

// A river-link grid with 0 outside the links: only the cells above 0 are
// river cells, so the background still fills the quotas of both processes.
TEST(RegionFill, ZeroBackgroundOfTheRiverLinkGridUsesUpQuota) {
  const int nrows = 4, ncols = 5;
  testdecomp::TestGrid zone(nrows, ncols, 1, nrows, 1.0), links(nrows, ncols, 1, nrows, 0.0),
      regions(nrows, ncols, 1, nrows, kNodata);
  links[1][2] = links[2][2] = 3.0;  // two river cells in the top rows
  std::vector<int> first(3), last(3);
  mpidivision::FillRegions(zone.data(), links.data(), kNodata, nrows, ncols, {9, 9}, regions.data(), first, last);
  int counts[2] = {};
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) ++counts[static_cast<int>(regions[r][c])];
  EXPECT_EQ(counts[1], 11);  // 9 regular + 2 river cells, top rows
  EXPECT_EQ(counts[0], 9);
  EXPECT_EQ(first[1], 1);
  EXPECT_EQ(last[1], 3);
  EXPECT_EQ(first[0], 3);
  EXPECT_EQ(last[0], 4);
}

// Cells left over after process 0's quota still belong to its row range.
TEST(RegionFill, LeftOverCellsMoveTheLastRowOfProcessZero) {
  const int nrows = 3, ncols = 2;
  testdecomp::TestGrid zone(nrows, ncols, 1, nrows, 1.0), regions(nrows, ncols, 1, nrows, kNodata);
  std::vector<int> first(3), last(3);
  mpidivision::FillRegions(zone.data(), nullptr, kNodata, nrows, ncols, {1, 2}, regions.data(), first, last);
  EXPECT_EQ(first[0], 2);
  EXPECT_EQ(last[0], 3);
  EXPECT_EQ(regions[3][2], 0.0);
}

// The halo lists of the real walk against the builder's, for every process of
// the 2- and 3-process fixtures.
TEST(HaloReceiveList, MatchesTheDecompositionBuilderOnTheFixtures) {
  for (int count : {2, 3}) {
    for (int p = 0; p < count; ++p) {
      SCOPED_TRACE("processes " + std::to_string(count) + ", process " + std::to_string(p));
      testdecomp::Decomposition whole(testdecomp::SevenByNineFixture(count), 0, count);
      testdecomp::Decomposition expected(testdecomp::SevenByNineFixture(count), p, count);
      const int nrows = whole.nrows(), ncols = whole.ncols();
      testdecomp::TestGrid halo(nrows, ncols, 1, nrows, kNodata);
      const auto own = expected.ownRows();
      mpidivision::MarkHaloCells(whole.regions().data(), kNodata, p, own.first, own.second, nrows, ncols, halo.data());
      const int first = own.first > 1 ? own.first - 1 : own.first;
      const int last = own.second < nrows ? own.second + 1 : own.second;
      const auto list = mpidivision::HaloReceiveList(halo.data(), whole.regions().data(), first, last, ncols);
      EXPECT_EQ(list, expected.haloReceive());
      for (const StripRecord& r : list) EXPECT_LE(r.firstColumn + r.count - 1, ncols) << "row " << r.row;
    }
  }
}

// Row 3 of the 3-process fixture ends with a run of process 1 at the last
// column and row 4 starts with one: two records, not one running on into the
// next row ({3, 5, 9, 1} would overrun the row in every halo exchange).
TEST(HaloReceiveList, RestartsTheRunAtEveryRow) {
  testdecomp::Decomposition whole(testdecomp::SevenByNineFixture(3), 0, 3);
  testdecomp::TestGrid halo(7, 9, 1, 7, kNodata);
  mpidivision::MarkHaloCells(whole.regions().data(), kNodata, 2, 1, 3, 7, 9, halo.data());
  const auto list = mpidivision::HaloReceiveList(halo.data(), whole.regions().data(), 1, 4, 9);
  const std::vector<StripRecord> expected = {{3, 5, 5, 1}, {4, 1, 4, 1}};
  EXPECT_EQ(list, expected);
}

TEST(HaloReceiveList, GapBetweenCellsOfOnePeerGivesOneStretchedRecord) {
  // Row 2 holds process 1 on both sides of a gap (column 3 touches nothing
  // of process 0), so the record spans columns 1..5.
  testdecomp::Decomposition whole({"0 . . . 0", "1 1 1 1 1"}, 0, 2);
  testdecomp::TestGrid halo(2, 5, 1, 2, kNodata);
  mpidivision::MarkHaloCells(whole.regions().data(), kNodata, 0, 1, 1, 2, 5, halo.data());
  EXPECT_EQ(halo[2][3], kNodata);
  const auto list = mpidivision::HaloReceiveList(halo.data(), whole.regions().data(), 1, 2, 5);
  const std::vector<StripRecord> expected = {{2, 1, 5, 1}};
  EXPECT_EQ(list, expected);
}

// A zone grid whose nodata lies beyond the int range (a broken header)
// leaves every halo cell at that nodata: no peer, no record.
TEST(HaloReceiveList, NodataBeyondTheIntRangeIsNoPeer) {
  const double nodata = 2147483648.0;
  testdecomp::TestGrid regions(2, 3, 1, 2, nodata);
  testdecomp::TestGrid halo(2, 3, 1, 2, nodata);
  halo[2][2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(mpidivision::HaloReceiveList(halo.data(), regions.data(), 1, 2, 3).empty());
}

TEST(DescriptorRows, MatchTheDecompositionBuilder) {
  for (int count : {1, 2, 3}) {
    testdecomp::Decomposition whole(testdecomp::SevenByNineFixture(count), 0, count);
    for (int p = 0; p < count; ++p) {
      testdecomp::Decomposition expected(testdecomp::SevenByNineFixture(count), p, count);
      for (int r = expected.ownRows().first; r <= expected.ownRows().second; ++r) {
        std::vector<double> row(10, 0.0);
        if (p == 0) mpidivision::WriteRootDescriptor(whole.regions()[r], kNodata, 9, row.data());
        else mpidivision::WriteOwnDescriptor(whole.regions()[r], p, 9, row.data());
        EXPECT_EQ(row, std::vector<double>(expected.descriptors()[r], expected.descriptors()[r] + 10))
            << "processes " << count << ", process " << p << ", row " << r;
      }
    }
  }
}

namespace {

class LocalDivision : public ::testing::Test {
 protected:
  LocalDivision() { pool.Allocate(); }

  std::unique_ptr<DivisionDefaults> Make() {
    std::int32_t status = -1;
    auto object = std::make_unique<DivisionDefaults>(status, log, "absent.ctl.intern", pool.Handle());
    EXPECT_EQ(status, 0);
    return object;
  }

  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"diag.xml", 4};
  GridPool pool;
};

}  // namespace

// The local programs: one region, no halo, all links on process 0, no speed
// file, benchmark or [unsatzon_model] (the control file does not even exist).
TEST_F(LocalDivision, PutsEveryCellInRegionZeroAndEveryLinkOnProcessZero) {
  testsupport::WriteFile("MpiSpeedFactor.dat", "not a number\n");
  const CellValues zone = divisiontest::ZoneFromText(testdecomp::SevenByNineFixture(3));
  const CellValues dem = divisiontest::Filled(7, 9, [](int r, int c) { return 1000.0 - 10 * r - c; });
  const CellValues links = divisiontest::Filled(7, 9, [](int r, int c) { return c == 4 && r <= 4 ? 5.0 : kNodata; });
  auto object = Make();
  object->Load(zone, &dem, &links);
  object->Divide();

  EXPECT_EQ(object->GridCount(), 4);
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 9; ++c) EXPECT_EQ(object->Regions()[r][c], zone[r][c] == kNodata ? kNodata : 0.0);
  EXPECT_EQ(object->OwnRows(), std::make_pair(1, 7));
  EXPECT_TRUE(object->HaloSend().empty());
  EXPECT_TRUE(object->HaloReceive().empty());
  EXPECT_EQ(object->CellCounts(), (std::vector<std::int64_t>{43, 0}));
  ASSERT_EQ(object->Links().size(), 1u);  // (3,4) is nodata in the zone grid
  EXPECT_EQ(object->Links()[0]->cellCount, 3);
  EXPECT_EQ(object->Links()[0]->linkProcess, 0);
  ASSERT_EQ(object->SendTable().size(), 1u);
  EXPECT_EQ(object->SendTable()[0].size(), 3u);
  EXPECT_EQ(object->ReceiveTable()[0].size(), 3u);
  // The root descriptor rows are those the exchange walks.
  testdecomp::Decomposition expected(testdecomp::SevenByNineFixture(1), 0, 1);
  for (int r = 1; r <= 7; ++r)
    for (int k = 0; k <= 9; ++k) EXPECT_EQ(object->Helper()[r][k], expected.descriptors()[r][k]) << r << "," << k;

  const std::string text = console.Text();
  EXPECT_NE(text.find("MPI regular cells: 40\nMPI river cells: 3"), std::string::npos) << text;
  EXPECT_NE(text.find("MPI num cells: 40 for instance: 0"), std::string::npos) << text;
  EXPECT_NE(text.find(" + link cells: 3 for river link 5"), std::string::npos) << text;
  EXPECT_NE(text.find("        total: 43 for instance 0"), std::string::npos) << text;
  EXPECT_EQ(text.find("MPI wtime"), std::string::npos) << text;
  EXPECT_EQ(text.find("performance weight"), std::string::npos) << text;
  EXPECT_EQ(text.find("numLinks"), std::string::npos) << text;
  object->Release();
}

TEST_F(LocalDivision, OrdersLinkCellsByElevationDescendingAndLinksBySize) {
  const CellValues zone = divisiontest::Filled(3, 3, [](int, int) { return 1.0; });
  // Link 2: cells at 500, 700, 600 m; link 9: four cells, so it comes first.
  const CellValues dem = divisiontest::Filled(3, 3, [](int r, int c) { return r == 1 ? 400.0 + 100 * (c == 2 ? 3 : c == 3 ? 2 : 1) : 50.0; });
  const CellValues links = divisiontest::Filled(3, 3, [](int r, int) { return r == 1 ? 2.0 : r == 2 ? 9.0 : kNodata; });
  CellValues withFourth = links;
  withFourth[3][1] = 9.0;
  auto object = Make();
  object->Load(zone, &dem, &withFourth);
  object->Divide();
  ASSERT_EQ(object->Links().size(), 2u);
  EXPECT_EQ(object->Links()[0]->id, 9);
  const auto& cells = *object->Links()[1]->GetCells();
  ASSERT_EQ(cells.size(), 3u);
  const double elevations[3] = {700.0, 600.0, 500.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cells[i].elevation, elevations[i]);
    EXPECT_EQ(cells[i].indexInLink, i);
  }
  // Equal elevations keep row-major order.
  const auto& equal = *object->Links()[0]->GetCells();
  EXPECT_EQ(equal[0].row, 2);
  EXPECT_EQ(equal[0].column, 1);
  EXPECT_EQ(equal[3].row, 3);
  object->Release();
}

TEST_F(LocalDivision, WritesTheRegionGridAsMPIRegions_0) {
  auto object = Make();
  object->Load(divisiontest::ZoneFromText({". 1 1", "1 1 ."}));
  object->Divide();
  object->WriteAscii();
  object->WriteProcessRegionGrid();
  const std::string text = testsupport::ReadFile("MPIRegions_0");
  EXPECT_NE(text.find("ncols"), std::string::npos) << text;
  EXPECT_NE(text.find("-9999\t0\t0\n0\t0\t-9999\n"), std::string::npos) << text;
  object->Release();
}

TEST_F(LocalDivision, FullPoolIsCode12) {
  const CellValues zone = divisiontest::Filled(2, 2, [](int, int) { return 1.0; });
  auto object = Make();
  object->Load(zone);
  // Positions up to 997 taken: the third grid would need the pool-full slot.
  for (int slot = 3; slot <= 997; ++slot) pool.Entries()[slot].fileName = "x";
  try {
    object->Divide();
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 12);
  }
  EXPECT_NE(console.Text().find("when trying to create MPI-Regions: no free grid found in memory (at "
                                "position 1000)"),
            std::string::npos)
      << console.Text();
  for (int slot = 3; slot <= 997; ++slot) pool.Entries()[slot].fileName.reset();
  object->Release();
}

// Link numbers are the cell values truncated to int; a value beyond that
// range is no link number and ends the run instead of an undefined cast.
TEST_F(LocalDivision, RiverLinkValueBeyondTheIntRangeEndsTheRunWithCode1) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int code;
    std::int32_t link;  // when accepted
  };
  const Case cases[] = {{2147483647.9, 0, 2147483647}, {2147483648.0, 1, 0}, {1e19, 1, 0}, {inf, 1, 0}, {0.5, 0, 0}};
  for (const Case& c : cases) {
    const CellValues zone = divisiontest::Filled(2, 2, [](int, int) { return 1.0; });
    const CellValues links = divisiontest::Filled(2, 2, [&](int r, int col) { return r == 2 && col == 1 ? c.value : kNodata; });
    auto object = Make();
    object->Load(zone, nullptr, &links);
    int code = 0;
    try {
      object->Divide();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << c.value;
    if (code == 0) {
      ASSERT_EQ(object->Links().size(), 1u) << c.value;
      EXPECT_EQ(object->Links()[0]->id, c.link) << c.value;
    } else {
      EXPECT_NE(console.Text().find("the grid \"river_links\" holds " + (std::ostringstream() << c.value).str() +
                                    " at row 2, col 1; river link numbers end at 2147483647"),
                std::string::npos)
          << console.Text();
    }
    object->Release();
  }
}
