// Row-strip exchange between real MPI processes, on 1, 2 and 3 processes
// with the same fixture family; process 0's serial grid is the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../decomposition_builder.h"
#include "../domain_object.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/exchange_limits.h"
#include "framework/gridpool.h"
#include "framework/modelobj.h"
#include "support/test_support.h"

using testdecomp::CellValue;
using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestGrid;
using testdecomp::TestStack;

namespace {

constexpr double kUntouched = -1.5;
constexpr int kLevels = 3;

// A model object that holds one process's division tables, with "MPIRegions"
// and "MPIHelper" in its pool the way start-up registers them.
using DividedObject = DomainObject;

class StripExchange : public ::testing::Test {
 protected:
  StripExchange()
      : rank_(exchange::Rank()),
        size_(exchange::Size()),
        d_(testdecomp::SevenByNineFixture(size_), rank_, size_),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)),
        object_(*log_, d_) {}

  TestGrid Grid(double fill) { return TestGrid(d_.nrows(), d_.ncols(), d_.firstRow(), d_.lastRow(), fill); }
  TestStack Stack(double fill) {
    return TestStack(d_.nrows(), d_.ncols(), kLevels, d_.firstRow(), d_.lastRow(), fill);
  }
  bool Own(int r, int c) const { return d_.Region(r, c) == rank_; }
  // Every cell this process holds, row by row.
  template <typename Check>
  void ForHeldCells(Check check) {
    for (int r = d_.firstRow(); r <= d_.lastRow(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c) check(r, c);
  }

  int rank_, size_;
  Decomposition d_;
  std::unique_ptr<DiagnosticsLog> log_;
  DividedObject object_;
};

}  // namespace

// Process 0 scatters its serial grid; each process then changes its own cells
// and the gathers bring exactly those values back, bit for bit.
TEST_F(StripExchange, ScatterThenGatherReproducesEveryCellOnProcessZero) {
  TestGrid grid = Grid(kUntouched);
  if (rank_ == 0) ForHeldCells([&](int r, int c) { grid[r][c] = CellValue(r, c); });
  object_.ScatterGridStrips(0, grid.data());
  ForHeldCells([&](int r, int c) {
    if (rank_ == 0) return;
    ASSERT_EQ(grid[r][c], Own(r, c) ? CellValue(r, c) : kUntouched) << r << "," << c;
  });
  // Values only the owner can know.
  ForHeldCells([&](int r, int c) {
    if (Own(r, c)) grid[r][c] = CellValue(r, c) + rank_ / 3.0;
  });
  double** gathered = object_.GatherGridStrips(0, grid.data());
  if (rank_ == 0 && size_ > 1) {
    ASSERT_NE(gathered, nullptr);
    for (int r = 1; r <= d_.nrows(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c)
        ASSERT_EQ(gathered[r][c], d_.Valid(r, c) ? CellValue(r, c) + d_.Region(r, c) / 3.0 : kNodata)
            << r << "," << c;
    object_.FreeMatrix(gathered, 1, d_.nrows(), 1, d_.ncols());
  } else {
    EXPECT_EQ(gathered, nullptr);
  }
  object_.GatherGridStripsInPlace(0, grid.data());
  if (rank_ == 0) {
    ForHeldCells([&](int r, int c) {
      ASSERT_EQ(grid[r][c], d_.Valid(r, c) ? CellValue(r, c) + d_.Region(r, c) / 3.0 : CellValue(r, c));
    });
  }
}

// Stacks of four levels take the same way through the pool entry.
TEST_F(StripExchange, StackScatterGatherAndSyncKeepAllLevels) {
  TestStack stack = Stack(kUntouched);
  if (rank_ == 0)
    ForHeldCells([&](int r, int c) {
      for (int k = 0; k <= kLevels; ++k) stack[r][c][k] = CellValue(r, c, k);
    });
  object_.RegisterGrid(3, "stack", nullptr, stack.data(), kLevels, "teststack", 0, d_.firstRow(), d_.lastRow());
  object_.MPIScatterStack(3, nullptr);
  ForHeldCells([&](int r, int c) {
    for (int k = 0; k <= kLevels; ++k) {
      const double expected = rank_ == 0 || Own(r, c) ? CellValue(r, c, k) : kUntouched;
      ASSERT_EQ(stack[r][c][k], expected) << r << "," << c << "," << k;
      if (Own(r, c)) stack[r][c][k] += rank_ * 1000.0;
    }
  });
  double*** gathered = object_.MPIGatherStack(3, nullptr);
  object_.MPISyncStack(3, nullptr);
  object_.ReleaseGrid(3);
  if (rank_ != 0) {
    EXPECT_EQ(gathered, nullptr);
    return;
  }
  for (int r = 1; r <= d_.nrows(); ++r)
    for (int c = 1; c <= d_.ncols(); ++c)
      for (int k = 0; k <= kLevels; ++k) {
        const double changed = CellValue(r, c, k) + d_.Region(r, c) * 1000.0;
        ASSERT_EQ(stack[r][c][k], d_.Valid(r, c) ? changed : CellValue(r, c, k));
        if (size_ > 1) {
ASSERT_EQ(gathered[r][c][k], d_.Valid(r, c) ? changed : kNodata);}
      }
  if (size_ == 1) {
EXPECT_EQ(gathered, nullptr);}
  object_.Free3DMatrix(gathered, 1, d_.nrows());
}

TEST_F(StripExchange, ScatterStackWithoutLevelCountFailsWith1010) {
  TestStack stack = Stack(0.0);
  testing::internal::CaptureStdout();
  int code = 0;
  try {
    object_.MPIScatterStack(0, stack.data());
  } catch (int thrown) {
    code = thrown;
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1010);
  if (rank_ == 0) {
    EXPECT_NE(console.find("no level-count given as (optional) parameter to MPIScatterStack. Please report to the "
                           "author."),
              std::string::npos)
        << console;
  }
  // An explicit 0 is a one-level stack and moves.
  TestStack flat(d_.nrows(), d_.ncols(), 0, d_.firstRow(), d_.lastRow(), kUntouched);
  if (rank_ == 0) ForHeldCells([&](int r, int c) { flat[r][c][0] = CellValue(r, c); });
  object_.MPIScatterStack(0, flat.data(), 0);
  ForHeldCells([&](int r, int c) {
    if (Own(r, c)) {
ASSERT_EQ(flat[r][c][0], CellValue(r, c));}
  });
}

// After the exchange every halo cell holds its owner's value; own cells and
// everything else stay. Whole, split-phase and stack forms agree.
TEST_F(StripExchange, HaloCellsTakeTheirOwnersValues) {
  TestGrid whole = Grid(kUntouched), split = Grid(kUntouched);
  TestStack stack = Stack(kUntouched);
  ForHeldCells([&](int r, int c) {
    if (!Own(r, c)) return;
    whole[r][c] = split[r][c] = CellValue(r, c);
    for (int k = 0; k <= kLevels; ++k) stack[r][c][k] = CellValue(r, c, k);
  });
  object_.RegisterGrid(3, "stack", nullptr, stack.data(), kLevels, "teststack", 0, d_.firstRow(), d_.lastRow());
  object_.ExchangeHaloStrips(0, whole.data());
  object_.PostStripReceives(0, split.data());
  object_.PostStripSends(0, split.data());
  object_.WaitStripRequests(0);
  object_.ExchangeStackHaloStrips(3, 0, nullptr);
  object_.ReleaseGrid(3);
  ForHeldCells([&](int r, int c) {
    const bool known = Own(r, c) || d_.IsHalo(r, c);
    ASSERT_EQ(whole[r][c], known ? CellValue(r, c) : kUntouched) << r << "," << c;
    ASSERT_EQ(split[r][c], whole[r][c]);
    for (int k = 0; k <= kLevels; ++k) ASSERT_EQ(stack[r][c][k], known ? CellValue(r, c, k) : kUntouched);
  });
}

// Far more than 1000 halo records: every row of a tall grid is split between
// processes by column (not the start-up order, so no strip walks here).
TEST(StripExchangeLarge, HaloExchangeWithThousandsOfRecordsCompletes) {
  const int rank = exchange::Rank(), size = exchange::Size();
  // From 3 processes on, one column each from the highest down, at least 4 columns.
  std::string row = size == 1 ? "0 0 0 0" : size == 2 ? "1 1 0 0" : "";
  for (int column = 0; size >= 3 && column < std::max(size, 4); ++column)
    row += (column == 0 ? "" : " ") + std::to_string(std::max(size - 1 - column, 0));
  std::vector<std::string> rows(1200, row);
  Decomposition d(rows, rank, size);
  ProcessDivision view = d.View();
  if (size > 1) {
EXPECT_GT(d.haloSend().size() + d.haloReceive().size(), 1000u);}
  TestGrid grid(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), kUntouched);
  for (int r = 1; r <= d.nrows(); ++r)
    for (int c = 1; c <= d.ncols(); ++c)
      if (d.Region(r, c) == rank) grid[r][c] = CellValue(r, c);
  exchange::ExchangeHaloStrips(view, grid.data());
  exchange::StripRequests requests;
  exchange::PostStripReceives(view, grid.data(), requests);
  exchange::PostStripSends(view, grid.data(), requests);
  EXPECT_EQ(requests.Pending(), d.haloSend().size() + d.haloReceive().size());
  exchange::WaitStripRequests(requests);
  for (int r = 1; r <= d.nrows(); ++r)
    for (int c = 1; c <= d.ncols(); ++c) {
      const bool known = d.Region(r, c) == rank || d.IsHalo(r, c);
      ASSERT_EQ(grid[r][c], known ? CellValue(r, c) : kUntouched) << r << "," << c;
    }
}

// Fields 1, 2 (and 5 when asked) are summed on process 0; its fields 3 and
// 4 stay its own even though every process sends different ones.
TEST_F(StripExchange, ZoneRecordReductionSumsOnlyTheSumFields) {
  const int n = 2;
  auto fill = [&](std::vector<double>& rec, int p) {
    for (int i = 0; i <= n; ++i) {
      double* r = &rec[i * 5];
      r[0] = 1.0 + p + i;
      r[1] = 0.5 * (p + 1) + i;
      r[2] = 100.0 * (p + 1) + i;
      r[3] = 0.25 * (p + 1);
      r[4] = 8.0 * (p + 1) + i;
    }
  };
  for (bool sumFifth : {false, true}) {
    std::vector<double> records(5 * (n + 1)), own(5 * (n + 1));
    fill(records, rank_);
    fill(own, rank_);
    object_.ReduceZoneRecords(records.data(), n, sumFifth);
    if (rank_ != 0) {
      EXPECT_EQ(records, own);
      continue;
    }
    std::vector<double> expected = own, other(5 * (n + 1));
    for (int p = 1; p < size_; ++p) {
      fill(other, p);
      for (int i = 0; i <= n; ++i) {
        expected[i * 5] += other[i * 5];
        expected[i * 5 + 1] += other[i * 5 + 1];
        if (sumFifth) expected[i * 5 + 4] += other[i * 5 + 4];
      }
    }
    EXPECT_EQ(records, expected) << "sum fifth field " << sumFifth;
  }
}

TEST_F(StripExchange, ZoneRecordBroadcastKeepsReceiversCodeAndArea) {
  std::vector<double> records = {1.0 + rank_, 2.0 + rank_, 30.0 + rank_, 0.5 + rank_, 5.0 + rank_,
                                 6.0 + rank_, 7.0 + rank_, 80.0 + rank_, 0.25 + rank_, 9.0 + rank_};
  object_.BroadcastZoneRecords(records.data(), 1);
  EXPECT_EQ(records, (std::vector<double>{1.0, 2.0, 30.0 + rank_, 0.5 + rank_, 5.0, 6.0, 7.0, 80.0 + rank_,
                                          0.25 + rank_, 9.0}));
}

// Packed region lists: scatter from process 0, change on the owners, gather
// back into the value grid and into a separate output grid; in one message
// per region and in pieces of 3 cells, as lists beyond an int count go.
class RegionCellLists : public StripExchange, public ::testing::WithParamInterface<std::int64_t> {
 protected:
  void SetUp() override {
    StripExchange::SetUp();
    formerPiece_ = exchange::LargestPiece();
    if (GetParam() > 0) exchange::LargestPiece() = GetParam();
  }
  void TearDown() override {
    exchange::LargestPiece() = formerPiece_;
    StripExchange::TearDown();
  }
  std::int64_t formerPiece_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Pieces, RegionCellLists, ::testing::Values(std::int64_t{0}, std::int64_t{3}));

TEST_P(RegionCellLists, RoundTrip) {
  TestGrid values = Grid(kUntouched), mask = Grid(kNodata);
  ForHeldCells([&](int r, int c) {
    if (d_.Valid(r, c) && (r + c) % 3 != 0) mask[r][c] = 1.0;
    if (rank_ == 0) values[r][c] = CellValue(r, c);
  });
  // The mask selects fewer cells than the regions hold: counts follow the mask.
  std::vector<std::int64_t> counts(size_ + 1, 0);
  for (int r = 1; r <= d_.nrows(); ++r)
    for (int c = 1; c <= d_.ncols(); ++c)
      if (d_.Valid(r, c) && (r + c) % 3 != 0) ++counts[static_cast<int>(d_.Region(r, c))];
  object_.RegisterGrid(3, "values", values.data(), nullptr, 0, "values", 0, d_.firstRow(), d_.lastRow());
  object_.RegisterGrid(4, "mask", mask.data(), nullptr, 0, "mask", 0, d_.firstRow(), d_.lastRow());
  object_.ScatterRegionCells(3, 4, counts.data());
  const auto masked = [&](int r, int c) { return mask[r][c] > kNodata; };
  ForHeldCells([&](int r, int c) {
    if (rank_ == 0) return;
    ASSERT_EQ(values[r][c], Own(r, c) && masked(r, c) ? CellValue(r, c) : kUntouched) << r << "," << c;
    if (Own(r, c) && masked(r, c)) values[r][c] += 0.5 * rank_;
  });
  TestGrid out = Grid(kUntouched);
  object_.GatherRegionCells(3, 4, counts.data(), out.data());
  if (rank_ == 0) {
    ForHeldCells([&](int r, int c) {
      const double expected = masked(r, c) ? CellValue(r, c) + 0.5 * d_.Region(r, c) : kUntouched;
      ASSERT_EQ(out[r][c], size_ > 1 || !exchange::IsMpiBuild() ? expected : kUntouched) << r << "," << c;
      ASSERT_EQ(values[r][c], CellValue(r, c));  // unchanged with out given
    });
  }
  object_.GatherRegionCells(3, 4, counts.data(), nullptr);
  if (rank_ == 0) {
    ForHeldCells([&](int r, int c) {
      ASSERT_EQ(values[r][c], masked(r, c) ? CellValue(r, c) + 0.5 * d_.Region(r, c) : CellValue(r, c));
    });
  }
  object_.ReleaseGrid(4);
  object_.ReleaseGrid(3);
}

// A three-column row has no room after its first pair. With two processes
// process 0's first pair in row 1 is the other process's run, so both move
// that strip and then stop with 120.
TEST(StripExchangeOverflow, ThreeColumnGridStopsEveryProcessWith120) {
  const int rank = exchange::Rank(), size = exchange::Size();
  if (size != 2) GTEST_SKIP() << "needs exactly two processes";
  Decomposition d({"1 1 1", "0 0 0"}, rank, size);
  TestGrid grid(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), rank == 0 ? 7.0 : kUntouched);
  testing::internal::CaptureStdout();
  int code = 0;
  {
    DiagnosticsLog log("diag.xml", 4);
    try {
      exchange::ScatterGridStrips(d.View(), grid.data(), log);
    } catch (int thrown) {
      code = thrown;
    }
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 120);
  if (rank == 1) {
EXPECT_EQ(grid[1][3], 7.0);}  // the strip before the check arrived
  if (rank == 0) {
    EXPECT_NE(console.find("MPI-Regions: to much strips to be stored in a grid row in row 1"), std::string::npos)
        << console;
  }
}

// A process that could run ahead of its partner (the others in a gather,
// process 0 in a scatter) waits in each transfer until the partner has taken
// it, instead of leaving its strips of transfer after transfer in the
// partner's memory; the values of every round still arrive. The side that
// lags sleeps before each round and notes when it starts it; the other side
// notes when its round ended, which must be after every start.
TEST_F(StripExchange, ProcessAheadWaitsForTheLaggingOneInEveryRound) {
  if (size_ < 2) GTEST_SKIP() << "needs processes to run ahead of";
  enum class Transfer { kGatherGrid, kScatterGrid, kGatherStack, kScatterStack };
  const Transfer transfers[] = {Transfer::kGatherGrid, Transfer::kScatterGrid, Transfer::kGatherStack,
                                Transfer::kScatterStack};
  constexpr int kRounds = 12;
  const auto now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  const ProcessDivision view = d_.View();
  for (const Transfer transfer : transfers) {
    SCOPED_TRACE(static_cast<int>(transfer));
    const bool gather = transfer == Transfer::kGatherGrid || transfer == Transfer::kGatherStack;
    const bool stack = transfer == Transfer::kGatherStack || transfer == Transfer::kScatterStack;
    // In a gather process 0 lags, in a scatter the others.
    const bool lags = gather == (rank_ == 0);
    TestGrid grid = Grid(kUntouched);
    TestStack levels = Stack(kUntouched);
    const auto cell = [&](int r, int c, int k) -> double& { return stack ? levels[r][c][k] : grid[r][c]; };
    const int top = stack ? kLevels : 0;
    for (int round = 0; round < kRounds; ++round) {
      const bool sends = gather ? rank_ != 0 : rank_ == 0;
      ForHeldCells([&](int r, int c) {
        for (int k = 0; k <= top; ++k)
          cell(r, c, k) = sends && (rank_ == 0 || Own(r, c)) ? CellValue(r, c, k) + round : kUntouched;
      });
      double start = -1e300, end = 1e300;
      if (lags) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        start = now();
      }
      if (transfer == Transfer::kGatherGrid) exchange::GatherGridStrips(view, grid.data(), grid.data(), *log_);
      if (transfer == Transfer::kScatterGrid) exchange::ScatterGridStrips(view, grid.data(), *log_);
      if (transfer == Transfer::kGatherStack)
        exchange::GatherStackStrips(view, levels.data(), levels.data(), kLevels, *log_);
      if (transfer == Transfer::kScatterStack) exchange::ScatterStackStrips(view, levels.data(), kLevels, *log_);
      if (!lags) end = now();
      exchange::ReduceToAll(&start, 1, exchange::Reduction::kMax);
      exchange::ReduceToAll(&end, 1, exchange::Reduction::kMin);
      EXPECT_GE(end, start) << "round " << round;
      // What the receiving side got: every other process's own cells.
      if (sends) continue;
      ForHeldCells([&](int r, int c) {
        const bool moved = rank_ == 0 ? d_.Valid(r, c) && d_.Region(r, c) != 0 : Own(r, c);
        for (int k = 0; k <= top; ++k)
          ASSERT_EQ(cell(r, c, k), moved ? CellValue(r, c, k) + round : kUntouched) << r << "," << c << "," << k;
      });
    }
  }
}

TEST(ExchangePrimitives, BroadcastsReductionsPiecesAndFileRanges) {
  const int rank = exchange::Rank(), size = exchange::Size();
  std::int32_t ints[2] = {rank == 0 ? 11 : -1, rank == 0 ? 12 : -1};
  std::int64_t longs[1] = {rank == 0 ? (std::int64_t{1} << 40) : 0};
  double doubles[1] = {rank == 0 ? 0.1 : 0.0};
  char bytes[4] = {'x', 'x', 'x', 'x'};
  if (rank == 0) std::copy_n("abc", 4, bytes);
  exchange::Broadcast(ints, 2);
  exchange::Broadcast(longs, 1);
  exchange::Broadcast(doubles, 1);
  exchange::BroadcastBytes(bytes, 4);
  EXPECT_EQ(ints[1], 12);
  EXPECT_EQ(longs[0], std::int64_t{1} << 40);
  EXPECT_EQ(doubles[0], 0.1);
  EXPECT_STREQ(bytes, "abc");

  double values[3] = {1.0 * rank, -1.0 * rank, 1.0};
  exchange::ReduceToAll(values, 1, exchange::Reduction::kMax);
  exchange::ReduceToAll(values + 1, 1, exchange::Reduction::kMin);
  std::int64_t total = rank + 1;
  exchange::ReduceToRoot(&total, 1, exchange::Reduction::kSum);
  EXPECT_EQ(values[0], size - 1.0);
  EXPECT_EQ(values[1], 1.0 - size);
  EXPECT_EQ(total, rank == 0 ? std::int64_t{size} * (size + 1) / 2 : rank + 1);

  // Process 0 gets the pieces in the order of their keys (the reverse of the
  // process numbers), process 1's longer than one block, process 2's none.
  const std::string piece = rank == 1 ? std::string(exchange::kPieceBlockBytes * 2 + 3, 'b')
                                      : "p" + std::to_string(rank) + ";";
  const std::int64_t key = rank == 2 ? -1 : size - rank;
  std::string gathered;
  std::size_t largestBlock = 0;
  exchange::GatherPiecesInOrder(piece, key, [&](const char* bytes, std::size_t count) {
    gathered.append(bytes, count);
    largestBlock = std::max(largestBlock, count);
  });
  std::string expected;
  for (int p = size - 1; p >= 0; --p) {
    if (p == 2) continue;
    expected += p == 1 ? std::string(exchange::kPieceBlockBytes * 2 + 3, 'b') : "p" + std::to_string(p) + ";";
  }
  EXPECT_EQ(gathered, rank == 0 ? expected : "");
  EXPECT_LE(largestBlock, exchange::kPieceBlockBytes);
  testsupport::WriteShared("ranges.bin", "0123abcdefAB");
  char read[5] = {};
  EXPECT_EQ(exchange::ReadFileRange("ranges.bin", 2, read, 5), 5);
  EXPECT_EQ(std::string(read, 5), "23abc");
  char tail[8] = {};
  EXPECT_EQ(exchange::ReadFileRange("ranges.bin", 10, tail, 8), 2);
  EXPECT_EQ(exchange::ReadFileRange("missing.bin", 0, tail, 8), -1);
  EXPECT_GT(exchange::WallTime(), 0.0);
}

// Pieces made as they go reach process 0 whole and in key order, whatever
// sizes they are handed on in: one longer than the window of blocks in small
// and large parts, one of exactly two blocks (an empty block ends it), an
// empty one, and none where the key is negative (its maker is not called).
TEST(ExchangePrimitives, PiecesMadeAsTheyGoArriveWholeInKeyOrder) {
  const int rank = exchange::Rank(), size = exchange::Size();
  constexpr std::size_t kBlock = exchange::kPieceBlockBytes;
  auto content = [](int p, std::size_t i) { return static_cast<char>('a' + (p * 7 + static_cast<int>(i % 251)) % 26); };
  auto length = [&](int p) -> std::size_t {
    switch (p % 4) {
      case 1: return (exchange::kPieceWindowBlocks + 2) * kBlock + 5;
      case 2: return 2 * kBlock;
      case 3: return 0;
      default: return 17;
    }
  };
  auto keyOf = [&](int p) -> std::int64_t { return p == 3 && size > 3 ? -1 : size - p; };
  bool made = false;
  const exchange::PieceMaker make = [&](const exchange::PieceSink& put) {
    made = true;
    const std::size_t n = length(rank);
    std::string part;
    for (std::size_t i = 0; i < n;) {
      // Small parts, with one of three blocks in the middle of the long piece.
      const std::size_t take = std::min(n - i, i == 1000 ? 3 * kBlock : std::size_t{1000});
      part.clear();
      for (std::size_t j = i; j < i + take; ++j) part.push_back(content(rank, j));
      put(part.data(), part.size());
      i += take;
    }
  };
  std::string gathered;
  std::size_t largest = 0;
  exchange::GatherMadePiecesInOrder(keyOf(rank), make, [&](const char* bytes, std::size_t count) {
    gathered.append(bytes, count);
    largest = std::max(largest, count);
  });
  EXPECT_EQ(made, keyOf(rank) >= 0);
  std::string expected;
  for (int p = size - 1; p >= 0; --p) {
    if (keyOf(p) < 0) continue;
    for (std::size_t i = 0; i < length(p); ++i) expected.push_back(content(p, i));
  }
  if (rank == 0) {
    EXPECT_EQ(gathered.size(), expected.size());
    EXPECT_TRUE(gathered == expected);
    EXPECT_LE(largest, kBlock);
  } else {
    EXPECT_TRUE(gathered.empty());
  }
}
