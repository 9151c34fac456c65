#pragma once
// The radiation correction built over the pool fixture from its section, the
// way the application builds it, with test cells of known slope and aspect.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/gridpool.h"
#include "meteo/expokorr.h"
#include "support/meteokit/pool_fixture.h"

struct SectionValues {
  std::string moduleSwitch = "1";
  std::string step = "60";
  std::string method = "3";
  std::string scaling = "2";
  std::string interval = "1";
  std::string splits = "1";
};

inline std::string Section(const SectionValues& v) {
  return "[radiation_correction]\n" + v.moduleSwitch + "   switch\n" + v.step + "  time step\n" + v.method +
         "   method\ntkorr.asc   name\n0   write code\n" + v.scaling + "   k\nexkorr.asc\n0\nshadow.asc\n0\n" +
         v.interval + "   every N-th step\n" + v.splits + "   sub-steps\n";
}

// Latitude 47 N, reference meridian 7.125 degrees east of the longitude, no
// time shift: on 21 June the equation of time is -0.025 h, so clock 12:30 is
// true solar noon.
inline void NoonGeometry(SubmodelSettings& s) {
  s.latitude = 47.0;
  s.longitude = 7.875;
  s.referenceMeridian = 15.0;
  s.timeShift = 0.0;
  s.minToIntEnd = 0.0;
}

// Basin cells of the fixture used as test cells.
struct Cell {
  int r, c;
};
constexpr Cell kFlat{5, 1}, kSouth{5, 2}, kNorth{5, 3}, kEast{5, 4}, kSteepNorth{5, 5}, kSteepEast{5, 6};

struct Corrected {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"", 4};
  std::unique_ptr<meteokit::PoolFixture> pool;
  std::unique_ptr<expokorrklasse> model;
  int code = 0;

  explicit Corrected(const SectionValues& values, const std::function<void(SubmodelSettings&)>& adjust = NoonGeometry,
                     const std::function<void(Corrected&)>& prepare = {}, meteokit::PoolOptions options = {},
                     int processCount = 1) {
    options.extraSections = Section(values);
    pool = std::make_unique<meteokit::PoolFixture>(log, processCount, options);
    pool->AddGrid("temperature", 10.0);
    SetSlope(kFlat, 0.0, 0.0);
    SetSlope(kSouth, 20.0, 180.0);
    SetSlope(kNorth, 20.0, 0.0);
    SetSlope(kEast, 20.0, 90.0);
    SetSlope(kSteepNorth, 80.0, 0.0);
    SetSlope(kSteepEast, 85.0, 90.0);
    if (prepare) prepare(*this);
    SubmodelSettings settings = pool->Settings();
    if (adjust) adjust(settings);
    std::int32_t error = -1;
    model = std::make_unique<expokorrklasse>(error, log, nullptr, 0, "radiation_correction", settings);
    code = error;
  }
  ~Corrected() {
    if (model) model->Release();
  }
  double** Grid(const char* name) const {
    const int slot = pool->FindGrid(name);
    return slot != 0 ? pool->Slot(slot).data : nullptr;
  }
  double At(const char* name, Cell cell) const { return Grid(name)[cell.r][cell.c]; }
  // Cells of rows the grid does not hold on this process are left alone.
  void Set(const char* name, Cell cell, double value) {
    const GridPoolEntry& entry = pool->Slot(pool->FindGrid(name));
    if (cell.r >= entry.firstRow && cell.r <= entry.lastRow) entry.data[cell.r][cell.c] = value;
  }
  void SetSlope(Cell cell, double slope, double aspect) {
    Set("slope_angle", cell, slope);
    Set("slope_aspect", cell, aspect);
  }
  // Every basin cell of a grid.
  void Fill(const char* name, double value) {
    for (int r = 1; r <= pool->Rows(); ++r)
      for (int c = 1; c <= pool->Columns(); ++c)
        if (pool->InBasin(r, c)) Set(name, {r, c}, value);
  }
  void Step(int hour, int day = 21) { model->CalcRadiationCorrection(0, hour, day, 6, 2020); }
};

// A ridge of 1500 m across column 7; at 07:00 the sun (about 6 h solar time)
// stands low in the east, so the slopes west of it lie in its shadow.
inline void EastRidge(Corrected& c) {
  for (int r = 1; r <= c.pool->Rows(); ++r)
    if (c.pool->InBasin(r, 7)) c.Set("[elevation_model]", {r, 7}, 1500.0);
}

