// The end of the snow step on 1, 2 and 3 processes: slides on process 0,
// the glacier evaluation with its gathers and scatters, and the recount of
// the subbasin shares give every cell the same bits whichever process holds
// which rows, and on 2 and 3 processes the bits of the run on one.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "../snow_fixture.h"

namespace {

using snowtest::InDomain;
using snowtest::kColumns;
using snowtest::kNodata;
using S = schneemodellklasse;

class EvaluatedProbe : public snowtest::SnowProbe {
 public:
  using SnowProbe::SnowProbe;
  using schneemodellklasse::minToIntEndHours_;
};

// Whole rows per process: a row of six columns has no room for the strip
// descriptors of two processes.
std::vector<std::string> Regions(int processCount) {
  if (processCount >= 3) return {". . . . . .", ". 2 2 2 2 .", ". 1 1 1 1 .", ". 0 0 0 0 .", ". . . . . ."};
  if (processCount == 2) return {". . . . . .", ". 1 1 1 1 .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". . . . . ."};
  return {". . . . . .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". . . . . ."};
}
// The same rows in another order of the processes.
std::vector<std::string> Permuted(int processCount) {
  if (processCount >= 3) return {". . . . . .", ". 0 0 0 0 .", ". 2 2 2 2 .", ". 1 1 1 1 .", ". . . . . ."};
  if (processCount == 2) return {". . . . . .", ". 0 0 0 0 .", ". 1 1 1 1 .", ". 0 0 0 0 .", ". . . . . ."};
  return Regions(1);
}

// Eight hourly steps over the glacier evaluation at the end of 15 September;
// the bits of the snow and glacier grids at every cell this process computes
// (the smallest int64 elsewhere), combined on process 0.
std::vector<std::int64_t> EndStepBits(int method, const std::vector<std::string>& regions) {
  std::vector<std::string> iceFirn = snowtest::IceFirnRows(11);
  snowtest::WriteSection(snowtest::DefaultRows(method), snowtest::Section("[ice_firn]", iceFirn));
  snowtest::SnowRun run(regions);
  auto cell = [](double v) {
    return [v](int r, int c) { return InDomain(r, c) ? v * (1.0 + 0.1 * r) - 0.3 * c : kNodata; };
  };
  run.domain.AddGrid("precipitation.asc", "precipitation", cell(2.0));
  run.domain.AddGrid("temperature.asc", "temperature", cell(1.0));
  run.domain.AddGrid("wind.asc", "wind_speed", cell(3.0));
  run.domain.AddGrid("humidity.asc", "air_humidity", [](int r, int c) { return InDomain(r, c) ? 0.7 : kNodata; });
  run.domain.AddGrid("radiation.asc", "AspectCorrectedGlobalRadiation", cell(60.0));
  auto fraction = [](int r, int c) { return InDomain(r, c) ? (c == 2 ? 1.0 : (c == 3 && r == 3 ? 0.5 : 0.0)) : kNodata; };
  run.domain.AddGrid("glacier.asc", "GlacierizedCells", fraction);
  run.domain.AddGrid("codes.asc", "GlacierCodes", [&](int r, int c) { return fraction(r, c) > 0.0 ? 7.0 : kNodata; });
  auto* model = run.Build<EvaluatedProbe>();
  EXPECT_EQ(run.error, 0) << run.log.Console();
  std::vector<std::int64_t> bits;
  if (model == nullptr || run.error != 0) return bits;
  model->BindSnowInputs(0);
  model->minToIntEndHours_ = 1.0;
  const auto [first, last] = run.domain.HeldRows();
  double** solid = model->grids_[S::kSolidStorage].rows;
  double** total = model->grids_[S::kTotalStorage].rows;
  // Packs deep enough on the right to become glacier at the evaluation.
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= kColumns; ++c)
      if (InDomain(r, c)) solid[r][c] = total[r][c] = c >= 4 ? 1400.0 + 100.0 * r : 20.0 * r + c;
  try {
    for (int step = 0; step < 8; ++step) {
      const int day = step < 4 ? 15 : 16, hour = (20 + step) % 24;
      model->SnowTimestep(0, hour, day, 9, 2001);
      model->SnowEndOfStep(0, hour, day, 9, 2001);
    }
  } catch (int code) {
    ADD_FAILURE() << "code " << code << "\n" << run.log.Console();
    exchange::Abort(code);
  }

  std::vector<double**> grids;
  for (S::SnowGridId id : {S::kSolidStorage, S::kLiquidStorage, S::kTotalStorage, S::kInputMass, S::kMobileMass,
                           S::kDeposition, S::kSnowcoverOutflow})
    grids.push_back(model->grids_[id].rows);
  for (S::GlacierGridId id : {S::kMassBalance, S::kOldMassBalance, S::kTotalOnGlacier, S::kSolidOnGlacier,
                              S::kFirnTotal, S::kFractionOld, S::kCodesOld})
    grids.push_back(model->glacierGrids_[id].rows);
  grids.push_back(run.domain.Grid("GlacierizedCells"));
  grids.push_back(run.domain.Grid("GlacierCodes"));
  for (double** grid : grids) snowtest::AppendOwnCellBits(bits, grid, run.domain);
  // The glacier shares of the subbasins, from process 0.
  for (const auto& share : model->subbasinGlacierShare_) {
    std::int64_t value = 0;
    std::memcpy(&value, &share.glacierSum, sizeof value);
    bits.push_back(exchange::Rank() == 0 ? value : std::numeric_limits<std::int64_t>::min());
    bits.push_back(exchange::Rank() == 0 ? share.hasGlacier : std::numeric_limits<std::int64_t>::min());
  }
  exchange::ReduceToRoot(bits.data(), static_cast<int>(bits.size()), exchange::Reduction::kMax);
  return bits;
}

// The bits of the run on one process, which the runs on 2 and 3 processes
// compare with theirs: ctest's wrapper (serial_bits_first.sh) makes them in a
// directory of its own just before. "" when no directory is given.
std::string SerialBitsFile(int method) {
  const char* dir = std::getenv("TARVEL_SNOW_SERIAL_BITS_DIR");
  if (dir == nullptr || *dir == '\0') return "";
  return std::string(dir) + "/snow_endstep_method" + std::to_string(method) + ".bits";
}

TEST(SnowEndOfStepMpi, GatheredGridsDoNotDependOnTheDivisionOrTheProcessCount) {
  for (int method : {6, 7, 12}) {
    const std::vector<std::int64_t> divided = EndStepBits(method, Regions(exchange::Size()));
    const std::vector<std::int64_t> permuted = EndStepBits(method, Permuted(exchange::Size()));
    if (exchange::Rank() != 0) continue;
    ASSERT_FALSE(divided.empty()) << method;
    EXPECT_EQ(divided, permuted) << "method " << method;
    // The deep packs of subbasin 2 became its first glacier.
    EXPECT_EQ(divided.back(), 1) << method;
    std::size_t computed = 0;
    for (std::int64_t v : divided) computed += v != std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(computed, 16u * 12u + 6u) << method;  // 16 grids of the 12 basin cells, 3 subbasin shares
    const std::size_t bytes = divided.size() * sizeof(std::int64_t);
    if (SerialBitsFile(method).empty()) {
      if (exchange::Size() > 1)
        std::printf("[   NOTE   ] not compared with one process: TARVEL_SNOW_SERIAL_BITS_DIR is not set\n");
      continue;
    }
    if (exchange::Size() == 1) {
      std::ofstream out(SerialBitsFile(method), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(divided.data()), static_cast<std::streamsize>(bytes));
      EXPECT_TRUE(out.good()) << SerialBitsFile(method);
      continue;
    }
    std::ifstream in(SerialBitsFile(method), std::ios::binary);
    std::vector<std::int64_t> serial(divided.size() + 1);
    in.read(reinterpret_cast<char*>(serial.data()), static_cast<std::streamsize>(bytes + sizeof(std::int64_t)));
    ASSERT_EQ(static_cast<std::size_t>(in.gcount()), bytes)
        << SerialBitsFile(method) << ": the run on one process writes it";
    serial.pop_back();
    EXPECT_EQ(divided, serial) << "method " << method << " on " << exchange::Size() << " processes";
  }
}

}  // namespace
