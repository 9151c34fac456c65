#include "framework/threadshare.h"

#include <gtest/gtest.h>

namespace {

// Processes on one node share its cores without oversubscribing; a process
// bound to fewer cores keeps to them; there is always one thread at least.
TEST(ThreadsPerProcess, SharesTheNodeCoresAmongItsProcesses) {
  const struct {
    int own, node, processes, threads;
  } cases[] = {
      {8, 8, 1, 8},  // alone: every core
      {8, 8, 2, 4},  // two unbound processes on 8 cores
      {4, 4, 2, 2},  // both under taskset -c 2-5
      {8, 8, 3, 2},  // a remainder core stays free
      {4, 8, 2, 4},  // bound to 4 cores each
      {1, 2, 2, 1},  // bound to one core each
      {2, 8, 2, 2},  // bound to 2 of the 8
      {4, 4, 8, 1},  // more processes than cores
      {1, 1, 1, 1},
      {0, 0, 0, 1},  // nothing known: one thread
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThreadsPerProcess(c.own, c.node, c.processes), c.threads)
        << c.own << " own, " << c.node << " on the node, " << c.processes << " processes";
  }
}

}  // namespace
