/*
 * Checks the exchange functions for rank and size against MPI's own answers for the world
 * communicator.
 */
#include "framework/exchange.h"

#include <gtest/gtest.h>
#include <mpi.h>

TEST(MpiExchange, ReportsWorldRankAndSize) {
  int rank = -1, size = -1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  EXPECT_TRUE(exchange::IsMpiBuild());
  EXPECT_EQ(exchange::Rank(), rank);
  EXPECT_EQ(exchange::Size(), size);
  exchange::Barrier();
}
