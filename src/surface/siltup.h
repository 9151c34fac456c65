#pragma once
// `siltingupclass`: the silting-up model. Section "[SiltingUpModel]". Rain
// energy on bare, tilled soil seals the surface; the water above the
// infiltration capacity of a step leaves the cell as direct runoff (QDSU) and
// is taken off the cell's water input.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/teilmod.h"
#include "framework/zonestat.h"
#include "surface/siltup_cell.h"
#include "tables/ludays.h"

class siltingupclass : public teilmodellklasse {
 public:
  // Failures go to error: a thrown code, or 103 for anything else; the
  // constructor never throws.
  siltingupclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                 std::int32_t registryCapacity, const std::string& sectionName,
                 const SubmodelSettings& settings);
  ~siltingupclass() override;

  // interceptionFirst chooses the order of its input grids.
  virtual void SetSiltingUpInputOrder(std::int32_t interceptionFirst);
  virtual void SiltingUpTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                 std::int64_t month, std::int64_t year);
  virtual void FlushStatistics();
  // The base set-up, then each tracer's input concentration grid.
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;
  void Release() override;
  // Keeps the flag and binds the water input once: with interception first
  // the snow outflow comes before the throughfall, else after it; 33 when
  // neither they nor "precipitation" exist.
  void BindSiltingUpInputFlux(std::int32_t interceptionFirst);

  // The owned grids, in the order in which they are registered.
  enum GridId : int {
    kDisposition,     // "SiltingUpDisposition", per unit of kinetic energy
    kRainPause,       // "RainPause", days
    kKineticEnergy,   // "KineticEnergy", energy per area
    kTillageTime,     // "TimeSinceLastSoilTillage", days
    kDirectRunoff,    // "DirectRunoffSiltingUp", mm per step
    kGridCount
  };
  // The zone statistics tables.
  enum TableId : int { kDispositionTable, kDirectRunoffTable, kTableCount };

  // Coefficients of the built-in capacity law; A is the initial capacity
  // I_0, B to D give the final capacity, E to H the disposition C_v.
  struct CapacityCoefficients {
    double a = 65.0, b = 12.2, c = 0.52, d = -0.64, e = 0.013, f = -1.03, g = 0.7, h = -0.19;
  };

 protected:
  struct NamedOutput {
    std::string fileName;
    std::int32_t code = 0;  // write code (grids) or statistics code (tables)
  };
  // A grid this model made or read, with the rows it was allocated with.
  struct OwnGrid {
    double** rows = nullptr;
    int firstRow = 0;
    int lastRow = -1;
    int slot = 0;
  };
  // A zone statistics table with its own zone records, which the table reads
  // through `zones`: neither may move while the table lives.
  struct Statistics {
    std::vector<ZoneRecord> records;
    ZoneRecord* zones = nullptr;
    std::unique_ptr<zonalstatistic> table;
  };

  // Construction (siltup.cpp, siltup_settings.cpp).
  void Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void BindRequiredGrids();
  void ReadSection();
  void ReadMethodLine();
  void ReadSubbasinList();
  void ReadStatementBlock();
  void CloseControlFile();
  void CreateStatisticsTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void RegisterOwnGrids();
  // The step (siltup_step.cpp). What the cell loop hands back: the first
  // failure by cell position (so the same whatever the threads) and the
  // count of cells whose capacity is not a finite number.
  struct LoopOutcome {
    int code = 0;
    int row = 0, column = 0;
    std::string statement;  // the failing statement of a code 403
    std::string parserMessage;
    long nonFiniteCapacities = 0;
    void Record(int failureCode, int r, int c, const std::string& text, const std::string& message);
  };
  struct StepDate {
    int day = 0, month = 0, year = 0;
  };
  // The body of the parallel region: one call per thread, rows shared out
  // by the run-time schedule.
  // With addsToTables the loop adds each cell to the tables' sums of its
  // thread (between PrepareThreadSums and MergeThreadSums of StatisticsTables).
  void SiltingUpCellLoop(const StepDate& date, LoopOutcome& outcome, bool addsToTables);
  void FindResponseUnitMasters();
  void CopyToResponseUnitMembers();
  std::vector<zonalstatistic*> StatisticsTables();
  // One cell's values in the tables' sums of the thread.
  void AddCellToTables(int thread, int r, int c, int zone);
  // Every cell of the step on one thread.
  void AddStepStatistics();
  // The subbasin-list errors: the message with the help text, code 10.
  [[noreturn]] void SubbasinListError(const std::string& what);
  void FreeOwnGrids(bool releaseSlots);

  // Settings of "[SiltingUpModel]"; the method is the base's moduleMethod_
  // (any value but 3 runs the built-in law), the storage-grid read switch
  // the base's readStorageFlag_.
  CapacityCoefficients coefficients_;
  // Per soil type 1.., taken at each step before the cell loop: the parts of
  // the built-in law the cells of a soil share.
  std::vector<siltup::SoilLawTerms> soilTerms_;
  // The residue cover of each land use on the step's day, by altitude key.
  LanduseDayValues residueCover_;
  std::vector<std::string> statements_;  // method 3, blanks removed
  std::array<NamedOutput, kTableCount> tableOutputs_{};
  std::array<NamedOutput, kGridCount> gridOutputs_{};
  // Per subbasin index 1..n (element 0 unused): the listed code, or -1 where
  // the subbasin takes the value of the one before it; and the minimum rain
  // pause, days.
  std::vector<std::int32_t> subbasinCodes_;
  std::vector<double> minimumRainPause_;

  // Grids of other components, by pool slot; the elevation model is slot 2.
  int elevationSlot_ = 0;
  int landuseLayerCount_ = 1;
  std::vector<int> landuseSlots_;    // layers 1..count; element 0 unused
  std::vector<int> vegetationSlots_;  // "vegetation_coverage_degree" + layer
  int soilTypeSlot_ = 0;
  int surfaceStorageSlot_ = 0;  // "SurfStorSiltingUp", mm
  int inputSlot_ = 0;           // the water input, cut by QDSU in place

  bool interceptionFirst_ = false;
  // Whether the surface routing registered "SurfaceRoutingWeights"; tested
  // at the first step.
  bool surfaceRouting_ = false;
  bool surfaceRoutingTested_ = false;
  bool nonFiniteCapacityReported_ = false;
  // Method 3: the statements before the first one holding "V=".
  std::size_t firstCapacityStatement_ = 0;
  // Master cell (row, column) of each response unit of this process; 0 rows
  // for units without one here.
  std::vector<std::pair<int, int>> unitMasterCell_;
  bool unitMastersFound_ = false;

  std::array<Statistics, kTableCount> statistics_{};
  std::array<OwnGrid, kGridCount> grids_{};
};
