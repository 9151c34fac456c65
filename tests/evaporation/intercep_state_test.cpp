// The snow canopy's temperature history through the storage state file: a
// model that reads the section back averages the same temperatures as the
// one that wrote it; a state without the section starts it empty, with a
// WARNING naming what it lacks.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "intercep_fixture.h"
#include "support/test_support.h"

namespace {

using ictest::DefaultRows;
using ictest::IcRun;
using ictest::InterceptionInputs;
using ictest::Section;

// The test's name and the process id keep tests and processes that run at the same time from
// sharing a file.
std::string StatePath(const char* name) {
  return std::string(::testing::TempDir()) + "intercep_state_" + name + "_" + std::to_string(::getpid()) + ".txt";
}

// Method 21 because the temperature history belongs to the snow canopy methods. IcRun can be
// neither copied nor moved, hence the pointer. The caller has to check error before using the
// model.
std::unique_ptr<IcRun> BuiltCanopy() {
  auto run = std::make_unique<IcRun>(Section(DefaultRows(21)), InterceptionInputs(21, 1));
  run->Build();
  return run;
}

TEST(InterceptionState, TemperatureHistoryReadBackAveragesTheSameHours) {
  auto first = BuiltCanopy();
  ASSERT_EQ(first->error, 0) << first->Et().Console();
  const auto [r, c] = first->Et().OwnBasinCell();
  double** temperature = first->Et().Grid("temperature");
  // Hours 1 to 3 give -0.5, 1.0 and 2.5, so the mean is 1.0. Each step needs a new hour, as the
  // history takes one grid per hour.
  for (int hour = 1; hour <= 3; ++hour) {
    temperature[r][c] = -2.0 + 1.5 * hour;
    first->model->CalcInterception(0, hour, 10, 6, 2021);
  }
  const double mean = first->model->temperatureHistory_->CellMean(r, c);
  ASSERT_EQ(first->model->temperatureHistory_->Count(), 3);
  const std::string path = StatePath("whole");
  first->model->WriteState(path, nullptr);

  auto second = BuiltCanopy();
  ASSERT_EQ(second->error, 0) << second->Et().Console();
  // Empty before the read, so the three grids found afterwards can only come from the file.
  EXPECT_EQ(second->model->temperatureHistory_->Count(), 0);
  second->model->ReadState(path);
  const GridStack& history = *second->model->temperatureHistory_;
  ASSERT_EQ(history.Count(), 3);
  EXPECT_EQ(history.MaximumSize(), first->model->temperatureHistory_->MaximumSize());
  EXPECT_EQ(history.CellMean(r, c), mean);  // written at full precision
  EXPECT_FALSE(second->Et().ConsoleHas("has no section [interception_model]"));
  std::remove(path.c_str());
}

// Writes a valid state, swaps one temperature in its text and expects ReadState() to throw the
// integer 71.
TEST(InterceptionState, TemperatureThatNoAirHoldsEndsTheReadWith71) {
  auto first = BuiltCanopy();
  ASSERT_EQ(first->error, 0) << first->Et().Console();
  const auto [r, c] = first->Et().OwnBasinCell();
  first->Et().Grid("temperature")[r][c] = 4.5;
  first->model->CalcInterception(0, 1, 10, 6, 2021);
  const std::string path = StatePath("impossible");
  first->model->WriteState(path, nullptr);
  std::string text = testsupport::ReadFile(path);
  // The line breaks on both sides make the search match a whole "row column value" line, not the
  // tail of a longer one.
  const std::string cell = "\n" + std::to_string(r) + " " + std::to_string(c) + " 4.5\n";
  const std::size_t at = text.find(cell);
  ASSERT_NE(at, std::string::npos) << text;
  // Below absolute zero, not a number, and infinite: the last two need more than a plain
  // comparison with the lower bound.
  for (const char* value : {"-300", "nan", "inf"}) {
    // Starts from the untouched text each time, so the position found above stays valid.
    std::string changed = text;
    changed.replace(at, cell.size(), "\n" + std::to_string(r) + " " + std::to_string(c) + " " + value + "\n");
    testsupport::WriteFile(path, changed);
    auto second = BuiltCanopy();
    ASSERT_EQ(second->error, 0) << second->Et().Console();
    // Stays 0 if nothing is thrown, which then fails the comparison with 71.
    int code = 0;
    try {
      second->model->ReadState(path);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 71) << value;
    EXPECT_TRUE(second->Et().ConsoleHas(path + ", [interception_model], air temperature of the last day: " + value +
                                        " is outside -273.15 to inf"))
        << second->Et().Console();
  }
  std::remove(path.c_str());
}

TEST(InterceptionState, StateWithoutTheSectionStartsEmptyWithAWarning) {
  const std::string path = StatePath("older");
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(path) << "[unsatzon_model_v2]\n60 (time step)\n\n";
  auto run = BuiltCanopy();
  ASSERT_EQ(run->error, 0) << run->Et().Console();
  // Has to return without throwing: a missing section costs the history, not the run.
  run->model->ReadState(path);
  EXPECT_EQ(run->model->temperatureHistory_->Count(), 0);
  EXPECT_TRUE(run->Et().ConsoleHas("WARNING: storage content file " + path +
                                   " has no section [interception_model]: the snow canopy's temperature history"))
      << run->Et().Console();
  std::remove(path.c_str());
}

}  // namespace
