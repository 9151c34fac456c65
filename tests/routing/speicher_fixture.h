/*
 * Holds the input grids a reservoir works on and makes reservoirs bound to them. A test first lays
 * lakes and changes cells or column ranges, then calls Built or Reservoir, which hand over
 * pointers to the fixture's own storage. Grid values changed afterwards are therefore seen by the
 * reservoir, and what it writes can be read back from the grids. Built runs the start-up in its
 * order: set-up, binding of the grids, reading an entry, building the level–volume table.
 */
#pragma once
// A small domain with lake grids for reservoir tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "element_fixture.h"
#include "framework/model_object_probe.h"
#include "routing/abfluss_describe.h"
#include "routing/speicher.h"

namespace {

// A grid [row][column] from 1 over rows x columns, filled with value.
class Grid {
 public:
  // The cells lie in one block with a spare row 0 and column 0, so a 5 x 5 grid has 36 values and
  // cell [2][3] is data_[2 * 6 + 3]. The row pointers lead into that block and give the double**
  // form that the lake grids take.
  Grid(int rows, int columns, double value)
      : data_((rows + 1) * (columns + 1), value), rows_(rows + 1) {
    for (int i = 0; i <= rows; ++i) rows_[i] = data_.data() + i * (columns + 1);
  }
  double** get() { return rows_.data(); }
  double* operator[](int row) { return rows_[row]; }

 private:
  std::vector<double> data_;
  std::vector<double*> rows_;
};

// A 5 x 5 domain of 100 m cells, all in subbasin 4 (zone index 1); subbasin 5
// is zone index 2.
class SpeicherTest : public ::testing::Test {
 public:
  static constexpr int kRows = 5, kColumns = 5;

  SpeicherTest()
      : log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)),
        lakeCodes_(kRows, kColumns, 0.0),
        maxPonding_(kRows, kColumns, 0.0),
        ponding_(kRows, kColumns, 0.0),
        zones_(kRows, kColumns, 4.0),
        elevation_(kRows, kColumns, 120.0),
        concentration1_(kRows, kColumns, 0.0),
        concentration2_(kRows, kColumns, 0.0),
        transpiration_(kRows, kColumns, 0.0),
        downExt_(kRows, kColumns, 0.0),
        baseflow_(kRows, kColumns, 0.0),
        precipitation_(kRows, kColumns, 0.0),
        pondTranspiration_(kRows, kColumns, 0.0),
        pondSeepage_(kRows, kColumns, 0.0),
        pondOverflow_(kRows, kColumns, 0.0),
        glacier_(kRows, kColumns, 0.0) {
    // Indexed by subbasin code: code 4 gives 1, code 5 gives 2, the codes below give 0.
    zoneIndexByCode_ = {0, 0, 0, 0, 1, 2};
    rowColumnRange_.assign(kRows + 1, ColumnRange{1, kColumns});
  }

  // Cells of rows r0..r1, columns c0..c1 belong to lake number with the
  // given elevation and a surface top.
  void Lake(int number, int r0, int r1, int c0, int c1, double elevation, double top) {
    for (int i = r0; i <= r1; ++i)
      for (int j = c0; j <= c1; ++j) {
        lakeCodes_[i][j] = number;
        elevation_[i][j] = elevation;
        // Height up to the top in mm: a floor of 100 m under a top of 103 m gives 3000. A later
        // call overwrites the cells of an earlier one, which is how a deeper cell is put into a
        // lake.
        maxPonding_[i][j] = (top - elevation) * 1000.0;
      }
  }

  std::unique_ptr<SP_class> Reservoir(int tracerCount = 0, int lakeSwitch = 1, double dt = 60.0,
                                      const TracerDescriptor* tracers = nullptr) {
    SpeicherContext context;
    context.log = log_.get();
    context.tracers = tracers;
    context.tracerCount = tracerCount;
    context.subbasinCode = 4;
    context.zoneIndexByCode = zoneIndexByCode_.data();
    // The highest code that can index the vector, 5 for its six entries.
    context.maxZoneCode = static_cast<int>(zoneIndexByCode_.size()) - 1;
    context.rowColumnRange = rowColumnRange_.data();
    context.rows = kRows;
    context.columns = kColumns;
    context.cellSize = 100.0;
    context.nodata = -9999.0;
    context.lakeSwitch = lakeSwitch;
    context.outputDirectory = "out/";
    context.dtMinutes = dt;
    auto reservoir = std::make_unique<SP_class>();
    reservoir->InitSpeicher(context);
    LakeGrids grids;
    grids.lakeCodes = lakeCodes_.get();
    grids.maxPonding = maxPonding_.get();
    grids.ponding = ponding_.get();
    grids.zones = zones_.get();
    grids.elevation = elevation_.get();
    grids.transpiration = transpiration_.get();
    grids.downExt = downExt_.get();
    grids.baseflow = baseflow_.get();
    grids.precipitation = precipitation_.get();
    if (pondWays_) {
      grids.pondTranspiration = pondTranspiration_.get();
      grids.pondSeepage = pondSeepage_.get();
      grids.pondOverflow = pondOverflow_.get();
    }
    if (glaciers_) grids.glacierShares = glacier_.get();
    grids.concentrations = {nullptr, concentration1_.get(), concentration2_.get()};
    // Tracers count from 1, so entry 0 stays null. Without tracers just that entry remains; with 9
    // tracers the entries from 3 on are null.
    grids.concentrations.resize(static_cast<std::size_t>(tracerCount) + 1);
    reservoir->BindLakeGrids(grids);
    return reservoir;
  }

  std::unique_ptr<SP_class> Built(int number, int tracerCount = 0) {
    auto reservoir = Reservoir(tracerCount);
    // Zero volume, and concentrations 1 and 2 for the first two tracers. The entry is read before
    // the table is built because the table needs the lake number.
    DescriptionStream description(" file = sp.txt V0 = 0 C0 = 1 2 0 0 0 0 0 0 0");
    reservoir->ReadSpeicherParams(number, description);
    reservoir->BuildLakeTable();
    return reservoir;
  }

  bool Logged(const std::string& text) { return LogHolds(*log_, text); }

 protected:
  std::unique_ptr<DiagnosticsLog> log_;
  Grid lakeCodes_, maxPonding_, ponding_, zones_, elevation_, concentration1_, concentration2_;
  Grid transpiration_, downExt_, baseflow_, precipitation_;  // mm, m/s, m/s, mm
  // The soil model's ways out of its ponds, mm per step; bound when set.
  Grid pondTranspiration_, pondSeepage_, pondOverflow_;
  bool pondWays_ = false;
  // The cells' shares under glaciers; bound when set.
  Grid glacier_;
  bool glaciers_ = false;
  std::vector<std::int32_t> zoneIndexByCode_;
  std::vector<ColumnRange> rowColumnRange_;
};

}  // namespace
