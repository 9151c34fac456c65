#pragma once
// `unsatzonmodellklasse`: the unsaturated zone (Richards equation per cell,
// soil heat, layered snow, runoff concentration per subbasin). Section
// "[unsatzon_model]"; its other settings sections are read by the
// constructor too (unsatzon_sections.cpp).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/riverlink.h"
#include "framework/bufferedrows.h"
#include "framework/exactsum.h"
#include "framework/teilmod.h"
#include "framework/zonestat.h"
#include "unsatzone/groundwaterexchange.h"
#include "unsatzone/riverflow.h"

namespace richards {
struct Settings;
struct Cell;
class Column;
}
namespace soilfeed {
class ColumnFeed;
struct Grids;
struct Options;
}
namespace soilheat {
class ConductivityMemo;
class Work;
}
namespace unsatdump {
struct Findings;
}
namespace storagefile {
struct StateSource;
}
class SoilRecord;
struct RootZoneCells;

class unsatzonmodellklasse : public teilmodellklasse, public BufferedRows {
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
  // The share of every cell under a glacier, which the columns leave out of
  // the cell, whole on process 0; null without glaciers.
  double** GlacierShareGrid() const { return glacierGrid_; }
  // Set by the application: whether the groundwater module is on. With it
  // on the module keeps what its columns made of the groundwater's
  // hand-over (GetGroundwaterExchange).
  void SetGroundwaterActive(bool on);
  // Null while the module or the groundwater model is off.
  SoilGroundwaterExchange* GetGroundwaterExchange();
  // Heat transfer on: the soil entries' missing thermal values take the
  // defaults of "[heat_transfer]" and the freezing tables are rebuilt with
  // dTModFactor. Runs once the soil-column state is set up.
  void AdaptSoilTableForHeat();

  void SetSubStepCount(std::int32_t count) override { subStepCount_ = count; }
  // Returns at once with 0 while the module is off; the module's own tracer
  // set-up does not use the base's.
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  // Frees what the tracer set-up made, when the module is on.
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
  // What the soil column solver takes of the module's settings.
  richards::Settings RichardsSettings() const;
  // Column kernels of the row worker, down to GroundwaterRecharge. Arrays are
  // the worker's column arrays, indexed by the column index; liquid fractions
  // may be null (no frozen soil), local contents -1 (the soil table's range).
  // Mean (mode 0: relative saturation) or sum (mode 1) of values over the
  // depths top..bottom (m below the surface; 9999 the whole column); nodata
  // for an empty or inverted range. soilType is an entry of the soil table.
  virtual double ColumnRangeMean(int soilType, const double* values, double top, double bottom, int mode);
  // The same without the range checks, values indexed by layer 1..L: mode 1
  // sums value times the part of each layer inside the range (m of water for
  // contents), mode 0 averages value / theta_sat over the range. A range of
  // 1e-8 m or less gives 1.
  static double IntegrateColumnRange(const SoilRecord& soil, const double* values, double top, double bottom,
                                     int mode);
  // Mean water content (m3/m3) from the surface to the root depth, theta[1]
  // without roots: "SB_1_grid", on the scale of the thresholds SBLOW and
  // SBHIGH, at set-up and after every sub-step alike.
  static double RootZoneContent(const SoilRecord& soil, const double* theta, double rootDepth);
  // Returns the number of rooted layers; a root depth shallower than the
  // first layer is raised in place. factor turns the amounts into m of water.
  virtual int RootWaterUptake(int soilType, double* share, double* uptake, double rootDist, double hReduDry,
                              double tReduWet, double limitReduWet, double potentialEvaporation, double factor,
                              double evaporationDepth, double* evaporation, double& rootDepth, double cover,
                              double potentialTranspiration, double* thickness, double* thetaSat, double* thetaRes,
                              double* theta, double* liquidFraction, double* depth, double* accumulated,
                              double* weight, double u);
  // The saturation correction on fixed-size copies (activeLimit < 200, no
  // snow layers): layers topIndex + 1 .. activeLimit, tau the step (s);
  // lowers the totals by what the river rates give up.
  virtual void RedistributeLayerExcessFixed(int topIndex, int row, int column, int passes, int activeLimit,
                                            double tau, double* riverInflow, double* riverOutflow, double* theta0,
                                            double* theta, double* thetaMax, double* thetaMin, double* flux,
                                            double* interflow, double* thickness, double& totalInflow,
                                            double& totalOutflow, double* liquidFraction);
  // Bed drainage (riverOutflow, totalOutflow) and river infiltration
  // (riverInflow, totalInflow) of a column, m/s per layer 1..L; tau the
  // step (s), contents the mean of thetaA and thetaB, local ranges as in
  // the row worker. The infiltration is limited by the water left in the
  // river in this sub-step. Interaction parameter below 1: nothing touched.
  virtual void RiverSoilExchange(int row, int column, int groundwaterLayer, double* riverInflow,
                                 double* riverOutflow, double tau, double* tracerConcentrations, double* thetaRes,
                                 double* thetaSat, double* thetaA, double* thetaB, int soilType, double* depth,
                                 double* heads, double* thickness, double& totalInflow, double& totalOutflow);
  // Recharge of the step (mm) from the old and the new groundwater layer and
  // table height (m).
  virtual double GroundwaterRecharge(int oldLayer, double oldTableHeight, int newLayer, double newTableHeight,
                                     double dt, double baseflow, const double* theta, const double* theta0,
                                     const double* thetaSat, const double* thickness, const double* bottoms,
                                     const double* flux, double riverExchange, double exfiltration);
  // Moves the tracer columns M[1..T][0..n] (element 0 the soil surface) with
  // the water of one inner step of dt s; M0 receives M at the start. E is
  // the bed drainage, Hd the direct flow and It the interflow of the step
  // (m/s); U, G, R, Dg per layer the rates of water rising from the
  // groundwater, of river infiltration, of bed drainage and of base-flow
  // drainage. A, f, Is, Ds, Rs and qs receive the outflow fractions and the
  // outflows they scale, Wb and Wx the base-flow and river-drainage loads
  // (concentrations for an evaporating tracer), the cell's "_CONC_QI_" the
  // interflow's; Cr holds the infiltrating river water's concentrations.
  virtual void TransportLayerTracers(int row, int column, int g, double** M, double** M0, double E, double dt,
                                     double c, const double* q, const double* theta, const double* B,
                                     const double* U, const double* G, const double* R, const double* theta0,
                                     const double* thetaSat, double* A, const double* d, const double* I,
                                     const double* Dg, double* f, double* Is, double* Ds, double* Rs, double* qs,
                                     double* Wb, double* Wx, const double* Cr, double Hd, double It);
  // The control point's rows of one file (unsatzon_point.cpp): the date and
  // the values of the row; rows 1..capacity are used.
  struct PointBuffer {
    int capacity = 0;
    int count = 0;
    int valueCount = 0;
    std::vector<std::array<std::int64_t, 5>> dates;  // rows 0..: year, month, day, hour, minute
    std::vector<double> values;                      // rows 0.. of valueCount each
    std::string fileName;
    // Room for about 2 MB of rows of valueCount doubles each; a row is
    // cleared when it is first used and keeps its values after a flush.
    void Allocate(int valueCount);
    // Row count + 1 with its date; returns its values.
    double* Append(const std::array<std::int64_t, 5>& date);
    double* Row(int row) { return values.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(valueCount); }
  };
  // Appends the buffered rows (values first..last; last 0 means L) and
  // empties the buffer; 65 when the file cannot be opened.
  virtual void WritePointRows(PointBuffer& buffer, int first, int last);
  // Writes the buffer when it holds rows.
  virtual void FlushPointRows(PointBuffer& buffer, int first, int last);
  // Writes the buffered control-point rows and the pending lines of the
  // zone statistics tables.
  virtual void WriteControlPointRows();
  void WriteBufferedRows() override { WriteControlPointRows(); }
  virtual void FillablePoreVolume();
  virtual void ComputeFlowTimeZones();
  // Arrays [tracer 0..T][subbasin 1..S]; null while the module is off. An
  // array that the tracer set-up has not built (yet) ends with 57.
  virtual double** GetQgArrays();
  // Recession constants of interflow and direct runoff per subbasin 1..S,
  // minutes; null while the module is off.
  virtual double* GetKelsqiArray();
  virtual double* GetKelsqdArray();
  virtual double** GetQDArrays();
  virtual double** GetQIArrays();
  virtual double** GetQBbArrays();
  // Records 0..S, only while the module is on with the groundwater model.
  virtual riverflow_table* GetRiverflowTable();
  // subStep is accepted as the application passes it and not used.
  virtual void UnsatStepBegin(std::int64_t minute, std::int64_t hour, std::int64_t day,
                              std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void UnsatSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                            std::int64_t month, std::int64_t year, std::int32_t subStep);
  // The date of the step a sub-step belongs to.
  struct StepDate {
    std::int64_t minute = 0, hour = 0, day = 0, month = 0, year = 0;
  };
  // Advances every selected cell of rows firstRow..lastRow through sub-step
  // subStep: UnsatRowWorker as one runtime-scheduled parallel loop over the
  // rows, each thread with its own column arrays. firstRow is the first own
  // row, or the row above it while it holds river-link cells received from
  // other processes; then skipSentLinkCells leaves the own cells that this
  // process sent away to the process computing them. Errors met in the loop
  // are logged there and the first one is raised after it. Grids are bound
  // at the first call.
  void RunRowWorkers(const StepDate& date, std::int32_t subStep, int firstRow, int lastRow,
                     bool skipSentLinkCells = false);
  // Melt water the snow layers gave in the last RunRowWorkers (mm, summed
  // over the cells in row order, so the same for any thread count).
  double SubStepSnowMelt() const { return subStepSnowMelt_; }
  virtual void UnsatStepEnd(std::int64_t minute, std::int64_t hour, std::int64_t day,
                            std::int64_t month, std::int64_t year, std::int32_t subStep);
  // Final outputs; its section of the storage state file is appended when
  // append is true, else the file is created.
  virtual void FinishUnsatModel(bool append);
  // Moves every own cell's groundwater table to "GWTableExtern", draining
  // to field capacity or filling to saturation in between; the water moved
  // goes to "Balance" (mm). The external model's time step (minutes) is
  // accepted and not used.
  virtual void BindGroundwaterStorageCoeff(double externalTimeStep);
  // Water entering the macropores in the inner step (mm); lowers the rate
  // (m/s) and raises the contents of the layers it fills. f = dt * 1000.
  virtual double MacroporeInfiltration(double& rate, int soilType, double* thickness, double* capacity,
                                       double* thetaSat, double f, double* theta, double* filled);
  // The grids the surface budget, the macropores and the root water uptake
  // of an inner step read and write, and the settings they take
  // (unsatzon_feed.cpp).
  void BindSoilFeedGrids(soilfeed::Grids& grids, soilfeed::Options& options);
  virtual void InitUnsatLakes(const std::string& lakeSection);
  // 1 when the surface routing is active.
  virtual void SetCouplingFlag(std::int32_t flag);
  // Heat kernels over the column indices above topIndex (1 - N with snow).
  virtual void ThermalConductivities(int topIndex, double* conductivity, int soilType, const double* liquidFraction,
                                     const double* theta, double lamWater, double lamIce, const double* thetaSat,
                                     soilheat::ConductivityMemo* memo);
  virtual void LatentHeatTerm(int topIndex, const double* theta, const double* thetaRes, double* latent);
  virtual void InterfaceHeatFluxes(int topIndex, double* flux, const double* conductivity, const double* thickness,
                                   const double* temperature, double bottomTemperature, double airTemperature,
                                   double nFactor, double surfaceTemperature);
  virtual void TemperatureChangeFromFluxes(int topIndex, double* change, const double* flux,
                                           const double* thickness, const double* capacity, int heatStep);
  virtual void LimitLayerTemperatures(int topIndex, double* newTemperature, const double* temperature,
                                      const double* change, const double* flux, double bottomTemperature,
                                      double airTemperature, double surfaceTemperature, int limit);
  virtual void SolveHeatColumn(int topIndex, int row, int column, const double* conductivity, const double* capacity,
                               double dt, double nFactor, double airTemperature, const double* thickness,
                               const double* oldTemperature, double* lower, double* diagonal, double* upper,
                               double* rhs, double* newTemperature, double* groundFlux, double* flux);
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
  // Water drained from the snow layers (mm); the arrays change in place.
  virtual double SnowLayerWater(double* solid, double* liquid, double* theta, double* thetaSat, double* thickness,
                                double* liquidFraction, double* temperature, double* density);
  // River-link cells computed in link order by the process holding the link
  // (unsatzon_reinfiltration.cpp). Returns the packed length P of a cell, 0
  // without the exchange or without ghost cells on this process.
  virtual std::int32_t prepareMPIReinfiltration();
  virtual int AllocRowZeroElement(double** grid, int cellCount);
  virtual int allocateStackElementsInRow0(double*** stack, int cellCount, int levels);
  // The cell's state into / out of buffer[position..], which holds size
  // doubles; returns the position after it. A cell state that does not fit
  // logs a FATAL entry and throws 1.
  virtual std::int64_t PackCellState(int row, int column, double* buffer, std::int64_t size,
                                     std::int64_t position);
  virtual std::int64_t UnpackCellState(int row, int column, const double* buffer, std::int64_t size,
                                       std::int64_t position);
  virtual std::int64_t PackCellList(const std::vector<RiverLinkCell>& cells, double* buffer, std::int64_t size,
                                    std::int64_t position);
  // Doubles of one packed cell state: one per existing grid, K + 1 per stack.
  std::int64_t PackedCellLength();
  virtual void ExchangeReinfiltrationCells();
  virtual void ReturnReinfiltrationCells();
  virtual void SwapInRowZeroCells();
  virtual void SwapOutRowZeroCells();
  // Process 0's records to every process, byte for byte.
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
  static constexpr int kExcessIceOutput = 0;
  static constexpr int kInundationHelperOutput = 3;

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
  // The stacks and the grid of the snow layers, in the order of their
  // lines in "[LayeredSnowModel]".
  enum SnowOutput : int { kSweSolidStack, kSweLiquidStack, kSnowTemperatureStack, kSnowThetaStack,
                          kSnowHeadStack, kSnowHeightStack, kSnowFluxStack, kSnowThicknessStack, kSnowDensityStack,
                          kUpperSnowIndexGrid, kSnowOutputCount };
  // "[LayeredSnowModel]" defaults before that section is read.
  struct LayeredSnowSettings {
    std::int32_t on = 0;
    std::int32_t method = 0;             // read, not used
    std::array<double, 2> maxDensity{};  // " dLayeredSnowMaxDensity" twice; read, not used
    double drainageDensity = 0.0;        // " dDrainageDensitiySnow": interflow factor of snow layers
    std::array<NamedOutput, kSnowOutputCount> outputs{};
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
  // The first pool slot without a short name, from which the module's
  // entries are registered one after the other; none below 1000 ends with 12.
  void FindFirstStateSlot();
  // "max_ponding_storage" from m to mm, on every process.
  void ScalePondingCapacity();
  // The grids other components registered (unsatzon_inputs.cpp): a missing
  // required one ends with 33, a missing optional one stays null.
  void LookUpInputGrids();
  // Once the state is set up: the sealed-soil runoff and, with heat transfer
  // over the groundwater model, the colmation grids.
  void LookUpSiltingUpAndColmationGrids();
  // The tags the step begin logs: flow times, irrigation, surface water
  // interaction, drainage, clay, ponding.
  void BuildOptionTags();
  // With an irrigation table: "irrigation_amounts", "Max_Pumping", the
  // contents of layer 2 at the table's suctions, "ETR2ETP", and the root
  // zone's moisture and its suction in "SB_1_grid" and meanTheta.
  void RegisterIrrigationGrids(double** meanTheta);
  struct InputGrids {
    double** flowTimes = nullptr;
    double** pondCapacity = nullptr;  // mm once scaled
    double** drainageDepth = nullptr;
    double** drainageDistance = nullptr;
    double** clayDepth = nullptr;
    double** groundwaterStorageCoeff = nullptr;  // "gw_storage_coeff_1"
    double** groundwaterKx = nullptr;            // "gw_k_x_1"
    double** groundwaterKy = nullptr;            // "gw_k_y_1"
    double** solidSnow = nullptr;                // "snowstorage_solid"
    double** airTemperature = nullptr;           // "temperature", heat transfer on
    double** lowerBoundaryHeatFlux = nullptr;    // the heat column's lower boundary is a flux
    // "DirectRunoffSiltingUp", else "SurfStorSiltingUp" (surfaceStorageTaken).
    double** siltingUp = nullptr;
    bool surfaceStorageTaken = false;
    double** colmationFrozen = nullptr;    // "gw_1_colmation_frozen"
    double** colmationUnfrozen = nullptr;  // "gw_1_colmation_unfrozen"
    double** groundwaterColmation = nullptr;  // "gw_kolmation_1"
  };
  InputGrids inputs_;
  std::string optionTags_;
  double** irrigationAmounts_ = nullptr;  // with an irrigation table
  // "ETR2ETP" with an irrigation table: the evapotranspiration writes it at
  // the end of a step, the irrigation reads it in the next, so it is state.
  double** etrEtp_ = nullptr;
  // Set by the lake set-up when lake modelling is on: lake cells hold a
  // value other than nodata in lakeCodes_.
  std::int32_t lakeSwitch_ = 0;
  double** lakeCodes_ = nullptr;
  // The snow types of the layered snow model (entry 0 holds the layer
  // count), set by its set-up; not owned here.
  SoilRecord* snowTypeTable_ = nullptr;
  // The layered snow model (unsatzon_snowlayers.cpp): its snow types, the
  // stacks of its layers (indices 0..N) and the surface grids it finds.
  struct SnowLayerState {
    std::vector<SoilRecord> types;  // 0..M
    int layers = 0;                 // N
    double*** solid = nullptr;      // "SnowWaterEquivalentSolid", mm
    double*** liquid = nullptr;     // "SnowWaterEquivalentLiquid", mm
    double*** temperature = nullptr;  // "Temperature_Stack_Snow"
    double*** theta = nullptr;      // "theta_Snow"
    double*** heads = nullptr;      // "hydraulic_heads_Snow"
    double*** heights = nullptr;    // "geodetic_height_Snow": [k] lower boundary of layer k, [N] the soil surface
    double*** flux = nullptr;       // "q_down_Snow"
    double*** thickness = nullptr;  // "SnowLayerThickness", m
    double*** density = nullptr;    // "SnowDensity"
    double** upperIndex = nullptr;  // "upperIndexSnow": N + 1 without snow
    bool temperaturesPending = false;
    // Surface grids of other components, null when absent.
    double** surfaceTemperature = nullptr;           // "surftemp"
    double** surfaceTemperatureGlacier = nullptr;    // "surftemp_onGlacier"
    double** energyBalance = nullptr;                // "EnergyBalance"
    double** energyBalanceGlacier = nullptr;         // "EnergyBalance_onGlacier"
    double** rainFraction = nullptr;                 // "rain_fraction"
    double** solidStorage = nullptr;                 // "snowstorage_solid"
    double** liquidStorage = nullptr;                // "snowstorage_liquid"
    double** totalStorage = nullptr;                 // "snow_storage_total"
    double** melt = nullptr;                         // "melt_from_snowcover"
  };
  SnowLayerState snow_;
  // The first snow temperatures over the own rows (parallel over rows).
  void InitSnowLayerRows();
  // A snow type's or soil entry's missing thermal values take the defaults
  // of "[heat_transfer]"; its freezing tables are built with dTModFactor.
  void AdaptRecordForHeat(SoilRecord& record) const;
  int firstStateSlot_ = 0;
  // The soil column of a fresh start (unsatzon_state.cpp): heights,
  // contents at equilibrium, hydraulic heads and the groundwater table; with
  // storage read switch 2 the table comes from the file.
  void SetUpFreshColumnState();
  // Switches 1 and 3: the column as an earlier run left it, from the files
  // of the output lines; a stack whose level count is not L ends with 13.
  void ReadColumnState();
  // L from the soil table (33 without one); returns the number of entries.
  std::int32_t TakeSoilLayerCount();
  double** ReadStateGrid(const std::string& name, const NamedOutput& output);
  double*** ReadStateStack(const std::string& name, const NamedOutput& output);
  // The own cells of a stack file into target (held rows); a level count
  // other than expectedLevels ends with 13, the message carrying levelText
  // and levelTail around the expected count.
  void ReadLayerStackInto(const std::string& fileName, double*** target, int expectedLevels, const char* levelText,
                          const char* levelTail, const char* heading = "FATAL: wrong number of levels in stack ");
  // With heat transfer: the lower boundary temperature (unless an input
  // grid) and the soil temperatures; fresh temperatures wait for the first
  // step. The lower boundary is filled, and written once per process, when
  // the surface heights are known.
  void SetUpHeatState(bool fromFiles);
  void FillLowerBoundaryTemperature();
  // With ArcVeg: the excess ice, the inundation helper stack (8 levels) and
  // the five ArcVeg grids.
  void SetUpArcVegState(bool fromFiles);
  // Fresh columns with ArcVeg: layers inside an ice wedge (the cell's own or
  // a neighbour's) take excess ice and double their thickness.
  void ApplyIceWedges();
  double** lowerBoundaryTemperature_ = nullptr;  // own, unless it is an input grid
  double*** soilTemperature_ = nullptr;          // deg C, "Soil_Temperature_Stack"
  bool temperaturesPending_ = false;
  double*** excessIce_ = nullptr;  // mm, "ExcessIceFactor"
  double** iceWedgeUpper_ = nullptr;  // m, "IceWedgeUpperDepth"
  double** iceWedgeLower_ = nullptr;  // m, "IceWedgeLowerDepth"
  // The grids of the step's results and the derived per-cell values that
  // every start makes anew.
  void RegisterResultGrids();
  // Registers a grid or a stack (with its companion grid) over the held
  // rows, 0 in own cells and nodata elsewhere (layers 1..L of a stack), in
  // the next slot without a short name.
  double** NewStateGrid(const std::string& name, const std::string& fileName, std::int32_t writeCode);
  double*** NewStateStack(const std::string& name, const std::string& fileName, std::int32_t writeCode,
                          int levels = -1);
  int NextStateSlot();
  // The first slot from first on without a short name; none ends with
  // failureText and 12.
  int FreeStateSlotFrom(int first, const char* failureText = "FATAL: no more free grids in memeory, (max. ");
  bool IsOwnSoilCell(int r, int c) const;
  void ReleaseColumnState();
  void CheckStoredGroundwaterLevels(const std::string& fileName);
  // Root-zone diagnostics (unsatzon_fieldcap.cpp).
  void ComputeFieldCapacityGrids();
  void ComputeRelativeMoistureGrid();
  void BindWaterInputGrid(std::int32_t interceptionFirst);
  // Grids the root-zone diagnostics read: "soil_types" and "root_depth<l>"
  // of every land-use layer, looked up once; false when one is missing.
  bool BindRootZoneInputs();
  // The cells of the root-zone diagnostics; false while an input is missing.
  bool RootZoneLoop(RootZoneCells& cells);
  // Deepest root depth of a cell over the land-use layers (m).
  double RootZoneDepth(int r, int c) const;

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
  // The storage state file while its section is read (unsatzon_storage.cpp).
  CFile storageFile_;
  void ReadUnsatSection(const std::string& path);
  // The stored zones of tracer t, subbasin s into the zone tables; a
  // factor other than 1 converts storedZones zones of another step length.
  void ReadStoredZones(const storagefile::StateSource& source, int t, int s, int storedZones, double factor);
  // The zones and stores again at full precision, at the end of the section.
  bool WriteFullPrecisionStores(std::FILE* out);
  void ReadFullPrecisionStores(std::FILE* in, const storagefile::StateSource& section);
  // With an irrigation table: the root-zone moisture and the amount of every
  // own cell, which the irrigation of the next step reads, after the stores;
  // found: the block's first line has been read. A stored step factor times
  // this run's gives factor times the amount.
  bool WriteIrrigationCells(std::FILE* out);
  void ReadIrrigationCells(std::FILE* in, const std::string& path, bool found, double factor);
  // "ETR2ETP" of the own cells, after the irrigation cells; own: their count.
  void ReadEtRatioCells(std::FILE* in, const std::string& path, long own);
  // The elevation grid ArcVeg changed, gathered and written by process 0
  // under name; collective.
  void WriteArcVegElevation(const std::string& name);
  // Temperature pre-SpinUp (unsatzon_permafrost.cpp): the grids
  // "FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature" and
  // "AnnualTemperature" with their slots; owned when this module made the
  // grid (a grid it found belongs to its maker). Steps of the pass and of
  // the current day.
  struct PreSpinUpGrids {
    std::array<double**, 4> grids{};
    std::array<int, 4> slots{};
    std::array<bool, 4> owned{};
    std::int64_t steps = 0, daySteps = 0;
  };
  PreSpinUpGrids preSpinUp_;
  void BindPreSpinUpGrids();
  void WritePreSpinUpResults();
  // Frees the pre-SpinUp grids this module made; releases their slots only
  // while no used slot follows (all when atEnd).
  void ReleasePreSpinUpGrids(bool atEnd);
  // ArcVeg: the snow cover and the inundation grid must be in the pool (1100).
  void BindArcVegInputs();
  struct ArcVegGrids {
    double** snow = nullptr;  // "snow_storage_total"
    double** snowFree = nullptr;
    double** temperatureMean = nullptr;
    double** inundationMean = nullptr;
    double** inundationMax = nullptr;
    double** degreeDays = nullptr;
    double** weekGrid = nullptr;  // the companion grid of the week stack
    double*** week = nullptr;     // "AVINHLP"
  };
  ArcVegGrids arcVegGrids_;
  int arcVegSeason_ = 0;  // 1 inside a season; not kept in the storage file
  // Writes the grid of a pool slot under name, gathered onto process 0.
  void WriteWholeGrid(int slot, const std::string& name);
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

  // The soil column state: "theta" [row][column][layer 1..L] and the upper
  // soil storage "SB_1_grid"; null until the column is set up.
  double*** theta_ = nullptr;
  double** sb1Grid_ = nullptr;
  int soilLayerCount_ = 0;        // L
  double*** geodeticHeads_ = nullptr;   // m, [0] the surface, [k] the bottom of layer k
  double*** hydraulicHeads_ = nullptr;  // m
  double** groundwaterDistance_ = nullptr;  // m, negative below the surface
  double** groundwaterLevel_ = nullptr;     // layer of the table, 0: none
  double** thetaAtGroundwater_ = nullptr;   // content of the layer above it
  // m/s leaving the column's groundwater layers; the runoff arrays and the
  // QB table carry it as mm per step (BaseflowOfStep).
  double** baseflow_ = nullptr;
  double BaseflowOfStep(double rate) const { return rate * timeStep_ * 60000.0; }
  // What the state set-up allocated and registered, released with the module.
  std::vector<double**> stateGrids_;
  std::vector<double***> stateStacks_;
  std::vector<int> stateSlots_;

  // Root-zone diagnostics: the four field-capacity grids in the order
  // "minFieldCapacity_mm", "maxFieldCapacity_mm", "usableFieldCapacity_mm",
  // "usableFieldCapacity_perc" (not owned), the contents at field capacity
  // per soil entry and layer, and "SB_1_REL_grid".
  std::array<double**, 4> fieldCapacityGrids_{};
  bool fieldCapacityBound_ = false;
  std::vector<std::vector<double>> fieldCapacityContents_;
  double** relativeMoistureGrid_ = nullptr;
  bool relativeMoistureBound_ = false;
  double** soilTypeGrid_ = nullptr;
  std::vector<double**> rootDepthGrids_;  // land-use layers 1..m

  // The unsaturated zone's water input and the order it was chosen by.
  double** waterInputGrid_ = nullptr;
  // The dynamic glaciers keep the snow of their share in a cover of their
  // own, whose outflow reaches their linear storages: the soil's water input
  // on that share is then the snow model's cover outside the glacier, which
  // has no area there, and does not run off.
  bool glacierSnowCover_ = false;
  std::int32_t interceptionFirst_ = 0;

  // Tracers and the shared per-subbasin arrays (unsatzon_tracers.cpp).
  // Rows 0..T (row 0 water) of subbasins 0..S (0 unused), zeroed.
  struct SubbasinArrays {
    std::vector<double> values;
    std::vector<double*> rows;
    void Allocate(int rowCount, int subbasins);
    double** Rows() { return rows.empty() ? nullptr : rows.data(); }
  };
  // A zone statistics table over its own copy of the subbasin records; the
  // table reads them through zones, so neither may move while it lives.
  struct SubbasinStatistics {
    std::unique_ptr<ZoneRecord[]> records;
    ZoneRecord* zones = nullptr;
    std::unique_ptr<zonalstatistic> table;
  };
  // What the module keeps per tracer.
  struct TracerRecord {
    SubbasinStatistics statistics;
    std::string statisticsFileName;
    std::string storageFileName;
    int storageSlot = 0;
    double** inputFlux = nullptr;      // the tracer entering with the water input
    double** siltingUpFlux = nullptr;  // null without the silting-up model's grid
    double*** storage = nullptr;       // `concstor`: contents of layers 1..L
    double** levelConcentration = nullptr;  // `concstor_level`
    double** directRunoffConcentration = nullptr;  // `conc_QD`
    double** interflowConcentration = nullptr;     // `conc_QI`
    int directRunoffSlot = 0, interflowSlot = 0;
    double** groundwaterLayer1 = nullptr;  // the groundwater model's, not owned
    // Decay per sub-step of a radioactive tracer, 0 otherwise; the shared
    // descriptor keeps only the factor of the module set up last.
    double decayFactor = 0.0;
  };
  // The river exchange's own outputs, with the groundwater model only.
  struct RiverExchangeOutputs {
    SubbasinStatistics statistics;
    double** grid = nullptr;
    int slot = 0;
  };
  // The tables of the statistics lines and the method-3 table, then the
  // soil thaw depth table with heat transfer; in the order of creation.
  void CreateStatisticsTables();
  // QDRAIN and POND, once drainage and ponding are set up.
  void CreateDrainageAndPondTables();
  // A table over the subbasins with its header written; a failing
  // construction ends with its code.
  void CreateSubbasinStatistics(SubbasinStatistics& statistics, const std::string& fileName, std::int32_t code,
                                std::int32_t mode, const std::string& title, StatisticsRegistryEntry* registry,
                                std::int32_t capacity);
  void CreateTable(SubbasinStatistics& statistics, const NamedOutput& line, std::int32_t mode, const char* title);
  void ReleaseStatisticsTables();
  std::array<SubbasinStatistics, kStatisticsLineCount> statisticsTables_;
  SubbasinStatistics thawDepthStatistics_;
  SubbasinStatistics glacierResizingStatistics_;  // "_immo" in the SB_2 name
  // Glaciers (unsatzon_glacier.cpp): "GlacierizedCells" (with its old
  // twin) when the glaciers change size, else "ice_firn"; none without
  // either. Per subbasin s at 3 s: glacier flag, sum of the glacier shares,
  // sum of the unglacierised shares, the same on every process.
  void SetUpGlacierShares();
  // The start-of-run lines of the run log: the control point's soil water
  // (its process) and the mean soil water contents (process 0).
  void LogStartOfRunWater();
  // The same lines for the start or the end of the run; collective.
  void LogSoilWater(bool atEnd);
  double** glacierGrid_ = nullptr;
  double** glacierOldGrid_ = nullptr;
  // At a step's begin: the water of the column and the pond of the share of
  // each own cell that changed side since the soil's last step (mm per cell,
  // > 0 when the glacier shrank), for the glacier-resizing table. The snow
  // model sets "GlacierizedCellsOld" at its own step, so the soil keeps the
  // shares it last computed itself (own rows, row-major).
  void BookGlacierResizing();
  std::vector<double> glacierShareBefore_, glacierResizing_;
  std::vector<double> glacierShares_;
  StatisticsRegistryEntry* registry_ = nullptr;
  std::int32_t registryCapacity_ = 0;

  void InitUnsatTracers(std::int32_t count, TracerDescriptor* rows, StatisticsRegistryEntry* registry,
                        std::int32_t capacity);
  void SetUpTracer(int t, TracerDescriptor& row, StatisticsRegistryEntry* registry, std::int32_t capacity);
  void CreateTracerPointFile(int t, const std::string& headerText, const TracerDescriptor& row);
  void FillInitialTracerContents(TracerRecord& tracer, const TracerDescriptor& row);
  void SetUpRiverExchange(StatisticsRegistryEntry* registry, std::int32_t capacity);
  void SetInitialLevelConcentrations();
  void SetInitialBaseflow();
  // A grid over the held rows: 0 in own cells, nodata elsewhere.
  double** NewPreparedGrid();
  // The tracer's layer k of a cell: the groundwater level as a layer, 1..L.
  int TracerLevelLayer(int r, int c) const;
  // writeRows false (the destructor) drops the buffered point rows.
  void ReleaseUnsatTracers(bool writeRows = true);
  void ReleaseRiverExchange();
  int SubbasinOf(int r, int c) const;
  static double** RunoffArrayOrThrow(DiagnosticsLog& log, bool moduleOn, SubbasinArrays& array,
                                     const char* name);

  std::vector<TracerRecord> tracers_;  // 1..T
  TracerDescriptor* tracerDescriptors_ = nullptr;
  std::vector<PointBuffer> tracerPoints_;  // 1..T on the control point's process, else empty
  // Whether this process holds the control point.
  bool HoldsControlPoint() const;
  // The point files with their header lines (construction); 62 when one
  // cannot be created.
  void CreateControlPointFiles();
  std::array<PointBuffer, kPointFileCount> pointBuffers_;  // on the control point's process
  PointBuffer temperaturePoint_;                           // heat transfer on
  double** soilTypeCells_ = nullptr;  // "soil_types"
  // "river_depth", "river_width", "river_links", "kolmation": interaction on.
  double** riverDepth_ = nullptr;
  double** riverWidth_ = nullptr;
  double** riverLinkCodes_ = nullptr;
  double** colmation_ = nullptr;
  RiverExchangeOutputs riverInfiltration_, riverExfiltration_;
  SoilGroundwaterExchange groundwaterExchange_;  // held rows; groundwater model on only
  void ReleaseGroundwaterExchange();
  double** aquiferThickness_ = nullptr;       // "aquifer_thickness_1", not owned
  double** groundwaterStorageCoeff_ = nullptr;  // "gw_storage_coeff_1", not owned
  std::unique_ptr<riverflow_table[]> riverflowTable_;  // S + 1 records; groundwater model on only
  SubbasinArrays qg_, qbb_, qd_, qdd_, qi_, qii_;

  // The row worker (unsatzon_rowworker.cpp). A cell of one inner step as
  // the hooks see it.
  struct CellStep {
    int row = 0, column = 0;
    int soilType = 0;      // entry of the soil table
    int innerStep = 0;     // 1..innerSteps
    int innerSteps = 1;    // nw
    double dt = 0.0;       // s
    richards::Column* soil = nullptr;
    const richards::Cell* cell = nullptr;
    const StepDate* date = nullptr;
    soilheat::Work* heat = nullptr;  // heat transfer on
    std::int32_t subStep = 0;
    // Of the inner step, once the surface budget and the iteration ran.
    int rootedLayers = 0;
    double inputRate = 0.0;    // m/s into the top of the column
    double meanSuction = 0.0;  // of the last head computation
    double* snowLayers = nullptr;    // ice, liquid, density of layers 0..N; layered snow on
  };
  // Dump mode (unsatzon_dump.cpp): the thread's copy of the column at the
  // start of an inner step, and the checks after it that write the dump
  // files and stop or repair a column that left its physical range.
  virtual void SnapshotColumnForDump(const CellStep& step);
  // True when the column failed with -closeAfterDump: the run ends after the
  // loop, and the cell works no further inner step.
  virtual bool CheckColumnForDump(const CellStep& step);
  // A failing column's files: name and bytes of the ".dmp" file and, with
  // layered snow or heat, the ".dmp_asc" file; none once the maximum of
  // files was reached before the loop.
  struct ColumnDump {
    std::vector<std::pair<std::string, std::string>> files;
  };
  // Before the parallel loop of a sub-step: the snapshots of the threads
  // and the lists of failing columns per row.
  void PrepareColumnDumps();
  // After the loop, on one thread in row then column order: counts every
  // failing column, writes the files up to the maximum (a file that cannot
  // be written gets a WARNING) and logs the messages; true when a dump asked
  // to close the run (code 199).
  bool FinishColumnDumps();
  void BuildColumnDump(const CellStep& step, const unsatdump::Findings& found, ColumnDump& dump) const;
  std::vector<std::vector<double>> dumpSnapshots_;  // per thread
  std::vector<std::vector<ColumnDump>> columnDumps_;  // per row 0..nrows
  std::vector<double**> dumpTranspiration_;         // "real_transpiration"0..m
  std::vector<double**> dumpLanduse_;               // "landuse"1..m
  std::atomic<std::int64_t> dumpCount_{0};
  // Melt water of the snow layers in the inner step, mm.
  virtual double SnowLayerMelt(const CellStep& step);  // unsatzon_snowlayers.cpp
  // Melt water (mm) into the first soil layer up to its saturated content;
  // returns what runs off.
  static double SnowMeltOntoSoil(richards::Column& col, double melt);
  // The cell's snow layers into the column and back (unsatzon_snowlayers.cpp);
  // the column's top index, 0 without snow.
  int LoadSnowColumn(int r, int c, richards::Column& col, soilheat::Work& heat, double* layers);
  void StoreSnowColumn(int r, int c, int topIndex, const richards::Column& col, soilheat::Work& heat,
                       const double* layers);
  bool SnowColumnOn() const { return layeredSnow_.on > 0 && heat_.on > 0 && snow_.layers > 0; }
  virtual void RunHeatSubSteps(const CellStep& step);  // unsatzon_heat.cpp
  // The control point's row-worker rows (unsatzon_point.cpp): the inner
  // step's evaporation, uptake and interflow per layer summed over the
  // sub-step, then the Otherdata, etr-detail and interflow rows.
  virtual void AddControlPointStep(const CellStep& step, const soilfeed::ColumnFeed& feed);
  virtual void BufferControlPointRow(const CellStep& step);
  // The Otherdata, etr-detail and interflow rows of the point's cell at
  // [r][c] (the ghost cell or the own one) from pointEtr_, pointInterflow_
  // and the base flow of the sub-step, mm.
  void BufferControlPointRows(int r, int c, const StepDate& date, double baseflowMm);
  // A control point on a link held by another process: the holder sends
  // the sums of its inner steps to the point's owner, which writes the rows.
  void CarryControlPointRows(const StepDate& date);
  // mm; the base flow may be negative (water from the groundwater), so a
  // separate flag tells whether the holder computed the point.
  double carriedPointBaseflow_ = 0.0;
  bool carriedPointComputed_ = false;
  // The sub-step's rows of the layer files and the tracers, after the
  // response units took their masters' state.
  void BufferSubStepPointRows(const StepDate& date);
  // Before the worker's loop: the Otherdata grids found once, and a full
  // worker buffer written.
  void PrepareControlPointRows();
  std::vector<double> pointEtr_, pointInterflow_;  // layers 0..L
  std::vector<double**> pointOtherGrids_;          // Otherdata columns 1..6m+18, null: nodata
  bool pointGridsBound_ = false;
  struct RowGrids;  // the grids the worker reads and writes, bound once
  struct RowWork;   // one thread's column arrays
  struct RowLoop;   // what the threads of one sub-step share
  // The solutes of the inner step (unsatzon_soiltracers.cpp), after the
  // infiltration was booked: exfiltration the bed drainage (m/s), excess
  // the water left on the surface (mm).
  virtual void TransportColumnSolutes(const CellStep& step, RowWork& work, double exfiltration, double excess);
  void BindRowWorkerGrids();
  void UnsatRowWorker(RowLoop& shared, int row, RowWork& work);
  // The inner steps of one cell; false when the cell ends with an error.
  bool AdvanceCell(RowLoop& shared, int r, int c, int soilType, RowWork& work);
  // mm per step that the cell's irrigation draws from its groundwater: the
  // amount of a cell whose irrigation rule has origin 1, else 0.
  double GroundwaterIrrigation(int r, int c) const;
  // River water may enter the soil: groundwater model on, interaction
  // parameter 2 or more, river links and records bound.
  bool TakesRiverWater() const;
  // The river link of the cell: its re-infiltration into the record of its
  // subbasin; false (code 199 recorded) for a code without a subbasin.
  bool BookRiverLink(RowLoop& shared, int r, int c, double reinfiltration);
  std::unique_ptr<RowGrids> rowGrids_;
  // Each thread's column arrays by thread number, kept from sub-step to
  // sub-step: made once by the thread that uses them, each in its own
  // allocations.
  std::vector<std::unique_ptr<RowWork>> rowWorks_;
  // The rows of the row loop in hand-out order, and each row's seconds in
  // the last loop (by row - rowOrderFirst_).
  void OrderRowsByCost(int firstRow, int rowCount);
  std::vector<int> rowOrder_;
  std::vector<double> rowSeconds_;
  int rowOrderFirst_ = 0;
  // Soil heat of the row worker (unsatzon_heat.cpp). The first profile runs
  // at the first step begin. A cell's set-up loads its temperatures and
  // counts its heat steps (false, its code recorded, when the land use's
  // calendar fails); CoupleHeatSteps fits them to the water steps and
  // returns the new water step count; the tail writes the temperatures, the
  // liquid fractions, the thaw depth and the frozen soil below the table.
  struct HeatGrids;
  void BindHeatGrids();
  void InitSoilTemperatureRows();
  bool BeginColumnHeat(RowLoop& shared, int r, int c, int soilType, int topIndex, richards::Column& col,
                       soilheat::Work& heat);
  // Liquid fractions (soil and snow layers), conductivities, latent terms
  // and heat capacities of the layers below topIndex.
  void ColumnHeatProperties(int topIndex, int soilType, richards::Column& col, soilheat::Work& heat);
  // The surface temperature of a column with the given top index.
  void SetSurfaceTemperature(int topIndex, soilheat::Work& heat) const;
  int CoupleHeatSteps(soilheat::Work& heat, int waterSteps, double subStep);
  void FinishColumnHeat(int r, int c, int soilType, const richards::Column& col, soilheat::Work& heat);
  // One WARNING per run for the first cell (in row order) whose implicit
  // heat step had no solution and kept its temperatures.
  void ReportHeatSolveFault();
  int SnowLayerCount() const;
  std::unique_ptr<HeatGrids> heatGrids_;
  std::vector<double> rowMelt_;          // per row of the last loop
  std::vector<unsigned char> sentCells_;  // [row][column] over the held rows
  // The re-infiltration exchange: the grids and stacks of a packed cell
  // state (one entry per array, in packing order), the ghost row that holds
  // this process's link cells in link order, and the message buffers.
  struct CellStateMembers {
    std::vector<double**> grids;
    std::vector<std::pair<double***, int>> stacks;  // with K + 1 levels
    bool collected = false;
  };
  struct ReinfiltrationCells {
    std::vector<RiverLinkCell> cells;  // of the ghost row, column c = cells[c]
    std::int64_t packedLength = 0;     // P
    std::int32_t gridCount = 0, stackCount = 0;
    std::vector<std::unique_ptr<double[]>> gridRows;     // the ghost arrays
    std::vector<std::unique_ptr<double*[]>> stackRows;
    std::vector<std::unique_ptr<double[]>> stackBlocks;
    std::vector<std::vector<double>> receive, send;  // per process
    std::vector<double*> savedGridRows;   // row first own - 1 while swapped in
    std::vector<double**> savedStackRows;
    bool swapped = false;
    bool active = false;  // set up: own link cells go to their holders
    // The control point's cell when it lies on a link (linkProcess -1: not).
    RiverLinkCell point{0, 0, 0, -1, -1, 0.0, 0};
  };
  void CollectCellStateMembers();
  void ReleaseReinfiltrationCells();
  // Columns 0..C - 1 of the row above the first own row while the ghost
  // cells are swapped in, else 0.
  int GhostColumns() const { return reinfiltration_.swapped ? static_cast<int>(reinfiltration_.cells.size()) : 0; }
  CellStateMembers cellState_;
  ReinfiltrationCells reinfiltration_;
  double subStepSnowMelt_ = 0.0;
  // An external groundwater table hands the recharge its bottom flux.
  bool externalGroundwaterTable_ = false;
  // Coupling to water outside the soil (unsatzon_coupling.cpp): the layer
  // holding a cell's groundwater table (level 0: the layer of its height),
  // and the external table G taken over (clamped to the column bottom);
  // returns the water moved, mm.
  int GroundwaterTableLayer(int r, int c, const SoilRecord& soil) const;
  double TakeExternalTable(int r, int c, const SoilRecord& soil, double& G);
  bool storageCoeffLookedUp_ = false;

  // The soil's time step (unsatzon_step.cpp): flow-time zones per tracer
  // 0..T and subbasin 1..S, each with records 0..maxzeit(s); runoff enters
  // the zone of its cell's travel time and moves one zone per step.
  std::vector<ZoneRecord>& FlowTimeZones(std::vector<std::vector<ZoneRecord>>& tables, int t, int s) {
    return tables[static_cast<std::size_t>(t) * static_cast<std::size_t>(soilZoneCount_ + 1) +
                  static_cast<std::size_t>(s)];
  }
  void AdvanceFlowTimeZones();
  void ResetStepStatistics();
  // The first step's look-ups and checks.
  void BindStepGrids();
  void CheckResponseUnitMasters();
  void CopyHruMasterState(int r);
  // A sub-step's sums are added in parts (one statistics table, the base
  // flow record, the runoff zones, ...) and per subbasin, each part of a
  // subbasin by one thread over the subbasin's cells in row order: every
  // sum keeps the order of the cells whatever the thread count, and no two
  // threads add to one record.
  void AccumulateSubStep();
  // The surface routing takes each cell's runoff of the sub-step over the
  // whole cell, a wholly glaciated cell's rain and melt among it: a partly
  // glaciated cell hands on its soil's runoff by the unglaciated share and
  // the glaciated share's rain and melt by that share. Called after the
  // soil's own sums, which take the shares apart.
  void HandOverPartlyGlaciatedRunoff();
  struct SummedCell {
    int r, c, s;
  };
  struct SummedEntry {
    SubbasinStatistics* statistics = nullptr;  // null when the table is off
    double** grid = nullptr;
    double factor = 1.0;  // the sub-step count for rates, else 1
  };
  static constexpr int kSummedEntries = 13;
  enum SumPart : int {
    kBaseflowSums = kSummedEntries,  // parts below it: summedEntries_
    kGlacierResizingSums,
    kDirectRunoffZones,
    kInterflowZones,
    kTracerBaseflowSums,
    kThawDepthSums
  };
  // The own basin cells that lie in a subbasin, by subbasin and in row order
  // within one, found once (they depend only on the subbasin grid and the
  // division); the cells of subbasin s from subbasinCells_[s] on.
  void FindSummedCells();
  void PrepareSumParts();
  void AccumulateCell(const SummedCell& cell, int part);
  std::vector<SummedCell> summedCells_;
  std::vector<std::size_t> subbasinCells_;
  // The subbasins with summed cells, the most cells first.
  std::vector<int> subbasinsByCells_;
  bool summedCellsFound_ = false;
  std::array<SummedEntry, kSummedEntries> summedEntries_{};
  std::vector<int> sumParts_;
  // What the sub-steps add to the flow-time zones (kind 0 direct runoff, 1
  // interflow; tracer t, subbasin s, zone z) and to the base-flow records
  // (tracer 0: QB; else the tracer's statistics): weight, value and
  // factor-weighted sums of every process's cells, exact, so that the totals
  // process 0 takes at the step's end do not depend on the division.
  void PrepareStepSums();
  ExactSum* FlowTimeSums(int kind, int t, int s, std::size_t z) {
    const std::size_t table = static_cast<std::size_t>(t) * static_cast<std::size_t>(soilZoneCount_ + 1) +
                              static_cast<std::size_t>(s);
    return &stepSums_[3 * (static_cast<std::size_t>(kind) * flowTimeRecords_ + stepSumOffsets_[table] + z)];
  }
  ExactSum* BaseflowSums(int t, int s) {
    const std::size_t record = static_cast<std::size_t>(t) * static_cast<std::size_t>(soilZoneCount_ + 1) +
                               static_cast<std::size_t>(s);
    return &stepSums_[3 * (2 * flowTimeRecords_ + record)];
  }
  std::vector<ExactSum> stepSums_;
  // Per subbasin the reinfiltration (m3) of the step's sub-steps, exact.
  void PrepareReinfiltrationSums();
  std::vector<ExactSum> reinfiltrationSums_;
  std::vector<std::size_t> stepSumOffsets_;  // first record of each flow-time table
  std::size_t flowTimeRecords_ = 0;
  void ReduceStepRecords();
  void ConcentrateRunoff();
  void StoreStatisticsLines();
  // The grids and stacks of the step that their write codes make due.
  void WriteStepOutputs();
  // Per tracer: the layer-1 concentration of every own cell into the grid
  // of its storage entry, the entry's output, and the mixing into Qg.
  void FillLayerOneConcentrations(int t);
  void MixTracers();
  // The pool slots of the step's outputs in their writing order, found once;
  // stack true for a stack.
  struct StepOutput {
    int slot = 0;
    bool stack = false;
  };
  std::vector<StepOutput> stepOutputs_;
  bool stepOutputsBound_ = false;
  struct StepGrids;
  std::unique_ptr<StepGrids> stepGrids_;
  std::vector<double> maxzeit_;  // subbasins 1..S
  std::vector<std::vector<ZoneRecord>> zoneFztQd_, zoneFztQi_;
  double** flowTimes_ = nullptr;  // whole steps once the zones are set up
  std::vector<unsigned char> glacierFlags_;  // subbasins 1..S
  StepDate stepDate_;

  // Tests set it to raise a fault in the middle of construction.
  static inline void (*constructionFault_)() = nullptr;
};
