#pragma once
// Dump mode on the snow harness: a model with the fake soil snow layers, in
// dump mode, whose layer stacks the tests make inconsistent cell by cell.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "snow_fixture.h"

namespace snowtest {

using CellValue = std::function<double(int, int)>;

inline CellValue Everywhere(double v) {
  return [v](int r, int c) { return InDomain(r, c) ? v : kNodata; };
}
inline CellValue Varying(double base) {
  return [base](int r, int c) { return InDomain(r, c) ? base + 0.5 * r + 0.125 * c : kNodata; };
}

class DumpProbe : public SnowProbe {
 public:
  using SnowProbe::SnowProbe;
  using schneemodellklasse::dumpCount_;
  using schneemodellklasse::firnLevels_;
  using schneemodellklasse::firnStack_;
  // A cell whose step fails with a code of its own.
  int failRow = 0, failColumn = 0;
  void DumpCellTest(int row, int column) override {
    if (row == failRow && column == failColumn) throw 42;
    schneemodellklasse::DumpCellTest(row, column);
  }
};

struct DumpSettings {
  int closeAfterDump = 0, repairAfterDump = 0;
  std::int64_t maxDumpFiles = 0;
};

// A cold step without precipitation leaves the method-1 layer stacks as the
// test sets them. glacierMethod 0: no glacier.
struct DumpRun {
  explicit DumpRun(const DumpSettings& options, int method = 1, int glacierMethod = 0,
                   const std::vector<std::string>& regions = {})
      : run(regions) {
    std::map<std::string, CellValue> grids = {{"precipitation", Everywhere(0.0)},
                                              {"temperature", Varying(-8.0)},
                                              {"wind_speed", Varying(2.0)}};
    std::string tail;
    if (method > 4) {
      grids["air_humidity"] = Varying(0.3);
      grids["AspectCorrectedGlobalRadiation"] = Varying(40.0);
    }
    if (glacierMethod > 0) {
      tail = Section("[ice_firn]", IceFirnRows(glacierMethod));
      grids["GlacierizedCells"] = [](int r, int c) { return InDomain(r, c) ? (r == 3 && c <= 3 ? 0.75 : 0.0) : kNodata; };
      grids["GlacierCodes"] = [](int r, int c) { return r == 3 && c <= 3 ? 7.0 : kNodata; };
    }
    WriteSection(snowtest::DefaultRows(method), tail);
    for (const auto& [name, value] : grids) run.domain.AddGrid(name + ".asc", name, value);
    run.domain.SetLanduseAlbedo(0.2);
    model = run.Build<DumpProbe>();
    EXPECT_EQ(run.error, 0) << run.log.Console();
    if (model == nullptr) return;
    model->BindSnowInputs(0);
    layers = std::make_unique<FakeUnsatSnowLayers>(run.domain, false);
    model->BindSoilSnowStacks(true, layers->Table(), 0.0);
    model->SetDumpOptions(1, options.closeAfterDump, options.repairAfterDump, options.maxDumpFiles);
    double** solid = model->grids_[schneemodellklasse::kSolidStorage].rows;
    const auto [first, last] = run.domain.HeldRows();
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= kColumns; ++c) solid[r][c] = InDomain(r, c) ? 10.0 + r + 0.25 * c : kNodata;
  }
  // Layers 1..3 (1 on top): a solid fault at solidLayer leaves the layer
  // below it empty; a liquid fault holds water in a layer without ice.
  void MakeFault(int r, int c, int solidLayer, int liquidLayer) {
    double* s = layers->Cell("SnowWaterEquivalentSolid", r, c);
    double* l = layers->Cell("SnowWaterEquivalentLiquid", r, c);
    for (int k = 1; k <= 3; ++k) s[k] = k >= 2 ? 4.0 + r + 0.5 * c : 0.0;  // consistent: layers 2 and 3
    if (solidLayer > 0) {
      s[solidLayer] = 3.0 + c;
      s[solidLayer + 1] = 0.0;
    }
    if (liquidLayer > 0) {
      s[liquidLayer] = 0.0;
      l[liquidLayer] = 0.5 + 0.25 * r;
    }
  }
  // Faults of every kind over the basin cells this process holds: 11 of the
  // 12 cells are inconsistent.
  void MakeFaultsEverywhere() {
    const auto [first, last] = run.domain.HeldRows();
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= kColumns; ++c)
        if (InDomain(r, c)) MakeFault(r, c, (r + c) % 3, (r * c) % 3);
  }
  void Step(int hour = 6) { model->SnowTimestep(0, hour, 3, 1, 2024); }
  int Thrown(int hour = 6) {
    try {
      Step(hour);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  SnowRun run;
  DumpProbe* model = nullptr;
  std::unique_ptr<FakeUnsatSnowLayers> layers;
};

// The dump files in the working directory, sorted.
inline std::vector<std::string> DumpFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().extension() == ".dmp" && entry.is_regular_file()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace snowtest
