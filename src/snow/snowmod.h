#pragma once
// `schneemodellklasse`: snow accumulation, melt, redistribution and
// glaciers. Section "[snow_model]".

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmod.h"
#include "framework/zonestat.h"
#include "snow/glacier.h"
#include "tables/ludays.h"

class SoilRecord;

class schneemodellklasse : public teilmodellklasse {
 public:
  // Failures go to error: a thrown code, or 103 for anything else. Only a
  // failure of the base part (section head) also leaves as the thrown code.
  schneemodellklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                     std::int32_t registryCapacity, const std::string& sectionName,
                     const SubmodelSettings& settings);
  ~schneemodellklasse() override;

  // The radiation correction's grid (null when that module is off).
  virtual void SetExposureCorrectionGrid(double** grid);
  // "snowstorage_solid" (mm water equivalent) when the module is on, else null.
  virtual double** GetSolidSnowStorageGrid();
  // The snow method, 0 when the module is off.
  virtual std::int32_t GetSnowMethod() const;
  // Rain/snow split of the section: "transzone" (K) and "T0R" (deg C).
  double GetTranszone() const { return transzone_; }
  double GetT0R() const { return t0r_; }
  // interceptionFirst 1: the interception's throughfall is the input water,
  // 0: "precipitation". Binds the inputs on the first call only.
  virtual void BindSnowInputs(std::int32_t interceptionFirst);
  // The meteorological input grids; 33 when a required one is missing.
  void BindSnowMeteoInputs(bool interceptionFirst);
  virtual void LinkSnowLakes(const std::string& lakeSection);
  // The unsaturated zone's heat-transfer switch; call before BindSoilSnowStacks.
  virtual void SetHeatTransferFlag(bool on);
  virtual bool GetHeatTransferFlag() const { return heatTransfer_; }
  // The unsaturated zone's layered snow: switch, snow type table (records of
  // [LayeredSnowProperties], borrowed) and fresh-snow temperature offset (K).
  virtual void BindSoilSnowStacks(bool layeredSnowOn, SoilRecord* snowTypeTable,
                                  double freshSnowTemperatureOffset);
  virtual bool GetLayeredSnowFlag() const { return layeredSnow_; }
  virtual void SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                              std::int32_t repairAfterDump, std::int64_t maxDumpFiles);
  // The unsaturated zone's Qg, [tracer 0..T][subbasin 1..S]; sets status 1.
  virtual void SetQgArrays(double** qg);
  // What the glaciers' linear storages hand to each subbasin's river in the
  // step, [subbasin 1..S] on process 0 as in Qg; empty without glaciers.
  const std::vector<double>& GlacierRiverInflow() const { return glacierRiverInflow_; }
  // The glacier storages of an earlier run ("[snow_model_v2]", else the older
  // "[snow_model]") for start modes 1 and 3; keeps the name for the writer.
  virtual void ReadSnowStorage(const std::string& storageFileName, std::int32_t startFromState);
  // Writes "[snow_model_v2]" ("a": appended, else "w") when a name is kept;
  // a file that cannot be opened, written or closed is 18.
  virtual void WriteSnowStorage(bool append);
  // Logs the mismatch of a stored value and throws 71.
  [[noreturn]] virtual void StorageValueMismatch(const std::string& label, double modelValue, double fileValue);
  // Reads one value of the open storage file and compares it with expected
  // (relative 1e-5); a mismatch is StorageValueMismatch.
  virtual void CheckStorageValue(double expected, const std::string& label);
  virtual void SnowTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                            std::int64_t month, std::int64_t year);
  virtual void SnowEndOfStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                             std::int64_t month, std::int64_t year);
  virtual void FlushStatistics();

  // One cell, one call: rain/snow split, accumulation and the method's melt,
  // refreezing, sublimation or condensation. Returns the melt of the call
  // (mm, share times the melt of the step); for the temperature-index
  // methods the caller takes it from the storage. Needs FetchKernelGrids.
  virtual double SnowCellKernel(int row, int column,
                                double& snowShare,           // out
                                double& solidStorage,        // in/out, mm
                                double& liquidStorage,       // in/out, mm
                                double airTemperature,       // deg C, of this call
                                double share,                // of the step, 1 for one call
                                double canopyUnload,         // mm of snow
                                double& totalStorage,        // out, mm
                                double& packTemperature,     // in/out, K
                                double& surfaceTemperature,  // in/out, K
                                double& snowEvaporation,     // in/out, mm, positive is a loss
                                double& energyBalance,       // out, W/m2
                                bool repeat);  // snow and rain of the step already computed
  // Radiation melt factor of the day; radiation factors of ice and of snow
  // on glaciers of the day.
  virtual double RadiationMeltFactorTerm(int day, int month) const;
  virtual double IceRadiationFactorTerm(int day, int month) const;
  virtual double SnowRadiationFactorTerm(int day, int month) const;
  // Saturation vapour pressure over ice (hPa) of the rain-on-snow melt; t in deg C.
  virtual double SatVapourPressureIce(double t) const;
  // Puts share * amount mm of snow into the cell's snow layer stack (removes
  // it when negative); nothing while repeat is set.
  virtual void AddSnowToLayerStack(int row, int column, bool repeat, double share, double amount,
                                   double airTemperature);
  // Hooks of the cell loop. A cell with a glacierized part g > 0 takes the
  // glacier path instead of the snow step (false: not handled). The dump
  // test runs at the end of every cell; the after-loop hook writes what the
  // cells collected, in cell order, and returns 199 when -closeAfterDump
  // ends the run (0 otherwise).
  virtual bool GlacierCellStep(int row, int column, double glacierShare, double& solidStorage,
                               double& liquidStorage);
  virtual void DumpCellTest(int row, int column);
  virtual std::int32_t AfterCellLoop();
  // The rows of the grids the kernel reads, once per step before the cells.
  void FetchKernelGrids();
  // The base set-up, then each tracer's input flux grid.
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;
  void Release() override;

  // Per subbasin: whether a cell holds glacier, and the sums of the glacier
  // and glacier-free shares of its cells. Broadcast as a record of three.
  struct SubbasinGlacierShare {
    bool hasGlacier = false;
    double glacierSum = 0.0;
    double freeSum = 0.0;
  };
  // Whether a glacier fraction grid is bound ("ice_firn" or "GlacierizedCells").
  bool HasGlacierFractionGrid() const { return glacierFraction_ != nullptr; }
  bool HasPermafrost() const { return snowFreeDays_ != nullptr; }

  // The dynamic glacier model, on process 0 (glacier.h); each does nothing
  // while the model has no glacier inventory.
  void CheckGlacierSubbasin();
  void CountGlacierCells(int code, bool updateRange);
  void AssignCellsToBands(int code);
  void GrowGlacier(int code);
  void BalanceGlacierArea();
  void SpreadLostGlacierBalance(int code);

  // The owned grids, in the order in which they are registered.
  enum SnowGridId : int {
    kSolidStorage,    // "snowstorage_solid", mm
    kLiquidStorage,   // "snowstorage_liquid", mm
    kTotalStorage,    // "snow_storage_total", mm
    kSnowDays,        // "days_snow"
    kSnowAge,         // "snow_age"
    kSnowTemperature,     // "snowtemp", K
    kSurfaceTemperature,  // "surftemp", K
    kEnergyBalance,   // "EnergyBalance"
    kMaxDeposition,   // "max_deposition", process 0
    kElevationOrderRow,     // "elev_order_row", process 0
    kElevationOrderColumn,  // "elev_order_col", process 0
    kInputMass,       // "input_mass", mm
    kMobileMass,      // "mobile_mass", mm
    kDeposition,      // "deposition", mm
    kSnowFraction,    // "snow_fraction", mm
    kRainFraction,    // "rain_fraction", mm
    kSnowcoverOutflow,   // "snowcover_outflow", mm
    kMeltFromSnowcover,  // "melt_from_snowcover", mm
    kSnowGridCount
  };
  // The glacier and permafrost grids, in the order in which they are registered.
  enum GlacierGridId : int {
    kMeltFromFirn,        // "melt_from_firn", mm
    kMeltFromIce,         // "melt_from_ice", mm
    kFirnTotal,           // "firn_WE_stack": level 0 beside the stack, mm
    kMassBalance,         // "GlacierMassBalance", mm
    kOldMassBalance,      // "OldGlacierMassBalance", mm
    kSolidOnGlacier,      // "SolidSnowStorage_onGlacier", mm
    kLiquidOnGlacier,     // "LiquidSnowStorage_onGlacier", mm
    kTotalOnGlacier,      // "TotalSnowStorage_onGlacier", mm
    kSurfTempOnGlacier,   // "surftemp_onGlacier", K
    kSnowTempOnGlacier,   // "snowtemp_onGlacier", K
    kEnergyOnGlacier,     // "EnergyBalance_onGlacier"
    kFractionOld,         // "GlacierizedCellsOld"
    kCodesOld,            // "GlacierCodesOld"
    kSnowMeltOnGlacier,   // "SnowMelt_onGlacier", mm
    kEvaporationOnGlacier,  // "SnowEvaporation_onGlacier", mm
    kSnowFreeDays,        // "SnowFreeDaysGrid", days
    kSnowCoverDays,       // "SnowCoverDaysGrid", days
    kGlacierGridCount
  };
  enum GlacierTableId : int {
    kFirnMeltTable,
    kIceMeltTable,
    kSnowMeltIceAreasTable,
    kGlacierMeltTable,
    kSnowWithoutGlacierTable,
    kFirnTable,
    kMassBalanceTable,
    kMassBalancePartTable,
    kThawDepthTable,
    kGlacierTableCount
  };
  // The zone statistics tables, in the order in which they are created.
  enum SnowTableId : int {
    kOutflowTable,
    kMeltOnlyTable,
    kTotalStorageTable,
    kSnowDaysTable,
    kSnowAgeTable,
    kSnowTable,
    kRainTable,
    kAlbedoTable,
    kSnowTemperatureTable,
    kSurfaceTemperatureTable,
    kInputMassTable,
    kMobileMassTable,
    kDepositionTable,
    kSnowTableCount
  };

 protected:
  // A file name with its write code (grids) or statistics code (tables).
  struct NamedOutput {
    std::string fileName;
    std::int32_t code = 0;
  };
  // A grid the snow model registered or took over from the pool; rows are
  // the allocated ones, owned only when the snow model made or read it.
  struct SnowGrid {
    double** rows = nullptr;
    int firstRow = 0;
    int lastRow = -1;
    int slot = 0;
    bool owned = false;
  };
  // One zone statistics table with its own zone records, which the table
  // reads through `zones`: neither may move while the table lives.
  struct SnowStatistics {
    std::vector<ZoneRecord> records;
    ZoneRecord* zones = nullptr;
    std::unique_ptr<zonalstatistic> table;
  };
  // a + b sin(frequency (day + phase)), day of the year.
  struct SeasonalSine {
    double mean = 0.0;
    double amplitude = 0.0;
    double frequency = 0.0;  // 1/day
    double phase = 0.0;      // days
  };
  // One year and the day of the equinox.
  static constexpr double kSeasonFrequency = 0.017214206;  // 1/day, 2 pi / 365
  static constexpr double kSeasonPhase = -80.0;            // days
  // The grids the kernel reads and writes at a cell; null when absent.
  struct KernelGrids {
    double** precipitation = nullptr;  // mm per step, changed by the deposition
    double** temperature = nullptr;    // deg C, handed to the snow layers
    double** wind = nullptr;           // m/s
    double** humidity = nullptr;       // fraction
    double** radiation = nullptr;      // Wh/m2 per step
    double** cloudiness = nullptr;     // fraction
    double** albedo = nullptr;
    double** surfaceTemperature = nullptr;  // "surfacetemperature", deg C or K
    double** canopyLongwave = nullptr;      // W/m2
    double** vapourPressure = nullptr;      // hPa
    double** depositionIndex = nullptr;
    double** lakeCodes = nullptr;  // with the pond, only while lakes are on
    double** pond = nullptr;       // mm
    double** snowFraction = nullptr;  // mm per step
    double** rainFraction = nullptr;  // mm per step
  };
  double SeasonalSineTerm(const SeasonalSine& term, int day, int month) const;
  // A monthly row's value of the day: months 1..12, 0 December, 13 January.
  double MonthlyValueOfDay(const std::array<double, 14>& months, int day, int month) const;
  // The cell loop over the own rows, and its work at one cell.
  void SnowRowLoop();
  void SnowCellStep(int row, int column);
  // The land-use albedo of the cell at the current date (layer 1); the
  // albedo grid's value when its land-use entry is not in the table.
  double LanduseAlbedo(int row, int column) const;
  double SnowAlbedo(double age, double airTemperature) const;
  // The grids the loop reads besides the kernel's, fetched once per step.
  struct StepGrids {
    double** solid = nullptr;
    double** liquid = nullptr;
    double** total = nullptr;
    double** outflow = nullptr;
    double** meltFromCover = nullptr;
    double** snowDays = nullptr;
    double** snowAge = nullptr;
    double** packTemperature = nullptr;
    double** surfaceTemperature = nullptr;
    double** energyBalance = nullptr;
    double** snowEvaporation = nullptr;
    double** nightTemperature = nullptr;
    double** canopyUnload = nullptr;
    double** landuse = nullptr;
    double** regions = nullptr;
    double** masterResponseUnits = nullptr;
    double*** solidStack = nullptr;
    double*** liquidStack = nullptr;
    double*** thicknessStack = nullptr;
    double*** densityStack = nullptr;
    double*** temperatureStack = nullptr;
    double** upperIndex = nullptr;
  };
  void FetchStepGrids();
  StepGrids stepGrids_;
  // The energy-balance state of one snow cover (the cell's or the glacier's).
  struct CoverGrids {
    double** packTemperature = nullptr;
    double** surfaceTemperature = nullptr;
    double** snowEvaporation = nullptr;
    double** energyBalance = nullptr;
  };
  // One kernel call, or a night and a day call for long steps; stores the
  // energy-balance state back. Returns the melt of the step.
  double RunSnowKernel(int row, int column, double& solid, double& liquid, double unload, bool repeat,
                       const CoverGrids& cover);
  // Moves the melt (at most the solid storage) into the liquid storage and
  // what the pack cannot hold into the outflow; returns the melt moved.
  double MeltIntoOutflow(int row, int column, double melt, double& solid, double& liquid);
  // Ice and firn melt of a glacier cell once its glacier cover is free of snow.
  void IceAndFirnMelt(int row, int column, double glacierSnowMelt);
  double** glacierRadiation_ = nullptr;  // Wh/m2 per step, fetched per step
  double** debris_ = nullptr;

  // Construction (snowmod_settings.cpp, snowmod_grids.cpp).
  void Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void ReadSnowSection();
  void ReadMonthlyRow(std::array<double, 14>& months, const char* label);
  void ReadEnergyBalanceBlock();
  void ReadRowFortyTwo();
  void ReadEnBalScaling();
  void CloseControlFile();
  void CreateStatisticsTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void BindLanduseGrids();
  void BindMethodGrids();
  void RegisterSnowGrids();
  // Start storages read from grids: each within its range, solid and liquid
  // water not above the total (code 22).
  void RefuseImpossibleStorages();
  void MakeStartGrid(SnowGridId id, double insideValue, double outsideValue);
  void ReadStartGrid(SnowGridId id, double fillValue, bool fatalHoles);
  // The same for any grid: held rows, insideValue where domain holds a value.
  void MakeGrid(SnowGrid& grid, double** domain, double insideValue, double outsideValue);
  // fillMode 1 fills holes from the nearest cell, 0 leaves them.
  void ReadGridInto(SnowGrid& grid, const std::string& fileName, double fillValue, bool fatalHoles, int fillMode = 1);
  void RegisterNextGrid(SnowGrid& grid, const std::string& fileName, const std::string& shortName,
                        std::int32_t writeCode, double*** stack = nullptr, int levels = 0);
  // Takes a grid another component registered under the name; false if none.
  bool TakeRegistered(SnowGrid& grid, const char* name);
  // 33 unless the pool grid holds rows 1..nrows (process 0).
  // Process 0 moves snow and changes glaciers across the division on whole
  // grids: then the model's grids are whole there, else held in strips.
  bool WholeOnRoot() const { return Redistributes() || DynamicGlacier(); }
  std::pair<int, int> SnowRows() const { return WholeOnRoot() ? WholeOnRootRows() : HeldRows(); }
  void RequireWholeOnRoot(int slot);
  void ComputeMaxDeposition();
  void ComputeElevationOrder();
  void RegisterNext(SnowGridId id, const std::string& fileName, const std::string& shortName,
                    std::int32_t writeCode);
  void FreeOwnedGrids(bool releaseSlots);

  // End of the step (snowmod_endstep.cpp, snowmod_redistribution.cpp).
  // Member cells of the hydrologic response units take their master's state.
  void SnowEndOfStepLoop();
  // Slides and deposition on process 0, then the snow layers of every process.
  void RedistributeSnow();
  void SlideAndDeposit();
  void HandRedistributedSnowToLayers();
  // With heat transfer, the snow layers' temperature at the middle of the
  // occupied layers of the cell; else, or without snow there, fallback.
  double SnowLayerTemperature(int row, int column, double fallback) const;
  void AddStepStatistics();
  void StoreStepStatistics(const ModelDate& date);
  void RouteGlacierRunoff(const ModelDate& date);
  // One line per step of "glacier_budget.txt" (process 0): per subbasin the
  // melt that entered the glacier's linear storages, their content and
  // outflow, mm over the subbasin, at full precision for the water balance.
  void AppendGlacierBudgetLine(const ModelDate& date, const std::vector<double>& values);
  bool IsGlacierEvaluationStep(const ModelDate& date) const;
  void EvaluateGlaciers();
  void EvaluateGlacierCell(int row, int column);
  // After the evaluation has set the new glacier shares: the snow of the
  // share of a cell that changed side joins the cover of its new side (the
  // glaciers' own cover or the snow model's), so that both covers keep
  // their depth per area of their share and the cell its snow. BEFORE: the
  // shares of the own cells (own rows, row-major) after the cells'
  // evaluation, before the glaciers' areas were balanced.
  void MoveSnowOfChangedShare(const std::vector<double>& before);
  // The snow of a cell per its area: the snow model's cover of the free
  // share and the glaciers' own of theirs, or the cell's cover alone.
  double SnowOfCell(int row, int column) const;
  // Moves the firn one year down and puts the snow on the glacier on top.
  void AgeFirn(int row, int column);
  void WriteStepOutputs(const ModelDate& date);
  // Tests look at the evaluated cells here, before the area balance.
  virtual void BeforeGlacierAreaBalance() {}
  // The unit table of this process: units 1 to the largest number of a
  // master in the own rows, each with the row and column of its master cell
  // there ({0, 0}: not held here); found at the first end of a step.
  std::vector<std::pair<int, int>> unitMasterCells_;
  bool unitMastersFound_ = false;
  // Subbasin sums of the step's ice, firn and glacier snow melt, and of all
  // the outflow of the glaciers' snow cover, blocks of S + 1 records in that
  // order, whether or not their tables are written.
  std::vector<ZoneRecord> glacierMeltSums_;

  // The method selects what is read, bound and made.
  std::int32_t Method() const { return moduleMethod_; }
  bool HasTemperatureGrids() const;  // methods 5, 6, 7, 11
  bool Redistributes() const;        // methods 6, 7, 8, 9, 12, 14
  bool UsesDepositionIndex() const;  // methods 7, 9, 10, 11, 13, 14
  bool BindsWind() const;            // every method but 1, 8, 9, 10

  // Settings of "[snow_model]"; the method is the base's moduleMethod_.
  double transzone_ = 0.0;  // K
  double t0r_ = 0.0;        // deg C
  double t0_ = 0.0;         // deg C
  double cwh_ = 0.0;        // share of the solid storage
  double crfr_ = 0.0;
  // Months 1..12; 0 repeats December and 13 January.
  std::array<double, 14> ddf_{};    // mm/(K step)
  std::array<double, 14> ddfw0_{};
  std::array<double, 14> ddfw1_{};
  double z0_ = 0.0;  // m
  double rmfMin_ = 0.0, rmfMax_ = 0.0;
  double albSnowMin_ = 0.0, albSnowMax_ = 0.0;
  std::array<NamedOutput, kSnowGridCount> gridOutputs_{};
  std::array<NamedOutput, kSnowTableCount> tableOutputs_{};
  std::int32_t readgrid_ = 0;
  double maxDepositionSlope_ = 55.0;  // degrees
  double maxDepositionFactor_ = 1.0;
  double minSlideSlope_ = 30.0;  // degrees
  double slideMassFrac_ = 0.01;
  double lwinCorr_ = 1.0, lwoutCorr_ = 1.0;
  double enBalScaling_ = 1.0;
  SeasonalSine rmfSeason_;
  // Glacier radiation factors; mean and amplitude come with the glacier settings.
  SeasonalSine iceFactorSeason_, snowFactorSeason_;
  // Values of the day, set before the cell loop.
  double ddfDay_ = 0.0, ddfw0Day_ = 0.0, ddfw1Day_ = 0.0;  // mm/(K day), ddfw1 per m/s
  double rmfDay_ = 0.0;
  double iceFactorDay_ = 0.0, snowFactorDay_ = 0.0;
  KernelGrids kernelGrids_;

  // Rows the snow model computes and reads (own rows, on process 0 every row
  // for the redistribution), and whether grids are read whole.
  int moduleFirstRow_ = 0, moduleLastRow_ = -1;
  bool wholeDomain_ = false;

  double** elevation_ = nullptr;  // pool slot 2, m
  double** soilZoneGrid_ = nullptr;  // "zonegrid_soilmodel"
  std::unique_ptr<ZoneRecord[]> soilZones_;
  std::unique_ptr<std::int32_t[]> soilZoneIndex_;
  std::int32_t soilZoneCount_ = 0, soilZoneMaxCode_ = 0;
  int landuseLayerCount_ = 1;
  std::vector<int> landuseSlots_;  // layers 1..count; entry 0 unused
  // The albedo of each land use on the step's day, by altitude key.
  LanduseDayValues landuseAlbedo_;

  std::array<SnowStatistics, kSnowTableCount> statistics_{};
  std::array<SnowGrid, kSnowGridCount> grids_{};
  int nextSlot_ = 0;  // where the next own grid is registered

  // Pool slots of bound grids; 0 when absent.
  int albedoSlot_ = 0, snowEvaporationSlot_ = 0, vaporPressureSlot_ = 0, nightTemperatureSlot_ = 0;
  std::array<int, 5> slideFractionSlots_{};  // 1..4
  int slopeSlot_ = 0, depositionIndexSlot_ = 0, cloudinessSlot_ = 0, surfaceTemperatureSlot_ = 0;
  int precipitationSlot_ = 0, canopyUnloadSlot_ = 0, canopyIrRadiationSlot_ = 0, windSlot_ = 0;
  int humiditySlot_ = 0, radiationSlot_ = 0, temperatureSlot_ = 0;
  int sweSolidSlot_ = 0, sweLiquidSlot_ = 0, upperIndexSlot_ = 0, layerThicknessSlot_ = 0;
  int densitySlot_ = 0, stackTemperatureSlot_ = 0;
  // Lakes: precipitation on a lake cell with a pond falls as rain.
  std::int32_t lakeSwitch_ = 0;
  int lakeCodesSlot_ = 0, pondSlot_ = 0;

  // Glacier section (snowmod_glacier.cpp).
  void ReadGlacierSection(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void ReadGlacierValues();
  void CheckGlacierCells();
  void CreateGlacierTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  // Counts the glacier shares on process 0 and broadcasts them; flags once
  // set stay set.
  void BuildSubbasinGlacierShare();
  void RegisterGlacierGrids();
  void MakeFirnStack();
  void BuildGlacierInventory();
  void ReadPermafrostSection(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void ReopenControlFile();
  void MakeTable(SnowStatistics& statistics, const NamedOutput& output, const char* label, std::int32_t decimals,
                 ZoneRecord* zones, std::int32_t zoneCount, StatisticsRegistryEntry* registry,
                 std::int32_t registryCapacity);
  // Grids the glacier path and the permafrost counters use, fetched per step.
  void FetchGlacierGrids();
  // The permafrost counters at the end of a cell; water = W_s + W_l.
  void PermafrostCellStep(int row, int column, double water);
  bool DynamicGlacier() const { return glacierMethod_ > 10; }
  bool RadiationGlacier() const { return glacierMethod_ == 2 || glacierMethod_ == 12 || glacierMethod_ == 13; }

  // Settings of "[ice_firn]".
  std::int32_t glacierMethod_ = 0;
  double ddfIce_ = 0.0, ddfFirn_ = 0.0, ddfSnowGlacier_ = 0.0, mf_ = 0.0;  // mm/(K day)
  double aIceMin_ = 0.0, aIceMax_ = 0.0, aSnowMin_ = 0.0, aSnowMax_ = 0.0;
  double kIceEls_ = 0.0, kFirnEls_ = 0.0, kSnowEls_ = 0.0;  // h
  double qIceEls_ = 0.0, qFirnEls_ = 0.0, qSnowEls_ = 0.0;  // mm
  std::int32_t readGlacierGrids_ = 0;
  std::int32_t firnLevels_ = 0;
  double firnBase_ = 0.0;          // m
  double deltaFirnPer100m_ = 0.0;  // mm per m above firnBase_
  std::int32_t gmbEvalDay_ = 0, gmbEvalMonth_ = 0;
  double vaScaling_ = 0.0, vaExponent_ = 0.0;
  std::int32_t numElevBands_ = 0, extraWeightFactorBand0_ = 0;
  double debrisScaling_ = 1.0;
  double maxSnowPackToCreateGlacier_ = 1000.0;  // mm
  double relSizeNewGlacier_ = 0.25;
  double glacierUpdateFactor_ = 0.85;
  std::array<NamedOutput, kGlacierGridCount> glacierGridOutputs_{};
  std::array<NamedOutput, kGlacierTableCount> glacierTableOutputs_{};
  std::array<SnowStatistics, kGlacierTableCount> glacierStatistics_{};
  std::array<SnowGrid, kGlacierGridCount> glacierGrids_{};
  // Linear storages of the glacier runoff per subbasin 1..S (mm).
  std::vector<double> qIceSlr_, qFirnSlr_, qSnowSlr_;
  std::vector<double> glacierRiverInflow_;  // their outflow in the step, 1..S
  static constexpr const char* kGlacierBudgetFileName = "glacier_budget.txt";
  static constexpr std::size_t kGlacierBudgetColumns = 4;  // melt, snow, storage, outflow
  // The step's budget line, written once the step's evaluation is done:
  // the columns above per subbasin, then per subbasin the snow on the
  // glaciers that the evaluation turned into firn (mm over the subbasin).
  std::vector<double> glacierBudgetLine_;
  std::vector<double> snowTurnedToFirn_;
  bool glacierBudgetDue_ = false;
  std::string glacierBudgetFile_;  // with its directory once the header is written
  std::vector<SubbasinGlacierShare> subbasinGlacierShare_;
  double*** firnStack_ = nullptr;  // [row][column][level 0..firnLevels_]
  int firnStackFirstRow_ = 0, firnStackLastRow_ = -1;
  int firnSlot_ = 0;
  int glacierRadiationSlot_ = 0, glacierCodesSlot_ = 0, debrisSlot_ = 0;
  // Permafrost: "[permafrost]" and its grids.
  std::int32_t permafrostMethod_ = 0;
  double minSnowAgeRefreeze_ = 0.0;  // days
  double maxSweSnowFree_ = 0.0;      // mm
  double reducedKsat_ = 0.0;         // m/s
  double** snowFreeDays_ = nullptr;
  double** snowCoverDays_ = nullptr;
  double** thawCoefficient_ = nullptr;
  double** thawDepth_ = nullptr;  // m
  double** rootDepth_ = nullptr;  // m, land-use layer 1
  // The storage state file name as handed over; empty: nothing written.
  std::string storageFileName_;
  std::FILE* storageFile_ = nullptr;  // open while the section is read

  // "GlacierizedCells" (else "ice_firn"), share of the cell; bound with the
  // glacier settings, null without glaciers.
  double** glacierFraction_ = nullptr;
  std::unique_ptr<GlacierInventory> glacierInventory_;  // process 0, dynamic glacier model

  bool interceptionFirst_ = false;
  bool heatTransfer_ = false;
  bool layeredSnow_ = false;
  SoilRecord* snowTypeTable_ = nullptr;    // the unsaturated zone's, never freed here
  double freshSnowTemperatureOffset_ = 0.0;  // K
  double** exposureCorrectionGrid_ = nullptr;  // not owned
  double** qg_ = nullptr;                       // not owned
  std::int32_t dumpMode_ = 0, closeAfterDump_ = 0, repairAfterDump_ = 0;
  std::int64_t maxDumpFiles_ = 0;
  // Dump mode (snowmod_dump.cpp): an inconsistent cell found in the loop,
  // with its record at values[first, first + count) of its row's list.
  struct CellDump {
    int column = 0;
    int solidLayer = 0, liquidLayer = 0;  // first faulty layer, 0: none
    std::size_t first = 0, count = 0;
  };
  struct RowDumps {
    std::vector<CellDump> cells;  // in column order
    std::vector<double> values;
  };
  void BeginCellDumps();
  // The cell's dump record as the cell finished: stacks, storages, inputs.
  void AppendDumpRecord(int row, int column, std::vector<double>& values) const;
  // File (while below the maximum), counter and messages of one cell.
  void RunDumpProcedure(int row, const CellDump& cell, const double* values);
  std::vector<RowDumps> cellDumps_;  // by row number 0..nrows
  std::int64_t dumpCount_ = 0;       // inconsistent cells of the run, written or not

  // Tests set it to raise a fault in the middle of construction.
  static inline void (*constructionFault_)() = nullptr;
};
