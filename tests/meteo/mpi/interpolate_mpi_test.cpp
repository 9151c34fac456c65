// The interpolated grid of a meteorological input does not depend on the
// division: gathered on process 0 it equals, bit for bit, the grid that one
// undivided input computes over the same domain.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/exchange.h"
#include "meteo/meteoint.h"
#include "support/meteokit/pool_fixture.h"
#include "support/meteokit/station_file.h"
#include "support/test_support.h"

namespace {

// Builds the input of the section over this process's division and over
// the whole domain and compares the gathered grids for three steps.
void ExpectGatheredEqualsUndivided(const std::string& name, const std::string& section,
                                   const std::vector<meteokit::Station>& stations) {
  const int processes = exchange::Size();
  const int rank = exchange::Rank();
  testsupport::OnProcessZeroAlone([&] {
    meteokit::StationFileLayout stationFile;
    stationFile.stations = stations;
    stationFile.records = meteokit::HourlyRecords(3, 2020, 6, 1, 1, static_cast<int>(stations.size()),
                                           [](int k, int s) { return 2.5 * s - k; });
    testsupport::WriteFile("st.txt", meteokit::StationFileText(stationFile));
  });
  meteokit::PoolOptions options;
  options.extraSections = section;
  DiagnosticsLog log("", 4);
  meteokit::PoolFixture divided(log, processes, options);
  meteokit::PoolFixture whole(log, 1, options);
  double** grids[2] = {nullptr, nullptr};
  meteokit::PoolFixture* pools[2] = {&divided, &whole};
  std::unique_ptr<meteointerpol> inputs[2];
  int slots[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    pools[k]->AddGrid("ScalingGrid_" + name, 0.75);
    slots[k] = FirstFreeGridSlot(pools[k]->GridPoolArray());
    std::int32_t error = -1;
    inputs[k] = std::make_unique<meteointerpol>(error, log, nullptr, 0, name, slots[k], 0.0, pools[k]->Settings());
    ASSERT_EQ(error, 0);
    grids[k] = pools[k]->Slot(slots[k]).data;
  }
  const bool fitted = inputs[0]->method() == 10 || inputs[0]->method() == 11;
  for (int hour = 1; hour <= 3; ++hour) {
    SCOPED_TRACE(hour);
    for (int k = 0; k < 2; ++k) {
      if (fitted) inputs[k]->RegressFromStations(0);
      inputs[k]->Interpolate(0, hour, 1, 6, 2020);
    }
    divided.HoldWholeOnRoot(slots[0]);
    if (rank == 0) {
      int values = 0;
      for (int r = 1; r <= divided.Rows(); ++r)
        for (int c = 1; c <= divided.Columns(); ++c) {
          if (!divided.InBasin(r, c)) continue;
          EXPECT_EQ(grids[0][r][c], grids[1][r][c]) << r << "," << c;
          if (grids[1][r][c] > 0.0) ++values;
        }
      EXPECT_GT(values, 10);  // cells with a value
    }
    for (int k = 0; k < 2; ++k) inputs[k]->ReadNextDate();
  }
  for (int k = 0; k < 2; ++k) inputs[k]->Release();
}

TEST(InterpolationDivision, GatheredResultEqualsTheUndividedOne) {
  const double x = meteokit::PoolFixture::kXll, y = meteokit::PoolFixture::kYll;
  // Anisotropic IDW, scaled, limited, two scenario points and a scaling grid.
  ExpectGatheredEqualsUndivided(
      "precipitation",
      "[precipitation]\n1\nst.txt\nnone.rgr\nresult.asc\n0\n1.3\nstat.txt 0\n9999\n2\n0.5\n500\n25\n0.6\n-1\n-1\n6\n"
      "6\n1\n2\n2\n3500100 5200100 1 1 1 1 1 1.1 1.2 1 1 1 1 1\n3500800 5200600 2 2 2 2 2 2 2 2 2 2 2 2\n",
      {{x + 130, y + 610, 0}, {x + 720, y + 95, 0}, {x + 455, y + 333, 0}, {x + 1400, y + 800, 0}});
}

TEST(InterpolationDivision, ElevationMethodsGatherToTheUndividedResult) {
  const double x = meteokit::PoolFixture::kXll, y = meteokit::PoolFixture::kYll;
  // Stations around the cells' elevations and an inversion between them,
  // more than three, so that the trend plane takes part.
  const std::vector<meteokit::Station> stations = {{x + 130, y + 610, 380},  {x + 720, y + 95, 455},
                                                       {x + 455, y + 333, 520},  {x + 1400, y + 800, 610},
                                                       {x - 300, y + 200, 700}};
  const std::string rest = "\nresult.asc\n0\n1.0\nstat.txt 0\n9999\n2\n0.5\n800\n0\n1\n-99\n-99\n99\n99\n0\n";
  for (const char* method : {"11\nst.txt\n450 900 20 1 5 -0.006", "10\nst.txt\n450 900 20 0 0",
                             "12\nst.txt\n-0.0065 450 0.002 P-type"}) {
    SCOPED_TRACE(method);
    ExpectGatheredEqualsUndivided("temperature", std::string("[temperature]\n") + method + rest, stations);
  }
}

TEST(InterpolationDivision, MeshMethodsGatherToTheUndividedResult) {
  const double x = meteokit::PoolFixture::kXll, y = meteokit::PoolFixture::kYll;
  // A 4 x 4 mesh turned by 10 degrees that ends inside the grid: cells in a
  // quadrangle or with a spline value and cells that take the IDW value, on
  // every process.
  std::vector<meteokit::Station> stations;
  const double c = std::cos(10.0 * 3.14159265358979 / 180.0), s = std::sin(10.0 * 3.14159265358979 / 180.0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const double u = -200.0 + 300.0 * i, v = -200.0 + 260.0 * j;
      stations.push_back({x + u * c - v * s, y + u * s + v * c, 500.0});
    }
  const std::string rest = "none.rgr\nresult.asc\n0\n1.0\nstat.txt 0\n9999\n2\n0.5\n800\n0\n1\n-99\n-99\n99\n99\n0\n";
  for (const char* method : {"5\nst.txt\n", "6\nst.txt\nst.txt\n", "7\nst.txt\n", "8\nst.txt\nst.txt\n"}) {
    SCOPED_TRACE(method);
    ExpectGatheredEqualsUndivided("temperature", std::string("[temperature]\n") + method + rest, stations);
  }
}

}  // namespace
