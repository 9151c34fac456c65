#include "framework/exchange.h"
#include "framework/exchange_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(LocalExchange, IsOneProcessWithoutMpi) {
  EXPECT_FALSE(exchange::IsMpiBuild());
  EXPECT_EQ(exchange::Rank(), 0);
  EXPECT_EQ(exchange::Size(), 1);
  exchange::Barrier();
}

// The one process sends to itself: each receive takes the send of its tag,
// sends of other processes never arrive, and a send longer than its receive
// ends the run.
TEST(LocalExchange, DoubleTransfersCopyTheSendsToItself) {
  const std::vector<double> first{1.5, -9999.0, std::nan("")};
  const std::vector<double> second{7.0};
  std::vector<double> a(3, 0.0), b(2, 0.0), c(1, 0.0);
  exchange::DoubleTransfers transfers;
  transfers.PostSend(first.data(), 3, 0, 0);
  transfers.PostSend(second.data(), 1, 0, 5);
  transfers.PostSend(second.data(), 1, 1, 0);
  transfers.PostReceive(b.data(), 2, 0, 5);
  transfers.PostReceive(a.data(), 3, 0, 0);
  transfers.PostReceive(c.data(), 1, 1, 0);
  transfers.WaitAll();
  EXPECT_EQ(a[0], 1.5);
  EXPECT_EQ(a[1], -9999.0);
  EXPECT_TRUE(std::isnan(a[2]));
  EXPECT_EQ(b, (std::vector<double>{7.0, 0.0}));
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EXIT(
      {
        exchange::DoubleTransfers longer;
        std::vector<double> small(2);
        longer.PostSend(first.data(), 3, 0, 0);
        longer.PostReceive(small.data(), 2, 0, 0);
        longer.WaitAll();
      },
      testing::ExitedWithCode(1), "truncated");
}

// Rows as tags: every row of any grid gives a tag MPI must accept (0..32767),
// rows up to the guaranteed limit keep their number, row tags never give
// 0, and rows of one tag lie a whole fold apart.
TEST(MessageLimits, RowTagsFitTheGuaranteedTagLimit) {
  struct Case {
    int row, tag;
  };
  for (const Case& c : {Case{1, 1}, Case{32766, 32766}, Case{32767, 32767}, Case{32768, 1}, Case{65534, 32767},
                        Case{65535, 1}, Case{2147483647, 2147483647 % 32767 == 0 ? 32767 : 2147483647 % 32767}}) {
    EXPECT_EQ(exchange::FittingTag(c.row), c.tag) << c.row;
    EXPECT_GE(exchange::FittingTag(c.row), 1) << c.row;
    EXPECT_LE(exchange::FittingTag(c.row), exchange::kLargestTag) << c.row;
  }
  EXPECT_EQ(exchange::FittingTag(0), 0);
}

// A count beyond an int goes in whole pieces that cover it once, in order.
TEST(MessageLimits, PiecesCoverTheCountInOrderAndEachFitsAnInt) {
  struct Case {
    std::int64_t count, largest, pieces;
  };
  for (const Case& c : {Case{0, 5, 0}, Case{1, 5, 1}, Case{5, 5, 1}, Case{6, 5, 2}, Case{11, 3, 4},
                        Case{std::int64_t{INT_MAX} * 3 + 7, INT_MAX / 8, 25}}) {
    std::int64_t next = 0, pieces = 0;
    exchange::ForEachPiece(c.count, c.largest, [&](std::int64_t offset, int size) {
      EXPECT_EQ(offset, next) << c.count;
      EXPECT_GE(size, 1);
      EXPECT_LE(size, c.largest);
      next += size;
      ++pieces;
    });
    EXPECT_EQ(next, c.count);
    EXPECT_EQ(pieces, c.pieces) << c.count << " by " << c.largest;
  }
}
