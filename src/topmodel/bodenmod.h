#pragma once
// `bodenmodellklasse`: the TOPMODEL-type soil model of the TOPMODEL program.
// Section "[soil_model]". Per cell a root-zone store, a drainage store, an
// interflow store and a local saturation deficit taken from the subbasin's
// mean deficit and the cell's topographic index; per subbasin direct flow
// through flow-time zones and a linear store, interflow, base flow and an
// optional delayed base flow, summed into the runoff matrix that the channel
// routing reads.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmod.h"
#include "framework/zonestat.h"

namespace storagefile {
struct StateSource;
}

class bodenmodellklasse : public teilmodellklasse {
 public:
  // Failures go to error: a thrown code, or 103 for anything else; the
  // constructor never throws.
  bodenmodellklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                    std::int32_t registryCapacity, const std::string& sectionName,
                    const SubmodelSettings& settings);
  ~bodenmodellklasse() override;

  // Reads one value of the open storage file and compares it with the
  // control file's; a mismatch ends through StorageValueMismatch.
  virtual void CheckStorageValue(double controlValue, const std::string& label);
  // Logs the mismatch and throws 71.
  [[noreturn]] virtual void StorageValueMismatch(const std::string& label, double controlValue,
                                                 double storedValue);
  // Appends "[soil_model]" to the storage state file, or creates the file
  // when no module before this one in the end-of-run order writes to it;
  // 18 when the section cannot be written.
  virtual void WriteTopmodelStorage();
  // 64 when the file cannot be opened, 71 without the section or on any
  // mismatch with this run's subbasins, parameters or flow-time zones.
  virtual void ReadTopmodelStorage();
  void AppendStorageSection(bool append) { appendStorage_ = append; }
  // The storage state file name while the module is active, else null; the
  // module switch goes to moduleSwitch.
  virtual const std::string* GetStorageFileName(std::int32_t& moduleSwitch) const;
  // Rows 0 and 1, columns 0..n + 1; row 0 the total runoff of each subbasin
  // in mm per step. Null unless the module switch is 1.
  virtual double** GetSubbasinRunoff();
  // The ranked subbasins of "zonegrid_soilmodel", the zones of the runoff
  // matrix; empty while the module is off.
  ZoneTableView GetSubbasinZones() const {
    return {subbasins_.get(), subbasinIndex_.get(), subbasinCount_, maxSubbasinCode_};
  }
  virtual void TopmodelTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                std::int64_t month, std::int64_t year);
  virtual void FlushStatistics();
  virtual void InitTopmodelLakes(const std::string& sectionName);
  virtual void SelectWaterInput(std::int32_t interceptionFirst);

  // Keeps the flag and binds the water input once: with interception first
  // the snow outflow comes before the throughfall, else after it; 33 when
  // neither they nor "precipitation" exist.
  void BindWaterInputGrid(std::int32_t interceptionFirst);
  std::int32_t StartFromStateFlag() const { return startFromState_; }

  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;
  void Release() override;

  // The owned grids, in the order of their pool slots.
  enum GridId : int {
    kDeficit,             // "saturation_deficite" SD, mm
    kDrainageStore,       // "unsaturated_zone_storage" SUZ, mm
    kInterflowStore,      // "interflow_storage" SIF, mm
    kInactiveMoisture,    // "inaktive_soil_moisture" SBia, fraction
    kInactiveCapacity,    // "inaktive_field_capacity" nFKia, mm
    kSaturatedPartition,  // "saturated_soil_partition" SSP, fraction
    kRootZoneOld,         // "soil_storage_old" SBold, fraction
    kDirectFlow,          // "directflow", mm per step
    kInterflow,           // "interflow", mm per step
    kPeakFlow,            // "peakflow", mm per step
    kGridCount
  };
  // The grids whose names and write codes the section gives, in its order:
  // the six state grids by their GridId, then direct flow and interflow (the
  // peak flow has a name alone).
  static constexpr int kNamedGridCount = 8;
  static constexpr int kDirectFlowOutput = 6;
  static constexpr int kInterflowOutput = 7;

  enum TableId : int {
    kDirectFlowTable,
    kInterflowTable,
    kBaseFlowTable,
    kDelayedBaseFlowTable,  // method 2 only
    kTotalRunoffTable,
    kRootZoneTable,
    kDrainageTable,
    kInterflowStoreTable,
    kDeficitTable,
    kTableCount
  };

  // Per-subbasin parameters, index 1..n (0 unused, zero), as converted on
  // reading.
  struct SubbasinParameters {
    std::vector<double> m;            // recession parameter, mm
    std::vector<double> tkorr;        // transmissivity scaling
    std::vector<double> kkorr;        // drainage scaling
    std::vector<double> kElsQD;       // direct-flow recession, minutes
    std::vector<double> shMax;        // interflow store capacity, mm
    std::vector<double> kElsQI;       // interflow step factor exp(-dt/k)
    std::vector<double> kElsQBB;      // delayed base-flow recession, minutes
    std::vector<double> alpha;        // delayed base-flow recharge per step
    std::vector<double> qbbInitial;   // initial delayed base-flow store
    std::vector<double> suzInitial;   // initial interflow store SIF, mm
    std::vector<double> sdInitial;    // initial deficit as a share of nFK
    std::vector<double> pGrenz;       // macropore threshold per step
    std::vector<double> rRueck;       // returning share
    std::vector<double> qdSnow;       // direct-flow share of snow input
  };

  // Per-subbasin state, index 0..n.
  struct SubbasinState {
    std::vector<double> lambdaMean;     // weighted mean topographic index
    std::vector<double> q0;             // base flow at zero deficit, mm per step
    std::vector<double> deficitMean;    // SD mean, mm
    std::vector<double> baseFlow;       // QB, mm per step
    std::vector<double> delayedStore;   // QBB
    std::vector<double> delayedRecharge;
    std::vector<double> directStore;    // QD
    std::vector<double> directInput;
    std::vector<double> interflowMean;
    std::vector<double> drainageMean;
  };

 protected:
  struct NamedOutput {
    std::string fileName;
    std::int32_t code = 0;  // write code (grids) or statistics code (tables)
  };
  struct OwnGrid {
    double** rows = nullptr;
    int firstRow = 0;
    int lastRow = -1;
    int slot = 0;
  };
  struct Statistics {
    std::vector<ZoneRecord> records;
    ZoneRecord* zones = nullptr;
    std::unique_ptr<zonalstatistic> table;
  };

  // Construction (bodenmod.cpp, bodenmod_settings.cpp, bodenmod_grids.cpp).
  void Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void ReadOutputLines();
  void BindInputGrids();
  void SetUpFlowTimeZones();
  void CreateStatisticsTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  // One table over the subbasins, five decimals, with its header line.
  void CreateSubbasinTable(Statistics& statistics, const NamedOutput& output, const char* title,
                           const std::string& headerName, StatisticsRegistryEntry* registry,
                           std::int32_t registryCapacity);
  // The root-depth grids of layers 1..L, and a cell's largest depth over them.
  std::vector<double**> RootDepthGrids() const;
  double DeepestRoot(const std::vector<double**>& grids, int r, int c) const;
  void AllocateSubbasinArrays();
  void ReadSubbasinTable();
  void ReadStorageLines();
  void CreateStateGrids();
  void ConvertConductivity();
  void InitialSubbasinState();
  void SetGlacierFlags();
  void BindSlopeStabilityGrids();
  int NextFreeSlot();
  void RegisterOwnGrid(GridId id, double** rows, const std::string& fileName, std::int32_t writeCode);
  [[noreturn]] void TableError(const std::string& what);
  // Index 1..n of the subbasin of a "zonegrid_soilmodel" cell value; 0 for
  // nodata and codes without a subbasin.
  int SubbasinOf(double zoneValue) const;
  double CellWeight(int r, int c) const { return relCellArea_ != nullptr ? relCellArea_[r][c] : 1.0; }
  void FreeOwnGrids(bool releaseSlots);
  // The storage section (bodenmod_state.cpp): the parameter rows with the
  // label written after them and the label of their check.
  struct StoredParameter {
    const std::vector<double>* values;
    const char* fileLabel;
    const char* checkLabel;
  };
  static constexpr int kStoredParameterCount = 11;
  std::array<StoredParameter, kStoredParameterCount> StoredParameters() const;
  void ReadTopmodelSection();
  // The stores a step carries on, at full precision: the root zone and the
  // cell grids in CellStoreGrids' order, the subbasin stores and queues.
  std::array<double**, 8> CellStoreGrids() const;
  bool WriteFullStores(std::FILE* out);
  // What a stage in front of the soil step carries on, after the stores.
  virtual bool WriteStageState(std::FILE*) { return true; }
  void ReadFullStores(std::FILE* in, const storagefile::StateSource& section);
  // Whether the state file's soil section holds them (older files do not).
  bool StateHasFullStores();
  // The step (bodenmod_step.cpp).
  void PrepareFirstStep();
  void AdvanceFlowTimeQueues();
  void StepCells();
  void StepSubbasins();
  // Share of subbasin t's weight on cells with soil (not lake or glacier).
  double SoilShare(int t) const;
  // A cell of the glacier grid ("ice_firn") or of a lake (null: none).
  bool WithoutSoil(double** ice, double** lakes, int r, int c) const;
  void StoreStatistics();

  // Settings of "[soil_model]"; method 2 switches on the delayed base flow.
  std::int32_t method_ = 0;
  std::array<NamedOutput, kNamedGridCount> gridOutputs_{};
  std::string peakFlowFileName_;
  std::array<NamedOutput, kTableCount> tableOutputs_{};
  std::int32_t startFromState_ = 0;
  std::string storageFileName_;
  bool appendStorage_ = false;
  CFile storageFile_;  // open while the section is read
  bool hasFullStores_ = false;

  // Subbasins: the ranked zones of "zonegrid_soilmodel".
  double** soilZoneGrid_ = nullptr;
  std::unique_ptr<ZoneRecord[]> subbasins_;
  std::unique_ptr<std::int32_t[]> subbasinIndex_;
  std::int32_t subbasinCount_ = 0, maxSubbasinCode_ = 0;
  SubbasinParameters parameters_;
  SubbasinState state_;
  double** runoff_ = nullptr;  // rows 0..1, columns 0..n + 1

  // Flow-time zones per subbasin: zoneCount_[t] zones in records 1..count of
  // flowTimeZones_[t] (cumulative weight, direct-flow volume, zone number,
  // share, cumulative weight).
  std::vector<int> flowTimeZoneCount_;
  std::vector<std::vector<ZoneRecord>> flowTimeZones_;
  // Step accumulators per subbasin: count, sum of value times weight, and
  // weight sum in the first, second and fifth field.
  std::vector<ZoneRecord> deficitSums_, interflowSums_, rechargeSums_, drainageSums_;
  std::vector<std::int32_t> glacierFlags_;  // per subbasin, with "ice_firn"

  // Grids of other components, by pool slot (0: absent).
  int conductivitySlot_ = 0;   // "hydraulic_conductivity", mm per step after set-up
  int topographicSlot_ = 0;    // "topographic_faktor", m (lambda - mean) after set-up
  int rootZoneSlot_ = 0;       // "soil_storage" SB
  int fieldCapacitySlot_ = 0;  // "available_soil_moisture" nFK, mm
  std::vector<int> rootDepthSlots_;  // layers 1..L
  int soilTypeSlot_ = 0;
  int solidSnowSlot_ = 0;  // "snowstorage_solid"
  int flowTimeSlot_ = 0;   // "flow_times", steps after set-up
  int iceFirnSlot_ = 0;    // "ice_firn"
  int landuseLayerCount_ = 1;

  // Lakes and water input.
  std::int32_t lakeSwitch_ = 0;
  std::int32_t lakeMethod_ = 0;
  int lakeCodeSlot_ = 0, maxPondingSlot_ = 0, pondingTopSlot_ = 0;
  int waterInputSlot_ = 0;
  bool interceptionFirst_ = false;

  // Found at the first step: the infiltration model registers its excess
  // grid after this base is built.
  bool firstStepDone_ = false;
  int infiltrationExcessSlot_ = 0;
  // The snow model's glacier part writes the runoff of the glacier
  // subbasins before the soil's step; the soil then adds its own.
  bool glacierRunoffWritten_ = false;
  int lakeWaterSlot_ = 0;  // where the rain on a lake cell goes
  std::vector<double> fillablePorosity_;  // n_a by soil table entry; entry 0 none
  bool noRootZoneReported_ = false;

  // Slope stability: all seven grids present.
  bool slopeStability_ = false;
  std::array<int, 7> slopeStabilitySlots_{};

  std::array<Statistics, kTableCount> statistics_{};
  std::array<OwnGrid, kGridCount> grids_{};
};
