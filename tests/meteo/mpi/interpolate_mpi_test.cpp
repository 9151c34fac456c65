// The interpolated grid of a meteorological input does not depend on the
// division: gathered on process 0 it equals, bit for bit, the grid that one
// undivided input computes over the same domain.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/exchange.h"
#include "meteo/meteoint.h"
#include "support/meteokit/pool_fixture.h"
#include "support/meteokit/station_file.h"
#include "support/test_support.h"

namespace {

TEST(InterpolationDivision, GatheredResultEqualsTheUndividedOne) {
  const int processes = exchange::Size();
  const int rank = exchange::Rank();
  if (rank == 0) {
    meteokit::StationFileSpec spec;
    const double x = meteokit::PoolFixture::kXll, y = meteokit::PoolFixture::kYll;
    spec.stations = {{x + 130, y + 610, 0}, {x + 720, y + 95, 0}, {x + 455, y + 333, 0}, {x + 1400, y + 800, 0}};
    spec.records = meteokit::HourlyRecords(3, 2020, 6, 1, 1, 4, [](int k, int s) { return 2.5 * s - k; });
    testsupport::WriteFile("st.txt", meteokit::StationFileText(spec));
  }
  exchange::Barrier();
  // Anisotropic IDW, scaled, limited, two scenario points and a scaling grid.
  meteokit::PoolOptions options;
  options.extraSections =
      "[precipitation]\n1\nst.txt\nnone.rgr\nresult.asc\n0\n1.3\nstat.txt 0\n9999\n2\n0.5\n500\n25\n0.6\n-1\n-1\n6\n"
      "6\n1\n2\n2\n3500100 5200100 1 1 1 1 1 1.1 1.2 1 1 1 1 1\n3500800 5200600 2 2 2 2 2 2 2 2 2 2 2 2\n";
  DiagnosticsLog log("", 4);
  meteokit::PoolFixture divided(log, processes, options);
  meteokit::PoolFixture whole(log, 1, options);
  double** grids[2] = {nullptr, nullptr};
  meteokit::PoolFixture* pools[2] = {&divided, &whole};
  std::unique_ptr<meteointerpol> inputs[2];
  int slots[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    pools[k]->AddGrid("ScalingGrid_precipitation", 0.75);
    slots[k] = FirstFreeGridSlot(pools[k]->GridPoolArray());
    std::int32_t error = -1;
    inputs[k] = std::make_unique<meteointerpol>(error, log, nullptr, 0, "precipitation", slots[k], 0.0,
                                                pools[k]->Settings());
    ASSERT_EQ(error, 0);
    grids[k] = pools[k]->Slot(slots[k]).data;
  }
  for (int hour = 1; hour <= 3; ++hour) {
    SCOPED_TRACE(hour);
    for (int k = 0; k < 2; ++k) inputs[k]->Interpolate(0, hour, 1, 6, 2020);
    divided.GatherGridStripsInPlace(slots[0], nullptr);
    if (rank == 0) {
      int values = 0;
      for (int r = 1; r <= divided.Rows(); ++r)
        for (int c = 1; c <= divided.Columns(); ++c) {
          if (!divided.InBasin(r, c)) continue;
          EXPECT_EQ(grids[0][r][c], grids[1][r][c]) << r << "," << c;
          if (grids[1][r][c] > 0.0) ++values;
        }
      EXPECT_GT(values, 10);  // cells with a station in the radius
    }
    for (int k = 0; k < 2; ++k) inputs[k]->ReadNextDate();
  }
  for (int k = 0; k < 2; ++k) inputs[k]->Release();
}

}  // namespace
