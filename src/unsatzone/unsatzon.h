#pragma once
// `unsatzonmodellklasse`: the unsaturated zone (Richards equation per cell,
// soil heat, layered snow, runoff concentration per subbasin). Section
// "[unsatzon_model]"; its other settings sections are read by the
// constructor too (unsatzon_sections.cpp).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/riverlink.h"
#include "framework/teilmod.h"

class SoilRecord;
// Per-subbasin river water record, rows 1..S; owned by this module and
// handed to the groundwater, irrigation and channel routing.
struct riverflow_table;

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // Failures go to error: a thrown code, or 103 for anything else. The
  // river-link lists stay the control-file object's. With the module on, the
  // subbasins are ranked from "zonegrid_soilmodel" (GetSoilModelZones).
  unsatzonmodellklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                       std::int32_t registryCapacity, const std::string& sectionName,
                       std::int32_t subStepCount, const RiverLinkLists& riverLinks,
                       const SubmodelSettings& settings);
  ~unsatzonmodellklasse() override;

  // Subbasin table of the soil model, handed to the irrigation, groundwater
  // and channel routing. While the module is off, the domain's zone table
  // stands in, so that those modules still read their sections.
  const ZoneTableView& GetSoilModelZones() const { return soilModelZones_; }
  // The storage read switch: 0 fresh start; 1 and 3 read the soil state
  // (1 also the storage file sections); 2 only groundwater distance and ponding.
  std::int32_t GetStartFromState() const { return startFromState_; }
  // Set by the application: whether the groundwater module is on.
  void SetGroundwaterActive(bool on) { groundwaterActive_ = on; }
  // Heat transfer on: the soil entries' missing thermal values take the
  // defaults of "[heat_transfer]" and the freezing tables are rebuilt with
  // dTModFactor. Runs once the soil-column state is set up.
  void AdaptSoilTableForHeat();

  void SetSubStepCount(std::int32_t count) override { subStepCount_ = count; }
  // Returns at once with 0 while the module is off; the module's own tracer
  // set-up does not use the base's.
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;
  void Release() override;

  // The module's own operations, in the order of its interface.
  virtual void BindFieldCapacityGrids();
  virtual void UpdateFieldCapacityGrids();
  virtual void BindRelativeMoistureGrid();
  virtual void UpdateRelativeMoistureGrid();
  // Reads one value of the open storage file and compares it with expected.
  virtual void CheckStorageValue(double expected, const std::string& label);
  // Logs the mismatch and throws 71.
  [[noreturn]] virtual void StorageValueMismatch(const std::string& label, double modelValue,
                                                 double fileValue);
  // Its section of the storage state file, appended when append is true.
  virtual void WriteUnsatStorage(bool append);
  virtual void ReadUnsatStorage();
  // The storage file's name with "_" and this process's number.
  virtual const std::string& GetStorageFileName() const;
  // K (m/s) times the head difference of an upper layer (h1, thickness d1, m)
  // and the layer below it over their mean distance: m/s, positive upward.
  virtual double DarcyFlux(double k, double h1, double h2, double d1, double d2) const;
  // The column kernels of the Richards iteration, root uptake, river
  // exchange, recharge and solutes (LimitInterlayerFlux to
  // TransportLayerTracers) take their place here with the row worker.
  virtual void FlushPointRows();
  // Writes the buffered control-point rows.
  virtual void WriteControlPointRows();
  virtual void FillablePoreVolume();
  virtual void ComputeFlowTimeZones();
  // Arrays [tracer 0..T][subbasin 1..S]; null while the module is off.
  virtual double** GetQgArrays();
  // Recession constants of interflow and direct runoff per subbasin 1..S,
  // minutes; null while the module is off.
  virtual double* GetKelsqiArray();
  virtual double* GetKelsqdArray();
  virtual double** GetQDArrays();
  virtual double** GetQIArrays();
  virtual double** GetQBbArrays();
  virtual riverflow_table* GetRiverflowTable();
  // subStep is accepted as the application passes it and not used.
  virtual void UnsatStepBegin(std::int64_t minute, std::int64_t hour, std::int64_t day,
                              std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void UnsatSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                            std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void UnsatStepEnd(std::int64_t minute, std::int64_t hour, std::int64_t day,
                            std::int64_t month, std::int64_t year, std::int32_t subStep);
  // Final outputs; its section of the storage state file is appended when
  // append is true, else the file is created.
  virtual void FinishUnsatModel(bool append);
  // The external model's time step (minutes) is accepted and not used.
  virtual void BindGroundwaterStorageCoeff(double externalTimeStep);
  // The macropore kernel takes its place here with the infiltration.
  virtual void InitUnsatLakes(const std::string& lakeSection);
  // 1 when the surface routing is active.
  virtual void SetCouplingFlag(std::int32_t flag);
  // The heat kernels (ThermalConductivities to SolveHeatColumn) take their
  // place here with the heat transfer.
  virtual void AccumulatePreSpinUp(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                   std::int64_t month, std::int64_t year);
  virtual void FinishPreSpinUp();
  virtual void SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                              std::int32_t repairAfterDump, std::int64_t maxDumpFiles);
  // interceptionFirst chooses the order of "snowcover_outflow",
  // throughfall0 and "precipitation" as input water.
  virtual void SelectWaterInput(std::int32_t interceptionFirst);
  virtual void ReadLayeredSnowModel();
  virtual void ReadLayeredSnowProperties();
  virtual void BindLayeredSnowGrids();
  // Positive when [heat_transfer] / [LayeredSnowModel] are on.
  virtual std::int32_t IsHeatTransferOn() const;
  virtual std::int32_t IsLayeredSnowOn() const;
  // The [LayeredSnowProperties] table and "dTOffsetFreshSnow".
  virtual SoilRecord* GetSnowTypeTable();
  virtual double GetFreshSnowTemperatureOffset() const;
  // The snow-layer water balance takes its place here with the layered snow.
  virtual std::int32_t prepareMPIReinfiltration();
  virtual int AllocRowZeroElement(double** grid, int cellCount);
  virtual int allocateStackElementsInRow0(double*** stack, int cellCount, int levels);
  virtual int PackCellState(int row, int column, double* buffer, int position);
  virtual int UnpackCellState(int row, int column, const double* buffer, int position);
  virtual int PackCellList(const std::vector<RiverLinkCell>& cells, double* buffer, int position);
  virtual void ExchangeReinfiltrationCells();
  virtual void ReturnReinfiltrationCells();
  virtual void SwapInRowZeroCells();
  virtual void SwapOutRowZeroCells();
  virtual void BroadcastSubbasinRecords();
  virtual void ReduceSubbasinRecords();
  virtual void AverageSubbasinRecords();
  virtual void ArcVegDailyUpdate(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                 std::int64_t month);

  // The sixteen statistics tables of "[unsatzon_model]", in the order of
  // their lines, and the method-3 table.
  enum StatisticsLine : int {
    kQdrainStatistics,
    kGwstandStatistics,
    kGwnStatistics,
    kSb1Statistics,
    kSb2Statistics,
    kRootStatistics,
    kInfexStatistics,
    kPondStatistics,
    kQdStatistics,
    kQiStatistics,
    kQbStatistics,
    kQgStatistics,
    kGwinStatistics,
    kGwexStatistics,
    kMacroStatistics,
    kInfiltStatistics,
    kSubstepsStatistics,  // method 3 only
    kStatisticsLineCount
  };
  // The grid and stack outputs, in the order of their line pairs; the pool
  // names are in the comments.
  enum OutputLine : int {
    kSb1Grid,                  // "SB_1_grid"
    kSb2Grid,                  // "SB_2_grid"
    kRootGrid,                 // "ROOTgrid"
    kThetaStack,               // "theta"
    kHydraulicHeadStack,       // "hydraulic_heads"
    kGeodeticHeadStack,        // "geodetic_heads"
    kDownwardFluxStack,        // "q_down"
    kGroundwaterDistanceGrid,  // "groundwater_distance"
    kThetaAtGroundwaterGrid,   // "Theta_in_GWLEVEL"
    kRechargeGrid,             // "groundwater_recharge"
    kGroundwaterLevelGrid,     // "groundwater_level"
    kDrainageGrid,             // "drainage_flow"
    kSaturationGrid,           // "infiltration_saturation"
    kInfiltrationExcessGrid,   // "infiltration_excess"
    kDirectflowGrid,           // "directflow"
    kInterflowGrid,            // "interflow"
    kBaseflowGrid,             // "baseflow"
    kRiverInfiltrationGrid,    // "river_infiltration"
    kRiverExfiltrationGrid,    // "river_exfiltration"
    kPondingGrid,              // "ponding_storage"
    kCapillaryUpriseGrid,      // "Capillar_Uprise"
    kPercolationGrid,          // "Percolation"
    kMacroporeGrid,            // "macropore_infiltration"
    kIrrigationGrid,           // "irrigation_amounts"
    kSubstepsGrid,             // "number_of_substeps", method 3 only
    kOutputLineCount
  };
  // The control-point files, in the order of their lines.
  enum PointFile : int { kQbottomFile, kThetaFile, kHhydFile, kOtherDataFile, kEtrDetailFile, kInterflowFile,
                         kPointFileCount };
  // The output lines of "[heat_transfer]".
  enum HeatOutput : int { kTemperatureStatistics, kTemperatureStack, kThawDepthGrid, kSoilSeStack,
                          kHeatOutputCount };
  // The ArcVeg state outputs, pool names "ExcessIceFactor", "AVGDD",
  // "AVINMAX7DAVG", "AVINHLP", "AVTDAVG", "AVINDAVG", "AVSNOWFREE".
  static constexpr int kArcVegOutputCount = 7;

  // A file name with its write code (grids) or statistics code (tables).
  struct NamedOutput {
    std::string fileName;
    std::int32_t code = 0;
  };
  // The per-subbasin parameters, index = subbasin rank 1..S (0 holds 0).
  struct SubbasinParameters {
    std::vector<double> code;
    std::vector<double> kelsqd;  // minutes
    std::vector<double> kelsqi;  // minutes
    std::vector<double> channelDensity;
    std::vector<double> kelsqlat;  // 1/value of the file, 0 for values <= 0
    std::vector<double> baseflowReduction;  // "QB-Red.Faktor"
    std::vector<double> snowRunoffFraction;
  };
  // "[heat_transfer]" with its defaults.
  struct HeatSettings {
    std::int32_t on = 0;
    std::int32_t method = 0;
    double lowBoundBase = 12.0;     // deg C at elevation 0
    double lapseRate = -0.007;      // K/m
    double cDrySoil = 800.0;        // J/(kg K)
    double rhoDrySoil = 1500.0;     // kg/m3
    double lamDrySoil = 0.58;       // W/(m K)
    double kMin = 1e-10;            // m/s
    double lamWater = 0.5562;       // W/(m K)
    double lamIce = 2.33;           // W/(m K)
    double cWater = 4187.0;         // J/(kg K)
    double cIce20 = 1940.0;         // J/(kg K) at -20 deg C
    double cIce0 = 2090.0;          // J/(kg K) at 0 deg C
    double latentHeat = 334000.0;   // J/kg
    double rhoWater = 1000.0;       // kg/m3
    double factor = 1.22;           // "dTModFactor" of the retention tables
    double seForStatistics = 0.5;
    double shortestStep = 60.0;     // s
    double longestStep = 1800.0;    // s
    double nFactorFreezing = 1.0;
    double nFactorThawing = 1.0;
    std::string pointTemperatureFile;
    std::array<NamedOutput, kHeatOutputCount> outputs{};
  };
  // "[ArcVegIntegration]".
  struct ArcVegSettings {
    std::int32_t on = 0;
    std::int32_t startDay = 0, endDay = 0;  // day of the year
    std::int32_t waitingDays = 0;
    std::array<NamedOutput, kArcVegOutputCount> outputs{};
  };
  // "[LayeredSnowModel]" defaults before that section is read.
  struct LayeredSnowSettings {
    std::int32_t on = 0;
    double waterHoldingCapacity = 0.1;  // " dWaterHoldingCapacity"
    double seEffectiveness = 0.0;       // " dSEeffectiveness"
    double seEffectivenessSoil = 1.0;   // " dSEeffectivenessSoil"
    double freshSnowTemperatureOffset = 0.0;  // K, "dTOffsetFreshSnow"
  };

 protected:
  // Construction (unsatzon.cpp, unsatzon_settings.cpp, unsatzon_sections.cpp).
  void Construct();
  void RankSubbasins();
  void ReadModelSection();
  void CheckControlPointAndMethod();
  void ReadSubbasinTable();
  void ReadStorageLines();
  void ReadOtherSections();
  void ReopenControlFile();
  void CloseControlFile();
  void ReadHeatTransferSection();
  void ReadArcVegSection();
  void ReadTuningSection();
  void ReadPermafrostSection();
  // Construction steps that the state, statistics, lakes, control point,
  // glaciers and layered snow fill in; nothing yet.
  void ConstructionHooks();

  // Settings of "[unsatzon_model]"; the method is the base's moduleMethod_.
  std::int32_t interactionParameter_ = 0;  // <= 0 none
  std::int32_t pondParameter_ = 0;     // 1: ponding
  std::int32_t drainageParameter_ = 0; // 1: drainage
  std::int32_t clayParameter_ = 0;     // 1: clay layer
  double clayKsat_ = 0.0;              // m/s
  double initialGroundwaterLevel_ = 0.0;
  std::array<NamedOutput, kStatisticsLineCount> statisticsLines_{};
  std::array<NamedOutput, kOutputLineCount> outputLines_{};
  std::int32_t controlRow_ = 0, controlColumn_ = 0;  // 0 0: no control point
  std::array<std::string, kPointFileCount> pointFiles_{};  // output directory in front
  SubbasinParameters subbasins_;
  std::int32_t startFromState_ = 0;
  std::string storageFileName_;
  double minimumDynamicStep_ = 0.0;  // s, method 3

  HeatSettings heat_;
  ArcVegSettings arcVeg_;
  LayeredSnowSettings layeredSnow_;
  double maxError_ = 1e-5;      // "max_error" of the Richards iteration
  double maxIterations_ = 100;  // "max_iterations"
  int permafrostThawDepthSlot_ = 0;  // "PermafrostThawDepth", 0: not bound
  double reducedKsat_ = 1e-9;        // m/s below the thaw depth

  // The subbasins of "zonegrid_soilmodel" (ranks 1..S).
  double** soilZoneGrid_ = nullptr;
  std::unique_ptr<ZoneRecord[]> soilZones_;
  std::unique_ptr<std::int32_t[]> soilZoneIndex_;
  std::int32_t soilZoneCount_ = 0, soilZoneMaxCode_ = 0;
  ZoneTableView soilModelZones_;

  int landuseLayerCount_ = 1;  // m, layers of the multilayer land use
  std::pair<int, int> haloRows_{0, -1};
  RiverLinkLists riverLinks_;
  bool groundwaterActive_ = false;
  std::int32_t couplingFlag_ = 0;
  std::int32_t dumpMode_ = 0, closeAfterDump_ = 0, repairAfterDump_ = 0;
  std::int64_t maxDumpFiles_ = 0;

  // Tests set it to raise a fault in the middle of construction.
  static inline void (*constructionFault_)() = nullptr;
};
