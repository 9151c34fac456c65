// The sunshine of the day through the storage state file: a model that
// reads the section written in the middle of a day ends that day with the
// same mean as the model that ran on; a section that does not fit the run is
// refused; a state without it starts from 0.5, with a WARNING.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "et_fixture.h"

namespace {

using ettest::DefaultRows;
using ettest::EtRun;
using ettest::Section;

std::string StatePath(const char* name) {
  return std::string(::testing::TempDir()) + "verdunst_state_" + name + "_" + std::to_string(::getpid()) + ".txt";
}

// Wendling's method on hourly steps, the sunshine of every lit hour given.
std::unique_ptr<EtRun> HourlyRun(double sunshine) {
  auto run = std::make_unique<EtRun>(Section(DefaultRows(3), "60"));
  run->Settings().minToIntEnd = 60.0;
  run->Fill("sunshine_duration", sunshine);
  run->Build();
  return run;
}

void Hours(EtRun& run, std::int64_t first, std::int64_t last) {
  for (std::int64_t hour = first; hour <= last; ++hour) run.model->CalcPotentialET(0, hour, 21, 6, 2020);
}

TEST(EtState, DaySummedBeforeTheStateEndsWithTheSameMean) {
  const std::string path = StatePath("noon");
  auto whole = HourlyRun(0.3);
  ASSERT_EQ(whole->error, 0) << whole->Console();
  const auto [r, c] = whole->OwnBasinCell();
  Hours(*whole, 0, 12);
  whole->model->WriteState(path, nullptr);
  // The afternoon is sunnier: a continued run that lost the morning's sum
  // would end the day with the afternoon's mean alone.
  whole->Fill("sunshine_duration", 0.9);
  Hours(*whole, 13, 23);

  auto continued = HourlyRun(0.9);
  ASSERT_EQ(continued->error, 0) << continued->Console();
  continued->model->ReadState(path);
  Hours(*continued, 13, 23);
  EXPECT_EQ(continued->Grid("SSDTemp")[r][c], whole->Grid("SSDTemp")[r][c]);
  EXPECT_GT(whole->Grid("SSDTemp")[r][c], 0.3);
  EXPECT_LT(whole->Grid("SSDTemp")[r][c], 0.9);
  EXPECT_FALSE(continued->ConsoleHas("has no section [evapotranspiration]"));
  std::remove(path.c_str());
}

TEST(EtState, SectionOfAnotherBasinIsRefused) {
  const std::string path = StatePath("other");
  std::ofstream(path) << "[evapotranspiration]\n0 0 (sunshine of the day: summing, lit steps)\n"
                         "1 (cells: row column SSDTemp)\n1 1 0.4\n\n";
  auto run = HourlyRun(0.3);
  ASSERT_EQ(run->error, 0) << run->Console();
  try {
    run->model->ReadState(path);
    ADD_FAILURE() << "read";
  } catch (int code) {
    EXPECT_EQ(code, 71);
  }
  std::remove(path.c_str());
}

TEST(EtState, StateWithoutTheSectionStartsFromTheDefaultWithAWarning) {
  const std::string path = StatePath("older");
  std::ofstream(path) << "[landuse_parameters]\n1 6 2020 (day, month and year of the land-use parameters)\n\n";
  auto run = HourlyRun(0.3);
  ASSERT_EQ(run->error, 0) << run->Console();
  run->model->ReadState(path);
  const auto [r, c] = run->OwnBasinCell();
  EXPECT_EQ(run->Grid("SSDTemp")[r][c], 0.5);
  EXPECT_TRUE(run->ConsoleHas("WARNING: storage content file " + path +
                              " has no section [evapotranspiration]: the relative sunshine of the night steps"))
      << run->Console();
  std::remove(path.c_str());
}

}  // namespace
