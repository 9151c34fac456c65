// The per-subbasin glacier shares on 1, 2 and 3 processes: process 0 counts
// the whole grids and every process receives the same table.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../snow_fixture.h"

namespace {

using snowtest::InDomain;
using snowtest::kNodata;

std::vector<std::string> Regions(int processCount) {
  if (processCount >= 3) return {". . . . . .", ". 2 2 2 2 .", ". 1 1 1 1 .", ". 0 0 0 0 .", ". . . . . ."};
  if (processCount == 2) return {". . . . . .", ". 1 1 1 1 .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". . . . . ."};
  return {". . . . . .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". . . . . ."};
}

TEST(GlacierShareMpi, EveryProcessHoldsProcessZerosTable) {
  snowtest::WriteSection(snowtest::DefaultRows(1), snowtest::Section("[ice_firn]", snowtest::IceFirnRows(11)));
  snowtest::SnowRun run(Regions(exchange::Size()));
  // Glacier on rows 2 and 3 of subbasin 1 (other processes' rows with 2 or 3 processes).
  auto fraction = [](int r, int c) {
    if (!InDomain(r, c)) return kNodata;
    if (c == 2 && r == 2) return 0.75;
    if (c == 3 && r == 3) return 1.2;
    return 0.0;
  };
  run.domain.AddGrid("glac.asc", "GlacierizedCells", fraction);
  run.domain.AddGrid("codes.asc", "GlacierCodes",
                     [&](int r, int c) { return InDomain(r, c) && fraction(r, c) > 0.0 ? 7.0 : kNodata; });
  snowtest::SnowProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.log.Console();
  auto share = model->subbasinGlacierShare_;
  ASSERT_EQ(share.size(), 3u);
  EXPECT_TRUE(share[1].hasGlacier);
  EXPECT_DOUBLE_EQ(share[1].glacierSum, 1.75);
  EXPECT_DOUBLE_EQ(share[1].freeSum, 6.0 - 1.75);
  EXPECT_FALSE(share[2].hasGlacier);
  EXPECT_EQ(share[2].glacierSum, 0.0);
  // The doubles are bit-identical to process 0's.
  std::vector<double> values;
  for (const auto& record : share) values.insert(values.end(), {record.glacierSum, record.freeSum});
  std::vector<double> root = values;
  exchange::Broadcast(root.data(), static_cast<int>(root.size()));
  EXPECT_EQ(std::memcmp(root.data(), values.data(), values.size() * sizeof(double)), 0);
}

}  // namespace
