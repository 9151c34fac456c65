// Sums over processes: whichever process holds which addends, the exact
// reduction gives the same bytes, where plain sums of the processes' partial
// sums do not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/exactsum.h"
#include "framework/exchange.h"

namespace {

bool SameBytes(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Large values that cancel and small ones beside them: the small ones are
// lost or kept depending on which large value they meet first.
const std::vector<double> kValues = {1e16, 1.0, 1.0, 1e16, -1e16, 0.1, 3.0, -1e16, 1.0, -0.1, 0.7, 1e-3};

// Value i of key i % 2 goes to the process the split names.
struct Split {
  const char* what;
  int (*owner)(int index, int processes);
};
const Split kSplits[] = {
    {"all on the last process", [](int, int processes) { return processes - 1; }},
    {"in turn", [](int index, int processes) { return index % processes; }},
    {"first value apart", [](int index, int processes) { return index == 0 ? 0 : processes - 1; }},
    {"blocks", [](int index, int processes) { return index * processes / static_cast<int>(kValues.size()); }},
};

TEST(ExactSumMpi, ReductionDoesNotDependOnWhichProcessHoldsWhat) {
  const int rank = exchange::Rank(), processes = exchange::Size();
  ExactSum whole[2];
  for (std::size_t i = 0; i < kValues.size(); ++i) whole[i % 2] += kValues[i];
  std::vector<double> plainTotals;
  for (const Split& split : kSplits) {
    SCOPED_TRACE(split.what);
    for (const bool toAll : {false, true}) {
      ExactSum sums[2];
      double plain[2] = {0.0, 0.0};
      for (std::size_t i = 0; i < kValues.size(); ++i) {
        if (split.owner(static_cast<int>(i), processes) != rank) continue;
        sums[i % 2] += kValues[i];
        plain[i % 2] += kValues[i];
      }
      exchange::ReduceExactSums(sums, 2, toAll);
      exchange::ReduceToAll(plain, 2, exchange::Reduction::kSum);
      plainTotals.push_back(plain[0]);
      if (rank == 0 || toAll) {
        for (int k = 0; k < 2; ++k) EXPECT_TRUE(SameBytes(sums[k].Value(), whole[k].Value())) << "key " << k;
      }
    }
  }
  EXPECT_TRUE(SameBytes(whole[0].Value(), 5.0 + 0.7));
  // With more than one process the plain sums differ between the splits.
  if (processes > 1) {
    EXPECT_NE(*std::min_element(plainTotals.begin(), plainTotals.end()),
              *std::max_element(plainTotals.begin(), plainTotals.end()));
  }
}

}  // namespace
