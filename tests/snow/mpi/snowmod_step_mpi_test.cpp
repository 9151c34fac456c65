// The snow step on 1, 2 and 3 processes: the cells each process computes,
// gathered on process 0, are bitwise the same for a division by rows and a
// division in which every row holds cells of several processes.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../snow_fixture.h"

namespace {

using snowtest::InDomain;
using snowtest::kColumns;
using snowtest::kNodata;

std::vector<std::string> Regions(int processCount) {
  if (processCount >= 3) return {". . . . . .", ". 2 2 1 1 .", ". 1 1 0 0 .", ". 0 0 0 2 .", ". . . . . ."};
  if (processCount == 2) return {". . . . . .", ". 1 1 1 1 .", ". 0 0 1 1 .", ". 0 0 0 0 .", ". . . . . ."};
  return {". . . . . .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". . . . . ."};
}
// Neighbouring cells of a row belong to different processes.
std::vector<std::string> Interleaved(int processCount) {
  if (processCount >= 3) return {". . . . . .", ". 0 1 2 0 .", ". 1 2 0 1 .", ". 2 0 1 2 .", ". . . . . ."};
  if (processCount == 2) return {". . . . . .", ". 0 1 0 1 .", ". 1 0 1 0 .", ". 0 1 0 1 .", ". . . . . ."};
  return Regions(1);
}

// Runs three steps of method 3 and returns the bits of the output grids at
// every basin cell this process computes, the smallest int64 elsewhere,
// combined over the processes on process 0.
std::vector<std::int64_t> StepBits(const std::vector<std::string>& regions) {
  snowtest::WriteSection(snowtest::DefaultRows(3));
  snowtest::SnowRun run(regions);
  auto cell = [](double v) { return [v](int r, int c) { return InDomain(r, c) ? v * (1.0 + 0.1 * r) - 0.3 * c : kNodata; }; };
  run.domain.AddGrid("precipitation.asc", "precipitation", cell(2.0));
  run.domain.AddGrid("temperature.asc", "temperature", cell(1.0));
  run.domain.AddGrid("wind.asc", "wind_speed", cell(3.0));
  snowtest::SnowProbe* model = run.Build();
  EXPECT_EQ(run.error, 0) << run.log.Console();
  std::vector<std::int64_t> bits;
  if (model == nullptr) return bits;
  model->BindSnowInputs(0);
  const auto [first, last] = run.domain.HeldRows();
  double** solid = model->grids_[schneemodellklasse::kSolidStorage].rows;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= kColumns; ++c) solid[r][c] = InDomain(r, c) ? 4.0 * r + c : kNodata;
  for (int day = 10; day < 13; ++day) model->SnowTimestep(0, 12, day, 3, 2001);

  for (int id : {schneemodellklasse::kSolidStorage, schneemodellklasse::kLiquidStorage,
                 schneemodellklasse::kSnowcoverOutflow, schneemodellklasse::kSnowAge,
                 schneemodellklasse::kSnowFraction, schneemodellklasse::kRainFraction})
    snowtest::AppendOwnCellBits(bits, model->grids_[id].rows, run.domain);
  exchange::ReduceToRoot(bits.data(), static_cast<int>(bits.size()), exchange::Reduction::kMax);
  return bits;
}

TEST(SnowStepMpi, GatheredCellsDoNotDependOnTheDivision) {
  const std::vector<std::int64_t> divided = StepBits(Regions(exchange::Size()));
  const std::vector<std::int64_t> interleaved = StepBits(Interleaved(exchange::Size()));
  if (exchange::Rank() != 0) return;
  ASSERT_EQ(divided.size(), interleaved.size());
  EXPECT_EQ(divided, interleaved);
  std::size_t computed = 0;
  for (std::int64_t v : divided) computed += v != std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(computed, 6u * 12u);  // six grids of the 12 basin cells
}

}  // namespace
