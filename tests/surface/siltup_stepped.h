#pragma once
// A silting-up run over several steps on the test domain: two land uses (one
// tilled on the first day of the year), three soils, rain from dry to above
// the energy cap, and a snapshot of every grid the step writes.

#include <functional>
#include <string>
#include <vector>

#include "siltup_fixture.h"

namespace silttest {

// The built-in law with its default coefficients, written so that no 0 * inf
// arises on dry or untilled cells.
inline const std::string kBuiltInLawStatements =
    "SiltingUpExpressions {\n"
    "  Y=12.2*K^0.52*(100*L)^(-0.64);\n"
    "  X=65;\n"
    "  W=(P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05)))+(P>=76.2)*28.33;\n"
    "  Z=(O>0)*0.013*(100*L)^(-1.03)*K^0.7*(O+(O<=0))^(-0.19);\n"
    "  V=((X-Y)*EXP(-Z*Q)+Y)*R/60;\n"
    "}\n";

// Rain of the step per cell, mm: 0 (dry) to 100 (above the energy cap).
inline double RainOf(int r, int c) { return ((r * 7 + c * 3) % 6) * 20.0 + (r == 2 ? 0.04 : 0.0); }

inline SoilRecord Soil(double sand, double silt, double clay, double stones1) {
  SoilRecord soil;
  soil.sand = sand, soil.silt = silt, soil.clay = clay, soil.stones1 = stones1;
  return soil;
}

// Land use 1 is tilled on day 1 and day 120, land use 2 never; soils 1-3
// differ in grain sizes, all with sand.
struct SteppedRun {
  SiltingUpRun run;
  std::vector<std::vector<double>> snapshots;  // per step: every grid the step writes

  // prepare adds grids or settings before the model is built.
  SteppedRun(const std::string& method, const std::string& tail, std::vector<SoilRecord> soils = {},
             const std::function<void(SiltingUpDomain&)>& prepare = {},
             const std::vector<std::string>& regions = {}, bool undivided = false,
             const std::string& tables = "")
      : run(regions, undivided) {
    Section section;
    section.method = method + "     method";
    section.tail = tail;
    if (!tables.empty()) section.dispositionTable = "sdisp.sta " + tables, section.runoffTable = "qdsu.sta " + tables;
    section.Write();
    LanduseRecord tilled(1), untilled(2);
    for (LanduseRecord* record : {&tilled, &untilled}) {
      record->SetMethod(2);
      record->SetJulDays(std::vector<int>{1, 180, 366});
      record->SetSRResidCovrg(std::vector<double>{0.1, 0.1, 0.1});
    }
    tilled.SetSoilTillage(std::vector<int>{1, 120});
    run.domain.landuse = {LanduseRecord(2), tilled, untilled};
    if (soils.empty()) soils = {Soil(0.4, 0.4, 0.2, 0.0), Soil(0.8, 0.1, 0.1, 0.0), Soil(0.1, 0.6, 0.25, 0.05)};
    run.domain.soils.assign(1, SoilRecord{});
    run.domain.soils[0].code = static_cast<std::int32_t>(soils.size());
    for (SoilRecord& soil : soils) run.domain.soils.push_back(soil);
    const int soilCount = static_cast<int>(soils.size());
    auto set = [&](const char* name, auto value) {
      double** grid = run.domain.Entry(run.domain.Slot(name)).data;
      const auto [first, last] = run.domain.HeldRows();
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= kColumns; ++c) grid[r][c] = InDomain(r, c) ? value(r, c) : kNodata;
    };
    set("landuse1", [](int, int c) { return c == 6 ? 2.0 : 1.0; });
    set("soil_types", [soilCount](int r, int c) { return 1.0 + (r + c) % soilCount; });
    run.domain.AddGrid("precip.asc", "precipitation", [](int r, int c) { return InDomain(r, c) ? RainOf(r, c) : kNodata; });
    if (prepare) prepare(run.domain);
    run.Build();
    EXPECT_EQ(run.error, 0) << run.Console();
    run.model->SetSiltingUpInputOrder(1);
  }

  double** Grid(const char* name) { return run.domain.Entry(run.domain.Slot(name)).data; }

  // Steps at hours 1..steps of 1 January 2000 (day 1: tilled that day); the
  // rain is given anew each step, every other step dry.
  void Step(int steps) {
    for (int h = 1; h <= steps; ++h) {
      double** rain = Grid("precipitation");
      const auto [first, last] = run.domain.HeldRows();
      for (int r = first; r <= last; ++r)
        for (int c = 2; c <= kColumns; ++c) rain[r][c] = h % 2 == 1 ? RainOf(r, c) : 0.0;
      run.model->SiltingUpTimestep(0, h, 1, 1, 2000);
      // Own rows only: the other rows are another process's.
      std::vector<double> all;
      for (const char* name : {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
                               "DirectRunoffSiltingUp", "precipitation", "SurfStorSiltingUp"}) {
        double** grid = Grid(name);
        for (int r = run.domain.OwnRows().first; r <= run.domain.OwnRows().second; ++r)
          for (int c = 1; c <= kColumns; ++c) all.push_back(grid[r][c]);
      }
      snapshots.push_back(all);
    }
  }
};

}  // namespace silttest
