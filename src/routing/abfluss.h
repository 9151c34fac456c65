#pragma once
// `abflussmodellklasse`: channel routing with reservoirs and lakes; in
// routing-only runs it reads a former run's runoff table, which paces the
// run. Section "[routing_model]": the table settings, the statistics and
// observed-discharge files, the observed columns, then one routing
// description per routing subbasin (a "TG" line with its "OL", "SUMTRIB",
// "ZL", "AL" and "SP" lines), in routing order.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmod.h"
#include "framework/timeseries.h"
#include "framework/zonestat.h"
#include "routing/speicher.h"
#include "unsatzone/riverflow.h"

// A reservoir of a routing element; the data assimilation receives them.
class SP_class;
using ReservoirList = std::vector<SP_class*>;
class routingclass;
class DescriptionStream;

// Called on every process before the routing model is made: the grids of
// the other models that the lakes read and change on process 0 at the cells
// of every process hold every row there, with the owners' values at the lake
// cells (modelobject::HoldCellsOnRoot). Without a "lake_codes" grid, nothing.
void HoldLakeGridsWholeOnRoot(modelobject& pool);

class abflussmodellklasse : public teilmodellklasse {
 public:
  // Rows of the observed-discharge window: shifts -10..+10 steps.
  static constexpr int kObservedWindowRows = 21;

  // zones: the soil model's subbasin table (the domain's in routing-only
  // runs); startFromState: the unsaturated zone's flag (0 in routing-only
  // runs). Failures go to error. On a process other than 0 the module is off
  // after its section head: the routing runs on process 0. lakeGlacierShares:
  // the share of every cell under a glacier that the soil model leaves out of
  // the cell, whole on process 0 (null: none); the lakes lie on the rest.
  abflussmodellklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                      std::int32_t registryCapacity, const std::string& sectionName,
                      const ZoneTableView& zones, std::int32_t startFromState,
                      const SubmodelSettings& settings, double** lakeGlacierShares = nullptr);
  ~abflussmodellklasse() override;

  // Occurrences of key in text, overlapping ones included.
  virtual std::int32_t CountSubstring(const std::string& text, const std::string& key) const;
  // Logs that a stored value differs from the control's and throws 72.
  [[noreturn]] virtual void StorageValueMismatch(const std::string& label, double control, double stored);
  virtual void ReadRoutingStorage(const std::string& storageFileName, std::int32_t startFromState);
  virtual void InitRoutingNetwork();
  // Runoff to route, [tracer 0..T][subbasin 1..S].
  virtual void SetRoutingInput(double** qg);
  virtual void SetRiverflowTable(riverflow_table* table);
  // Tributary list, downstream table, element table; null when off.
  virtual std::int32_t** GetRoutingTargetArray();
  // Relative subbasin areas and a second array of ones; null when off.
  virtual double** GetAbfrelArray();
  // 0 mm per subbasin, 1 m3/s, other values an unknown unit.
  virtual void SetDischargeUnit(std::int32_t unit);
  // The irrigation's surface-water zone records.
  virtual void SetZoneTable(ZoneRecord* table);
  // Per tracer 0..T, one value per subbasin 0..S; null when off.
  virtual double** GetMaxIrrigationArray();
  virtual double** GetMaxIrrigationFromReservoirsArray();
  virtual void FlushStatistics();
  virtual void RouteTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                             std::int64_t month, std::int64_t year);
  // The lake switch and the start-from-state flag of the lakes.
  virtual void ReadLakeModel(const std::string& section);
  virtual void InitLakeCells(std::int32_t interceptionFirst);
  // Appends every reservoir, in routing order.
  virtual void CollectReservoirs(ReservoirList& reservoirs);
  // Collective. After ReadRoutingStorage on every process: a lake's water
  // stands on its cells as the last step left it, the ponds and the cells
  // that were wet coming from the stored content, not from the soil's
  // ponding grid (written before the lake spread it).
  void SpreadStoredLakes(const std::string& storageFileName, std::int32_t startFromState);
  // Reads the next row of the former run's table into the routing input.
  virtual void ReadFormerRunRow();
  // True when the former run's table has no row after the current one, the
  // current row lies at or after the end date or the next one after it. In a routing-only run of
  // several processes process 0 decides and every process must call it, as
  // GetReaderDate.
  virtual bool IsReaderAtModelDate();
  virtual void GetReaderDate(std::int64_t& minute, std::int64_t& hour, std::int64_t& day,
                             std::int64_t& month, std::int64_t& year);
  virtual void FreeFormerRunName();
  // Lakes, handed to the data assimilation when the count is not 0: the
  // lake-cell table holds one count per process.
  std::int32_t GetLakeCount() const { return lakeCount_; }
  std::int64_t* GetLakeRecords() { return lakeCells_.empty() ? nullptr : lakeCells_.data(); }
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;
  void Release() override;

  // 1 on process 0 once the section head is read; elsewhere the module
  // switch of the section. The lake-cell exchange runs on every process.
  std::int32_t RoutingModelledFlag() const { return routingModelled_; }
  // The routing's own decay factors of tracer t (1..T): per routing step
  // (the reservoirs use it) and per split part (the delay lines). The shared
  // descriptor row keeps only what the module set up last wrote.
  double StepDecayFactor(std::int32_t t) const { return stepDecayFactors_[static_cast<std::size_t>(t)]; }
  double SplitDecayFactor(std::int32_t t) const { return splitDecayFactors_[static_cast<std::size_t>(t)]; }

 protected:
  // Counts of the key words over all descriptions (first pass) or in one.
  struct KeyCounts {
    std::int32_t descriptions = 0;  // TG lines
    std::int32_t singles = 0;       // "OL"
    std::int32_t joins = 0;         // "&"
    std::int32_t joined = 0;        // "SUMTRIB"
    std::int32_t inflows = 0;       // "ZL"
    std::int32_t abstractions = 0;  // "AL"
    std::int32_t reservoirs = 0;    // "SP"
  };
  // One channel's ten values after "=" signs.
  struct ChannelNumbers {
    double kh = 0, kv = 0, mainWidth = 0, floodWidth = 0, mainDepth = 0, mainManning = 0,
           floodManning = 0, slope = 0, length = 0, area = 0;
  };

  // Construction steps (abfluss_setup.cpp).
  void ReadSectionSettings();
  void ReadColumnDescriptors();
  void CountDescriptions();
  void AllocateNetworkArrays();
  void RegisterPrecipitationOnLakes();
  void ReadDescriptions();
  // Joins the lines of the description that starts with tgLine; the line
  // after it comes back in tgLine, with whether it ended with a newline.
  std::string GatherDescription(std::string& tgLine, bool& newline);
  void SkipRestOfLine(std::FILE* file);
  void ReadDescription(std::int32_t k, const std::string& text);
  // The subbasin code after a key word, checked as a tributary of the
  // routing subbasin code (joined: the message of a SUMTRIB channel).
  void CheckTributary(std::int32_t routingCode, std::int32_t channel, std::int32_t tributary,
                      bool joined);
  ChannelNumbers ReadChannelNumbers(DescriptionStream& text, std::int32_t k, std::int32_t channel);
  double ReadNumberAfterEquals(DescriptionStream& text, std::int32_t k, const char* what);
  void AppendTributary(std::int32_t code, std::int32_t routingIndex);
  // A river network whose water would come back to a subbasin it left has
  // no routing order: refused, naming the subbasins on the loop.
  void RefuseNetworkLoops();
  void SetUpElements();
  void CreateDischargeTable();
  void OpenObservedDischarge();
  // Date and values of the observed reader's row into a window row.
  void ReadObservedRow(std::size_t windowRow);
  // Next observed row; false at the end of the file, which the end counter
  // counts. entryOpen: the positioning entry is still open.
  bool AdvanceObserved(std::int64_t& rowsRead, bool entryOpen);
  [[noreturn]] void ObservedFileError(std::int64_t row);
  // Zone index of a subbasin code; 0 outside the zone codes.
  std::int32_t ZoneIndexOf(std::int32_t code) const;

  // Set-up and step (abfluss_step.cpp).
  // A routing-only run reads the former run's runoff instead of a handed
  // input.
  virtual void InitRoutingOnlyMode();
  // The section of the storage state file; a named file that cannot be
  // written throws 18 (storage.ftz only warns).
  virtual void WriteRoutingStorage();
  // Lake cells to process 0 before the step and back after it.
  virtual void GatherLakeCells();
  virtual void ScatterLakeCells();
  // Collective: the lake cells of the grids the reservoirs read to process 0
  // but the precipitation, the ponded water only when PONDING.
  void GatherLakeGrids(bool ponding);
  // Process 0: every reservoir's content once more as one flat surface on
  // its lake's cells, those of other processes included.
  void RespreadLakes();
  void AllocateWorkingCopy();
  [[noreturn]] void NoInputError();
  // Split parts 1..S of indices 1..n + ZL from the working copy.
  void FillSplitBuffers();
  // Binds every intern inflow to the one internal abstraction of its number.
  void BindInternInflows();
  [[noreturn]] void InternConnectionError(std::int32_t code, const std::string& text);
  void WarmUp();
  void PrepareIrrigationLimits();
  // The river water every element offers the irrigation of the next step
  // (after each step and wherever the channels' water is set anew).
  void OfferRiverWater();
  void CompareObserved();
  void StoreStepStatistics();
  // Routed water of subbasin i (mm per step) in m3/s: the factor.
  double CubicMetresPerMillimetre(std::int32_t i) const;
  [[noreturn]] void DescriptionError(std::int32_t code, const std::string& text);

  // Former run's table (abfluss_former.cpp).
  void ReadFormerRunName();
  void OpenFormerRun();
  void FindFormerRunStart();
  // The reader's row into the current row, then the reader one row on.
  void TakeFormerRunRow();
  ModelDate FormerRunRowDate() const;
  [[noreturn]] void FormerRunReadError();

  // Lake cells (abfluss_lakes.cpp).
  void LookUpLakeGrids(std::int32_t interceptionFirst);
  void CountLakeCells();

  SubmodelSettings settings_;  // the model-wide settings with the subbasin zones
  StatisticsRegistryEntry* registry_ = nullptr;
  std::int32_t registryCapacity_ = 0;
  std::int32_t startFromState_ = 0;
  double** lakeGlacierShares_ = nullptr;
  std::string storageFileName_;  // empty: the state goes to "storage.ftz"
  std::int32_t routingModelled_ = 0;
  std::int32_t comparisonFlag_ = 0;  // module switch - 1; 0 without observations
  std::string progressText_;
  std::int32_t lakeSwitch_ = 0;
  std::int32_t lakeCount_ = 0;

  // First line of the section.
  double smallestSpecificDischarge_ = 0.0;  // l/s/km2
  double largestSpecificDischarge_ = 0.0;   // l/s/km2
  double tableRows_ = 0.0;
  std::int32_t splitCount_ = 1;
  std::string statisticsFileName_;
  std::int32_t statisticsWriteCode_ = 0;
  std::string observedFileName_;
  std::int32_t columnDescriptorCount_ = 0;
  std::vector<std::int32_t> observedColumns_;  // per subbasin index 0..n; 0: none
  std::int32_t rSquareOffset_ = 0;             // steps left out of the criteria
  KeyCounts totals_;

  // `routing-target`: tributary list, downstream table, element table.
  std::vector<std::int32_t> tributaries_, downstream_, elementOfZone_;
  // Every tributary link as read (tributary zone index, receiving zone
  // index); downstream_ keeps only the last link of a zone.
  std::vector<std::pair<std::int32_t, std::int32_t>> drainLinks_;
  std::array<std::int32_t*, 3> routingTarget_{};
  std::int32_t tributaryCount_ = 0;
  // `abfrel`: relative areas (entry 0 the model area, km2) and share factors.
  std::vector<double> relativeAreas_, shareFactors_;
  std::array<double*, 2> abfrel_{};
  std::vector<std::vector<double>> maxirrig_, maxirrigFromReservoirs_;  // [tracer][subbasin]
  std::vector<double*> maxirrigRows_, maxirrigFromReservoirsRows_;
  std::vector<std::unique_ptr<routingclass>> elements_;  // 1..TG count, routing order
  std::vector<std::int32_t> connections_;  // per subbasin code: last reservoir connected
  LakeRegistry lakeRegistry_;              // reservoir number: its level, rate of dV and area

  std::int32_t dischargeUnit_ = 0;
  std::vector<ZoneRecord> statisticsZones_;
  ZoneRecord* statisticsZonesPointer_ = nullptr;
  std::unique_ptr<routstatistic> dischargeTable_;
  std::int32_t dischargeTableEntry_ = -1;

  TimeSeriesReader observedReader_;
  bool observedOpen_ = false;
  std::int64_t observedColumnCount_ = 0;
  ModelDate observedDate_;
  std::int32_t observedEndCounter_ = 10;
  // [row 0..20][column 1..]: row 10 the step's observations.
  std::vector<std::vector<double>> observedWindow_;
  // [shift 0..20][subbasin 0..n][6], linear and logarithmic.
  std::vector<double> linearSums_, logarithmicSums_;
  // Working copy per tracer index: n + ZL + AL + 3 values (subbasins, then
  // the pseudo indices), and the same per split part 0..S.
  std::vector<std::vector<double>> tracerBuffers_;
  std::vector<std::vector<std::vector<double>>> tracerSplitBuffers_;
  std::vector<double*> workingRows_;
  std::vector<std::vector<double*>> splitRowTable_;
  std::vector<double**> splitRows_;
  // Delay lines [tracer][zone or pseudo index], created by the elements.
  std::vector<std::vector<double*>> delayLineTable_;
  std::vector<double**> delayLineRows_;
  std::vector<std::int32_t> observedColumnsByCode_;  // per subbasin code 0..max code
  std::int64_t observedRowsRead_ = 0;
  std::int64_t comparedSteps_ = 0;  // steps compared, for the R-square offset
  std::int64_t lastProgressDay_ = -1;
  ModelDate stepDate_;
  std::vector<double> stepDecayFactors_, splitDecayFactors_;  // per tracer 0..T

  double** precipitationOnLakes_ = nullptr;  // "PrecOnLakes"
  int precipitationOnLakesSlot_ = 0;
  std::pair<int, int> precipitationOnLakesRows_{0, 0};

  // Routing-only runs: the former run's table is read one row ahead of the
  // current row, so that its last row is known before it is routed.
  std::unique_ptr<TimeSeriesReader> formerRunReader_;
  std::string formerRunName_;
  ModelDate formerRunDate_;  // date of the current row
  bool formerRunHasNext_ = false;
  std::int32_t formerRunEndCounter_ = 0;
  std::vector<std::vector<double>> formerRunInput_;  // [tracer][subbasin]
  std::vector<double*> formerRunRows_;

  // Lake cells: per process 0..count their number; the pool slots of the
  // exchanged grids (0: absent).
  std::vector<std::int64_t> lakeCells_;
  int lakeCodesSlot_ = 0, pondingSlot_ = 0, transpirationSlot_ = 0, downExtSlot_ = 0, baseflowSlot_ = 0,
      precipitationTypeSlot_ = 0;
  std::vector<int> pondWaySlots_;  // the soil model's ways out of the ponds, where it books them
  std::vector<int> tracerStorageSlots_;

  double** routingInput_ = nullptr;             // not owned
  riverflow_table* riverflowTable_ = nullptr;  // not owned
  ZoneRecord* irrigationZones_ = nullptr;       // not owned
};
