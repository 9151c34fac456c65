#pragma once
// `surfaceroutingclass`: routing of surface runoff over the grid and per
// subbasin. Section "[SurfaceRoutingModel]". It takes the unsaturated zone's
// direct runoff of each soil sub-step, moves it from cell to cell until it
// reaches a channel cell, and hands the water of the channels, delayed by
// flow-time zones and two linear stores per subbasin, to the channel routing
// as `Qg`.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/colourwave.h"
#include "framework/intrange.h"
#include "framework/subbasinarrays.h"
#include "framework/teilmod.h"
#include "framework/zonestat.h"
#include "surface/surfrout_cell.h"
#include "surface/surfrout_head.h"
#include "framework/zonesums.h"

namespace storagefile {
struct StateSource;
}
class FirstCode;

class surfaceroutingclass : public teilmodellklasse {
 public:
  // Failures go to error: a thrown code, or 103 for anything else; the
  // constructor never throws. subStepCount is the soil model's.
  surfaceroutingclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                      std::int32_t registryCapacity, const std::string& sectionName,
                      std::int32_t subStepCount, const SubmodelSettings& settings);
  ~surfaceroutingclass() override;

  void SetSubStepCount(std::int32_t count) override { subStepCount_ = count; }
  // The base set-up, the flow-time zones, the tracers' concentration grids,
  // and the per-subbasin runoff arrays (`Qg` among them).
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;

  // Own operations; the order of declaration is the order of the slots.
  virtual void ComputeFlowTimeZones();
  virtual void SurfaceRoutingStepBegin(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                       std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void SurfaceRoutingSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void RouteSubbasinOutflow(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                    std::int64_t month, std::int64_t year, std::int32_t subStep);
  // Final outputs and release; its section of the storage state file is
  // appended when append is true, else the file is created.
  virtual void FinishSurfaceRouting(bool append);
  virtual void FlushStatistics();
  // Its runoff per subbasin, [tracer 0..T][subbasin 1..S], for the channel
  // routing; null when off, 57 before InitModuleTracers made it.
  virtual double** GetQgArrays();
  // The unsaturated zone's base flow QBb, [tracer 0..T][subbasin 1..S], and
  // its recession constants of direct runoff and interflow per subbasin
  // (minutes). Kept, not owned, and only when the module is on.
  virtual void SetQBbArrays(double** qbb);
  // The glaciers' outflow per subbasin 1..S (process 0), which joins Qg:
  // with the surface routing on, the channel reads no other runoff.
  virtual void SetGlacierOutflow(const std::vector<double>* outflow);
  // Replace the inflow arrays of the interflow and direct-runoff stores.
  virtual void SetInterflowInputArrays(double** inflow);
  virtual void SetDirectRunoffInputArrays(double** inflow);
  virtual void SetKelsqdArray(double* kelsqd);
  virtual void SetKelsqiArray(double* kelsqi);
  // Flow paths and velocities.
  virtual void FillNodataWithNeighbourMean(int row, int column, double** grid);
  virtual void ComputePlanCurvature();
  virtual void SteepestSlopeAndAspect(int row, int column, double& slope, double& aspect, int& status);
  virtual void FlowPathWeights(int row, int column, int& status, int subTimeStep, double slope, double aspect);
  virtual void CellVelocitiesAndFluxes(int row, int column, int subTimeStep, int forcedEvaluation, int status);
  virtual double StableSubTimeStep();
  virtual void CellInflowOutflow(int row, int column, double dt);
  virtual double FlowResistance(int row, int column, int landuseCode, int cultivation, double velocity,
                                double depth, double residueCoverage, double rootOfSlope);
  // One pass of the flow paths and velocities over the own cells: steepest
  // descent, shares, velocities and outflows. The land use is read at the
  // sub-step's date; the first error of the pass is raised after it.
  void FlowPathsAndVelocities(int subTimeStep, int forcedEvaluation);
  // Its row r, for a row loop in another region; errors of the row's cells
  // go to errors.
  void FlowPathsRow(int r, int subTimeStep, int forcedEvaluation, FirstCode& errors);
  // The head solver of flow-path method 6. IterateHead (iteration j from 1)
  // gives the largest head change of the process.
  virtual void FaceConductances();
  virtual double IterateHead(int iteration, double dt);
  virtual void HeadFluxesAndVelocities(double dt);
  // Its section of the storage state file. The reader keeps the name for the
  // writer and reads the section when startFromState is not 0, 2 or 4; a
  // missing file or section is only a warning. The writer writes nothing
  // without a name. On every process the section holds that process's own
  // state: its partial sums of the flow-time zones (only process 0 has the
  // zone counts and areas and the stores' outflows).
  virtual void ReadSurfaceRoutingStorage(const std::string& storageFileName, std::int32_t startFromState);
  virtual void WriteSurfaceRoutingStorage(bool append);
  // Reads the next number of the open storage file and throws 71 unless it
  // agrees with expected.
  virtual void CheckStorageValue(double expected, const std::string& what);
  [[noreturn]] virtual void StorageValueMismatch(double expected, double found, const std::string& what);
  virtual void SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump, std::int32_t repairAfterDump,
                              std::int64_t maxDumpFiles);

  // The grids and stacks it registers, in the order of registration.
  enum GridId : int {
    kVelocity,             // stack: main direction, velocities to directions 1-8 (m/s), water level
    kFluxes,               // stack: main-direction flux, outflows to directions 1-8 (m3/s)
    kWeights,              // stack: unchanged-weight count, shares of directions 1-8
    kHead,                 // water depth (m)
    kHeadOld,              // depth at the end of the previous sub time step
    kRoughnessX,           // face conductance towards the east neighbour
    kRoughnessY,           // face conductance towards the south neighbour
    kManning,              // Strickler coefficient of the land use
    kPlanCurvature,        // the last four only when not in the pool already
    kQIn,                  // inflow of the sub time step (m3)
    kQOut,                 // outflow of the sub time step (m3)
    kCriticalShearStress,  // N/m2
    kGridCount
  };
  // The zone statistics tables, in the order they are made.
  // The last is written beside the surface storage table, as "sr_border.sta".
  enum TableId : int {
    kDirectRunoffTable,
    kInterflowTable,
    kBaseflowTable,
    kTotalRunoffTable,
    kStorageTable,
    kBorderTable,
    kTableCount
  };
  // Layers 0..9 of its stacks.
  static constexpr int kStackLevels = 9;
  // Pool slot of one of its grids or stacks; 0 before it is registered.
  int GridSlot(GridId id) const { return grids_[id].slot; }
  // The next sub-step, not the step's last, may leave the flux and velocity
  // stacks as they are: nothing reads them before a later sub-step of the
  // step writes them. Method 6 on one process then takes only the faces its
  // storages need. Holds for that call alone.
  void LeaveStacksToLaterSubStep() { stacksLeftToLaterSubStep_ = true; }

 protected:
  // An override of IterateHead is called for every iteration; the built-in
  // iteration runs all of a solve's iterations in one parallel region. A
  // derived class that keeps the built-in IterateHead may say so here.
  bool keepsBuiltInHeadIteration_ = false;
  // Cells a thread of the head solve keeps busy at the least.
  std::int64_t headSolveWorkPerThread_ = colourwave::kWorkPerThread;
  struct NamedOutput {
    std::string fileName;
    std::int32_t code = 0;  // write code (stacks) or statistics code (tables)
  };
  // A pool grid or stack it uses, with the rows it was allocated with. Grids
  // found in the pool are used as they are and never freed here.
  struct SurfaceGrid {
    double** rows = nullptr;
    double*** stack = nullptr;
    int firstRow = 0;
    int lastRow = -1;
    int slot = 0;
    bool owned = false;
  };
  // Flow-time zones 0..maxzeit of one subbasin and array, per tracer index
  // and subbasin: [tracer][subbasin][zone].
  using FlowTimeZones = std::vector<std::vector<std::vector<ZoneRecord>>>;

  // Construction (surfrout.cpp, surfrout_grids.cpp).
  void Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void BindInputGrids();
  void ReadSection();
  void AdjustSubTimeStepLimits();
  void ReadSurfaceStorageStatistics();
  void CloseControlFile();
  int NextFreeSlot();
  void RegisterOwnGrids();
  void FillStricklerValues(double** manning);
  void CreateStatisticsTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void BindRoutingGrids();
  void AllocateBalanceRecords();
  // Own cell: in the basin and of this process.
  bool IsOwnCell(int r, int c) const {
    return IsOwnBasinCell(domainZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c);
  }
  double** NewOwnCellGrid(double inside, double outside);
  double*** NewOwnCellStack(double inside, double outside);
  // Land-use code of the cell's highest layer that has one; 0 for none.
  int LanduseCodeAt(int r, int c) const;
  // The grids the per-cell rules work on, and their settings.
  surfacecell::SurfaceCellGrids CellGrids() const;
  surfacecell::VelocitySettings VelocityLimits() const;
  // The resistance parameters of a land-use record at the sub-step's date;
  // throws 150 or 151 for a date the record cannot place.
  surfacecell::CellLanduse LanduseParameters(int code, int r, int c) const;
  void FreeOwnGrids(bool releaseSlots);
  void FreeTracerArrays(bool releaseSlots);
  [[noreturn]] void NoFreeGrid();

  // The sub-step (surfrout_substep.cpp).
  bool IsChannelCell(int r, int c) const;
  // Held at its level by method 6: both river grids have a value.
  bool IsHeldCell(int r, int c) const { return riverWidth_[r][c] != nodata_ && riverDepth_[r][c] != nodata_; }
  void ExchangeSurfaceHalos();
  // Surface water of the cell (m): the depth, or the level above the ground.
  double SurfaceWater(int r, int c) const;
  // Puts the water of the sub-step on the cells and sums it per subbasin
  // into records, as AddSurfaceWater before routing.
  void LoadSurfaceWater(std::vector<ZoneRecord>& records);
  void PrepareLoadSurfaceWater();
  void StartSubStepTotals();
  void LoadSurfaceWaterRow(int r);
  // With stacksRead false the stacks may be left as they are.
  void RouteSubTimeSteps(double soilSubStepSeconds, bool stacksRead = true);
  void UpdateSurfaceStorages(double dt);
  // Rows of its passes, for a row loop in another region: the inflows,
  // outflows and shares (returns the cells whose outflows are cut), and the
  // storages they leave (returns the storages clipped at 0).
  std::int64_t InflowOutflowRow(int r, double dt);
  std::int64_t StoreSurfaceRow(int r);
  // Methods 1-5: the shares of the cells whose outflows exceed what they hold
  // and receive, and the inflows (mm) and tracer inflows their neighbours get
  // from the shared outflows.
  void ShareOutflows(double dt);
  // Rows of its passes: the inflows from the neighbours' shares, a round of
  // the shares (returns those that changed), the shares held to what each
  // cell held, and the tracer inflows (returns the cells cut to a share).
  void SharedInflowRow(int r, double dt);
  std::int64_t LowerShareRow(int r);
  void HoldShareRow(int r);
  std::int64_t CutShareRow(int r, double dt);
  // A tracer's inflow of the cell over dt seconds from its neighbours' water,
  // each neighbour giving its share of its outflows (all without share).
  void CellTracerInflows(int row, int column, double dt, double** share);
  // Methods 1-5 with tracers: the concentration of each cell's water mixed
  // with what it receives in the sub time step, at which its outflow leaves,
  // and the tracer inflows from it. The mixed water of a cell depends on
  // that of the cells it receives from: estimates are refined over the
  // whole grid until none changes (along a flow path of n cells, n rounds).
  void MixOutflowConcentrations(double dt, double** share);
  // Method 6 with tracers, at the end of a call: its levels move water
  // between a subbasin's cells and to its channel cells only as a whole, so
  // the tracer moves the same way. The cells that lost water give it at
  // their concentration; the subbasin's cells that gained water, its channel
  // cells (with the water they hand on) and the subbasins its water crossed
  // into take it at the concentration of what was given. kept: as for
  // HandOverToFlowTimeZones.
  void MoveLevelTracers(const std::vector<double>* kept);
  // Method 6: whether the cell of subbasin s takes a share of the water its
  // subbasin keeps, and the storage (mm) it then holds.
  bool KeptStorage(std::size_t s, int r, int c, const std::vector<double>* kept, double& storage) const;
  // Method 6: the levels become storages, and the water that crossed from
  // one subbasin into another in the sub time step is booked between them.
  // Before the last sub time step only the levels are needed: the storages
  // wait for it.
  void HeldHeadToStorage(double dt, bool last = true);
  // Its parts, for a row loop in another region: before it (returns whether
  // the levels are raised), each row, and the crossings' totals after it.
  bool PrepareHeldHeadToStorage(bool last);
  void HeldHeadToStorageRow(int r, double dt, bool last, bool raise);
  void FinishHeldHeadToStorage();
  // Method 6: whether a head solve fixes its stencils in the pass of the
  // conductances (one process, the built-in iteration, packed heads).
  bool SolvesInOnePass() const;
  // Set when a sub time step before the last leaves raising the own cells'
  // heads to their ground, and the old heads, to the next solve's pass.
  bool headsAwaitGround_ = false;
  // The own cells with a neighbour of another subbasin, the only ones water
  // can cross from, by row: columns of rows firstOwnRow_.. from
  // borderColumnStarts_[r - firstOwnRow_] on. The subbasins never change, so
  // they are listed once.
  std::vector<std::int32_t> borderColumns_;
  std::vector<std::size_t> borderColumnStarts_;
  double** borderColumnZones_ = nullptr;  // the zone grid they were listed from
  // Lists them, unless they are listed for this zone grid and these rows.
  void ListBorderColumns();
  // The surface water per subbasin; after routing, the negative depths are
  // left out and, for method 6, the cells are counted.
  void AddSurfaceWater(std::vector<ZoneRecord>& records, bool afterRouting);
  void PrepareAddSurfaceWater(bool afterRouting);
  void AddSurfaceWaterRow(int r, bool afterRouting);
  // Method 6, from the subbasin sums before and after routing: the loss each
  // subbasin hands to its channels, and the water it keeps instead (kept);
  // whether any does.
  bool KeepOrHandOverLoss(const std::vector<ZoneRecord>& before, const std::vector<ZoneRecord>& after,
                          std::vector<double>& kept);
  // The per-subbasin sums of subbasinSums_ (and, counting, subbasinCounts_)
  // over all processes into records (and the land totals).
  void StoreSubbasinWater(std::vector<ZoneRecord>& records, bool count);
  // Names once the subbasins without a channel cell; keeps the cells of each
  // subbasin.
  void WarnSubbasinsWithoutChannels();
  // With kept (method 6), the water a subbasin cannot hand to its channels
  // first stays on (or, when negative, comes off) its cells that are not
  // held, by their water: each cell before its own hand-over reads it.
  void HandOverToFlowTimeZones(const std::vector<double>* kept = nullptr);
  zonalstatistic* StorageTableOn() const;
  void PrepareHandOver();
  void HandOverRow(int r, const std::vector<double>* kept);
  void FinishHandOver();
  void TracerToFlowTimeZone(int k, int r, int c, bool channel, double v, double a, ExactSum* tracer);
  // The head solver (surfrout_implicit.cpp): the grids it works on, the
  // iterations of one sub time step, the non-finite heads an iteration met,
  // and the warning when no cell moves.
  surfacehead::HeadGrids HeadSolverGrids() const;
  void SolveHeads(double dt);
  void SolveHeadsInOneRegion(double dt, bool raise);
  // Its parts, for a parallel region that holds more than the solve: the
  // team the last solve's cells keep busy, the set-up (one thread), the part
  // of each thread of the region, and what follows (one thread).
  struct HeadChange {
    double largest = 0.0;
    std::int64_t nonFinite = 0;
    void Merge(const HeadChange& other);
  };
  struct HeadSolve {
    std::optional<colourwave::Wave<HeadChange>> wave;
    std::vector<std::int64_t> blockWork;
    std::vector<double> shortest;  // per thread
    double dt = 0.0;
    bool raise = false, faces = false, wait = false, crossingsOnly = false;
    bool store = false, last = false, raiseStored = false, addWater = false;
    int reportIteration = 0;
    std::int64_t reportCount = 0;
  };
  HeadSolve headSolve_;
  // Set by the sub-step in one region: the solve that stores the last
  // levels sums the water after routing (AddSurfaceWaterRow) too.
  bool waterSumFollowsSolve_ = false;
  int HeadSolveTeam();
  void PrepareHeadSolve(double dt, bool raise, int team);
  void HeadSolveOfThread();
  void FinishHeadSolve();
  // Method 6 on one process without tracers, with the built-in iteration:
  // the loading, the sub time steps, the sums after them and the hand-over
  // in one parallel region, its serial parts at the team's meetings.
  bool RoutesSubStepInOneRegion() const;
  void RouteSubStepInOneRegion(double T, bool stacksRead, std::vector<ZoneRecord>& before,
                               std::vector<ZoneRecord>& after);
  // The end of a sub-step in one region; with summed set the water after
  // routing is summed already, and its meeting held.
  void HandOverOfThread(colourwave::Meeting& meeting, const std::vector<ZoneRecord>& before,
                        std::vector<ZoneRecord>& after, std::vector<double>& kept, bool& keeping,
                        bool summed = false);
  // Methods 1-5 on one process without tracers: the same.
  bool RoutesExplicitSubStepInOneRegion() const;
  void RouteExplicitSubStepInOneRegion(double T, std::vector<ZoneRecord>& before, std::vector<ZoneRecord>& after);
  // The shortest passage time of row r's cells into shortest, as
  // StableSubTimeStep finds it from the velocities.
  void StableSubTimeStepRow(int r, double& shortest) const;
  void ExchangeHeads();
  void ReportNonFiniteHeads(int iteration, std::int64_t count);
  void WarnWithoutIteratedCells();
  // The full-precision block of the storage section: the subbasin stores and
  // flow-time zones, and every own cell that holds water or a flow velocity.
  bool HoldsSurfaceState(int r, int c) const;
  bool WriteFullPrecisionState(std::FILE* out);
  void ReadFullPrecisionState(std::FILE* in, const storagefile::StateSource& section);
  // The step (surfrout_outflow.cpp): statistics cleared and the flow-time
  // zones moved on by one; zone 1 through the linear stores into `Qg`.
  void ResetAndShiftZones();
  void PassLinearStores(const ModelDate& date);
  void WriteStepOutputs();
  // Zone g of a cell: the whole steps of its flow time; a cell below one
  // step (a grid the unsaturated zone has not converted) leaves in the first
  // zone. Nodata and nan too; the zones of a subbasin never exceed the int
  // range. Inline: the hand-over asks it for every cell.
  int FlowTimeZoneOf(int r, int c) const {
    if (flowTimes_ == nullptr) return 1;
    const double g = flowTimes_[r][c];
    return g >= 1.0 ? ClampedToInt32(g) : 1;
  }

  // Settings of "[SurfaceRoutingModel]"; the flow-path method is the base's
  // moduleMethod_, the storage-grid read switch its readStorageFlag_.
  std::array<NamedOutput, kTableCount> tableOutputs_{};
  NamedOutput velocityStack_, fluxesStack_;
  double aNlMaxError_ = 0.0;  // m
  std::int32_t aNlMaxSteps_ = 0;
  double velocityMaxError_ = 0.0;  // used as a head tolerance (m) by method 6
  std::int32_t velocityMaxSteps_ = 0;
  double minSubTimeStep_ = 0.0, maxSubTimeStep_ = 0.0;  // s, integer fractions of the soil sub-step
  double minCropFlowDepth_ = 0.0;                       // m
  double concentrationFactor_ = 1.0;
  std::string storageFileName_;
  CFile storageFile_;  // open while the section is read
  std::uint8_t dumpMode_ = 0, closeAfterDump_ = 0, repairAfterDump_ = 0;
  std::int64_t maxDumpFiles_ = 0;  // 0: no limit
  std::int64_t nonFiniteHeads_ = 0;
  surfacehead::NonFiniteRows nonFiniteRows_;  // by row, dump mode only
  surfacehead::FixedStencils fixedStencils_;   // of the current head solve
  bool stencilsFixed_ = false;                 // while a head solve iterates
  bool stencilsOfSolvedHeads_ = false;         // from the last solve until its fluxes are taken
  // Method 6: the shortest passage time of the velocities the last fluxes of
  // the heads wrote, valid while passageOfVelocities_ is set.
  double shortestPassage_ = 1e36;
  bool passageOfVelocities_ = false;
  // Within the sub time steps of method 6 on one process, the iterated
  // cells' face values wait here for the stacks, which get the last sub time
  // step's at the end.
  surfacehead::FaceValues faceValues_;
  bool facesMayWait_ = false;   // set by the sub time steps around the fluxes
  bool facesWaiting_ = false;   // faceValues_ holds the last fluxes, of fixedStencils_
  bool facesFollowSolve_ = false;   // set by the sub time steps around the solve
  bool facesOfSolveTaken_ = false;  // the solve took its fluxes already
  // Waiting faces are needed for the crossings between subbasins alone.
  bool facesOfCrossingsOnly_ = false;
  // Set by the sub time steps whose length is known: the solve stores the
  // levels (HeldHeadToStorage, storeLast_ its last) in its region too.
  bool storeFollowsSolve_ = false;
  bool storeLast_ = false;
  bool storeOfSolveTaken_ = false;
  // Set by LeaveStacksToLaterSubStep until the sub-step it was set for.
  bool stacksLeftToLaterSubStep_ = false;
  // Writes the waiting face values to the stacks and the held cells' after
  // them; nothing when none wait.
  void FacesToStacks();
  surfacehead::PackedHeads packedHeads_;       // of the current head solve
  bool headsPacked_ = false;                   // the grid heads wait for the packed ones
  ModelDate nonFiniteErrorDate_;              // the last step a non-finite head was logged for
  bool nonFiniteErrorLogged_ = false;
  double subTimeStep_ = 0.0;  // s
  std::int32_t subStepCounter_ = 0;
  ModelDate subStepDate_;  // the land-use parameters are taken at this date
  // Set when another model has passed on the water left on the surface since
  // the last call; a call otherwise starts from that water plus the new runoff.
  bool leftWaterPassedOn_ = false;
  // The silting-up model runs: at the start of every step it puts the water
  // left on the surface into the soil's input.
  bool siltingUpPassesOn_ = false;
  // Methods 1-5, per sub time step: the share of its outflows each cell gives
  // (1: all; less where they would take more than it holds and receives),
  // over the held rows.
  SurfaceGrid outflowShare_;
  // Methods 1-5, per tracer 1..m: the concentration its outflow leaves each
  // cell at in the sub time step; entry 0 holds the next estimate while they
  // are found.
  std::vector<SurfaceGrid> outflowConcentration_;
  // Method 6 with tracers: the water each cell was loaded with in the call.
  SurfaceGrid loadedWater_;
  ZoneSums levelTracerSums_;
  // Rounds of the shares before every cell is held to what it had.
  int outflowShareRounds_ = 32;
  // Cells whose outflows were cut to a share, summed over the sub time steps
  // of the process; and storages the update found below 0 by rounding and
  // set to 0.
  std::int64_t sharedOutflows_ = 0;
  std::int64_t storageClips_ = 0;
  // The cell sums of the subbasins and of their flow-time zones; the first
  // key of each subbasin's flow-time zones, and the subbasin of a key.
  ZoneSums subbasinSums_, flowTimeSums_;
  // Cells counted per key in a cell loop, per thread: a count is exact, so
  // adding it once to an exact sum gives the sum of its cells' ones.
  struct KeyCounts {
    std::size_t keys = 0, fields = 0;
    std::vector<std::int64_t> counts;  // [thread][key][field]
    void Prepare(int keyCount, int fieldCount);
    // The counts of the calling thread, key-major.
    std::int64_t* Thread();
    // Adds field f's count of every key, over the threads, to field to of
    // the key in totals (keys x width, key-major).
    void AddTo(std::vector<ExactSum>& totals, std::size_t width, std::size_t f, std::size_t to) const;
    // Field f's count of the key over the threads.
    std::int64_t Total(std::size_t key, std::size_t f) const;
  };
  KeyCounts subbasinCounts_, flowTimeCounts_;
  // The surface storage table's cells per subbasin: the storages times the
  // cell factors and the factors other than 1 (sums), the cells and those
  // of factor 1 (counts).
  ZoneSums storageSums_;
  KeyCounts storageCounts_;
  std::vector<int> flowTimeKeys_;
  std::vector<std::size_t> flowTimeKeySubbasins_;

  // Grids of other components (not owned).
  double** elevation_ = nullptr;
  int landuseLayerCount_ = 1;
  std::vector<double**> landuse_;     // layers 1..count; element 0 unused
  std::vector<double**> vegetation_;  // "vegetation_coverage_degree" + layer
  double** soilTypes_ = nullptr;
  double** surfaceStorage_ = nullptr;  // "SurfStorSiltingUp", mm
  double** directflow_ = nullptr;      // mm per soil sub-step
  double** interflow_ = nullptr;
  double** riverDepth_ = nullptr;
  double** riverWidth_ = nullptr;
  double** riverLinks_ = nullptr;
  double** flowTimes_ = nullptr;  // whole steps; null without "flow_times"
  int flowTimesSlot_ = 0;
  double** cellSizeX_ = nullptr;  // m; null without "RelCellArea"
  double** cellSizeY_ = nullptr;
  std::int64_t cellsWithoutLanduse_ = 0;

  std::array<SurfaceGrid, kGridCount> grids_{};
  std::array<OwnedZoneTable, kTableCount> tables_{};
  // Per-sub-step water balance: three zone-record arrays, and per subbasin
  // the surface-water loss and the number of channel cells.
  std::array<std::vector<ZoneRecord>, 3> balanceRecords_{};
  std::vector<double> surfaceWaterLoss_, channelCellCount_;
  // Method 6, per subbasin over the sub-step: its cells that are not held
  // (count, water in m) and the water that came in from other subbasins' cells
  // less what went out to theirs (mm over one cell, over all processes); the
  // cell sums of the crossings of a sub time step and their totals.
  struct LandTotals {
    double cells = 0.0, water = 0.0, imported = 0.0;
  };
  std::vector<LandTotals> landTotals_;
  ZoneSums crossingSums_;
  std::vector<double> crossings_;
  // Per subbasin over the step: the surface water that came in over its
  // borders less what went out (mm over one cell, valid on process 0), and
  // its cells. Methods 1-5 sum each cell's inflow less outflow: the flows
  // between cells of one subbasin cancel.
  std::vector<double> borderInflow_, subbasinCells_;
  ZoneSums borderSums_;

  // Per subbasin: the outflows of the direct-runoff (QDd) and interflow
  // (QIi) stores, their inflows, and the total runoff.
  SubbasinArrays qdd_, qii_, directRunoffInflow_, interflowInflow_, qg_;
  double** directRunoffInput_ = nullptr;  // the inflow arrays in use
  double** interflowInput_ = nullptr;
  double** qbb_ = nullptr;     // not owned
  const std::vector<double>* glacierOutflow_ = nullptr;  // not owned
  double* kelsqd_ = nullptr;   // not owned
  double* kelsqi_ = nullptr;   // not owned
  std::vector<double> maxzeit_;  // zones per subbasin, a whole number
  FlowTimeZones zoneFZT_QD_, zoneFZT_QI_;

  // Per tracer 1..m: the unsaturated zone's concentrations of direct runoff
  // and interflow, and the surface storage's concentration.
  std::vector<double**> directRunoffConcentration_, interflowConcentration_;
  std::vector<SurfaceGrid> storageConcentration_;
  bool storageConcentrationFromPool_ = false;

  bool initialised_ = false;
};
