#pragma once
// `defaultini`: the control-file object. Built first in every run, it expands
// the control file, reads the model-wide settings, owns the parameter tables
// and the shared grids, and hands the settings to the application.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "control/ctrlsymbols.h"
#include "control/riverlink.h"
#include "control/spinup.h"
#include "framework/modelobj.h"
#include "framework/regionrecord.h"
#include "framework/zonerank.h"
#include "tables/codecheck.h"
#include "tables/landuse.h"
#include "tables/soiltable.h"

struct StatisticsRegistryEntry;
struct LanduseGridSet;
struct PhenologyGridSet;
struct CouplingState;
struct CouplingReadGrid;
struct CouplingCells;
class zonalstatistic;
class RiverLink;
struct RiverLinkCell;
namespace storagefile {
class StateFiles;
}

// What CopyDefaultsToApplication hands over, in the order of its groups.
// Pointers are shared with the control-file object, which frees them in
// Release; the meteorological names and output-list codes are copies.
struct ApplicationDefaults {
  // 1
  std::string expandedControlFileName;
  // 3: output settings
  std::int32_t progressInterval = 0;
  std::int32_t stationWarningSwitch = 0;
  std::int32_t thirdOutputValue = 0;
  double minToIntEnd = 0.0;  // minutes
  std::int32_t timestepOption = 0;
  std::int32_t meteoInputCount = 0;
  double latitude = 0.0, longitude = 0.0, referenceMeridian = 0.0, timeShift = 0.0;
  std::vector<std::string> meteoNames;
  std::int32_t outputListCount = 0;
  std::vector<std::int32_t> outputListCodes;
  // 4
  std::int32_t gridCount = 0;
  // 5: zone ranking
  const std::int32_t* zoneIndexByCode = nullptr;
  ZoneRecord* zoneTable = nullptr;
  const ColumnRange* rowColumnRange = nullptr;
  std::int32_t zoneCount = 0, maxZoneCode = 0;
  // 6: region ranking
  const std::int32_t* regionIndexByCode = nullptr;
  std::int32_t regionCount = 0, maxRegionCode = 0;
  RegionRecord* regionTable = nullptr;
  // 7: grid geometry and own rows
  std::int32_t ncols = 0, nrows = 0, firstOwnRow = 0, lastOwnRow = 0;
  double xllcorner = 0.0, yllcorner = 0.0, cellsize = 0.0, nodata = 0.0;
  // 8
  ModelDate startDate, endDate;
  // 9: irrigation table only for soil-model kind 2
  LanduseRecord* landuseTable = nullptr;
  SoilRecord* soilTable = nullptr;
  IrrigationEntry* irrigationTable = nullptr;
  MultilayerLanduseRecord* multilayerLanduseTable = nullptr;
  // 10
  bool writeAsciiGrids = false, writeDoubleGrids = false, writeNetcdfGrids = false;
  std::string inputDirectory, outputDirectory;
  // 11: process division
  const std::vector<std::int64_t>* processCellCounts = nullptr;
  const std::vector<StripRecord>* haloSendList = nullptr;
  const std::vector<StripRecord>* haloReceiveList = nullptr;
};

class defaultini : public modelobject {
 public:
  // Failures go to status: 81 when memory runs out, 103 for anything else;
  // the object is then unusable. The registry and the pool stay the
  // application's.
  defaultini(std::int32_t& status, DiagnosticsLog& log, const std::string& controlFileName,
             StatisticsRegistryEntry* statisticsRegistry, std::int32_t registryCapacity,
             std::int32_t soilModelKind, GridPoolEntry** gridPool);
  ~defaultini() override;

  // Writes the phenology end state, frees everything the object owns, then
  // the base.
  void Release() override;
  // Releases the storage of each non-empty buffer, in argument order.
  virtual void FreePreprocessorBuffers(std::string& lineBuffer, std::string& readBuffer,
                                       std::string& setWord, std::string& equalsWord,
                                       std::string& spare, std::string& numberEnd);
  // Writes "<source>.intern" and leaves destination naming it.
  virtual void CompileControlFileSymbols(const std::string& source, std::string& destination);
  virtual void ReadOutputSettings();
  virtual std::string& SubstituteSymbols(std::string& line, int lineNumber,
                                         const ControlSymbolTable& symbols, int count);
  [[noreturn]] virtual void IrrigationRuleError(int irrigationType);
  // Scheduled outputs of positions 2 up to the first variable grid (or
  // gridCount), then of the variable grids; the date becomes the current one.
  virtual void WriteStandardGrids(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                  std::int64_t month, std::int64_t year);
  virtual void WriteVariableGrids(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                  std::int64_t month, std::int64_t year);
  virtual void ReadMultilayerLanduse(int soilModelKind);
  virtual void ReadLanduseTable(int soilModelKind);
  virtual void ReadSoilTable(int soilModelKind);
  virtual void ReadRadiationCorrectionSwitch();
  virtual void ReadModelTime();
  // [zone_grid], [elevation_model] and [standard_grids] into pool positions
  // 1, 2 and 3..N+2 (names and fields, no data). Throws 17, 12 (N > 997).
  virtual void ReadStandardGrids();
  virtual void ReadIrrigationTable(int soilModelKind);
  // ncols, nrows, corner, cell size and nodata of the zone grid's file
  // (ASCII, or binary with nodata -9999). Throws 21, 22, 23.
  virtual void ReadZoneGridHeader(std::int32_t& ncols, std::int32_t& nrows, double& xllcorner,
                                  double& yllcorner, double& cellsize, double& nodata);
  // Collective: process 0 ranks the zone grid of position 1, every process
  // receives the zone table, the code index and the row column ranges
  // (other processes keep only their own rows). Throws 3, 4, 7.
  virtual void RankZones(GridPoolEntry* pool, double** weightGrid, std::int32_t ncols,
                         std::int32_t nrows, double nodata);
  virtual void CheckLanduseCodes(int landusePosition);
  virtual void CheckSoilCodes(int soilPosition);
  virtual void CheckIrrigationCodes(int irrigationPosition);
  // Collective: re-reads the periodic standard grids that are due and puts
  // back the initial values of temporary ones. The time step is not used.
  virtual void UpdatePeriodicGrids(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                   std::int64_t month, std::int64_t year, std::int64_t timeStepMinutes);
  // Collective: opens the control file, registers and loads the grids of
  // [variable_grids] after the positions in use. Throws 28, 17, 12.
  virtual void ReadVariableGrids();
  virtual void MakeTopmodelSoilGrids();
  // Sets the cell to the mean of its valid neighbours among the eight (inside
  // the grid, not nodata) and returns it; without one the cell stays and the
  // result is 0.
  virtual double FillNodataFromNeighbours(int row, int column, double** grid);
  virtual void MakeSlopeAndAspect();
  virtual void FindIceFirnGrid();
  // Reads [region_transition_distance], ranks the regression regions and
  // registers, fills, distributes and writes their weight grids. Collective.
  // Throws 12, 28, 17, 11, 3, 4, 7.
  virtual void SetUpRegressionRegions();
  // Process 0 only: the weights of every zone cell (whole grids).
  virtual void GenerateRegionWeightGrids();
  // Collective: process 0 ranks the codes of the region grid at the pool
  // position, every process receives the index and the region table.
  virtual void RankRegions(int regionPosition);
  virtual void MakeCellSizeGrids();
  virtual void MakeCoordinateGrids();
  virtual double GetMaximumElevation();
  // Collective: the largest value of the pool grid over every process's own
  // rows and column ranges, on every process (nodata when there is none).
  virtual double GridMaximum(int position);
  // The same for the elevation model (position 2).
  double GridMaximum();
  // Every step with the step's date and the evapotranspiration time step
  // (minutes): the daily parameter update on the last step of a day, the
  // vegetation-period counter on every step. Throws 150, 152.
  virtual void UpdateLanduseParameterGrids(const ModelDate& date, std::int64_t timeStepMinutes);
  // The TOPMODEL form: the day closes by whole hours, and with all four
  // soil grids given (R, P, V, W) the root zone follows the root depth.
  virtual void UpdateLanduseParameterGridsNoTheta(const ModelDate& date, std::int64_t timeStepMinutes,
                                                  double** storageR, double** deficitP,
                                                  double** extraVolumeV, double** extraStorageW);
  virtual void MakeLanduseLayerGrids();
  virtual void generateMultiLayerParameterGrids(int landuseLayerCount);
  // The land-use parameters hold the values of the day last evaluated (the
  // start day, then each day that closed) until the next day closes: a run
  // continued from a state evaluates that day again. Appends the section
  // "[landuse_parameters]" to the storage state file (kWriteError when it
  // cannot), or reads it back; a state without it starts from the start
  // day, with a WARNING. The section also holds "available_soil_moisture"
  // of every own cell when the run has that grid (the TOPMODEL soil
  // rescales it as each day closes). Nothing happens without land-use grids.
  void WriteLanduseState(const std::string& storageFileName, storagefile::StateFiles* files);
  void ReadLanduseState(const std::string& storageFileName);
  // "available_soil_moisture", null when the run has none.
  double** AvailableSoilMoistureGrid();
  // The end-of-step values of the pool grids that one step leaves for the
  // next step's models (the snow albedo), per own basin cell at full
  // precision. KeepCarriedGrids takes them before any component releases
  // its grids; WriteCarriedGrids appends what it kept as the section
  // "[end_of_step_grids]" (kWriteError when it cannot); ReadCarriedGrids
  // reads it back after the land-use parameters. A state without a grid of
  // this run leaves it as a new run starts it, with a WARNING naming it;
  // grids this run lacks are passed over.
  void KeepCarriedGrids();
  void WriteCarriedGrids(const std::string& storageFileName, storagefile::StateFiles* files);
  void ReadCarriedGrids(const std::string& storageFileName);
  virtual bool IsExternalCouplingOn();
  // Reads [ExternalCoupling]; leaves the control file open. Throws 14, 10 or
  // the positional reader's 17.
  virtual void ReadExternalCoupling();
  // Collective: reads every external grid into its pool grid, then process 0
  // renames, deletes or keeps the files and deletes the semaphore file.
  // Throws 1001, 1002 or the grid reader's code unchanged.
  virtual void ReadExternalGrids(std::int64_t year, std::int64_t month, std::int64_t day,
                                 std::int64_t hour);
  virtual std::string GetSemaphoreFileName();
  virtual std::string GetInformSemaphoreFileName();
  virtual std::string GetSemaphoreContent();
  virtual std::int64_t GetCouplingWaitInterval();  // ms
  virtual char GetCouplingIntervalCode();
  // Binds the read and write grids by short name (1003, 1004) and, on
  // process 0, the statistics by registry name (1005). The registry is only
  // read.
  virtual void BindCouplingGrids(StatisticsRegistryEntry* registry, std::int32_t capacity);
  virtual void AccumulateExternalOutputGrids();
  // Collective: ends a coupling interval and writes the outputs for the
  // coupled model, stamped with the date passed. The hour flag is not used.
  virtual void WriteExternalOutputs(std::int64_t hour, std::int64_t day, std::int64_t month,
                                    std::int64_t year, bool hourChanged, bool dayChanged,
                                    bool monthChanged, bool yearChanged);
  virtual bool HasExternalGroundwaterTable();
  virtual std::int32_t GetExternalTimeStep();  // minutes

  // The staged initialisation: performs the step the step counter names and
  // advances it; the call after the last step sets done. Returns the counter.
  virtual std::int32_t RunDefaultsInitStep(bool& done);
  // Zone statistics of the standard grids with a statfile (gridstats.cpp):
  // one table per grid, made after the staged initialisation; per step
  // reset, accumulate the process's own cells (nodata values skipped) and
  // store a line combined over all processes; finish appends the buffered
  // lines; delete releases the tables. Create throws the table's code.
  virtual void CreateGridStatistics();
  virtual void ResetGridStatistics();
  virtual void AccumulateGridStatistics();
  virtual void WriteGridStatistics(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                   std::int64_t month, std::int64_t year);
  virtual void FinishGridStatistics();
  virtual void DeleteGridStatistics();
  // The optional [SpinUp] section: SpinUp mode, pre-SpinUp switch, run count
  // and a new list of the hydrologic response units (leading empty record
  // first) with their grids in the pool. Collective. Throws 28, 11, 17, 33,
  // 12, 1030, 1031.
  virtual void ReadSpinUp(std::int32_t& spinUpMode, std::int32_t& preSpinUp,
                          std::int32_t& spinUpRunCount, HruList& units);

  // Copies the gathered settings in group order and frees the expanded-name
  // buffer; a second call hands over an empty name.
  void CopyDefaultsToApplication(ApplicationDefaults& out);
  // The sub-step count of [soil_surface_groundwater_substeps]; 1 without the
  // section. Throws 28 (open), 17 (no number), 11 (close).
  std::int32_t ReadGroundwaterSubsteps();

  // Divides the domain among the processes (collective, once, on every
  // process): registers "MPIRegions", "MPIHelper" and "MPIHalo", makes the
  // cell counts, halo lists, own row range and the river links with their
  // send and receive tables. Throws 12 (pool full), 28, 11, 17 (control
  // file) and 1 (fewer regular cells than processes) on every process.
  void MakeMpiRegions(std::vector<std::int64_t>& processCellCounts, std::vector<StripRecord>& haloSendList,
                      std::vector<StripRecord>& haloReceiveList, std::int32_t& firstOwnRow,
                      std::int32_t& lastOwnRow);
  // One pass of the speed benchmark over three size x size grids: cosine,
  // sine and atan(sine x cosine) of row + column. Parallel over rows.
  static void MpiBenchmarkKernel(double** cosines, double** sines, double** arcTangents, int size);
  // Process 0 writes the process region grid as "MPIRegions_0".
  void WriteProcessRegionGrid();
  RiverLinkLists RiverLinks() const { return {&riverLinks_, &linkSendTable_, &linkReceiveTable_}; }

  std::int32_t GridCount() const { return gridCount_; }
  std::int32_t& GridCountRef() { return gridCount_; }
  bool HasExpandedNameBuffer() const { return expandedName_.has_value(); }

  // Collective: gives every standard grid without data its data, read from
  // its file (readcode 1 and above) or made from its defaultValue, and keeps
  // the initial copy of the non-persistent ones.
  void LoadStandardGrids();
  std::int32_t VariableGridCount() const { return variableGridCount_; }
  std::int32_t FirstVariablePosition() const { return firstVariablePosition_; }

 protected:
  // Writes the phenology state stack under its "_End" name at release.
  // Wired to modelobject::WriteStack once stacks can be written.
  virtual void WritePhenologyEndStack(const std::string& fileName);
  // Opens the control file into controlFile_, reads and closes it. Throws 28
  // (the entry begins with openingText), 11 (closing), or the read's code
  // after closing the file.
  void ReadFromControlFile(const char* openingText, const std::function<void(std::FILE*)>& read);
  // File name of a pool position ("" when unset).
  virtual std::string PoolFileName(int position) const;

  double** zoneGrid_ = nullptr;       // pool position 1
  double** elevationGrid_ = nullptr;  // pool position 2
  // The soil and irrigation grids after their code check, on process 0.
  double** soilCodeGrid_ = nullptr;
  double** irrigationCodeGrid_ = nullptr;
  // Entry 0 the "landuse" grid, entry j the land-use code grid of layer j.
  std::vector<double**> landuseLayerGrids_;
  double maxElevation_ = 0.0;
  // Derived grids (derived.cpp) and their pool positions. A "given" flag
  // marks a grid the control file supplied: it is used, never written here.
  double** relCellAreaGrid_ = nullptr;
  double** cellSizeXGrid_ = nullptr;
  double** cellSizeYGrid_ = nullptr;
  std::int32_t relCellAreaPosition_ = 0, cellSizeXPosition_ = 0, cellSizeYPosition_ = 0;
  bool relCellAreaGiven_ = false, cellSizeXGiven_ = false, cellSizeYGiven_ = false;
  double** coordXGrid_ = nullptr;
  double** coordYGrid_ = nullptr;
  std::int32_t coordXPosition_ = 0, coordYPosition_ = 0;
  double** slopeAngleGrid_ = nullptr;
  double** slopeAspectGrid_ = nullptr;
  std::int32_t slopeAnglePosition_ = 0, slopeAspectPosition_ = 0, elevationPosition_ = 0;
  double** availableSoilMoistureGrid_ = nullptr;
  // Names and own basin cells' values of the carried grids at the run's end.
  std::vector<std::pair<std::string, std::vector<double>>> keptCarriedGrids_;
  double** hydraulicConductivityGrid_ = nullptr;
  double** fillablePorosityGrid_ = nullptr;
  std::int32_t availableSoilMoisturePosition_ = 0, hydraulicConductivityPosition_ = 0,
               fillablePorosityPosition_ = 0, soilTypesPosition_ = 0;
  double** iceFirnGrid_ = nullptr;  // "ice_firn", null when absent
  StatisticsRegistryEntry* statisticsRegistry_ = nullptr;
  std::int32_t registryCapacity_ = 0;
  std::int32_t phenologyStackPosition_ = 0;  // 0: no stack written at release
  std::int32_t gridCount_ = 0;  // pool positions in use above position 2
  std::int32_t radiationCorrectionSwitch_ = 0;
  std::int32_t irrigationSwitch_ = 0;
  std::int32_t landuseLayerCount_ = 0;

  // Output settings.
  std::int32_t stationWarningSwitch_ = 0;
  std::int32_t thirdOutputValue_ = 0;
  std::int32_t timestepOption_ = 0;
  std::int32_t meteoInputCount_ = 0;
  double latitude_ = 0.0, longitude_ = 0.0, referenceMeridian_ = 0.0, timeShift_ = 0.0;
  // Entry 0 of the names and of the codes is not read: empty, 0.
  std::vector<std::string> meteoNames_;
  std::vector<std::int32_t> outputListCodes_;

  std::int32_t soilModelKind_ = 0;
  // The expanded control file's name during the staged initialisation.
  std::optional<std::string> expandedName_;

  // External coupling: 0 off, 1 on, any other value read but off. The
  // settings and sums are in coupling.h; made when first needed.
  std::int32_t couplingMode_ = 0;
  std::shared_ptr<CouplingState> coupling_;

  std::int32_t stepCounter_ = 0;

  // The zone statistics tables of the standard grids and their zone tables;
  // the pool entries refer to them.
  std::vector<std::unique_ptr<ZoneRecord[]>> statZoneTables_;
  std::vector<std::unique_ptr<zonalstatistic>> gridStatistics_;
  std::int32_t groundwaterSubsteps_ = 1;

  // Entry 1 is written at release: a [row][column][level] stack over all
  // rows, levels 0..phenologyLayerCount_.
  std::vector<double***> phenologyStack_;
  std::int32_t phenologyLayerCount_ = 0;

  // The land-use parameter grids (lugrids.cpp); null until they are made.
  // Its root-depth grids of layers 1..L serve the TOPMODEL soil grids.
  std::shared_ptr<LanduseGridSet> landuseGrids_;
  ModelDate landuseDate_;  // the day the parameters were last evaluated for
  std::int32_t tableFixPointCount_ = 0;
  bool phenologyActive_ = false, cellFixPoints_ = false;
  // The dynamic-phenology grids (phenogrids.cpp); null without the
  // phenology. "temperature" and "MeanThetaInRootZone" are bound on first use.
  std::shared_ptr<PhenologyGridSet> phenologyGrids_;
  // Per-layer views ([layer], entry 0 unused) that the entries of methods 3
  // to 6 keep references into: sized once, never reallocated.
  std::vector<double***> phenologyStartTimesByLayer_;
  std::vector<double**> phenoStartByLayer_, fstarThresholdByLayer_, forcingUnitsByLayer_;
  std::int32_t movingAveragePosition_ = 0;  // "TemperatureMOVAVG7", found on the first step

  // Process division and river links (MakeMpiRegions). The region grids
  // are pool grids, freed with the pool positions.
  std::vector<std::int64_t> ownProcessCellCounts_;
  std::vector<StripRecord> haloSendStore_, haloReceiveStore_;
  double** processHaloGrid_ = nullptr;  // "MPIHalo"
  RiverLinkList riverLinks_;  // largest link first
  // Indexed by process: own river cells of the links that process handles,
  // and the cells of links handled here that lie in that process's region.
  RiverLinkCellLists linkSendTable_, linkReceiveTable_;

  // Parameter tables; entry 0 is not from the file. The multilayer and
  // irrigation owners keep their typed tables alive behind the base pointers.
  std::vector<LanduseRecord> landuseTableStore_;
  SoilTable soilTableStore_;
  std::shared_ptr<void> multilayerTableOwner_;
  std::shared_ptr<void> irrigationTableOwner_;

  // Work arrays of the derived-grid and region operations.
  std::vector<std::vector<double>> derivedWorkArrays_;
  std::vector<std::int32_t> variableReadCodes_;  // empty: no variable grids read
  std::int32_t variableGridCount_ = 0;
  std::int32_t firstVariablePosition_ = 0;  // 0: no variable grids

  // The land-use layer grids of the process's own rows from the "landuse"
  // grid and the multilayer table.
  void FillLanduseLayerRows();

  // Rankings: zone index per code, per-row column ranges, region ranking.
  std::vector<std::int32_t> zoneIndexStore_;
  std::vector<ColumnRange> rowColumnRangeStore_;
  std::shared_ptr<ZoneRecord> zoneTableOwner_;
  // Region ranking (regions.cpp): records 0..regionCount_, record 0 zero.
  std::vector<RegionRecord> regionTableStore_;
  RegionRecord* regionTable_ = nullptr;
  std::vector<std::int32_t> regionIndexByCode_;
  std::int32_t regionCount_ = 0, maxRegionCode_ = 0;
  double transitionDistance_ = 0.0;  // map units
  // The region grid and the weight grids with their pool positions (0: none).
  double** regionGrid_ = nullptr;
  double** weightGrid1_ = nullptr;
  double** regionGrid2_ = nullptr;
  double** weightGrid2_ = nullptr;
  double** regionGrid3_ = nullptr;
  double** weightGrid3_ = nullptr;
  std::int32_t regionPosition_ = 0, weight1Position_ = 0, region2Position_ = 0, weight2Position_ = 0,
               region3Position_ = 0, weight3Position_ = 0;

 private:
  // The carried grids the pool holds, with their data.
  std::vector<std::pair<std::string, double**>> CarriedGrids();
  long OwnBasinCellCount() const;
  void ReleaseCoupling();
  // Coupling helpers (coupling.cpp).
  CouplingState& Coupling();
  void ReadCouplingLists(CouplingState& state);
  [[noreturn]] void CouplingEntryError(const char* what, const std::string& reason);
  // The valid cells over the rows of the pool grid (0: the zone grid's rows).
  CouplingCells CouplingCellsOf(int dataSlot);
  void ReadExternalGridInto(const CouplingReadGrid& grid);
  void ArchiveExternalGrid(const std::string& fileName, std::int64_t year, std::int64_t month,
                           std::int64_t day, std::int64_t hour);
  void DeleteSemaphoreFile(const std::string& name);
  // Collective: gathers the grid on process 0, which writes it under each name.
  void WriteCouplingGrid(int poolSlot, double** grid, const std::vector<std::string>& names);
  void WriteCouplingStatistics(std::int64_t hour, std::int64_t day, std::int64_t month,
                               std::int64_t year);
  // Frees everything the object holds and writes nothing: the end of every
  // run, and all that is done for a run that failed (the destructor).
  void FreeHeldStorage();
  void ReleaseGridStatisticsObjects();
  void ReleaseRiverLinks();
  void ReleaseTables();
  void ReleasePhenologyStack();
  void ReleasePoolGrids();
  void ReleaseRankings();
  // Pieces of the standard and variable grids (stdgrids.cpp).
  void ReadStandardGridLine(int position, const std::string& line);
  // The first basin cell of a standard grid read from its file that lies
  // outside what its identifier can hold ends the run (22).
  void RefuseImpossibleCells(const std::string& fileName, const std::string& identifier, double** grid);
  void ApplyStandardGridOptions(GridPoolEntry& entry, int lineNumber, const std::string& options,
                                bool newForm);
  void ReadVariableGridEntries(int count);
  double** NewZoneFilledGrid(double value, bool aboveNodata, int firstRow, int lastRow);
  void AdvancePeriodicGrid(int position, const ModelDate& date);
  // What the code checks of a pool grid need on process 0.
  CodeGrid CodeGridAt(int position) const;
  CodeGridDomain ModelDomain() const;
  // Hands process 0's corrected grid to the owners of its strips.
  void DistributeCodeGrid(int position);
  // Pieces of the derived grids (derived.cpp).
  // Rows a created grid has on this process: all on process 0, the own rows
  // and a halo row on each side elsewhere.
  struct DerivedRows {
    int first = 1;
    int last = 0;
  };
  DerivedRows HeldDerivedRows() const;
  double** NewDerivedGrid(int position, const std::string& fileName, const std::string& shortName,
                          const DerivedRows& rows, double fill);
  void WriteDerivedGridOnce(int position);
  // Process 0 gives up the rows of a grid it made whole for a computation
  // over every row, once the others hold their strips; the new rows.
  double** KeepHeldRowsOnRoot(int position);
  void CheckCellSizes(const DerivedRows& rows);
  void ComputeSlopeAndAspect(double** elevation, double** slope, double** aspect);
  void AccumulateCoordinates(double** coordX, double** coordY);
  // Parts of MakeMpiRegions (mpiregions.cpp).
  void RegisterRegionGrids(int firstRow, int lastRow);
  double ReadSpeedTime();
  bool RiverLinksSwitchedOn();
  std::int64_t BuildRiverLinks(double** zone, double** riverLinkGrid);
  void DistributeRiverLinks();
  void BuildLinkTables();
  void BuildHaloSendList(const std::vector<StripRecord>& haloReceiveList,
                         std::vector<StripRecord>& haloSendList);
  // Pieces of the region weight grids (regions.cpp).
  void ReadTransitionDistance();
  double** NewRegionPoolGrid(const std::string& fileName, const std::string& shortName, std::int32_t& position);
  void ShareRegionRanking();
  // Pieces of the staged initialisation (initsteps.cpp).
  void ExpandControlFile();
  void OpenControlFile();    // 28 when it cannot be opened
  void CloseControlFile();   // 11 when closing fails; nothing open does nothing
  template <typename Operation>
  void RunLabelled(const char* label, Operation operation);
  void CountRegisteredGrids();
  void ReadWholeGridOnRoot(int position);
  void LoadZoneAndElevationOnRoot();
  void CheckElevationModel();
  int RiverLinkPosition();
  void DistributeZoneAndElevation();
  void LoadStandardAndVariableGrids();
  void SetUpLanduseLayers();
  // Pieces of the land-use parameter grids (lugrids.cpp).
  double** TakeOrRegisterLanduseGrid(const std::string& name, int firstRow, int lastRow, int& position);
  // Registers a new grid (and stack) in the first free slot and counts it;
  // 12 when the pool is full. Returns the slot.
  int RegisterLanduseGrid(const std::string& name, double** grid, double*** stack, int layerCount, int writeCode,
                          int firstRow, int lastRow);
  // Pieces of the phenology set-up (phenogrids.cpp).
  void StartPhenologyEntries();
  void TakePhenologyDailyGrids(PhenologyGridSet& phenology, int firstRow, int lastRow, bool& newMovingAverage,
                               bool& newHistory);
  bool TakeStartTimesStack(PhenologyGridSet& phenology, int layer);
  void TakePhenologyLayerGrids(PhenologyGridSet& phenology, int layer, int firstRow, int lastRow);
  void InitialisePhenology(const PhenologyGridSet& phenology, std::span<const LanduseRecord> table,
                           const std::vector<bool>& newStartTimes, bool newMovingAverage, bool newHistory,
                           int firstRow, int lastRow);
  bool LanduseDayCloses(const ModelDate& date) const;
  void MarkTableVegetationPeriod(const ModelDate& date);
  void LanduseDailyCells(const ModelDate& date);
  // The daily phenology around the land-use update (lugrids.cpp): the
  // inputs bound on the first step (33 without "temperature"), the day's
  // mean, and on the day's last step its moving average with the output.
  void BindPhenologyInputs(bool withMoisture);
  void AccumulatePhenologyTemperature(std::int64_t timeStepMinutes, bool withMoisture);
  void AveragePhenologyTemperature();
  // Day of the year by the model's own month lengths.
  int ModelDayOfYear(const ModelDate& date) const;
};
