#pragma once
// A meteorological input built over the pool fixture from a section of its
// control file, the way the application builds one, with the code a failed
// construction threw.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "meteo/meteoint.h"
#include "support/meteokit/pool_fixture.h"
#include "thread_counts.h"

// The input with the sums of its statistics table in view.
class InputUnderTest : public meteointerpol {
 public:
  using meteointerpol::meteointerpol;
  const ZoneRecord& ZoneSums(int zone) const { return zoneRecords_[static_cast<std::size_t>(zone)]; }
  using meteointerpol::anisotropyRatio_;
  using meteointerpol::constructionFault_;
  using meteointerpol::anisotropySlope_;
  using meteointerpol::lookupTables_;
  using meteointerpol::LookupIndex;
  using meteointerpol::meshSpacingX_;
  using meteointerpol::meshSpacingY_;
};

// Lines 4 to 18 of a section.
inline std::string CommonLines(const std::string& statistics = "stat.txt 0") {
  return "result.asc\n0\n1.0\n" + statistics + "\n9999\n2\n0.5\n3000\n0\n1\n-99\n-99\n99\n99\n0\n";
}

struct Built {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"", 4};
  std::unique_ptr<meteokit::PoolFixture> pool;
  std::unique_ptr<InputUnderTest> input;
  int code = 0;
  int slot = 0;

  explicit Built(const std::string& section, SubmodelSettings (*adjust)(SubmodelSettings) = nullptr,
                 meteokit::PoolOptions options = {}, void (*prepare)(meteokit::PoolFixture&) = nullptr,
                 const char* name = "temperature") {
    options.extraSections = section;
    pool = std::make_unique<meteokit::PoolFixture>(log, 1, options);
    if (prepare) prepare(*pool);
    SubmodelSettings settings = pool->Settings();
    if (adjust) settings = adjust(settings);
    slot = FirstFreeGridSlot(pool->GridPoolArray());
    std::int32_t error = -1;
    try {
      input = std::make_unique<InputUnderTest>(error, log, nullptr, 0, name, slot, 0.0, settings);
    } catch (int thrown) {
      code = thrown;
      EXPECT_EQ(error, thrown);  // stored and thrown
    }
  }
  ~Built() {
    if (input) input->Release();
  }
  ModelDate Date() {
    ModelDate d;
    input->CurrentRecordDate(d.minute, d.hour, d.day, d.month, d.year);
    return d;
  }
};

// The result grid of the step of 1 June 2020, 01:00, computed with 1 and
// with 4 threads.
inline std::array<std::vector<double>, 2> StepWithOneAndFourThreads(Built& b) {
  return WithOneAndFourThreads([&] {
    b.input->Interpolate(0, 1, 1, 6, 2020);
    double** result = b.pool->Slot(b.slot).data;
    std::vector<double> cells;
    for (int r = 1; r <= b.pool->Rows(); ++r)
      for (int c = 1; c <= b.pool->Columns(); ++c) cells.push_back(result[r][c]);
    return cells;
  });
}
