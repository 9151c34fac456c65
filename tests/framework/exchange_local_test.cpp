#include "framework/exchange.h"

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
