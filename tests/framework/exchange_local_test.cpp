#include "framework/exchange.h"

#include <gtest/gtest.h>

TEST(LocalExchange, IsOneProcessWithoutMpi) {
  EXPECT_FALSE(exchange::IsMpiBuild());
  EXPECT_EQ(exchange::Rank(), 0);
  EXPECT_EQ(exchange::Size(), 1);
  exchange::Barrier();
}
