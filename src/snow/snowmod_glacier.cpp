// Glacier and permafrost settings of the snow model: "[ice_firn]" with its
// checks, tables, per-subbasin glacier shares, grids, firn stack and the
// first glacier inventory, and "[permafrost]" with its counters.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "control/ctrllines.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "snow/snowmod.h"

namespace {

// What the glacier and permafrost settings may hold, the value rows in
// their read order.
constexpr double kAny = HUGE_VAL;
// Row i here is checked against row i of the values array in ReadGlacierValues, so a setting
// added, dropped or moved in one list needs the same change in the other. Otherwise a value is
// tested against another setting's bounds and reported under its name.
constexpr InputRange<double> kGlacierValueRanges[] = {
    {"DDFice", 0.0, kAny},          {"DDFfirn", 0.0, kAny},          {"DDFsnow", 0.0, kAny},
    {"MF", 0.0, kAny},              {"Aice_min", 0.0, 1.0},          {"Aice_max", 0.0, 1.0},
    {"Asnow_min", 0.0, 1.0},        {"Asnow_max", 0.0, 1.0},         {"kice_els", 0.0, kAny},
    {"kfirn_els", 0.0, kAny},       {"ksnow_els", 0.0, kAny},        {"initial Qice_els", 0.0, kAny},
    {"initial Qfirn_els", 0.0, kAny}, {"initial Qsnow_els", 0.0, kAny}};
// The level count becomes an array dimension in MakeFirnStack, where each cell gets one entry per
// level plus a total, hence a finite upper bound.
constexpr InputRange<std::int64_t> kFirnLevels{"firn_levels", 0, 100};
constexpr InputRange<double> kFirnBase{"firn_base", -kAny, kAny};
constexpr InputRange<double> kDeltaFirn{"deltafirnper100m", -kAny, kAny};
constexpr InputRange<std::int64_t> kEvalDay{"GMBEvalDay", 1, 31};
constexpr InputRange<std::int64_t> kEvalMonth{"GMBEvalMonth", 1, 12};
constexpr InputRange<double> kVaScaling{"VAscaling", 0.0, kAny};
constexpr InputRange<double> kVaExponent{"VAexponent", -kAny, kAny};
constexpr InputRange<std::int64_t> kElevationBands{"numElevBands", 0, 1000};
constexpr InputRange<double> kDebrisScaling{"global debris scaling factor", 0.0, kAny};
// These two bounds belong to the optional last line of the section and are applied only when both
// numbers could be read.
constexpr InputRange<double> kMaxSnowPack{"maxSnowPackToCreateGlacier", 0.0, kAny};
constexpr InputRange<double> kRelSizeNewGlacier{"relSizeNewGlacier", 0.0, 1.0};
constexpr InputRange<double> kMinSnowAgeRefreeze{"Min_Snow_Age_Refreeze", 0.0, kAny};
constexpr InputRange<double> kMaxSweSnowFree{"Max_SWE_SnowFree", 0.0, kAny};
constexpr InputRange<double> kReducedKsat{"reduced k_sat", 0.0, kAny};

using S = schneemodellklasse;

// Stands for "no third name" in a look-up of the first existing grid.
constexpr const char* kNoGridName = "ungueltiger_Name";
// The start temperature of a hole in a snow temperature grid: 0 deg C.
constexpr double kMeltingPointKelvin = 273.16;

// One output grid takes two control file rows, first its file name and then its write code. The
// two prompts go to ReadControlValue for these reads, and the id selects the entry of
// glacierGridOutputs_ that receives them.
struct GridRow {
  int id;
  const char* namePrompt;
  const char* codePrompt;
};

// Rows 39 to 52: the snow cover on the glacierized part of a cell.
constexpr GridRow kOnGlacierRows[] = {
    {S::kSolidOnGlacier,
     "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
     "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in "},
    {S::kLiquidOnGlacier,
     "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
     "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in "},
    {S::kTotalOnGlacier, "name of the snow storage grid (total on glacierized fraction of cell) for ",
     "write code for snow storage grid (total on glacierized fraction of cell) in "},
    {S::kSnowMeltOnGlacier,
     "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
     "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in "},
    {S::kSurfTempOnGlacier,
     "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ",
     "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in "},
    {S::kSnowTempOnGlacier,
     "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
     "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in "},
    {S::kEvaporationOnGlacier,
     "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
     "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in "},
};

// Indexed by GlacierGridId, so the order must follow that enumeration. The names serve both to
// register a new grid and to look for one that is already registered, so a changed spelling breaks
// the link to the existing grid. A list with too few names still compiles and leaves null pointers
// at its end.
constexpr const char* kGlacierGridNames[S::kGlacierGridCount] = {
    "melt_from_firn",
    "melt_from_ice",
    "firn_WE_stack",
    "GlacierMassBalance",
    "OldGlacierMassBalance",
    "SolidSnowStorage_onGlacier",
    "LiquidSnowStorage_onGlacier",
    "TotalSnowStorage_onGlacier",
    "surftemp_onGlacier",
    "snowtemp_onGlacier",
    "EnergyBalance_onGlacier",
    "GlacierizedCellsOld",
    "GlacierCodesOld",
    "SnowMelt_onGlacier",
    "SnowEvaporation_onGlacier",
    "SnowFreeDaysGrid",
    "SnowCoverDaysGrid",
};

// Reads the next line of the control file; false at its end.
bool NextLine(std::FILE* file, std::string& line) {
  line.clear();
  std::string piece;
  // A line may arrive in several pieces, so pieces are joined until one ends in a newline.
  while (ReadControlLine(file, piece)) {
    line += piece;
    if (!line.empty() && line.back() == '\n') return true;
  }
  // A last line without a newline still counts. Only a read that yields no character at all
  // reports the end.
  return !line.empty();
}

}  // namespace

// Opens the file anew, so the section search that follows starts at the top, wherever an earlier
// reader stopped. A failed open ends in exception 28, so callers may use controlFile_ without a
// test of their own.
void schneemodellklasse::ReopenControlFile() {
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "rt"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
}

// Sets up the glacier part in a fixed order: method, glacier fraction grid, control values,
// tables, seasonal factors and subbasin shares. Each step uses results of the ones before it.
// Without either glacier grid nothing is read and all glacier members stay as they were.
void schneemodellklasse::ReadGlacierSection(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  const int iceFirnSlot = FindGrid("ice_firn");
  const int glacierizedSlot = FindGrid("GlacierizedCells");
  if (iceFirnSlot == 0 && glacierizedSlot == 0) return;
  ReopenControlFile();
  SeekSection("[ice_firn]", true);
  std::string& rest = controlLine_;
  ReadControlValue(controlFile_.get(), "%d", glacierMethod_, "Glacier-Method for ", rest);
  const std::int32_t m = glacierMethod_;
  // Checked before the first use of DynamicGlacier(), because the method decides which grids are
  // needed and how many rows of the section are read afterwards.
  if (m != 1 && m != 2 && m != 11 && m != 12 && m != 13) {
    log_ << "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
            "model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 "
            "(dynamic glaciers with T-Index for ice and firn and the melt method used for snow as in the snow "
            "model)"
         << "[end-entry]";
    throw 80;
  }
  // The debris grid is optional: it is looked up with FindGrid, where slot 0 means absent, and not
  // with RequireGrid.
  debrisSlot_ = FindGrid("debris_on_glaciers");
  if (DynamicGlacier()) {
    wholeDomain_ = true;
    // Process 0 takes all rows before CheckGlacierCells runs, since that check loops from
    // moduleFirstRow_ to moduleLastRow_ and has to see the complete domain.
    if (processNumber_ == 0) {
      moduleFirstRow_ = 1;
      moduleLastRow_ = nrows_;
    }
    // Points into the grid pool and holds no copy, so later changes of the pool grid are seen here
    // as well. It has to be set before CheckGlacierCells, which reads the fractions through it.
    glacierFraction_ = GridPoolArray()[RequireGrid("GlacierizedCells")].data;
    glacierCodesSlot_ = RequireGrid("GlacierCodes");
    if (processNumber_ == 0) CheckGlacierCells();
  } else {
    // A static method takes its fractions from "ice_firn", even if "GlacierizedCells" was the grid
    // that let the section be read.
    glacierFraction_ = GridPoolArray()[RequireGrid("ice_firn")].data;
  }
  // Subbasin indices start at 1, so one extra slot is allocated and slot 0 stays at zero. Three
  // subbasins give four slots, of which 1 to 3 receive the initial flows below. A negative count
  // is treated as none.
  const std::size_t slots = static_cast<std::size_t>(std::max(soilZoneCount_, 0)) + 1;
  qIceSlr_.assign(slots, 0.0);
  qFirnSlr_.assign(slots, 0.0);
  qSnowSlr_.assign(slots, 0.0);
  glacierRiverInflow_.assign(slots, 0.0);
  ReadGlacierValues();
  CloseControlFile();
  // Must follow ReadGlacierValues, which supplies the three initial flows. Every subbasin starts
  // with the same value.
  for (std::size_t i = 1; i < slots; ++i) {
    qIceSlr_[i] = qIceEls_;
    qFirnSlr_[i] = qFirnEls_;
    qSnowSlr_[i] = qSnowEls_;
  }
  CreateGlacierTables(registry, registryCapacity);
  // The first two entries are the middle and half the span of the melt factor. With Aice_min 0.2
  // and Aice_max 0.6 they are 0.4 and 0.2, so middle minus and plus half span give back the two
  // limits.
  iceFactorSeason_ = {(aIceMin_ + aIceMax_) / 2.0, (aIceMax_ - aIceMin_) / 2.0, kSeasonFrequency, kSeasonPhase};
  snowFactorSeason_ = {(aSnowMin_ + aSnowMax_) / 2.0, (aSnowMax_ - aSnowMin_) / 2.0, kSeasonFrequency,
                       kSeasonPhase};
  if (RadiationGlacier()) glacierRadiationSlot_ = RequireOneOfThreeGrids("global_radiation", "Ieff_max", kNoGridName);
  BuildSubbasinGlacierShare();
}

// Stops a dynamic run whose glacier grids cannot work together. Three conditions must hold: each
// glacierized cell has a code, at least one cell is glacierized, and at least one cell inside the
// subbasins has a positive code.
void schneemodellklasse::CheckGlacierCells() {
  // Both grids must be complete on process 0 before the loop, which indexes every row directly
  // without testing for null rows.
  RequireWholeOnRoot(FindGrid("GlacierizedCells"));
  RequireWholeOnRoot(glacierCodesSlot_);
  const GridPoolEntry& codes = GridPoolArray()[glacierCodesSlot_];
  double** const code = codes.data;
  double** const zone = soilZoneGrid_;
  // Whole grids on process 0: every column of every row, whatever the division.
  bool anyGlacier = false, anyCodeInBasin = false;
  for (int r = moduleFirstRow_; r <= moduleLastRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      const double f = glacierFraction_[r][c];
      // Zero fractions may lack a code. A cell with even a small positive share may not, whether
      // or not it lies in a subbasin.
      if (f > 0.0 && code[r][c] == nodata_) {
        log_ << "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid having "
                "no valid value in \n"
             << "GlacierCodes" << " (must be an integer ID for each separate glacier) at row " << r << " and col "
             << c << "[end-entry]";
        throw 80;
      }
      if (f > 0.0) anyGlacier = true;
      // Looks at code and zone only, not at the fraction, so a coded cell that carries no ice yet
      // is enough. The test for ice above, in turn, ignores the zone.
      if (zone[r][c] != nodata_ && code[r][c] > 0.0) anyCodeInBasin = true;
    }
  if (!anyGlacier) {
    log_ << "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid "
            "(all nodata or equal to 0)!"
         << "[end-entry]";
    throw 80;
  }
  if (!anyCodeInBasin) {
    log_ << "FATAL: \n----------- Fatal Error: ----------\nThe " << "GlacierCodes" << " grid ("
         << codes.fileName.value_or(std::string()) << ")contains nodata values only. \n"
         << "Dynamic glacier modelling will not be possible without \n"
         << "distinct glacier codes for each glacier" << "[end-entry]";
    throw 80;
  }
}

// Reads the rows strictly by position: the prompts are not compared with the file here, so the
// order of the calls is the file format. Static methods stop after the melt tables, while dynamic
// ones go on with firn, balance, scaling and on-glacier rows. It expects the file to stand just
// behind the method row.
void schneemodellklasse::ReadGlacierValues() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  struct ValueRow {
    double* target;
    const char* prompt;
  };
  const ValueRow values[] = {
      {&ddfIce_, "DDFice  for "},          {&ddfFirn_, "DDFfirn for "},
      {&ddfSnowGlacier_, "DDFsnow for "},  {&mf_, "MF  for "},
      {&aIceMin_, "Aice_min for "},        {&aIceMax_, "Aice_max for "},
      {&aSnowMin_, "Asnow_min for "},      {&aSnowMax_, "Asnow_max for "},
      {&kIceEls_, "kice_els for "},        {&kFirnEls_, "kfirn_els "},
      {&kSnowEls_, "ksnow_els for "},      {&qIceEls_, "initial Qice_els for "},
      {&qFirnEls_, "initial Qfirn_els "},  {&qSnowEls_, "initial Qsnow_els for "},
  };
  for (const ValueRow& row : values) ReadControlValue(file, "%lf", *row.target, row.prompt, rest);
  const std::string section = "[ice_firn]";
  // All values are read first and checked afterwards, by index. The two lists must therefore have
  // the same length, as the loop runs over this one and indexes the other.
  for (std::size_t i = 0; i < std::size(values); ++i)
    RequireInRange(log_, controlFileName_, section, kGlacierValueRanges[i], *values[i].target, 17);
  // A grid takes two rows of the file, name and code, while a table below has both on a single
  // row.
  auto gridRow = [&](GlacierGridId id, const char* namePrompt, const char* codePrompt) {
    ReadControlValue(file, "%s", glacierGridOutputs_[id].fileName, namePrompt, rest);
    ReadControlValue(file, "%d", glacierGridOutputs_[id].code, codePrompt, rest);
  };
  auto tableRow = [&](GlacierTableId id, const char* prompt) {
    NamedOutput& table = glacierTableOutputs_[id];
    ReadControlValuePair(file, "%s%d", table.fileName, table.code, prompt, rest);
  };
  gridRow(kMeltFromFirn, "name of the firn grid for ", "write code for firn grid for ");
  tableRow(kFirnMeltTable, "name of the qfirn-statistic-file for ");
  gridRow(kMeltFromIce, "name of the ice grid for ", "write code for ice grid for ");
  tableRow(kIceMeltTable, "name of the qice-statistic-file for ");
  tableRow(kGlacierMeltTable, "name of the qglac-statistic-file for ");

  if (!DynamicGlacier()) {
    // The snow melt from ice areas goes beside the total: "<stem>_qsgl_<.ext>".
    const std::string& total = glacierTableOutputs_[kGlacierMeltTable].fileName;
    // The last dot splits the name. "qglac.dat" becomes "qglac_qsgl_.dat": the stem, the inserted
    // part, then the extension with its dot. A name without a dot cannot be split and ends the
    // run.
    const std::size_t dot = total.rfind('.');
    if (dot == std::string::npos) {
      log_ << "FATAL: the name of the qglac-statistic-file " << total
           << " has no extension (no '.'), so the name of the table of snow melt from ice areas cannot be formed"
           << "[end-entry]";
      throw 103;
    }
    // Takes over the write code of the total table, so both are written under the same setting.
    glacierTableOutputs_[kSnowMeltIceAreasTable] = {total.substr(0, dot) + "_qsgl_" + total.substr(dot),
                                                    glacierTableOutputs_[kGlacierMeltTable].code};
    // A static section has no row for this table, yet CreateGlacierTables passes it to MakeTable
    // in every case, so its entry is set here.
    glacierTableOutputs_[kSnowWithoutGlacierTable] = {"", 0};
    return;
  }
  tableRow(kSnowMeltIceAreasTable, "name of the qSnowOnGlac-statistic-file for ");
  // The value 1 makes RegisterGlacierGrids read the stored grids. Any other value lets it build
  // them from their start values.
  ReadControlValue(file, "%d", readGlacierGrids_, "read grid parameter for glacier model ", rest);

  // Free lines: every number of a line on that line.
  std::string line;
  // The line is parsed only if one could be read, and all three conversions must succeed. "5 2500
  // 0.2" gives 3 and passes, "5 2500" gives 2 and stops the run. The numbers go straight into the
  // members, so their ranges are checked further down.
  const bool firnRead = NextLine(file, line) && std::sscanf(line.c_str(), "%d%lf%lf", &firnLevels_, &firnBase_,
                                                            &deltaFirnPer100m_) == 3;
  if (!firnRead) {
    log_ << "FATAL: \n------------- Fatal Error: -------------\n"
         << "Could not read the three parameters firn_levels (int),\n"
         << "firn_base (double), and deltafirnper100m (double)  \n"
         << "for dynamic glacier modelling " << "[end-entry]";
    throw 80;
  }
  const bool dateRead =
      NextLine(file, line) && std::sscanf(line.c_str(), "%d%d", &gmbEvalDay_, &gmbEvalMonth_) == 2;
  if (!dateRead) {
    log_ << "FATAL: \n------------- Fatal Error: -------------\n"
         << "Could not read the two parameters GMBEvalDay (int 1...31)\n"
         << "and GMBEvalMonth (int 1..12) for dynamic glacier modelling " << "[end-entry]";
    throw 80;
  }
  // The third and fourth numbers are integers, the first two floating point. Fewer than four
  // conversions end the run.
  const bool scalingRead = NextLine(file, line) && std::sscanf(line.c_str(), "%lf%lf%d%d", &vaScaling_, &vaExponent_,
                                                               &numElevBands_, &extraWeightFactorBand0_) == 4;
  if (!scalingRead) {
    log_ << "FATAL: \n------------- Fatal Error: -------------\n"
         << "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\n"
         << "for Volume-Area-Relation in dynamic glacier modelling " << "[end-entry]";
    throw 80;
  }
  // Free lines, read by sscanf; the firn levels size a stack of grids and
  // the bands the arrays of every glacier.
  RequireInRange(log_, controlFileName_, section, kFirnLevels, std::int64_t{firnLevels_}, 80);
  RequireInRange(log_, controlFileName_, section, kFirnBase, firnBase_, 80);
  RequireInRange(log_, controlFileName_, section, kDeltaFirn, deltaFirnPer100m_, 80);
  RequireInRange(log_, controlFileName_, section, kEvalDay, std::int64_t{gmbEvalDay_}, 80);
  RequireInRange(log_, controlFileName_, section, kEvalMonth, std::int64_t{gmbEvalMonth_}, 80);
  RequireInRange(log_, controlFileName_, section, kVaScaling, vaScaling_, 80);
  RequireInRange(log_, controlFileName_, section, kVaExponent, vaExponent_, 80);
  RequireInRange(log_, controlFileName_, section, kElevationBands, std::int64_t{numElevBands_}, 80);
  gridRow(kFirnTotal, "name of the firn stack for ", "write code for the firn stack in ");
  tableRow(kFirnTable, "name of the firn-statistic-file for ");
  gridRow(kMassBalance, "name of the glacier mass balance grid for ", "write code for glacier mass balance grid in ");
  gridRow(kOldMassBalance, "name of the glacier mass balance grid (old reference) for ",
          "write code for glacier mass balance grid (old reference) in ");
  tableRow(kMassBalanceTable, "name of the glacier mass balance statistics file (1) for ");
  tableRow(kMassBalancePartTable, "name of the glacier mass balance statistics file (2) for ");
  // The row has to be present in every dynamic section, with or without a debris grid, because the
  // rows behind it are found by position.
  ReadControlValue(file, "%lf", debrisScaling_,
                   "global debris scaling factor (requirede when using a debris_on_glaciers grid) ", rest);
  RequireInRange(log_, controlFileName_, section, kDebrisScaling, debrisScaling_, 17);
  tableRow(kSnowWithoutGlacierTable, "name of the snow statistics for snow on glacier for ");
  for (const GridRow& row : kOnGlacierRows) gridRow(static_cast<GlacierGridId>(row.id), row.namePrompt, row.codePrompt);

  // Read into locals first, so that a half-filled line changes nothing: "800" alone gives one
  // conversion and neither member is touched.
  double maxSnowPack = 0.0, relSize = 0.0;
  if (NextLine(file, line) && std::sscanf(line.c_str(), "%lf%lf", &maxSnowPack, &relSize) == 2) {
    RequireInRange(log_, controlFileName_, section, kMaxSnowPack, maxSnowPack, 80);
    RequireInRange(log_, controlFileName_, section, kRelSizeNewGlacier, relSize, 80);
    maxSnowPackToCreateGlacier_ = maxSnowPack;
    relSizeNewGlacier_ = relSize;
  } else {
    // Only the message is written here. Both members keep the values they held before the call, so
    // the figures in the text must agree with their initial values.
    log_ << "WARNING: \n------------- warning: -------------\n"
         << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
         << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating new "
            "glaciers\n"
         << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is partly "
            "glacierized already, the rest is put into the glacier.\n"
         << "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
            "encompasses 25% of the cell"
         << "[end-entry]";
  }
}

// Builds the tables from names and codes that ReadGlacierValues has stored, so it must run after
// it. A static method gets five tables and a dynamic one eight. The thaw depth table is made
// separately in ReadPermafrostSection.
void schneemodellklasse::CreateGlacierTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  struct GlacierTable {
    GlacierTableId id;
    const char* label;
    std::int32_t decimals;
    // Selects the zone table and its count together. The two must always come from the same
    // zoning, as a count from the other one would not match the table.
    bool subbasins;  // zones of "zonegrid_soilmodel", else of the zone grid
  };
  static constexpr GlacierTable kAlways[] = {
      {kFirnMeltTable, "glacier_melt_from_firn_areas__", 5, true},
      {kIceMeltTable, "glacier_melt_from_ice_areas__", 5, true},
      {kSnowMeltIceAreasTable, "snow_melt_from_ice_areas__", 5, true},
      {kGlacierMeltTable, "glacier_melt_total(firn+ice)__", 5, true},
      {kSnowWithoutGlacierTable, "snow_storage_in_mm_WITHOUT_GLACIERS_", 3, false},
  };
  static constexpr GlacierTable kDynamic[] = {
      {kFirnTable, "WE_in_firn_[mm_per_subbasin]", 4, true},
      {kMassBalanceTable, "glacier_mass_balance_[mm_per_subbasin]", 5, true},
      {kMassBalancePartTable, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5, true},
  };
  auto make = [&](const GlacierTable& table) {
    MakeTable(glacierStatistics_[table.id], glacierTableOutputs_[table.id], table.label, table.decimals,
              table.subbasins ? soilZones_.get() : zoneTable_, table.subbasins ? soilZoneCount_ : zoneCount_, registry,
              registryCapacity);
  };
  // The common tables are made first and the dynamic ones after them, so the first five are
  // created in the same order for every method.
  for (const GlacierTable& table : kAlways) make(table);
  if (DynamicGlacier())
    for (const GlacierTable& table : kDynamic) make(table);
}

// Sums for each subbasin the glacierized and the ice-free part of its cells, counted in cells.
// Process 0 does the counting and the others receive the result. It may be called again after the
// glaciers have changed: the sums restart at zero, while hasGlacier, once set, stays set.
void schneemodellklasse::BuildSubbasinGlacierShare() {
  const std::size_t count = static_cast<std::size_t>(std::max(soilZoneCount_, 0)) + 1;
  // A recount keeps the flags: a subbasin whose first glacier forms later
  // gains its flag, so that its melt reaches the runoff.
  if (subbasinGlacierShare_.size() != count) subbasinGlacierShare_.assign(count, SubbasinGlacierShare{});
  for (SubbasinGlacierShare& share : subbasinGlacierShare_) share.glacierSum = share.freeSum = 0.0;
  if (processNumber_ == 0) {
    RequireWholeOnRoot(FindGrid("zonegrid_soilmodel"));
    RequireWholeOnRoot(DynamicGlacier() ? FindGrid("GlacierizedCells") : FindGrid("ice_firn"));
    // Every cell of the whole grids, so that the table does not depend on the division.
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        const double z = soilZoneGrid_[r][c];
        // The tests run from coarse to fine: no zone, a code outside the look-up table, a code
        // without a valid index. Each one guards the array access that follows it, so their order
        // matters.
        if (z == nodata_) continue;
        const int code = static_cast<int>(z);
        if (code < 0 || code > soilZoneMaxCode_) continue;
        const std::int32_t index = soilZoneIndex_[code];
        if (index < 1 || index >= static_cast<std::int32_t>(count)) continue;
        // Values outside 0 to 1 are cut to the limits, so a negative nodata value counts as no ice
        // and the two parts of a cell add up to 1. Cells with 0.3 and 1.0 give glacierSum 1.3 and
        // freeSum 0.7, together the two cells.
        const double f = std::clamp(glacierFraction_[r][c], 0.0, 1.0);
        SubbasinGlacierShare& share = subbasinGlacierShare_[static_cast<std::size_t>(index)];
        share.glacierSum += f;
        share.freeSum += 1.0 - f;
        if (f > 0.0) share.hasGlacier = true;
      }
  }
  // Outside the branch for process 0 on purpose: barrier and broadcast are collective, and a
  // process that skipped them would leave the others waiting.
  if (exchange::IsMpiBuild()) {
    exchange::Barrier();
    // The structure is described by its size and field offsets. A new field in
    // SubbasinGlacierShare is not sent unless this call is extended.
    exchange::BroadcastFlagAndTwoDoubles(subbasinGlacierShare_.data(), static_cast<int>(count),
                                         sizeof(SubbasinGlacierShare), offsetof(SubbasinGlacierShare, hasGlacier),
                                         offsetof(SubbasinGlacierShare, glacierSum),
                                         offsetof(SubbasinGlacierShare, freeSum));
  }
}

// Creates or loads the glacier grids and puts them into the pool. The order matters for a dynamic
// run: firn, balances and the old fraction and code copies must exist before the inventory at the
// end takes pointers to them. A static method needs just the two melt grids.
void schneemodellklasse::RegisterGlacierGrids() {
  if (!HasGlacierFractionGrid()) return;
  auto& g = glacierGrids_;
  const auto& out = glacierGridOutputs_;
  auto made = [&](GlacierGridId id, const std::string& fileName, std::int32_t code) {
    MakeGrid(g[id], soilZoneGrid_, 0.0, nodata_);
    RegisterNextGrid(g[id], fileName, kGlacierGridNames[id], code);
  };
  made(kMeltFromFirn, out[kMeltFromFirn].fileName, out[kMeltFromFirn].code);
  made(kMeltFromIce, out[kMeltFromIce].fileName, out[kMeltFromIce].code);
  if (!DynamicGlacier()) return;

  if (readGlacierGrids_ == 1) {
    // The stored stack decides the number of levels, and the count from the control file is
    // overwritten. The registration below and the inventory then use the count that fits the
    // stack.
    firnLevels_ = ReadStack(out[kFirnTotal].fileName.c_str(), &firnStack_, 1);
    // Process 0 keeps every row, the others their own (all without a division).
    const bool divided = Division().regions != nullptr;
    // These bounds state which rows of the stack may be touched. With regions in use, a process
    // other than 0 must stay within its own rows.
    firnStackFirstRow_ = processNumber_ == 0 || !divided ? 1 : firstOwnRow_;
    firnStackLastRow_ = processNumber_ == 0 || !divided ? nrows_ : lastOwnRow_;
    // Starts as nodata throughout and then takes level 0 of the stack, the entry that holds the
    // sum over the levels, as MakeFirnStack also writes it.
    MakeGrid(g[kFirnTotal], soilZoneGrid_, nodata_, nodata_);
    SnowGrid& firn = g[kFirnTotal];
    // Grid and stack can cover different rows, so the loop is limited to those present in both.
    for (int r = std::max(firn.firstRow, firnStackFirstRow_); r <= std::min(firn.lastRow, firnStackLastRow_); ++r)
      for (int c = 1; c <= ncols_; ++c) firn.rows[r][c] = firnStack_[r][c][0];
  } else {
    MakeFirnStack();
  }
  RegisterNextGrid(g[kFirnTotal], out[kFirnTotal].fileName, kGlacierGridNames[kFirnTotal], out[kFirnTotal].code,
                   firnStack_, firnLevels_);
  firnSlot_ = g[kFirnTotal].slot;

  for (GlacierGridId id : {kMassBalance, kOldMassBalance, kSolidOnGlacier, kLiquidOnGlacier, kTotalOnGlacier}) {
    // The two balances fill each other's holes first: a hole filled from
    // its neighbours would hide the other grid's value of the cell.
    const bool balance = id == kMassBalance || id == kOldMassBalance;
    if (readGlacierGrids_ == 1)
      ReadGridInto(g[id], out[id].fileName, 0.0, !balance, balance ? 0 : 1);
    else
      MakeGrid(g[id], soilZoneGrid_, 0.0, nodata_);
    RegisterNextGrid(g[id], out[id].fileName, kGlacierGridNames[id], out[id].code);
  }
  if (readGlacierGrids_ == 1) {
    // A balance missing in one of the two grids takes the other's value.
    double** balance = g[kMassBalance].rows;
    double** old = g[kOldMassBalance].rows;
    for (int r = g[kMassBalance].firstRow; r <= g[kMassBalance].lastRow; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        // A cell with a nodata balance and an old balance of -250 ends with -250 in both grids,
        // and the same holds the other way round.
        if (balance[r][c] == nodata_ && old[r][c] != nodata_) {
          balance[r][c] = old[r][c];
        } else if (old[r][c] == nodata_ && balance[r][c] != nodata_) {
          old[r][c] = balance[r][c];
        } else if (old[r][c] == nodata_ && soilZoneGrid_[r] != nullptr && soilZoneGrid_[r][c] != nodata_) {
          balance[r][c] = old[r][c] = 0.0;  // neither holds the cell
        }
      }
  }
  if (HasTemperatureGrids()) {
    for (GlacierGridId id : {kSurfTempOnGlacier, kSnowTempOnGlacier}) {
      if (readGlacierGrids_ == 1) {
        ReadGridInto(g[id], out[id].fileName, kMeltingPointKelvin, false);
      } else if (TakeRegistered(g[id], kGlacierGridNames[id])) {
        continue;
      } else {
        MakeGrid(g[id], soilZoneGrid_, 0.0, nodata_);
      }
      RegisterNextGrid(g[id], out[id].fileName, kGlacierGridNames[id], out[id].code);
    }
    if (!TakeRegistered(g[kEnergyOnGlacier], kGlacierGridNames[kEnergyOnGlacier]))
      made(kEnergyOnGlacier, "EnergyBalance_onGlacier", 0);
  }
  // Keeps the state of fractions and codes at the start as separate copies, since glacierFraction_
  // and the code grid are the pool data themselves and a later change there must not alter the old
  // state.
  for (auto [id, source] : {std::pair{kFractionOld, glacierFraction_},
                            std::pair{kCodesOld, GridPoolArray()[glacierCodesSlot_].data}}) {
    MakeGrid(g[id], soilZoneGrid_, 0.0, nodata_);
    for (int r = g[id].firstRow; r <= g[id].lastRow; ++r)
      if (source[r] != nullptr)
        for (int c = 1; c <= ncols_; ++c) g[id].rows[r][c] = source[r][c];
    RegisterNextGrid(g[id], kGlacierGridNames[id], kGlacierGridNames[id], 0);
  }
  made(kSnowMeltOnGlacier, out[kSnowMeltOnGlacier].fileName, out[kSnowMeltOnGlacier].code);
  made(kEvaporationOnGlacier, out[kEvaporationOnGlacier].fileName, out[kEvaporationOnGlacier].code);
  // Runs last, as the inventory takes the balance, firn and old-state grids made above.
  if (processNumber_ == 0) BuildGlacierInventory();
}

// Allocates the stack and its total grid over the same rows and fills them from the elevation. For
// each cell level 0 equals the sum of levels 1 to firnLevels_ and equals the total grid. Code that
// changes a level has to keep all three in step.
void schneemodellklasse::MakeFirnStack() {
  const auto [first, last] = SnowRows();
  const int levels = std::max(firnLevels_, 0);
  firnStack_ = Alloc3DMatrix(first, last, 1, ncols_, levels, nrows_);
  firnStackFirstRow_ = first;
  firnStackLastRow_ = last;
  SnowGrid& firn = glacierGrids_[kFirnTotal];
  firn = {matrix(first, last, 1, ncols_, nrows_), first, last, 0, true};
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      double* level = firnStack_[r][c];
      const bool glacier = soilZoneGrid_[r] != nullptr && soilZoneGrid_[r][c] != nodata_ &&
                           glacierFraction_[r] != nullptr && glacierFraction_[r][c] > 0.0;
      if (!glacier) {
        // The end is levels + 1 because the total in entry 0 is cleared along with the levels.
        std::fill(level, level + levels + 1, nodata_);
        firn.rows[r][c] = nodata_;
        continue;
      }
      // The elevation above the firn base, in metres, times the factor.
      const double each = std::max(0.0, (elevation_[r][c] - firnBase_) * deltaFirnPer100m_);
      double sum = 0.0;
      for (int k = 1; k <= levels; ++k) {
        level[k] = each;
        sum += each;
      }
      level[0] = firn.rows[r][c] = sum;
    }
}

// Hands settings and grid pointers to a new GlacierInventory and then brings area and volume of
// each glacier into agreement. RegisterGlacierGrids calls it on process 0 alone, so
// glacierInventory_ is not set by this code on the other processes.
void schneemodellklasse::BuildGlacierInventory() {
  GlacierSettings settings;
  settings.vaScaling = vaScaling_;
  settings.vaExponent = vaExponent_;
  settings.numElevBands = numElevBands_;
  settings.extraWeightFactorBand0 = extraWeightFactorBand0_;
  settings.relSizeNewGlacier = relSizeNewGlacier_;
  settings.cellsize = cellsize_;
  settings.dynamic = true;
  GlacierGridSet grids;
  grids.nrows = nrows_;
  grids.ncols = ncols_;
  grids.nodata = nodata_;
  grids.subbasin = soilZoneGrid_;
  grids.elevation = elevation_;
  grids.fraction = glacierFraction_;
  grids.code = GridPoolArray()[glacierCodesSlot_].data;
  grids.fractionOld = glacierGrids_[kFractionOld].rows;
  grids.codeOld = glacierGrids_[kCodesOld].rows;
  grids.balance = glacierGrids_[kMassBalance].rows;
  grids.balanceOld = glacierGrids_[kOldMassBalance].rows;
  grids.firnTotal = glacierGrids_[kFirnTotal].rows;
  grids.firnLevels = firnStack_;
  // Taken after a possible ReadStack, so it is the level count of the stack that is really in
  // memory.
  grids.firnLevelCount = firnLevels_;
  glacierInventory_ = std::make_unique<GlacierInventory>(log_, settings, grids);
  glacierInventory_->CheckGlacierSubbasin();
  for (glacierclass& glacier : glacierInventory_->Glaciers()) {
    const double c = glacier.c, gamma = glacier.gamma;
    // The floor comes before the power below, so the volume is always computed from an area of at
    // least 0.01.
    if (glacier.area <= 0.01) glacier.area = 0.01;
    glacier.volume = glacier.oldVolume = c * std::pow(glacier.area, gamma);
    if (glacier.volume == 0.0) glacier.oldVolume = c * std::pow(std::max(glacier.oldArea, 0.0), gamma);
    // Lower limit for the old state, as the volume that belongs to an area of 0.0543.
    const double smallest = c * std::pow(0.0543, gamma);
    if (smallest < glacier.oldVolume) {
      // Inverts volume = c * area^gamma, so that old area and old volume describe the same
      // glacier. With c 2, gamma 1 and area 0.5 the volume is 1.0 and the old area comes out as
      // 0.5 again.
      glacier.oldArea = std::pow(std::max(glacier.oldVolume, 0.0) / c, 1.0 / gamma);
    } else {
      // With c 2, gamma 1 and area 0.02 the volume is 0.04, below the limit of 0.1086. The old
      // volume is raised to 0.1086 and the old area to 0.0543, while the current volume stays at
      // 0.04.
      glacier.oldVolume = smallest;
      glacier.oldArea = 0.0543;
    }
    glacier.BuildElevationBands();
  }
  // Comes after the loop, when every glacier has built its elevation bands.
  glacierInventory_->AssignCellsToBands(-1);
}

// Prepares everything PermafrostCellStep works with: the two day counters, the pointers to the
// thaw and root depth grids and the thresholds. If either permafrost grid is absent it returns
// early and sets none of these, so the cell step must not be called then.
void schneemodellklasse::ReadPermafrostSection(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  if (FindGrid("ThawCoeffPermaFrost") == 0 || FindGrid("PermafrostThawDepth") == 0) return;
  for (GlacierGridId id : {kSnowFreeDays, kSnowCoverDays}) {
    // Counters that are already registered keep their contents, and only missing ones are created.
    if (TakeRegistered(glacierGrids_[id], kGlacierGridNames[id])) continue;
    MakeGrid(glacierGrids_[id], domainZoneGrid_, 0.0, nodata_);
    RegisterNextGrid(glacierGrids_[id], "", kGlacierGridNames[id], 0);
  }
  const GridPoolEntry* pool = GridPoolArray();
  thawCoefficient_ = pool[RequireGrid("ThawCoeffPermaFrost")].data;
  thawDepth_ = pool[RequireGrid("PermafrostThawDepth")].data;
  rootDepth_ = pool[RequireGrid("root_depth" + std::to_string(1))].data;
  // Direct pointers to the rows of the registered counters, so the cell step updates the pool
  // grids themselves.
  snowFreeDays_ = glacierGrids_[kSnowFreeDays].rows;
  snowCoverDays_ = glacierGrids_[kSnowCoverDays].rows;

  ReopenControlFile();
  SeekSection("[permafrost]", true);
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", permafrostMethod_, "Permafrost-Method for ", rest);
  if (permafrostMethod_ != 1) {
    log_ << "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))" << "[end-entry]";
    throw 80;
  }
  ReadControlValue(file, "%lf", minSnowAgeRefreeze_, "Min_Snow_Age_Refreeze for ", rest);
  ReadControlValue(file, "%lf", maxSweSnowFree_, "Max_SWE_SnowFree for ", rest);
  NamedOutput& table = glacierTableOutputs_[kThawDepthTable];
  ReadControlValuePair(file, "%s%d", table.fileName, table.code, "name of thaw depth statistics file ", rest);
  ReadControlValue(file, "%lf", reducedKsat_, "reduced k_sat (in m/s)", rest);
  // The pairs copy the values, so they have to be formed after the last ReadControlValue.
  for (const auto& [range, value] : {std::pair{kMinSnowAgeRefreeze, minSnowAgeRefreeze_},
                                     std::pair{kMaxSweSnowFree, maxSweSnowFree_}, std::pair{kReducedKsat, reducedKsat_}})
    RequireInRange(log_, controlFileName_, "[permafrost]", range, value, 17);
  MakeTable(glacierStatistics_[kThawDepthTable], table, "thaw_depth_in_m_", 4, zoneTable_, zoneCount_, registry,
            registryCapacity);
  CloseControlFile();
}

// Advances the thaw depth of one cell by one time step and limits the root depth to it. At any
// time one of two clocks runs: days with snow while water exceeds maxSweSnowFree_, days without
// snow otherwise.
void schneemodellklasse::PermafrostCellStep(int r, int c, double water) {
  // Without a coefficient the cell has no permafrost: nodata would enter the root depth.
  if (thawCoefficient_[r][c] == nodata_) return;
  // The counters are kept in days whatever the step length: 24 steps a day add 1/24 each.
  const double stepDays = 1.0 / stepsPerDay_;
  double thaw = 0.0;  // m
  if (water > maxSweSnowFree_) {
    snowCoverDays_[r][c] += stepDays;
    // A short snow cover only pauses the thaw. After 16 snow-free days with coefficient 0.2 the
    // depth is 0.8 m. With a minimum age of 10 days, 3 days of snow keep both the 0.8 m and the 16
    // days, and thawing goes on from there. A minimum age of 0 refreezes the ground in the first
    // step with snow.
    if (snowCoverDays_[r][c] < minSnowAgeRefreeze_) {
      thaw = thawDepth_[r][c];
    } else {
      // Snow long enough for the ground to freeze again.
      snowFreeDays_[r][c] = 0.0;
      thawDepth_[r][c] = 0.0;
    }
  } else {
    // A single step without enough snow restarts the snow age at zero, so the refreeze needs one
    // unbroken period of cover.
    snowCoverDays_[r][c] = 0.0;
    snowFreeDays_[r][c] += stepDays;
    // The depth follows coefficient times square root of the snow-free days, so 4 times the days
    // give twice the depth: 0.4 m after 4 days and 0.8 m after 16 with a coefficient of 0.2.
    if (snowFreeDays_[r][c] > 0.0) thawDepth_[r][c] = thawCoefficient_[r][c] * std::sqrt(snowFreeDays_[r][c]);
    thaw = thawDepth_[r][c];
  }
  // Only ever lowers the root depth. After a refreeze thaw is still 0 from its initial value, so a
  // positive root depth drops to 0 as well.
  if (rootDepth_[r][c] > thaw) rootDepth_[r][c] = thaw;
}
