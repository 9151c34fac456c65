// Run only by failed_check_ends_every_process.sh: a check fails on the last
// process alone, which then leaves its test while the others wait in a
// collective call that it never makes.

#include <gtest/gtest.h>

#include <cstdint>

#include "framework/exchange.h"

TEST(FailedCheckOnOneProcess, DISABLED_EndsEveryProcessWithItsMessage) {
  const bool last = exchange::Rank() == exchange::Size() - 1;
  ASSERT_FALSE(last) << "deliberate failure on process " << exchange::Rank();
  std::int64_t value = 1;
  exchange::ReduceToAll(&value, 1, exchange::Reduction::kMax);
}
