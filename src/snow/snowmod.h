#pragma once
// `schneemodellklasse`: snow accumulation, melt, redistribution and
// glaciers. Section "[snow_model]".

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmod.h"
#include "framework/zonestat.h"
#include "snow/glacier.h"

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
  virtual void ReadSnowStorage(const std::string& storageFileName, std::int32_t startFromState);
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
  // cells collected, in cell order.
  virtual bool GlacierCellStep(int row, int column, double glacierShare);
  virtual void DumpCellTest(int row, int column);
  virtual void AfterCellLoop();
  // The rows of the grids the kernel reads, once per step before the cells.
  void FetchKernelGrids();
  // The base set-up, then each tracer's input flux grid.
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;
  void Release() override;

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
  // albedo grid's value when its land-use code has no record.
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
  // Land-use record of each code 0..highest code; 0 where no record.
  std::vector<int> landuseRecordOfCode_;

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
  void MakeStartGrid(SnowGridId id, double insideValue, double outsideValue);
  void ReadStartGrid(SnowGridId id, double fillValue, bool fatalHoles);
  // 33 unless the pool grid holds rows 1..nrows (process 0).
  void RequireWholeOnRoot(int slot);
  void ComputeMaxDeposition();
  void ComputeElevationOrder();
  void RegisterNext(SnowGridId id, const std::string& fileName, const std::string& shortName,
                    std::int32_t writeCode);
  void FreeOwnedGrids(bool releaseSlots);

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

  // Tests set it to raise a fault in the middle of construction.
  static inline void (*constructionFault_)() = nullptr;
};
